#pragma once

#include <cstddef>
#include <vector>

#include "core/common/logical_type.h"
#include "core/execution/aggregate_state.h"
#include "core/execution/operator.h"

namespace velmora {

// "HashAggregate": groups the input by the values of `group_columns` (values
// are grouped when identical: same kind and payload) and emits one row per
// group, in order of first appearance: the group values, then one finalised
// aggregate per `AggregateSpec`, typed by `schema`. An empty input gives no row, unless
// there are no group columns, when it gives one row of empty aggregates.
OperatorPtr make_hash_aggregate(OperatorPtr child, std::vector<size_t> group_columns, std::vector<AggregateSpec> specs,
                                std::vector<LogicalType> schema);

// "SimpleAggregate": aggregates the whole input into exactly one row (also
// for an empty input).
OperatorPtr make_simple_aggregate(OperatorPtr child, std::vector<AggregateSpec> specs, std::vector<LogicalType> schema);

}  // namespace velmora
