#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "adapters/plugins/algorithms/graph_snapshot.h"

namespace velmora {

// The edges taken in both directions, one row per vertex. Each edge u-v adds v
// to u's row and u to v's row; a row holds each neighbour once, with the
// number of edge ends that joined them as its weight. A self-loop thus puts
// its node into its own row with weight 2. Rows are in no particular order.
struct UndirectedAdjacency {
  std::vector<size_t> offsets;
  std::vector<VertexIndex> neighbors;
  std::vector<double> weights;

  size_t degree(VertexIndex vertex) const { return offsets[vertex + 1] - offsets[vertex]; }
  std::span<const VertexIndex> neighbors_of(VertexIndex vertex) const {
    return std::span(neighbors).subspan(offsets[vertex], degree(vertex));
  }
  std::span<const double> weights_of(VertexIndex vertex) const {
    return std::span(weights).subspan(offsets[vertex], degree(vertex));
  }
};

// With `with_weights` false the weights stay empty: the rows are then the
// neighbour sets of the undirected simple graph. Works on directed snapshots
// and on undirected ones (whose rows already hold both directions) alike.
UndirectedAdjacency undirected_adjacency(const GraphSnapshot& graph, bool with_weights);

}  // namespace velmora
