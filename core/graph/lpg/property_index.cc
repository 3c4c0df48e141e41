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

// Spreads the bits of a number over the whole hash (the finalizer of
// SplitMix64), so that consecutive numbers land far apart.
size_t mix(uint64_t bits) {
  bits ^= bits >> 30;
  bits *= 0xbf58476d1ce4e5b9ULL;
  bits ^= bits >> 27;
  bits *= 0x94d049bb133111ebULL;
  bits ^= bits >> 31;
  return static_cast<size_t>(bits);
}

constexpr size_t kMinimumSlots = 16;

}  // namespace

size_t index_key_hash(const IndexKeyView& key) {
  const size_t kind = static_cast<size_t>(key.kind) * 0x9e3779b97f4a7c15ULL;
  if (key.kind == IndexKey::Kind::Text) return kind ^ std::hash<std::string_view>()(key.text);
  // Runs of eight consecutive numbers keep their order in the low bits, so
  // that they land in neighbouring slots of a bucket table: filing ascending
  // ids or counters then touches one cache line per eight values rather than
  // one per value. The runs themselves are spread at random.
  const auto number = static_cast<uint64_t>(key.number);
  return (mix(kind ^ (number >> 3)) << 3) | (number & 7);
}

size_t IndexKeyHash::operator()(const IndexKey& key) const { return index_key_hash(IndexKeyView(key)); }

std::optional<IndexKeyView> index_key_view(const Value& value) {
  switch (value.tag()) {
    case ValueTag::Bool: return IndexKeyView(IndexKey::Kind::Bool, value.as_bool() ? 1 : 0, {});
    case ValueTag::Int64: {
      const int64_t number = value.as_int64();
      if (number > kExactIntegers || number < -kExactIntegers) return std::nullopt;
      return IndexKeyView(IndexKey::Kind::Number, number, {});
    }
    case ValueTag::Float64: {
      const double number = value.as_float64();
      if (!std::isfinite(number)) return std::nullopt;
      const double nearest = std::nearbyint(number);
      if (std::fabs(nearest) > static_cast<double>(kExactIntegers)) return std::nullopt;
      if (number != nearest && std::fabs(number - nearest) >= kEqualityTolerance) return std::nullopt;
      return IndexKeyView(IndexKey::Kind::Number, static_cast<int64_t>(nearest), {});
    }
    case ValueTag::String: return IndexKeyView(IndexKey::Kind::Text, 0, value.as_string());
    default: return std::nullopt;
  }
}

std::optional<IndexKey> index_key(const Value& value) {
  auto view = index_key_view(value);
  if (!view) return std::nullopt;
  return IndexKey{view->kind, view->number, std::string(view->text)};
}

PropertyIndex::Filing PropertyIndex::filing_of(const Value& value) {
  Filing filing;
  filing.bucket = index_key_view(value);
  if (value.is(ValueTag::Int64)) {
    filing.is_number = true;
    filing.number = static_cast<double>(value.as_int64());
  } else if (value.is(ValueTag::Float64)) {
    filing.is_number = true;
    filing.number = value.as_float64();
  }
  return filing;
}

bool PropertyIndex::set(uint64_t node, const Value* value) {
  if (value == nullptr) return set_filing(node, nullptr);
  const Filing filing = filing_of(*value);
  return set_filing(node, &filing);
}

bool PropertyIndex::set(uint64_t node, const StoredValue& value) {
  if (value.is_short_text()) {
    Filing filing;
    filing.bucket = IndexKeyView(IndexKey::Kind::Text, 0, value.short_text());
    return set_filing(node, &filing);
  }
  if (const Value* held = value.held()) {
    const Filing filing = filing_of(*held);
    return set_filing(node, &filing);
  }
  return set_filing(node, nullptr);
}

bool PropertyIndex::set_filing(uint64_t node, const Filing* filing) {
  Entry* entry = entries_.find(node);
  const bool was_filed = entry != nullptr && entry->filed;
  if (filing == nullptr) {
    if (!was_filed) return false;
    if (entry->bucket != kNoBucket) unfile(entry->bucket, node);
    entries_.erase(node);
    --filed_;
    note_change(node);
    return true;
  }
  if (was_filed && entry->is_number == filing->is_number &&
      // Floats by their bits, so that NaN is the same as itself.
      std::bit_cast<uint64_t>(entry->number) == std::bit_cast<uint64_t>(filing->number)) {
    const bool same_bucket = filing->bucket ? entry->bucket != kNoBucket && buckets_[entry->bucket].holds(*filing->bucket)
                                            : entry->bucket == kNoBucket;
    if (same_bucket) return false;
  }
  if (was_filed && entry->bucket != kNoBucket) unfile(entry->bucket, node);
  const uint32_t bucket = filing->bucket ? file(*filing->bucket, node) : kNoBucket;
  Entry& filed = entries_.slot(node);
  if (!filed.filed) ++filed_;
  filed = Entry{bucket, true, filing->is_number, filing->number};
  note_change(node);
  return true;
}

