#include "core/execution/result_collector.h"

#include <algorithm>

namespace velmora {

Result<QueryResult> collect(PhysicalPlan& plan, Cancellation* cancellation, bool keep_rows) {
  QueryResult result;
  result.columns = plan.column_names;
  result.column_types = plan.column_types;
  // When the planner could tell no column's type, the produced chunks tell.
  const bool all_untyped = std::all_of(plan.column_types.begin(), plan.column_types.end(),
                                       [](const LogicalType& type) { return type.id() == LogicalTypeId::Any; });
  if (!plan.root) return failure(Error::internal("Plan has no root operator"));
  const CancellationScope scope(cancellation);
  while (true) {
    OperatorResult next = plan.root->next();
    if (!next) {
      // Whatever an operator made of the stop (some turn a failed input into
      // a rejected row), the statement ends with the cancellation's own error.
      if (cancellation != nullptr && cancellation->cancelled()) return failure(cancellation->error());
      return failure(next.error().to_error());
    }
    if (!next->has_value()) break;
    if (!keep_rows) continue;
    const DataChunk& chunk = **next;
    if (all_untyped && chunk.column_count() > 0) {
      result.column_types.clear();
      for (size_t index = 0; index < chunk.column_count(); ++index) {
        result.column_types.push_back(chunk.column(index).logical_type());
      }
    }
    chunk.for_each_visible([&](size_t row) {
      std::vector<Value> values;
      values.reserve(chunk.column_count());
      for (size_t index = 0; index < chunk.column_count(); ++index) {
        auto value = chunk.column(index).get(row);
        values.push_back(value ? std::move(*value) : Value::null());
      }
      result.rows.push_back(std::move(values));
    });
  }
  return result;
}

}  // namespace velmora
