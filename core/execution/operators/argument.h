#pragma once

#include <memory>
#include <vector>

#include "core/common/logical_type.h"
#include "core/common/value.h"
#include "core/execution/operator.h"

namespace velmora {

// The row of an enclosing query that a correlated sub-plan starts from. Whoever
// runs the sub-plan fills `values` (one per column of the argument's schema)
// before each run.
struct ArgumentRow {
  std::vector<Value> values;
};

// "Argument": emits the current argument row once, as a one-row chunk typed by
// `schema`, and then nothing until reset.
OperatorPtr make_argument(std::shared_ptr<const ArgumentRow> row, std::vector<LogicalType> schema);

}  // namespace velmora
