#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/common/logical_type.h"
#include "core/execution/execution_context.h"
#include "core/execution/expression_evaluator.h"
#include "core/execution/operator.h"
#include "core/execution/operators/property_source.h"

namespace velmora {

// "CreateNode". With a child: for each visible input row, creates a node with
// the labels and properties (in list order) and emits the row's columns below
// `new_node_column` followed by the new node's id in that column. Without a
// child: creates one node (column sources are skipped, having no row) and
// emits one row holding its id, once until reset. Every change goes through
// the context's writer.
OperatorPtr make_create_node(ExecutionContext context, OperatorPtr child, std::vector<std::string> labels,
                             std::vector<PropertyWrite> properties, size_t new_node_column,
                             std::vector<LogicalType> schema, VariableColumns variables = {});

struct CreateEdgeOptions {
  size_t from_column = 0;
  size_t to_column = 0;
  std::string edge_type{};
  std::vector<PropertyWrite> properties{};
  // The output column of the new edge's id; none when the edge is not named.
  std::optional<size_t> edge_column{};
};

// "CreateEdge": for each visible input row, reads the from and then the to
// node id ("from column <i>", "to column <i>", expected "Int64 (node ID)"),
// creates the edge with its properties and emits the row followed by the new
// edge's id in `edge_column`.
OperatorPtr make_create_edge(ExecutionContext context, OperatorPtr child, CreateEdgeOptions options,
                             std::vector<LogicalType> schema, VariableColumns variables = {});

}  // namespace velmora
