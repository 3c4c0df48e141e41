#pragma once

#include <string>
#include <vector>

#include "core/execution/execution_context.h"
#include "core/execution/expression.h"
#include "core/execution/expression_evaluator.h"
#include "core/execution/operator.h"

namespace velmora {

// What a NodeLookup finds: the nodes carrying every one of `labels` (any node
// when there are none) whose property `key` may equal the value of `value`.
struct NodeLookupOptions {
  std::vector<std::string> labels;
  std::string key;
  // Computed over each input row.
  ExpressionPtr value;
  // The equality the lookup stands for (`node.key = value`), over the output
  // columns `check_columns`. With it, the output holds only the rows where
  // it holds: the operator tests it on the candidates the index does not
  // prove equal. Without it, the output may hold more, for the caller to test.
  ExpressionPtr check;
  VariableColumns check_columns;
};

// "NodeLookup": for each visible input row, the row followed by each node
// (in a Node column) that carries the labels and whose property `key` may
// equal the row's value: a superset of the equal ones, which the caller
// tests unless the options give the equality to test here, and nothing for a
// null value. A property index on one of the labels
// and the key answers where it can; otherwise the nodes of the first label (or
// all nodes) are filed by their value once, at the first row. Either way the
// nodes the reader's own work creates or changes up to each row are found as
// they are then, as a scan at that row would find them: the operator follows
// the reader's change log from where it last looked. The same row may produce
// several chunks; output chunks hold up to kChunkCapacity rows.
OperatorPtr make_node_lookup(ExecutionContext context, OperatorPtr child, NodeLookupOptions options,
                             std::vector<LogicalType> schema, const VariableColumns& variables);

}  // namespace velmora
