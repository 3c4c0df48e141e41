/*
 * Five comparisons of values, each with its own rules: query equality with an absolute numeric
 * tolerance, query ordering, a sort ordering that ranks kinds before values, an ordering for
 * minimum and maximum, and exact identity for keys. identical and identity_hash read the same
 * parts of a value (tag, payload, float bits, elements in order), so identical values hash alike.
 * RowKeyHash and RowKeyEqual fold these two over the columns of a key.
 */
#include "core/execution/value_comparison.h"

#include <bit>
#include <cmath>
#include <functional>
#include <string_view>

namespace velmora {
namespace {

bool is_number(const Value& value) { return value.is(ValueTag::Int64) || value.is(ValueTag::Float64); }

double as_double(const Value& value) {
  // Callers check is_number first; an integer beyond 2 to the 53 loses precision here.
  return value.is(ValueTag::Int64) ? static_cast<double>(value.as_int64()) : value.as_float64();
}

// Strong orderings convert implicitly, so every branch can return one weak type.
std::weak_ordering order_of(std::strong_ordering ordering) { return ordering; }

// Orders two numbers as floats; NaN is equal to everything.
std::weak_ordering float_order_nan_equal(double left, double right) {
  // Every comparison with NaN is false, so (NaN, 1.0) falls through to equivalent.
  if (left < right) return std::weak_ordering::less;
  if (left > right) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

// The result depends on the seed, so folding a sequence makes its hash depend on element order.
size_t mix(size_t seed, size_t value) { return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)); }

}  // namespace

bool query_equals(const Value& left, const Value& right) {
  switch (left.tag()) {
    case ValueTag::Null:
      return right.is_null();
    case ValueTag::Bool:
      return right.is(ValueTag::Bool) && left.as_bool() == right.as_bool();
    case ValueTag::Int64:
      // Two integers compare exactly: 2 to the 53 and 2 to the 53 plus 1 differ here but would be
      // one double.
      if (right.is(ValueTag::Int64)) return left.as_int64() == right.as_int64();
      // An integer against a float falls into the float comparison.
      [[fallthrough]];
    case ValueTag::Float64:
      if (!is_number(right)) return false;
      // Exact equality first, so that an infinity equals itself.
      return as_double(left) == as_double(right) || std::fabs(as_double(left) - as_double(right)) < kNumericTolerance;
    case ValueTag::String:
      return right.is(ValueTag::String) && left.as_string() == right.as_string();
    default:
      // Bytes, timestamps, lists and maps are never equal, not even to themselves.
      return false;
  }
}

std::optional<std::weak_ordering> query_order(const Value& left, const Value& right) {
  if (left.is(ValueTag::String) && right.is(ValueTag::String)) return order_of(left.as_string() <=> right.as_string());
  if (left.is(ValueTag::Int64) && right.is(ValueTag::Int64)) return order_of(left.as_int64() <=> right.as_int64());
  // Mixed integers and floats compare as doubles.
  if (is_number(left) && is_number(right)) return float_order_nan_equal(as_double(left), as_double(right));
  return std::nullopt;
}

std::weak_ordering sort_order(const Value& left, const Value& right) {
  // Kinds order among themselves first, so that the ordering stays a strict
  // weak ordering over columns of mixed kinds.
  auto rank = [](const Value& value) {
    switch (value.tag()) {
      case ValueTag::String:
        return 1;
      case ValueTag::Bool:
        return 2;
      case ValueTag::Int64:
      case ValueTag::Float64:
        return 3;
      default:
        return 0;
    }
  };
  // Nulls and kinds without a listed rank get 0 and sort first; then "b" (1) before true (2)
  // before 3 (3).
  const int left_rank = rank(left);
  const int right_rank = rank(right);
  if (left_rank != right_rank) return order_of(left_rank <=> right_rank);
  switch (left_rank) {
    case 1:
      return order_of(left.as_string() <=> right.as_string());
    case 2:
      return order_of(left.as_bool() <=> right.as_bool());
    case 3: {
      if (left.is(ValueTag::Int64) && right.is(ValueTag::Int64)) return order_of(left.as_int64() <=> right.as_int64());
      // NaN sorts after every other number.
      const double a = as_double(left);
      const double b = as_double(right);
      // false sorts before true, so a NaN comes after any number and two NaNs are equivalent.
      if (std::isnan(a) || std::isnan(b)) return order_of(std::isnan(a) <=> std::isnan(b));
      return float_order_nan_equal(a, b);
    }
    default:
      // Every pair of rank 0 is equivalent, which a stable sort leaves in input order.
      return std::weak_ordering::equivalent;
  }
}

