#include "core/graph/lpg/property_index.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace velmora {
namespace {

// Query equality holds between two numbers that differ by less than this.
constexpr double kEqualityTolerance = 2.220446049250313e-16;
// Integers up to this magnitude convert to floats exactly.
constexpr int64_t kExactIntegers = int64_t{1} << 53;

}  // namespace

size_t IndexKeyHash::operator()(const IndexKey& key) const noexcept {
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
  std::optional<IndexKey> key;
  if (value != nullptr) key = index_key(*value);
  auto entry = entries_.find(node);
  if (entry != entries_.end()) {
    if (value != nullptr && entry->second == key) return false;
    if (entry->second) {
      auto bucket = buckets_.find(*entry->second);
      if (bucket != buckets_.end()) {
        std::erase(bucket->second, node);
        if (bucket->second.empty()) buckets_.erase(bucket);
      }
    }
    if (value == nullptr) {
      entries_.erase(entry);
      return true;
    }
    entry->second = key;
  } else {
    if (value == nullptr) return false;
    entries_.emplace(node, key);
  }
  if (key) buckets_[*key].push_back(node);
  return true;
}

std::span<const uint64_t> PropertyIndex::holders(const IndexKey& key) const {
  auto bucket = buckets_.find(key);
  if (bucket == buckets_.end()) return {};
  return bucket->second;
}

}  // namespace velmora
