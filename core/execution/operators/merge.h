#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/common/value.h"
#include "core/execution/execution_context.h"
#include "core/execution/operator.h"
#include "core/execution/operators/property_source.h"

namespace velmora {

// The edge a merge finds or creates instead of a node: of `type`, from the
// node in `from_column` to the one in `to_column` (either way with
// `both_ways`, created from `from`).
struct MergeEdge {
  size_t from_column = 0;
  size_t to_column = 0;
  std::string type;
  bool both_ways = false;
};

struct MergeOptions {
  std::vector<std::string> labels{};
  // (name, value) pairs, applied in order.
  std::vector<std::pair<std::string, Value>> match_properties{};
  std::vector<std::pair<std::string, Value>> on_create{};
  std::vector<std::pair<std::string, Value>> on_match{};
  // Values computed per input row, after the constant ones of the same
  // role: the match properties over the input row, the on-create and
  // on-match properties over the output row (which holds the merged node).
  std::vector<PropertyWrite> match_writes{};
  std::vector<PropertyWrite> on_create_writes{};
  std::vector<PropertyWrite> on_match_writes{};
  // Merge an edge of the input row's nodes (which needs a child) instead.
  std::optional<MergeEdge> edge{};
};

// "Merge": finds the first node, visible to the context's view, that carries
// every label and has every match property with an equal value (same kind and
// payload: 1 does not match 1.0), among the nodes of the first label (or all
// nodes) in store order, or among the candidates of a property index on the
// first label and a match property. A match receives the on-match
// properties; otherwise a node is created through the context's writer with
// the labels, the match properties and the on-create properties (which
// replace match properties of the same name). Without a child it emits one
// row with the node's id in one Node column, once until reset; with a child
// it does so for each visible input row, after the row's columns, and sees
// the nodes it created for earlier rows. A null match value fails with
// InvalidValue. With `edge`, the same for an edge between the row's two nodes,
// and a null node fails with InvalidValue.
// `variables` names the output columns for the computed values.
OperatorPtr make_merge(ExecutionContext context, MergeOptions options, OperatorPtr child = nullptr,
                       VariableColumns variables = {});

}  // namespace velmora
