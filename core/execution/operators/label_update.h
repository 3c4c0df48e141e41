#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/common/logical_type.h"
#include "core/execution/execution_context.h"
#include "core/execution/operator.h"

namespace velmora {

// "AddLabel" / "RemoveLabel": for each visible input row, applies every label
// in order to the node whose id is in `node_column`, through the context's
// writer, and emits one row per input chunk holding the number of
// applications that changed a node; with `pass_rows`, the input rows instead,
// and a null in the node column is skipped. Errors: ColumnNotFound
// "node column <i>", TypeMismatch expected "Int64 (node ID)".
OperatorPtr make_add_label(ExecutionContext context, OperatorPtr child, size_t node_column,
                           std::vector<std::string> labels, std::vector<LogicalType> schema = {LogicalTypeId::Int64},
                           bool pass_rows = false);
OperatorPtr make_remove_label(ExecutionContext context, OperatorPtr child, size_t node_column,
                              std::vector<std::string> labels,
                              std::vector<LogicalType> schema = {LogicalTypeId::Int64}, bool pass_rows = false);

}  // namespace velmora
