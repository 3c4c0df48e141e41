#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "adapters/plugins/algorithms/graph_snapshot.h"
#include "adapters/plugins/algorithms/stop_check.h"

namespace velmora {

// Label propagation with rounds that follow a colouring of the graph (Cordasco
// and Gargano's semi-synchronous method), as NetworkX's
// label_propagation_communities runs it on an undirected snapshot.

// A greedy colouring, largest degree first: nodes sorted by degree (every
// edge end, a self-loop twice), highest first and ties in index order, each
// given the smallest colour none of its coloured neighbours has.
struct GreedyColoring {
  // The nodes in the order they were coloured.
  std::vector<VertexIndex> order;
  // By vertex.
  std::vector<size_t> color;
};
GreedyColoring largest_first_coloring(const GraphSnapshot& graph, StopCheck stop = StopCheck(nullptr));

// Every node starts with its own index as label. A round visits the nodes in
// `order` (each once; NetworkX visits one colour class after the other); a
// visited node takes the label that most of its distinct neighbours carry
// (itself included when it has a self-loop), and among several such labels
// keeps its own when that is one of them, else takes the largest. Rounds go
// on until every node with neighbours carries one of its most frequent
// labels. Gives each vertex's final label. Stops early, with an incomplete
// result, when `stop` says so.
std::vector<VertexIndex> semi_synchronous_labels(const GraphSnapshot& graph, std::span<const VertexIndex> order,
                                                 StopCheck stop = StopCheck(nullptr));

}  // namespace velmora
