#include "core/graph/lpg/property_index.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>

namespace velmora {
namespace {

// Query equality holds between two numbers that differ by less than this.
constexpr double kEqualityTolerance = 2.220446049250313e-16;
// Integers up to this magnitude convert to floats exactly.
constexpr int64_t kExactIntegers = int64_t{1} << 53;
// Nodes changed since the ordered values were built that a range lookup
// carries as candidates before the order is built again (plus one in 16 of
// the index's nodes).
constexpr size_t kRecentChanges = 1024;

// Whether two entries keep the same value; floats by their bits, so that NaN
// is the same as itself.
bool same_entry(const auto& left, const auto& right) {
  return left.bucket == right.bucket && left.is_number == right.is_number &&
         std::bit_cast<uint64_t>(left.number) == std::bit_cast<uint64_t>(right.number);
}

}  // namespace

size_t IndexKeyHash::operator()(const IndexKey& key) const {
  const size_t kind = static_cast<size_t>(key.kind) * 0x9e3779b97f4a7c15ULL;
  if (key.kind == IndexKey::Kind::Text) return kind ^ std::hash<std::string>()(key.text);
  return kind ^ std::hash<int64_t>()(key.number);
}

std::optional<IndexKey> index_key(const Value& value) {
  switch (value.tag()) {
    case ValueTag::Bool: return IndexKey{IndexKey::Kind::Bool, value.as_bool() ? 1 : 0, {}};
    case ValueTag::Int64: {
      const int64_t number = value.as_int64();
      if (number > kExactIntegers || number < -kExactIntegers) return std::nullopt;
      return IndexKey{IndexKey::Kind::Number, number, {}};
    }
    case ValueTag::Float64: {
      const double number = value.as_float64();
      if (!std::isfinite(number)) return std::nullopt;
      const double nearest = std::nearbyint(number);
      if (std::fabs(nearest) > static_cast<double>(kExactIntegers)) return std::nullopt;
      if (number != nearest && std::fabs(number - nearest) >= kEqualityTolerance) return std::nullopt;
      return IndexKey{IndexKey::Kind::Number, static_cast<int64_t>(nearest), {}};
    }
    case ValueTag::String: return IndexKey{IndexKey::Kind::Text, 0, std::string(value.as_string())};
    default: return std::nullopt;
  }
}

bool PropertyIndex::set(uint64_t node, const Value* value) {
  Entry fresh;
  if (value != nullptr) {
    fresh.bucket = index_key(*value);
    if (value->is(ValueTag::Int64)) {
      fresh.is_number = true;
      fresh.number = static_cast<double>(value->as_int64());
    } else if (value->is(ValueTag::Float64)) {
      fresh.is_number = true;
      fresh.number = value->as_float64();
    }
  }
  auto entry = entries_.find(node);
  if (entry != entries_.end()) {
    if (value != nullptr && same_entry(entry->second, fresh)) return false;
    if (entry->second.bucket) {
      auto bucket = buckets_.find(*entry->second.bucket);
      if (bucket != buckets_.end() && !bucket->second.remove(node)) buckets_.erase(bucket);
    }
    note_change(node);
    if (value == nullptr) {
      entries_.erase(entry);
      return true;
    }
    if (fresh.bucket) file(*fresh.bucket, node);
    entry->second = std::move(fresh);
    return true;
  }
  if (value == nullptr) return false;
  note_change(node);
  if (fresh.bucket) file(*fresh.bucket, node);
  entries_.emplace(node, std::move(fresh));
  return true;
}

void PropertyIndex::file(const IndexKey& key, uint64_t node) {
  auto [bucket, created] = buckets_.try_emplace(key);
  if (created) {
    bucket->second.one = node;
  } else {
    bucket->second.add(node);
  }
}

void PropertyIndex::Holders::add(uint64_t node) {
  if (many.empty()) many.push_back(one);
  many.push_back(node);
}

bool PropertyIndex::Holders::remove(uint64_t node) {
  if (many.empty()) return one != node;
  std::erase(many, node);
  if (many.size() == 1) {
    one = many[0];
    many = {};
  }
  return !many.empty() || one != node;
}

void PropertyIndex::note_change(uint64_t node) {
  Ordered& ordered = *ordered_;
  if (!ordered.numbers && !ordered.texts) return;
  ordered.recent.push_back(node);
  // Past this many, rebuilding at the next lookup costs less than carrying
  // them through every lookup.
  if (ordered.recent.size() > kRecentChanges + entries_.size() / 16) {
    ordered.numbers.reset();
    ordered.texts.reset();
    ordered.not_a_number = {};
    ordered.recent = {};
  }
}

std::optional<std::vector<uint64_t>> PropertyIndex::range_holders(const IndexRange& range) const {
  // 0 for no end, 1 for a number, 2 for a text, -1 for anything else.
  auto family = [](const std::optional<IndexBound>& bound) {
    if (!bound) return 0;
    if (bound->value.is(ValueTag::Int64)) return 1;
    if (bound->value.is(ValueTag::Float64)) return std::isnan(bound->value.as_float64()) ? -1 : 1;
    return bound->value.is(ValueTag::String) ? 2 : -1;
  };
  const int lower_family = family(range.lower);
  const int upper_family = family(range.upper);
  if (range.prefix && (lower_family != 0 || upper_family != 0)) return std::nullopt;
  if (!range.prefix && (lower_family < 0 || upper_family < 0 || lower_family + upper_family == 0 ||
                        (lower_family != 0 && upper_family != 0 && lower_family != upper_family))) {
    return std::nullopt;
  }
  const bool numbers = lower_family == 1 || upper_family == 1;

  Ordered& ordered = *ordered_;
  std::lock_guard lock(ordered.mutex);
  std::vector<uint64_t> found;
  if (numbers) {
    if (!ordered.numbers) {
      std::vector<std::pair<double, uint64_t>> sorted;
      ordered.not_a_number.clear();
      for (const auto& [node, entry] : entries_) {
        if (!entry.is_number) continue;
        if (std::isnan(entry.number)) {
          ordered.not_a_number.push_back(node);
        } else {
          sorted.emplace_back(entry.number, node);
        }
      }
      std::sort(sorted.begin(), sorted.end());
      ordered.numbers = std::move(sorted);
    }
    // An integer end compares exactly with integers but, as a float, with
    // floats; beyond 2^53 it is not exact as a float, so the end is widened
    // to take in the values that round onto it.
    auto as_float = [](const IndexBound& bound, bool& inclusive) {
      inclusive = bound.inclusive;
      if (bound.value.is(ValueTag::Float64)) return bound.value.as_float64();
      const int64_t number = bound.value.as_int64();
      if (number >= kExactIntegers || number <= -kExactIntegers) inclusive = true;
      return static_cast<double>(number);
    };
    const auto& sorted = *ordered.numbers;
    auto begin = sorted.begin();
    auto end = sorted.end();
    if (range.lower) {
      bool inclusive = false;
      const double lower = as_float(*range.lower, inclusive);
      begin = inclusive ? std::partition_point(sorted.begin(), sorted.end(), [&](const auto& e) { return e.first < lower; })
                        : std::partition_point(sorted.begin(), sorted.end(), [&](const auto& e) { return e.first <= lower; });
    }
    if (range.upper) {
      bool inclusive = false;
      const double upper = as_float(*range.upper, inclusive);
      end = inclusive ? std::partition_point(sorted.begin(), sorted.end(), [&](const auto& e) { return e.first <= upper; })
                      : std::partition_point(sorted.begin(), sorted.end(), [&](const auto& e) { return e.first < upper; });
    }
    if (begin < end) {
      found.reserve(static_cast<size_t>(end - begin) + ordered.not_a_number.size() + ordered.recent.size());
      for (auto it = begin; it != end; ++it) found.push_back(it->second);
    }
    // NaN is neither below nor above any number: the inclusive comparisons
    // hold for it.
    found.insert(found.end(), ordered.not_a_number.begin(), ordered.not_a_number.end());
  } else {
    if (!ordered.texts) {
      std::vector<std::pair<std::string, uint64_t>> sorted;
      for (const auto& [node, entry] : entries_) {
        if (entry.bucket && entry.bucket->kind == IndexKey::Kind::Text) sorted.emplace_back(entry.bucket->text, node);
      }
      std::sort(sorted.begin(), sorted.end());
      ordered.texts = std::move(sorted);
    }
    std::optional<IndexBound> lower = range.lower;
    std::optional<IndexBound> upper = range.upper;
    if (range.prefix) {
      lower = IndexBound{Value::string(*range.prefix), true};
      // The first text after every text that starts with the prefix: the
      // prefix without its trailing 0xff bytes, its last byte one higher.
      std::string after = *range.prefix;
      while (!after.empty() && static_cast<unsigned char>(after.back()) == 0xff) after.pop_back();
      if (!after.empty()) {
        after.back() = static_cast<char>(static_cast<unsigned char>(after.back()) + 1);
        upper = IndexBound{Value::string(after), false};
      }
    }
    const auto& sorted = *ordered.texts;
    auto begin = sorted.begin();
    auto end = sorted.end();
    if (lower) {
      const std::string_view text = lower->value.as_string();
      begin = lower->inclusive
                  ? std::partition_point(sorted.begin(), sorted.end(), [&](const auto& e) { return std::string_view(e.first) < text; })
                  : std::partition_point(sorted.begin(), sorted.end(), [&](const auto& e) { return std::string_view(e.first) <= text; });
    }
    if (upper) {
      const std::string_view text = upper->value.as_string();
      end = upper->inclusive
                ? std::partition_point(sorted.begin(), sorted.end(), [&](const auto& e) { return std::string_view(e.first) <= text; })
                : std::partition_point(sorted.begin(), sorted.end(), [&](const auto& e) { return std::string_view(e.first) < text; });
    }
    if (begin < end) {
      found.reserve(static_cast<size_t>(end - begin) + ordered.recent.size());
      for (auto it = begin; it != end; ++it) found.push_back(it->second);
    }
  }
  // The nodes changed since either order was built, whatever their values.
  found.insert(found.end(), ordered.recent.begin(), ordered.recent.end());
  return found;
}

std::span<const uint64_t> PropertyIndex::holders(const IndexKey& key) const {
  auto bucket = buckets_.find(key);
  if (bucket == buckets_.end()) return {};
  return bucket->second.all();
}

}  // namespace velmora
