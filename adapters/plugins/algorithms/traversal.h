#pragma once

#include <vector>

#include "adapters/plugins/algorithms/graph_snapshot.h"

namespace velmora {

// Traversals along edge direction. Neighbours that are not live nodes are
// followed like any other node. A start that is not a live node gives an empty
// result.

// Breadth-first order from `start`: start first, each reachable node once, in
// the order of discovery.
std::vector<NodeId> bfs(const GraphSnapshot& graph, NodeId start);

// The reachable nodes grouped by hop distance from `start`, each layer in
// discovery order.
std::vector<std::vector<NodeId>> bfs_layers(const GraphSnapshot& graph, NodeId start);

// Depth-first post-order from `start`: every reachable node once, in the order
// in which it finished; start comes last.
std::vector<NodeId> dfs(const GraphSnapshot& graph, NodeId start);

// Depth-first post-order over the whole graph: roots are the live nodes in
// enumeration order that no earlier root reached; the post-orders of the roots
// follow each other.
std::vector<NodeId> dfs_all(const GraphSnapshot& graph);

}  // namespace velmora
