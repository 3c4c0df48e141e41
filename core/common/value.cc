/*
 * Implements Value, a tagged value held in a fixed byte array: a tag byte, scalars in a word slot,
 * short texts inline, and longer texts, lists and maps as reference-counted shared payloads.
 * Copies take one more reference, and release_shared drops one, freeing the payload with its last
 * holder. Maps are built sorted by key with each key once, so lookups can binary-search and equals
 * and hash can walk entries in step. equals, hash and the debug text recurse through nested lists
 * and maps.
 */
#include "core/common/value.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <stdexcept>

#include "core/common/text_format.h"

namespace velmora {

// Shows the raw microsecond count, so 1500 gives Timestamp(1500μs).
std::string debug_text(Timestamp timestamp) {
  return "Timestamp(" + std::to_string(timestamp.micros) + "μs)";
}

// Copying other before releasing keeps its payload alive even when other sits inside this value's
// own list or map, which the release could otherwise free.
Value& Value::operator=(const Value& other) noexcept {
  if (this != &other) {
    Value copy(other);
    if (holds_shared_payload()) release_shared();
    move_from(copy);
  }
  return *this;
}

// Shares other's payload: texts through a SharedString copy, lists and maps by counting one more
// reference; any tag other than text or List is taken to be a map.
void Value::copy_shared_from(const Value& other) noexcept {
  bytes_[kTagByte] = other.bytes_[kTagByte];
  bytes_[kTextSizeByte] = other.bytes_[kTextSizeByte];
  if (other.is_text()) {
    new (bytes_ + kWordOffset) SharedString(other.shared_text());
  } else if (other.is(ValueTag::List)) {
    auto* list = other.word<ListRep*>();
    // Relaxed is enough because other already holds a reference, so the payload cannot be freed
    // meanwhile; the acq_rel decrement in release_shared orders the free.
    list->references.fetch_add(1, std::memory_order_relaxed);
    set_word(list);
  } else {
    auto* map = other.word<MapRep*>();
    map->references.fetch_add(1, std::memory_order_relaxed);
    set_word(map);
  }
}

// Leaves no live SharedString in other's slot: the moved-from string has a null rep, so its
// destructor releases nothing and the reference is held only here.
void Value::move_shared_text_from(Value& other) noexcept {
  bytes_[kTagByte] = other.bytes_[kTagByte];
  bytes_[kTextSizeByte] = kSharedText;
  new (bytes_ + kWordOffset) SharedString(std::move(other.shared_text()));
  other.shared_text().~SharedString();
}

// Puts the header and all entries in one block and moves each entry in from the span, so the
// caller's entries are left moved-from; the map starts with one reference.
Value::MapRep* Value::new_map_rep(std::span<MapEntry> entries) {
  static_assert(sizeof(MapRep) % alignof(MapEntry) == 0, "the entries follow the header aligned");
  void* memory = ::operator new(sizeof(MapRep) + entries.size() * sizeof(MapEntry));
  auto* rep = new (memory) MapRep{{1}, static_cast<uint32_t>(entries.size())};
  MapEntry* target = reinterpret_cast<MapEntry*>(rep + 1);
  for (MapEntry& entry : entries) new (target++) MapEntry(std::move(entry));
  return rep;
}

// Reverses new_map_rep: destroys each entry in place, then the header, and frees the single block.
void Value::delete_map_rep(MapRep* rep) noexcept {
  MapEntry* entries = rep->entries();
  for (uint32_t index = 0; index < rep->size; ++index) entries[index].~MapEntry();
  rep->~MapRep();
  ::operator delete(rep);
}

// Drops this value's reference and frees the payload if it was the last; texts do the same inside
// SharedString. acq_rel makes other holders' uses happen before the free, and zeroing leaves no
// pointer to freed memory.
void Value::release_shared() noexcept {
  if (is_text()) {
    shared_text().~SharedString();
  } else if (is(ValueTag::List)) {
    auto* list = word<ListRep*>();
    if (list->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete list;
  } else {
    auto* map = word<MapRep*>();
    if (map->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete_map_rep(map);
  }
  std::memset(bytes_, 0, sizeof(bytes_));
}

// Text of up to kInlineTextCapacity bytes is copied into the value with its length in the size
// byte; longer text goes to a new SharedString, marked by kSharedText in that byte.
void Value::set_text(ValueTag tag, std::string_view text) {
  bytes_[kTagByte] = static_cast<unsigned char>(tag);
  if (text.size() <= kInlineTextCapacity) {
    bytes_[kTextSizeByte] = static_cast<unsigned char>(text.size());
    // memcpy is skipped for empty text, whose data pointer may be null.
    if (!text.empty()) std::memcpy(bytes_ + kInlineTextOffset, text.data(), text.size());
    return;
  }
  bytes_[kTextSizeByte] = kSharedText;
  new (bytes_ + kWordOffset) SharedString(text);
}

// A short SharedString is copied inline, and its reference is dropped when the parameter dies; a
// longer one is moved in, so its bytes are shared and not copied.
void Value::set_text(ValueTag tag, SharedString text) noexcept {
  if (text.size() <= kInlineTextCapacity) {
    // Short texts are always inline, whatever they were made from.
    bytes_[kTagByte] = static_cast<unsigned char>(tag);
    bytes_[kTextSizeByte] = static_cast<unsigned char>(text.size());
    if (!text.empty()) std::memcpy(bytes_ + kInlineTextOffset, text.data(), text.size());
    return;
  }
  bytes_[kTagByte] = static_cast<unsigned char>(tag);
  bytes_[kTextSizeByte] = kSharedText;
  new (bytes_ + kWordOffset) SharedString(std::move(text));
}

Value Value::boolean(bool value) noexcept {
  Value result;
  result.bytes_[kTagByte] = static_cast<unsigned char>(ValueTag::Bool);
  result.bytes_[kWordOffset] = value ? 1 : 0;
  return result;
}

Value Value::int64(int64_t value) noexcept {
  Value result;
  result.bytes_[kTagByte] = static_cast<unsigned char>(ValueTag::Int64);
  result.set_word(value);
  return result;
}

Value Value::float64(double value) noexcept {
  Value result;
  result.bytes_[kTagByte] = static_cast<unsigned char>(ValueTag::Float64);
  result.set_word(value);
  return result;
}

Value Value::string(std::string_view text) {
  Value result;
  result.set_text(ValueTag::String, text);
  return result;
}

Value Value::string(SharedString text) noexcept {
  Value result;
  result.set_text(ValueTag::String, std::move(text));
  return result;
}

Value Value::bytes(std::string_view data) {
  Value result;
  result.set_text(ValueTag::Bytes, data);
  return result;
}

Value Value::bytes(SharedString data) noexcept {
  Value result;
  result.set_text(ValueTag::Bytes, std::move(data));
  return result;
}

Value Value::timestamp(Timestamp timestamp) noexcept {
  Value result;
  result.bytes_[kTagByte] = static_cast<unsigned char>(ValueTag::Timestamp);
  result.set_word(timestamp.micros);
  return result;
}

Value Value::list(std::vector<Value> items) {
  Value result;
  result.bytes_[kTagByte] = static_cast<unsigned char>(ValueTag::List);
  result.set_word(new ListRep{{1}, std::move(items)});
  return result;
}

// Passing the vector as a span lets the entries be moved into the map block rather than copied.
Value Value::map(std::vector<MapEntry> entries) { return map_from_entries(entries); }

Value Value::map_from_entries(std::span<MapEntry> entries) {
  // The map header keeps its entry count in 32 bits.
  if (entries.size() > UINT32_MAX) throw std::length_error("Value::map: too many entries");
  // Finds the first neighbouring pair not in strictly ascending order, which catches both disorder
  // and duplicates: keys a, b, b stop at the b pair, while a, b, c run to the end.
  const auto unordered = std::adjacent_find(entries.begin(), entries.end(), [](const MapEntry& a, const MapEntry& b) {
    return !(a.first.view() < b.first.view());
  });
  Value result;
  result.bytes_[kTagByte] = static_cast<unsigned char>(ValueTag::Map);
  if (unordered == entries.end()) {
    // Already in strictly ascending key order, as the rows of a list of
    // dicts sharing their keys arrive: kept as given.
    result.set_word(new_map_rep(entries));
    return result;
  }
  // The sort is stable, so equal keys keep their given order and the loop below keeps the last
  // one: keys b, a, b with values 1, 2, 3 end as a to 2 and b to 3.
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
  result.set_word(new_map_rep(unique));
  return result;
}

// Both accessors read the word as their payload pointer without checking the tag, so the value
// must hold a list or a map, respectively.
std::span<const Value> Value::as_list() const noexcept { return word<ListRep*>()->items; }

std::span<const MapEntry> Value::as_map() const noexcept {
  const MapRep* rep = word<MapRep*>();
  return {rep->entries(), rep->size};
}

namespace {

// The position of `key` among `entries`, or their size when it is missing.
size_t map_position(std::span<const MapEntry> entries, std::string_view key) noexcept {
  // The binary search relies on the sorted, duplicate-free keys that map_from_entries builds.
  auto position = std::lower_bound(entries.begin(), entries.end(), key,
                                   [](const MapEntry& entry, std::string_view wanted) { return entry.first.view() < wanted; });
  if (position == entries.end() || position->first.view() != key) return entries.size();
  return static_cast<size_t>(position - entries.begin());
}

}  // namespace

const Value* Value::find_in_map(std::string_view key) const noexcept {
  const auto entries = as_map();
  const size_t position = map_position(entries, key);
  return position < entries.size() ? &entries[position].second : nullptr;
}

// Tries the entry at hint first and skips the search when its key matches, as when same-shaped
// maps are probed for one key in turn; hint 2 with the key at index 2 returns at once. A search
// hit moves hint there, and a miss leaves it unchanged.
const Value* Value::find_in_map(std::string_view key, size_t& hint) const noexcept {
  const auto entries = as_map();
  if (hint < entries.size() && entries[hint].first.view() == key) return &entries[hint].second;
  const size_t position = map_position(entries, key);
  if (position == entries.size()) return nullptr;
  hint = position;
  return &entries[position].second;
}

// Values with different tags are never equal, so Int64 5, Float64 5.0 and Timestamp 5 are three
// distinct values. Float64 uses double ==, so NaN is unequal to itself and 0.0 equals -0.0. Values
// that share one payload are equal at once; maps compare index by index, which works because both
// are sorted with each key once.
bool Value::equals(const Value& other) const noexcept {
  if (tag() != other.tag()) return false;
  switch (tag()) {
    case ValueTag::Null: return true;
    case ValueTag::Bool: return as_bool() == other.as_bool();
    case ValueTag::Int64:
    case ValueTag::Timestamp: return as_int64() == other.as_int64();
    case ValueTag::Float64: return as_float64() == other.as_float64();
    case ValueTag::String:
    case ValueTag::Bytes: return text() == other.text();
    case ValueTag::List: {
      const ListRep* left = word<ListRep*>();
      const ListRep* right = other.word<ListRep*>();
      if (left == right) return true;
      if (left->items.size() != right->items.size()) return false;
      for (size_t index = 0; index < left->items.size(); ++index) {
        if (!left->items[index].equals(right->items[index])) return false;
      }
      return true;
    }
    case ValueTag::Map: {
      const MapRep* left = word<MapRep*>();
      const MapRep* right = other.word<MapRep*>();
      if (left == right) return true;
      if (left->size != right->size) return false;
      for (size_t index = 0; index < left->size; ++index) {
        if (left->entries()[index].first != right->entries()[index].first ||
            !left->entries()[index].second.equals(right->entries()[index].second)) {
          return false;
        }
      }
      return true;
    }
  }
  return false;
}

namespace {

// Folds value into seed together with shifted copies of seed, so the order in which values are
// mixed affects the result.
size_t mix(size_t seed, size_t value) noexcept {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace

// Seeding with the tag keeps Int64 5 and Timestamp 5 apart even though both then mix the same
// word. Values that equals finds equal hash alike, and maps mix keys and values in their sorted
// order.
size_t Value::hash() const noexcept {
  size_t seed = static_cast<size_t>(tag());
  switch (tag()) {
    case ValueTag::Null: return seed;
    case ValueTag::Bool: return mix(seed, as_bool() ? 1 : 0);
    case ValueTag::Int64:
    case ValueTag::Timestamp: return mix(seed, std::hash<int64_t>{}(as_int64()));
    case ValueTag::Float64: {
      // 0.0 and -0.0 are equal, so they must hash alike.
      const double real = as_float64() == 0.0 ? 0.0 : as_float64();
      return mix(seed, std::hash<uint64_t>{}(std::bit_cast<uint64_t>(real)));
    }
    case ValueTag::String:
    case ValueTag::Bytes: return mix(seed, std::hash<std::string_view>{}(text()));
    case ValueTag::List:
      for (const Value& item : as_list()) seed = mix(seed, item.hash());
      return seed;
    case ValueTag::Map:
      for (const auto& [key, item] : as_map()) {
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

// On one line, a list of 1 and 2 prints as List([Int64(1), Int64(2)]). In the multi-line form,
// each element goes on its own line four spaces deeper than indent with a trailing comma, and the
// bracket closes at indent's depth. Empty lists and maps print as List([]) and Map({}) either way.
void Value::append_debug_text(std::string& out, bool multi_line, int indent) const {
  // In the multi-line variant each element sits on its own line, indented four
  // spaces deeper than its container and followed by ",".
  auto open_element = [&](int depth) {
    out += '\n';
    out.append(static_cast<size_t>(depth) * 4, ' ');
  };
  switch (tag()) {
    case ValueTag::Null: out += "Null"; return;
    case ValueTag::Bool: out += as_bool() ? "Bool(true)" : "Bool(false)"; return;
    case ValueTag::Int64: out += "Int64(" + std::to_string(as_int64()) + ")"; return;
    case ValueTag::Float64:
      out += "Float64(";
      append_double(out, as_float64());
      out += ')';
      return;
    case ValueTag::String:
      out += "String(";
      append_quoted(out, text());
      out += ')';
      return;
    case ValueTag::Bytes: {
      const std::string_view data = text();
      // Only the first byte and the length are shown: bytes 7, 8, 9 give Bytes([7; 3 bytes]), and
      // empty data shows 0 as its first byte.
      const unsigned first = data.empty() ? 0 : static_cast<unsigned char>(data.front());
      out += "Bytes([" + std::to_string(first) + "; " + std::to_string(data.size()) + " bytes])";
      return;
    }
    case ValueTag::Timestamp:
      out += "Timestamp(" + velmora::debug_text(as_timestamp()) + ")";
      return;
    case ValueTag::List: {
      const auto items = as_list();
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
      const auto entries = as_map();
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

// Names are looked up by the tag's numeric value, so their order has to follow ValueTag's
// numbering.
std::string_view tag_name(ValueTag tag) {
  static constexpr std::string_view kNames[] = {"Null",  "Bool",      "Int64", "Float64", "String",
                                                "Bytes", "Timestamp", "List",  "Map"};
  return kNames[static_cast<size_t>(tag)];
}

}  // namespace velmora