std::optional<std::weak_ordering> extreme_order(const Value& left, const Value& right) {
  // Booleans are ordered here, unlike in query_order.
  if (left.is(ValueTag::Bool) && right.is(ValueTag::Bool)) return order_of(left.as_bool() <=> right.as_bool());
  if (left.is(ValueTag::Int64) && right.is(ValueTag::Int64)) return order_of(left.as_int64() <=> right.as_int64());
  if (is_number(left) && is_number(right)) {
    const double a = as_double(left);
    const double b = as_double(right);
    // NaN has no place among minimum and maximum, so it is incomparable.
    if (std::isnan(a) || std::isnan(b)) return std::nullopt;
    return float_order_nan_equal(a, b);
  }
  if (left.is(ValueTag::String) && right.is(ValueTag::String)) return order_of(left.as_string() <=> right.as_string());
  return std::nullopt;
}

bool identical(const Value& left, const Value& right) {
  if (left.tag() != right.tag()) return false;
  switch (left.tag()) {
    case ValueTag::Null:
      return true;
    case ValueTag::Bool:
      return left.as_bool() == right.as_bool();
    case ValueTag::Int64:
    case ValueTag::Timestamp:
      return left.as_int64() == right.as_int64();
    case ValueTag::Float64:
      // By bits, 0.0 and -0.0 are different keys, and a NaN matches a NaN only with the same bits.
      return std::bit_cast<uint64_t>(left.as_float64()) == std::bit_cast<uint64_t>(right.as_float64());
    case ValueTag::String:
    case ValueTag::Bytes:
      return left.as_string() == right.as_string();
    case ValueTag::List: {
      auto a = left.as_list();
      auto b = right.as_list();
      if (a.size() != b.size()) return false;
      for (size_t index = 0; index < a.size(); ++index) {
        if (!identical(a[index], b[index])) return false;
      }
      return true;
    }
    case ValueTag::Map: {
      auto a = left.as_map();
      auto b = right.as_map();
      if (a.size() != b.size()) return false;
      for (size_t index = 0; index < a.size(); ++index) {
        // Entries are compared position by position, by key and then by value.
        if (a[index].first != b[index].first || !identical(a[index].second, b[index].second)) return false;
      }
      return true;
    }
  }
  return false;
}

size_t identity_hash(const Value& value) {
  // Seeding with the tag makes equal payloads under different tags, such as Int64 5 and Timestamp
  // 5, start from different seeds.
  size_t seed = static_cast<size_t>(value.tag());
  switch (value.tag()) {
    case ValueTag::Null:
      return seed;
    case ValueTag::Bool:
      return mix(seed, value.as_bool() ? 1 : 0);
    case ValueTag::Int64:
    case ValueTag::Timestamp:
      return mix(seed, std::hash<int64_t>{}(value.as_int64()));
    case ValueTag::Float64:
      // Hashing the bits keeps the hash in step with identical, which compares bits.
      return mix(seed, std::hash<uint64_t>{}(std::bit_cast<uint64_t>(value.as_float64())));
    case ValueTag::String:
    case ValueTag::Bytes:
      return mix(seed, std::hash<std::string_view>{}(value.as_string()));
    case ValueTag::List:
      // An empty list hashes to its seed alone.
      for (const Value& item : value.as_list()) seed = mix(seed, identity_hash(item));
      return seed;
    case ValueTag::Map:
      for (const MapEntry& entry : value.as_map()) {
        seed = mix(seed, std::hash<std::string_view>{}(entry.first.view()));
        seed = mix(seed, identity_hash(entry.second));
      }
      return seed;
  }
  return seed;
}

size_t RowKeyHash::operator()(std::span<const Value> key) const {
  // Seeding with the key length makes keys of different lengths start apart.
  size_t seed = key.size();
  for (const Value& value : key) seed = mix(seed, identity_hash(value));
  return seed;
}

bool RowKeyEqual::operator()(std::span<const Value> left, std::span<const Value> right) const {
  if (left.size() != right.size()) return false;
  for (size_t index = 0; index < left.size(); ++index) {
    if (!identical(left[index], right[index])) return false;
  }
  return true;
}

}  // namespace velmora
