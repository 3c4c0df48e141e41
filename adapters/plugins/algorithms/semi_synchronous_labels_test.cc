/*
 * Checks the colouring and the label propagation on two undirected triangles, 1-2-3 and 4-5-6,
 * joined by the edge 3 - 4. Nodes 3 and 4 have degree 3 and the rest degree 2, which fixes the
 * colouring order 3, 4, 1, 2, 5, 6. Each expected colour is the smallest one its already coloured
 * neighbours lack.
 */
#include "adapters/plugins/algorithms/semi_synchronous_labels.h"

#include <gtest/gtest.h>

#include <vector>

#include "adapters/plugins/algorithms/test_graph.h"

namespace velmora {
namespace {

// Both tests need the edges in both directions.
SnapshotOptions both_ways() {
  SnapshotOptions options;
  options.undirected = true;
  return options;
}


// NetworkX's greedy_color(G) on two triangles joined by 3 - 4 (largest degree
// first) is {3: 0, 4: 1, 1: 1, 2: 2, 5: 0, 6: 2}.
TEST(SemiSynchronousLabelsTest, ColouringLargestDegreeFirst) {
  TestGraph graph(6);
  graph.path({1, 2, 3, 1});
  graph.path({3, 4, 5, 6, 4});
  const GraphSnapshot snapshot = graph.snapshot(both_ways());
  const GreedyColoring coloring = largest_first_coloring(snapshot);
  std::vector<uint64_t> order;
  for (VertexIndex vertex : coloring.order) order.push_back(snapshot.node_id(vertex).value);
  EXPECT_EQ(order, (std::vector<uint64_t>{3, 4, 1, 2, 5, 6}));
  const size_t expected[] = {1, 2, 0, 1, 0, 2};  // nodes 1 .. 6
  for (uint64_t node = 1; node <= 6; ++node) {
    EXPECT_EQ(coloring.color[snapshot.index_of(NodeId(node)).value()], expected[node - 1]) << node;
  }
}

// Node 7 has no edges, so its row is empty and it keeps its starting label, its own index.
TEST(SemiSynchronousLabelsTest, TrianglesEndWithOneLabelEachAndLoneNodesKeepTheirs) {
  TestGraph graph(7);
  graph.path({1, 2, 3, 1});
  graph.path({3, 4, 5, 6, 4});
  const GraphSnapshot snapshot = graph.snapshot(both_ways());
  const GreedyColoring coloring = largest_first_coloring(snapshot);
  const std::vector<VertexIndex> labels = semi_synchronous_labels(snapshot, coloring.order);
  auto label_of = [&](uint64_t node) { return labels[snapshot.index_of(NodeId(node)).value()]; };
  EXPECT_EQ(label_of(1), label_of(2));
  EXPECT_EQ(label_of(2), label_of(3));
  EXPECT_EQ(label_of(4), label_of(5));
  EXPECT_EQ(label_of(5), label_of(6));
  EXPECT_NE(label_of(3), label_of(4));
  EXPECT_EQ(label_of(7), snapshot.index_of(NodeId(7)).value());
}

}  // namespace
}  // namespace velmora
