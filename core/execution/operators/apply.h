#pragma once

#include <memory>
#include <optional>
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

// What an Apply runs for an input row whose sub-plan produces nothing: a
// second sub-plan from the same argument row, whose rows are emitted
// instead, column `columns[i]` of each (null where absent) as column i.
struct ApplyOtherwise {
  OperatorPtr subplan;
  std::vector<std::optional<size_t>> columns;
};

// "Apply" with a fallback: the sub-plan's rows for each input row, or the
// fallback's when the sub-plan produces none. The fallback of one row runs
// before the sub-plan of the next, so it sees what the fallback wrote.
OperatorPtr make_apply(OperatorPtr input, OperatorPtr subplan, std::shared_ptr<ArgumentRow> argument,
                       ApplyOtherwise otherwise, std::vector<LogicalType> schema);

}  // namespace velmora
