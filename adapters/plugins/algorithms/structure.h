#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "adapters/plugins/algorithms/graph_snapshot.h"
#include "adapters/plugins/algorithms/stop_check.h"

namespace velmora {

// The shape of the graph. Articulation points, bridges and cores treat the
// graph as undirected. Each stops early, with an incomplete result, when
// `stop` says so.

// A topological order by Kahn's method with a stack (the node made ready last
// comes out first); nothing when the graph has a cycle, a self-loop included.
// The empty graph has the empty order.
std::optional<std::vector<NodeId>> topological_sort(const GraphSnapshot& graph, StopCheck stop = StopCheck(nullptr));

// True exactly when topological_sort gives an order.
bool is_dag(const GraphSnapshot& graph, StopCheck stop = StopCheck(nullptr));

// Kahn's method by generations: the first generation is every node without
// incoming edges in enumeration order, each later one the nodes whose last
// incoming edge the previous generation removed, in the order that happened
// (generations in order, each node's edges in adjacency order). Nothing when
// the graph has a cycle.
std::optional<std::vector<std::vector<VertexIndex>>> topological_generations(const GraphSnapshot& graph,
                                                                            StopCheck stop = StopCheck(nullptr));

// Kahn's generations as topological_generations gives them, together with
// whether they hold every node. On a graph with a cycle the generations are
// those found before the method ran out of nodes without incoming edges.
struct TopologicalLayers {
  std::vector<std::vector<VertexIndex>> generations;
  bool acyclic = true;
};
TopologicalLayers topological_layers(const GraphSnapshot& graph, StopCheck stop = StopCheck(nullptr));

// The cut vertices, in enumeration order.
std::vector<NodeId> articulation_points(const GraphSnapshot& graph, StopCheck stop = StopCheck(nullptr));

// The cut vertices in the order the depth-first search finds them, as
// NetworkX's articulation_points yields them: a vertex other than a search's
// root when the first of its children that cannot reach above it finishes, a
// root when its search ends with more than one child.
std::vector<NodeId> articulation_points_in_search_order(const GraphSnapshot& graph,
                                                        StopCheck stop = StopCheck(nullptr));

// The cut edges as (node, node) pairs with the node earlier in the enumeration
// first, in the order the search finds them. Two nodes joined by more than one
// edge (parallel edges, or edges both ways) are never a bridge: removing one
// of those edges disconnects nothing.
std::vector<std::pair<NodeId, NodeId>> bridges(const GraphSnapshot& graph, StopCheck stop = StopCheck(nullptr));

struct KCoreResult {
  // Every node's core number, in enumeration order.
  NodeMap<size_t> core_numbers;
  // The largest core number; 0 for an empty graph.
  size_t max_core = 0;

  // The nodes whose core number is at least k, in enumeration order.
  std::vector<NodeId> k_core(size_t k) const;
};

// Which neighbours count towards a node's degree in the core decomposition.
enum class CoreDegree {
  // Each neighbour once, whatever joins them (parallel edges, both
  // directions); a self-loop adds one.
  kDistinctNeighbors,
  // Every edge end: parallel edges and the two directions of a pair count
  // separately.
  kEdgeEnds,
};

KCoreResult kcore_decomposition(const GraphSnapshot& graph, CoreDegree degree = CoreDegree::kDistinctNeighbors,
                                StopCheck stop = StopCheck(nullptr));

}  // namespace velmora
