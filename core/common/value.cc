#include "core/common/value.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/common/text_format.h"

namespace velmora {

std::string debug_text(Timestamp timestamp) {
  return "Timestamp(" + std::to_string(timestamp.micros) + "μs)";
}

Value::Value(const Value& other) noexcept : tag_(ValueTag::Null) { copy_from(other); }

Value::Value(Value&& other) noexcept : tag_(ValueTag::Null) { move_from(other); }

Value& Value::operator=(const Value& other) noexcept {
  if (this != &other) {
    Value copy(other);
    destroy();
    move_from(copy);
  }
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    destroy();
    move_from(other);
  }
  return *this;
}

void Value::copy_from(const Value& other) noexcept {
  tag_ = other.tag_;
  switch (tag_) {
    case ValueTag::String:
    case ValueTag::Bytes:
      new (&payload_.text) SharedString(other.payload_.text);
      break;
    case ValueTag::List:
      payload_.list = other.payload_.list;
      payload_.list->references.fetch_add(1, std::memory_order_relaxed);
      break;
    case ValueTag::Map:
      payload_.map = other.payload_.map;
      payload_.map->references.fetch_add(1, std::memory_order_relaxed);
      break;
    default:
      payload_.integer = other.payload_.integer;
      break;
  }
}

void Value::move_from(Value& other) noexcept {
  tag_ = other.tag_;
  if (tag_ == ValueTag::String || tag_ == ValueTag::Bytes) {
    new (&payload_.text) SharedString(std::move(other.payload_.text));
    other.payload_.text.~SharedString();
  } else {
    payload_.integer = other.payload_.integer;
  }
  other.tag_ = ValueTag::Null;
  other.payload_.integer = 0;
}

void Value::destroy() noexcept {
  switch (tag_) {
    case ValueTag::String:
    case ValueTag::Bytes:
      payload_.text.~SharedString();
      break;
    case ValueTag::List:
      if (payload_.list->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete payload_.list;
      break;
    case ValueTag::Map:
      if (payload_.map->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete payload_.map;
      break;
    default:
      break;
  }
  tag_ = ValueTag::Null;
  payload_.integer = 0;
}

Value Value::boolean(bool value) noexcept {
  Value result;
  result.tag_ = ValueTag::Bool;
  result.payload_.integer = 0;
  result.payload_.boolean = value;
  return result;
}

Value Value::int64(int64_t value) noexcept {
  Value result;
  result.tag_ = ValueTag::Int64;
  result.payload_.integer = value;
  return result;
}

Value Value::float64(double value) noexcept {
  Value result;
  result.tag_ = ValueTag::Float64;
  result.payload_.real = value;
  return result;
}

Value Value::string(std::string_view text) { return string(SharedString(text)); }

Value Value::string(SharedString text) noexcept {
  Value result;
  result.tag_ = ValueTag::String;
  new (&result.payload_.text) SharedString(std::move(text));
  return result;
}

Value Value::bytes(std::string_view data) { return bytes(SharedString(data)); }

Value Value::bytes(SharedString data) noexcept {
  Value result;
  result.tag_ = ValueTag::Bytes;
  new (&result.payload_.text) SharedString(std::move(data));
  return result;
}

Value Value::timestamp(Timestamp timestamp) noexcept {
  Value result;
  result.tag_ = ValueTag::Timestamp;
  result.payload_.integer = timestamp.micros;
  return result;
}

Value Value::list(std::vector<Value> items) {
  Value result;
  result.tag_ = ValueTag::List;
  result.payload_.list = new ListRep{{1}, std::move(items)};
  return result;
}

Value Value::map(std::vector<MapEntry> entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const MapEntry& a, const MapEntry& b) { return a.first.view() < b.first.view(); });
  // Of equal keys, keep the last one given.
  std::vector<MapEntry> unique;
  unique.reserve(entries.size());
  for (auto& entry : entries) {
    if (!unique.empty() && unique.back().first == entry.first) {
      unique.back() = std::move(entry);
    } else {
      unique.push_back(std::move(entry));
    }
  }
  Value result;
  result.tag_ = ValueTag::Map;
  result.payload_.map = new MapRep{{1}, std::move(unique)};
  return result;
}

std::span<const Value> Value::as_list() const noexcept { return payload_.list->items; }

std::span<const MapEntry> Value::as_map() const noexcept { return payload_.map->entries; }

const Value* Value::find_in_map(std::string_view key) const noexcept {
  const auto& entries = payload_.map->entries;
  auto position = std::lower_bound(entries.begin(), entries.end(), key,
                                   [](const MapEntry& entry, std::string_view wanted) { return entry.first.view() < wanted; });
  if (position == entries.end() || position->first.view() != key) return nullptr;
  return &position->second;
}

