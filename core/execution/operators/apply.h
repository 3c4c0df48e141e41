#pragma once

#include <memory>
#include <vector>

#include "core/common/logical_type.h"
#include "core/execution/operator.h"
#include "core/execution/operators/argument.h"

namespace velmora {

// "Apply": runs a correlated sub-plan once per visible input row. The row's
// columns become the sub-plan's argument row, and the sub-plan's rows, which
// begin with those columns, are emitted. With `optional`, an input row for
// which the sub-plan produces nothing is emitted once, followed by nulls (a
// left outer join of each row with its own matches). Output chunks are typed
// by `schema`, the sub-plan's.
OperatorPtr make_apply(OperatorPtr input, OperatorPtr subplan, std::shared_ptr<ArgumentRow> argument, bool optional,
                       std::vector<LogicalType> schema);

}  // namespace velmora
