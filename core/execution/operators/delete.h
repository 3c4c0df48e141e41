#pragma once

#include <cstddef>
#include <vector>

#include "core/common/logical_type.h"
#include "core/execution/execution_context.h"
#include "core/execution/operator.h"

namespace velmora {

// "DeleteNode": for each visible input row, deletes the node whose id is in
// `node_column` (after all its edges when `detach` is set) through the
// context's writer, and emits one row per input chunk holding the number of
// nodes it deleted; with `pass_rows`, the input rows instead, and a null in the
// column is skipped. Deleting what is already deleted does nothing. Errors:
// ColumnNotFound "node column <i>", TypeMismatch expected "Int64 (node ID)".
OperatorPtr make_delete_node(ExecutionContext context, OperatorPtr child, size_t node_column, bool detach,
                             std::vector<LogicalType> schema = {LogicalTypeId::Int64}, bool pass_rows = false);

// "DeleteEdge": the same for edges ("edge column <i>", "Int64 (edge ID)"); with
// `pass_rows`, a list in the column is a list of edges, each deleted.
OperatorPtr make_delete_edge(ExecutionContext context, OperatorPtr child, size_t edge_column,
                             std::vector<LogicalType> schema = {LogicalTypeId::Int64}, bool pass_rows = false);

}  // namespace velmora
