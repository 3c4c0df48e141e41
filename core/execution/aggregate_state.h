#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "core/common/value.h"
#include "core/execution/value_comparison.h"

namespace velmora {

enum class AggregateKind : uint8_t {
  CountAll = 0,  // rows
  Count = 1,     // non-null values
  Sum = 2,
  Avg = 3,
  Min = 4,
  Max = 5,
  First = 6,
  Last = 7,
  Collect = 8,
};

// One aggregate output column: what it computes over which input column
// (none for counting rows).
struct AggregateSpec {
  std::optional<size_t> column;
  AggregateKind kind = AggregateKind::CountAll;
  bool distinct = false;
};

// The running accumulator of one aggregate. A sum holds an integer until the
// first float arrives and a float from then on. Distinct forms take each value
// into account only the first time it appears (values are identical when they
// have the same kind and payload, so 1 and 1.0 are two values).
class AggregateState {
 public:
  enum class Form : uint8_t {
    Count,
    CountDistinct,
    SumInt,
    SumIntDistinct,
    SumFloat,
    SumFloatDistinct,
    Avg,
    AvgDistinct,
    Min,
    Max,
    First,
    Last,
    Collect,
    CollectDistinct,
  };

  AggregateState(AggregateKind kind, bool distinct);
  AggregateState(AggregateState&&) noexcept = default;
  AggregateState& operator=(AggregateState&&) noexcept = default;

  Form form() const { return form_; }

  // Counts a row (rows) without reading a value.
  void update_row() { ++count_; }
  void update_rows(size_t rows) { count_ += static_cast<int64_t>(rows); }
  // Takes one non-null value into account; values of kinds the aggregate does
  // not use (a text in a sum) are ignored.
  void update(const Value& value);
  // Count: Int64; sums: Int64 or Float64 (0 over nothing); averages: Float64,
  // Null over nothing; extremes, first and last: the value or Null; collects:
  // the list in arrival order.
  Value finalize() const;
  // Whether an integer sum left the 64-bit range; its value is then
  // meaningless and the query fails with "Integer overflow".
  bool overflowed() const { return overflowed_; }

 private:
  // True when `value` was not seen before (always true for plain forms).
  bool first_time(const Value& value);

  Form form_;
  int64_t count_ = 0;
  int64_t integer_sum_ = 0;
  bool overflowed_ = false;
  double float_sum_ = 0.0;
  std::optional<Value> held_;
  std::vector<Value> collected_;
  std::unique_ptr<std::unordered_set<Value, ValueIdentityHash, ValueIdentityEqual>> seen_;
};

}  // namespace velmora
