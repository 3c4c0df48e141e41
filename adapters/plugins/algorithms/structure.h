#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "adapters/plugins/algorithms/graph_snapshot.h"

namespace velmora {

// The shape of the graph over its live nodes. Edges to nodes that are not
// live are ignored throughout. Articulation points, bridges and cores treat
// the graph as undirected and simple: parallel edges and the two directions of
// a pair count as one neighbour relation.

// A topological order by Kahn's method with a stack (the node made ready last
// comes out first); nothing when the graph has a cycle, a self-loop included.
// The empty graph has the empty order.
std::optional<std::vector<NodeId>> topological_sort(const GraphSnapshot& graph);

// True exactly when topological_sort gives an order.
bool is_dag(const GraphSnapshot& graph);

// The cut vertices, in enumeration order.
std::vector<NodeId> articulation_points(const GraphSnapshot& graph);

// The cut edges as (node, node) pairs with the node earlier in the enumeration
// first, in the order the search finds them.
std::vector<std::pair<NodeId, NodeId>> bridges(const GraphSnapshot& graph);

struct KCoreResult {
  // Every live node's core number, in enumeration order.
  NodeMap<size_t> core_numbers;
  // The largest core number; 0 for an empty graph.
  size_t max_core = 0;

  // The nodes whose core number is at least k, in enumeration order.
  std::vector<NodeId> k_core(size_t k) const;
};

// Core numbers of the undirected simple graph; a self-loop adds one to its
// node's degree.
KCoreResult kcore_decomposition(const GraphSnapshot& graph);

}  // namespace velmora
