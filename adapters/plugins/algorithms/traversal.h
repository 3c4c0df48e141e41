#pragma once

#include <optional>
#include <span>
#include <vector>

#include "adapters/plugins/algorithms/graph_snapshot.h"
#include "adapters/plugins/algorithms/stop_check.h"

namespace velmora {

// Traversals along the rows of the snapshot (edge direction, or both
// directions in an undirected snapshot). A start that is not a node of the
// graph gives an empty result. Each stops early, with an incomplete result,
// when `stop` says so.

// Breadth-first order from `start`: start first, each reachable node once, in
// the order of discovery.
std::vector<NodeId> bfs(const GraphSnapshot& graph, NodeId start, StopCheck stop = StopCheck(nullptr));

// The reachable nodes grouped by hop distance from `start`, each layer in
// discovery order.
std::vector<std::vector<NodeId>> bfs_layers(const GraphSnapshot& graph, NodeId start,
                                            StopCheck stop = StopCheck(nullptr));

// The same from several starts at once: the first layer is `starts` as given
// (repeats included), the later ones hold each newly reached node once. Every
// start must be a node of the graph.
std::vector<std::vector<VertexIndex>> bfs_layers_from(const GraphSnapshot& graph, std::span<const VertexIndex> starts,
                                                      StopCheck stop = StopCheck(nullptr));

// For every node reached from `start` by breadth-first search, the node from
// which it was first reached (kNoVertex for the start and the unreached), and
// the reached nodes in discovery order.
struct BreadthFirstTree {
  std::vector<VertexIndex> order;
  std::vector<VertexIndex> parent;
};
BreadthFirstTree bfs_tree(const GraphSnapshot& graph, VertexIndex start, StopCheck stop = StopCheck(nullptr));

// A shortest path from `source` to `target` counted in edges, found by a
// breadth-first search grown from both ends: each round grows the smaller
// frontier (the source's on a tie) by one whole level, the source's along the
// rows and the target's against them (along the rows again in an undirected
// snapshot), and the search ends at the first node that the other side has
// already reached, checked edge by edge. A node reached by one side keeps the
// neighbour it was first reached from. Source first; nothing when no path
// joins them. Both must be nodes of the graph.
std::optional<std::vector<VertexIndex>> bidirectional_bfs_path(const GraphSnapshot& graph, VertexIndex source,
                                                               VertexIndex target,
                                                               StopCheck stop = StopCheck(nullptr));

// Depth-first post-order from `start`: every reachable node once, in the order
// in which it finished; start comes last.
std::vector<NodeId> dfs(const GraphSnapshot& graph, NodeId start, StopCheck stop = StopCheck(nullptr));

// Depth-first post-order over the whole graph: roots are the nodes in
// enumeration order that no earlier root reached; the post-orders of the roots
// follow each other.
std::vector<NodeId> dfs_all(const GraphSnapshot& graph, StopCheck stop = StopCheck(nullptr));

}  // namespace velmora