uint32_t PropertyIndex::find_bucket(const IndexKeyView& key, size_t hash) const {
  if (slots_.empty()) return kNoBucket;
  const size_t mask = slots_.size() - 1;
  const auto tag = static_cast<uint32_t>(hash);
  for (size_t position = tag & mask;; position = (position + 1) & mask) {
    const Slot& slot = slots_[position];
    if (slot.bucket == kNoBucket) return kNoBucket;
    if (slot.hash == tag && buckets_[slot.bucket].holds(key)) return slot.bucket;
  }
}

uint32_t PropertyIndex::file(const IndexKeyView& key, uint64_t node) {
  if ((used_slots_ + 1) * 2 > slots_.size()) grow_slots();
  const size_t hash = index_key_hash(key);
  const size_t mask = slots_.size() - 1;
  const auto tag = static_cast<uint32_t>(hash);
  size_t position = tag & mask;
  for (; slots_[position].bucket != kNoBucket; position = (position + 1) & mask) {
    const Slot& slot = slots_[position];
    if (slot.hash == tag && buckets_[slot.bucket].holds(key)) {
      buckets_[slot.bucket].holders.add(node);
      return slot.bucket;
    }
  }
  uint32_t bucket;
  if (!free_buckets_.empty()) {
    bucket = free_buckets_.back();
    free_buckets_.pop_back();
  } else {
    // Each bucket holds a node, so their number stays far below kNoBucket
    // while memory lasts.
    bucket = static_cast<uint32_t>(buckets_.size());
    buckets_.emplace_back();
  }
  Bucket& made = buckets_[bucket];
  made.hash = tag;
  made.kind = key.kind;
  made.number = key.number;
  made.text.assign(key.text);
  made.holders.one = node;
  slots_[position] = Slot{bucket, tag};
  ++used_slots_;
  return bucket;
}

void PropertyIndex::unfile(uint32_t bucket, uint64_t node) {
  Bucket& emptied = buckets_[bucket];
  if (emptied.holders.remove(node)) return;
  const size_t mask = slots_.size() - 1;
  size_t position = emptied.hash & mask;
  while (slots_[position].bucket != bucket) position = (position + 1) & mask;
  // Moves back the slots after the freed one that probing would no longer
  // reach past the gap, so that lookups can stop at the first free slot.
  for (size_t next = (position + 1) & mask; slots_[next].bucket != kNoBucket; next = (next + 1) & mask) {
    const size_t home = slots_[next].hash & mask;
    if (((next - home) & mask) >= ((next - position) & mask)) {
      slots_[position] = slots_[next];
      position = next;
    }
  }
  slots_[position] = Slot{};
  --used_slots_;
  emptied.text = std::string();
  emptied.holders = Holders{};
  free_buckets_.push_back(bucket);
}

void PropertyIndex::grow_slots() {
  std::vector<Slot> grown(std::max(kMinimumSlots, slots_.size() * 2));
  const size_t mask = grown.size() - 1;
  for (const Slot& slot : slots_) {
    if (slot.bucket == kNoBucket) continue;
    size_t position = slot.hash & mask;
    while (grown[position].bucket != kNoBucket) position = (position + 1) & mask;
    grown[position] = slot;
  }
  slots_ = std::move(grown);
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
  if (ordered.recent.size() > kRecentChanges + filed_ / 16) {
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
      entries_.for_each([&](uint64_t node, const Entry& entry) {
        if (!entry.is_number) return;
        if (std::isnan(entry.number)) {
          ordered.not_a_number.push_back(node);
        } else {
          sorted.emplace_back(entry.number, node);
        }
      });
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
      entries_.for_each([&](uint64_t node, const Entry& entry) {
        if (entry.bucket == kNoBucket) return;
        const Bucket& bucket = buckets_[entry.bucket];
        if (bucket.kind == IndexKey::Kind::Text) sorted.emplace_back(bucket.text, node);
      });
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

std::span<const uint64_t> PropertyIndex::holders(const IndexKeyView& key) const {
  const uint32_t bucket = find_bucket(key, index_key_hash(key));
  if (bucket == kNoBucket) return {};
  return buckets_[bucket].holders.all();
}

}  // namespace velmora