bool Value::equals(const Value& other) const noexcept {
  if (tag_ != other.tag_) return false;
  switch (tag_) {
    case ValueTag::Null: return true;
    case ValueTag::Bool: return payload_.boolean == other.payload_.boolean;
    case ValueTag::Int64:
    case ValueTag::Timestamp: return payload_.integer == other.payload_.integer;
    case ValueTag::Float64: return payload_.real == other.payload_.real;
    case ValueTag::String:
    case ValueTag::Bytes: return payload_.text == other.payload_.text;
    case ValueTag::List: {
      if (payload_.list == other.payload_.list) return true;
      const auto& left = payload_.list->items;
      const auto& right = other.payload_.list->items;
      if (left.size() != right.size()) return false;
      for (size_t index = 0; index < left.size(); ++index) {
        if (!left[index].equals(right[index])) return false;
      }
      return true;
    }
    case ValueTag::Map: {
      if (payload_.map == other.payload_.map) return true;
      const auto& left = payload_.map->entries;
      const auto& right = other.payload_.map->entries;
      if (left.size() != right.size()) return false;
      for (size_t index = 0; index < left.size(); ++index) {
        if (left[index].first != right[index].first || !left[index].second.equals(right[index].second)) return false;
      }
      return true;
    }
  }
  return false;
}

namespace {

size_t mix(size_t seed, size_t value) noexcept {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace

size_t Value::hash() const noexcept {
  size_t seed = static_cast<size_t>(tag_);
  switch (tag_) {
    case ValueTag::Null: return seed;
    case ValueTag::Bool: return mix(seed, payload_.boolean ? 1 : 0);
    case ValueTag::Int64:
    case ValueTag::Timestamp: return mix(seed, std::hash<int64_t>{}(payload_.integer));
    case ValueTag::Float64: {
      // 0.0 and -0.0 are equal, so they must hash alike.
      const double real = payload_.real == 0.0 ? 0.0 : payload_.real;
      return mix(seed, std::hash<uint64_t>{}(std::bit_cast<uint64_t>(real)));
    }
    case ValueTag::String:
    case ValueTag::Bytes: return mix(seed, std::hash<std::string_view>{}(payload_.text.view()));
    case ValueTag::List:
      for (const Value& item : payload_.list->items) seed = mix(seed, item.hash());
      return seed;
    case ValueTag::Map:
      for (const auto& [key, item] : payload_.map->entries) {
        seed = mix(seed, std::hash<std::string_view>{}(key.view()));
        seed = mix(seed, item.hash());
      }
      return seed;
  }
  return seed;
}

std::string Value::debug_text(bool multi_line) const {
  std::string out;
  append_debug_text(out, multi_line, 0);
  return out;
}

void Value::append_debug_text(std::string& out, bool multi_line, int indent) const {
  // In the multi-line variant each element sits on its own line, indented four
  // spaces deeper than its container and followed by ",".
  auto open_element = [&](int depth) {
    out += '\n';
    out.append(static_cast<size_t>(depth) * 4, ' ');
  };
  switch (tag_) {
    case ValueTag::Null: out += "Null"; return;
    case ValueTag::Bool: out += payload_.boolean ? "Bool(true)" : "Bool(false)"; return;
    case ValueTag::Int64: out += "Int64(" + std::to_string(payload_.integer) + ")"; return;
    case ValueTag::Float64:
      out += "Float64(";
      append_double(out, payload_.real);
      out += ')';
      return;
    case ValueTag::String:
      out += "String(";
      append_quoted(out, payload_.text.view());
      out += ')';
      return;
    case ValueTag::Bytes: {
      const std::string_view data = payload_.text.view();
      const unsigned first = data.empty() ? 0 : static_cast<unsigned char>(data.front());
      out += "Bytes([" + std::to_string(first) + "; " + std::to_string(data.size()) + " bytes])";
      return;
    }
    case ValueTag::Timestamp:
      out += "Timestamp(" + velmora::debug_text(as_timestamp()) + ")";
      return;
    case ValueTag::List: {
      const auto& items = payload_.list->items;
      out += "List([";
      for (size_t index = 0; index < items.size(); ++index) {
        if (multi_line) {
          open_element(indent + 1);
        } else if (index > 0) {
          out += ", ";
        }
        items[index].append_debug_text(out, multi_line, indent + 1);
        if (multi_line) out += ',';
      }
      if (multi_line && !items.empty()) open_element(indent);
      out += "])";
      return;
    }
    case ValueTag::Map: {
      const auto& entries = payload_.map->entries;
      out += "Map({";
      for (size_t index = 0; index < entries.size(); ++index) {
        if (multi_line) {
          open_element(indent + 1);
        } else if (index > 0) {
          out += ", ";
        }
        out += velmora::debug_text(entries[index].first);
        out += ": ";
        entries[index].second.append_debug_text(out, multi_line, indent + 1);
        if (multi_line) out += ',';
      }
      if (multi_line && !entries.empty()) open_element(indent);
      out += "})";
      return;
    }
  }
}

std::string_view tag_name(ValueTag tag) {
  static constexpr std::string_view kNames[] = {"Null",  "Bool",      "Int64", "Float64", "String",
                                                "Bytes", "Timestamp", "List",  "Map"};
  return kNames[static_cast<size_t>(tag)];
}

}  // namespace velmora
