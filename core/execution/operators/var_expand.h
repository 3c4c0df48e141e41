#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/execution/data_chunk.h"
#include "core/execution/execution_context.h"
#include "core/execution/operator.h"
#include "core/graph/lpg/store.h"

namespace velmora {

// How a variable-length expansion walks from each source node.
enum class VarExpandMode : uint8_t {
  // Every path of min_hops to max_hops edges that uses no edge twice: one row
  // per path, in depth-first order.
  Paths,
  // Each node that such a path reaches, once, found breadth first (the
  // caller asks only for distinct targets, and min_hops is at most 1).
  DistinctTargets,
  // One shortest path to each node reached (to the target only, when there
  // is one), found breadth first.
  Shortest,
};

struct VarExpandOptions {
  size_t source_column = 0;
  // When set, only paths that end at the node in this column are wanted.
  std::optional<size_t> target_column;
  Direction direction = Direction::Outgoing;
  // The edge types to follow; empty follows every type.
  std::vector<std::string> edge_types{};
  uint32_t min_hops = 1;
  uint32_t max_hops = 1;
  VarExpandMode mode = VarExpandMode::Paths;
};

// "VariableLengthExpand": for each visible input row, one output row per
// path from the source node (see VarExpandMode): the input row's columns,
// then the path's edge ids as a list (empty in DistinctTargets mode), then the
// node the path reaches. Paths are walked without recursion; one input row's
// paths may spread over several output chunks. A null source has no paths;
// a source that is not a node fails with Execution "Expected node ID in
// source column".
OperatorPtr make_var_expand(OperatorPtr child, ExecutionContext context, VarExpandOptions options);

}  // namespace velmora
