#pragma once

#include <compare>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "core/common/value.h"

namespace velmora {

// The tolerance under which an integer and a float, or two floats, are equal
// in query comparisons: 2 to the power -52.
inline constexpr double kNumericTolerance = 2.220446049250313e-16;

// Equality of query comparisons (=, <>, IN, simple CASE): Null equals Null;
// booleans, integers and texts by value; an integer and a float, or two floats,
// when they differ by less than kNumericTolerance. Every other pair is unequal.
bool query_equals(const Value& left, const Value& right);

// Ordering of query comparisons (<, <=, >, >=): texts bytewise, integers
// numerically, any other mix of integers and floats as floats, where NaN is
// equal to everything. Nothing for an incomparable pair.
std::optional<std::weak_ordering> query_order(const Value& left, const Value& right);

// Ordering of sorting, for two non-null values: within a kind, texts
// bytewise, booleans false first, numbers (integers and floats together) by
// value with NaN after every other number; the kinds order as every other kind
// (bytes, timestamps, lists, maps: all equal, so that a stable sort keeps them
// in input order), then texts, then booleans, then numbers. This is a strict
// weak ordering, as sorting needs, also over columns of mixed kinds.
std::weak_ordering sort_order(const Value& left, const Value& right);

// Ordering of minimum and maximum: like sorting, except that NaN and every
// pair of other kinds are incomparable (nothing).
std::optional<std::weak_ordering> extreme_order(const Value& left, const Value& right);

// Identity of values as grouping, distinct and join keys: the same tag and the
// same payload, floats by their bit pattern (so 1 and 1.0 differ, and NaN is
// one key), texts and byte strings by their bytes, lists and maps element by
// element.
bool identical(const Value& left, const Value& right);
size_t identity_hash(const Value& value);

// Hash and equality of rows of key values, with lookups by span so that a
// probe needs no allocation.
struct RowKeyHash {
  using is_transparent = void;
  size_t operator()(std::span<const Value> key) const;
  size_t operator()(const std::vector<Value>& key) const { return (*this)(std::span<const Value>(key)); }
};
struct RowKeyEqual {
  using is_transparent = void;
  bool operator()(std::span<const Value> left, std::span<const Value> right) const;
  bool operator()(const std::vector<Value>& left, const std::vector<Value>& right) const {
    return (*this)(std::span<const Value>(left), std::span<const Value>(right));
  }
  bool operator()(std::span<const Value> left, const std::vector<Value>& right) const {
    return (*this)(left, std::span<const Value>(right));
  }
  bool operator()(const std::vector<Value>& left, std::span<const Value> right) const {
    return (*this)(std::span<const Value>(left), right);
  }
};

struct ValueIdentityHash {
  size_t operator()(const Value& value) const { return identity_hash(value); }
};
struct ValueIdentityEqual {
  bool operator()(const Value& left, const Value& right) const { return identical(left, right); }
};

}  // namespace velmora
