/*
 * Tests the Kruskal and Prim spanning-tree routines on small hand-built graphs, checking which
 * edges are chosen, in what order and direction, and the reported total. Every expectation goes
 * through edges_of, which flattens a tree into (source, target, weight) tuples and also checks the
 * total against the listed weights. Unweighted snapshots give every edge weight 1.0, as the
 * expected tuples show.
 */
#include "adapters/plugins/algorithms/mst.h"

#include <gtest/gtest.h>

#include <limits>
#include <tuple>

#include "adapters/plugins/algorithms/test_graph.h"

namespace velmora {
namespace {

using Tree = std::vector<std::tuple<uint64_t, uint64_t, double>>;

Tree edges_of(const SpanningTree& tree) {
  Tree result;
  double total = 0.0;
  for (const TreeEdge& edge : tree.edges) {
    result.emplace_back(edge.source.value, edge.target.value, edge.weight);
    total += edge.weight;
  }
  // The sum is built in list order and compared exactly, so total_weight has to be accumulated
  // over the same edges in the same order.
  EXPECT_EQ(total, tree.total_weight);
  return result;
}

TEST(SpanningTreeTest, EmptyGraphGivesEmptyTrees) {
  const GraphSnapshot snapshot = TestGraph().snapshot();
  EXPECT_TRUE(kruskal(snapshot).edges.empty());
  EXPECT_EQ(kruskal(snapshot).total_weight, 0.0);
  EXPECT_TRUE(prim(snapshot, std::nullopt).edges.empty());
}

TEST(SpanningTreeTest, KruskalTakesTheLightestEdgesOfATriangle) {
  TestGraph graph(3);
  graph.weighted(3, 1, 3.0);
  const EdgeId light = graph.weighted(1, 2, 1.0);
  // A weight stored as an integer comes back as 2.0, so the weights are 3, 1 and 2; the 3.0 edge
  // would close a cycle once 1 - 2 and 2 - 3 are in, giving total 3.
  graph.edge(2, 3, "w", Value::int64(2));
  const SpanningTree tree = kruskal(graph.weighted_snapshot());
  EXPECT_EQ(edges_of(tree), (Tree{{1, 2, 1.0}, {2, 3, 2.0}}));
  EXPECT_EQ(tree.total_weight, 3.0);
  EXPECT_EQ(tree.edges[0].edge, light);
}

// With every weight 1.0 the stable candidate order decides: 1->1 is a self-loop, 1->3 and 2->1
// already join all three nodes, and 3->2 is never needed.
TEST(SpanningTreeTest, KruskalKeepsCandidateOrderOnEqualWeightsAndSkipsSelfLoops) {
  TestGraph graph(3);
  graph.edge(1, 1);
  graph.edge(3, 2);
  graph.edge(2, 1);
  graph.edge(1, 3);
  // Candidates by source in enumeration order: 1->1, 1->3, 2->1, 3->2.
  EXPECT_EQ(edges_of(kruskal(graph.snapshot())), (Tree{{1, 3, 1.0}, {2, 1, 1.0}}));
}

TEST(SpanningTreeTest, KruskalOrdersNotANumberAfterEveryWeight) {
  TestGraph graph(3);
  // The NaN edge sorts last and is never reached, since 5.0 and 7.0 already span the three nodes.
  graph.weighted(1, 2, std::numeric_limits<double>::quiet_NaN());
  graph.weighted(2, 3, 5.0);
  graph.weighted(1, 3, 7.0);
  EXPECT_EQ(edges_of(kruskal(graph.weighted_snapshot())), (Tree{{2, 3, 5.0}, {1, 3, 7.0}}));
}

TEST(SpanningTreeTest, KruskalGivesAForestAndIgnoresDeletedNodes) {
  TestGraph graph(5);
  graph.edge(1, 2);
  graph.edge(3, 4);
  graph.edge(4, 5);
  // Removing 5 drops the 4 - 5 edge and leaves two trees; a graph with nodes but no edges gives no
  // edges at all.
  graph.remove_node(5);
  EXPECT_EQ(edges_of(kruskal(graph.snapshot())), (Tree{{1, 2, 1.0}, {3, 4, 1.0}}));
  EXPECT_TRUE(kruskal(TestGraph(3).snapshot()).edges.empty());
}

TEST(SpanningTreeTest, PrimUsesEdgesInBothDirections) {
  TestGraph graph(2);
  // Prim reports the edge from the tree's side, so 2 -> 1 comes back as 1 -> 2; with no start the
  // result matches starting at 1, and an absent start gives nothing.
  graph.weighted(2, 1, 4.0);
  EXPECT_EQ(edges_of(prim(graph.weighted_snapshot(), NodeId(1))), (Tree{{1, 2, 4.0}}));
  EXPECT_EQ(edges_of(prim(graph.weighted_snapshot(), std::nullopt)), (Tree{{1, 2, 4.0}}));
  EXPECT_TRUE(prim(graph.weighted_snapshot(), NodeId(7)).edges.empty());
}

TEST(SpanningTreeTest, PrimAgreesWithKruskalAndSpansOnlyTheStartsComponent) {
  TestGraph graph(6);
  graph.weighted(1, 2, 4.0);
  graph.weighted(3, 1, 1.0);
  graph.weighted(2, 3, 2.0);
  graph.weighted(4, 2, 5.0);
  graph.weighted(4, 3, 8.0);
  graph.weighted(4, 4, 0.5);
  graph.weighted(5, 6, 1.0);
  const GraphSnapshot snapshot = graph.weighted_snapshot();
  const SpanningTree from_two = prim(snapshot, NodeId(2));
  // From 2 the cheapest offers are 2 - 3 (2.0), then 3 - 1 (1.0), then 2 - 4 (5.0), for a total of
  // 8; the self-loop is ignored and 5 - 6 is never reached, so its 1.0 is exactly what the forest
  // adds.
  EXPECT_EQ(edges_of(from_two), (Tree{{2, 3, 2.0}, {3, 1, 1.0}, {2, 4, 5.0}}));
  const SpanningTree forest = kruskal(snapshot);
  EXPECT_EQ(forest.total_weight, from_two.total_weight + 1.0);
  EXPECT_EQ(edges_of(prim(snapshot, NodeId(6))), (Tree{{6, 5, 1.0}}));
}

TEST(SpanningTreeTest, PrimAndKruskalAgreeWithoutNodesThatAreNotLive) {
  // 2 is deleted but its edges stay in the store; only 1 - 3 joins the rest.
  TestGraph graph(3);
  graph.weighted(1, 2, 1.0);
  graph.weighted(2, 3, 1.0);
  graph.weighted(1, 3, 9.0);
  graph.remove_node(2);
  EXPECT_EQ(edges_of(prim(graph.weighted_snapshot(), NodeId(1))), (Tree{{1, 3, 9.0}}));
  EXPECT_EQ(edges_of(kruskal(graph.weighted_snapshot())), (Tree{{1, 3, 9.0}}));
}

TEST(SpanningTreeTest, UndirectedSnapshotsOfferEachEdgeOnce) {
  TestGraph graph(3);
  graph.weighted(2, 1, 1.0);
  graph.weighted(3, 2, 2.0);
  graph.weighted(1, 3, 3.0);
  SnapshotOptions options;
  options.weight = "w";
  options.undirected = true;
  const GraphSnapshot snapshot = graph.snapshot(options);
  // Although the edges were stored 2 -> 1 and 3 -> 2, Kruskal lists 1 - 2 and 2 - 3, and Prim from
  // 3 takes 3 - 2 before 2 - 1; the 3.0 edge is never used.
  EXPECT_EQ(edges_of(kruskal(snapshot)), (Tree{{1, 2, 1.0}, {2, 3, 2.0}}));
  EXPECT_EQ(edges_of(prim(snapshot, NodeId(3))), (Tree{{3, 2, 2.0}, {2, 1, 1.0}}));
}

}  // namespace
}  // namespace velmora
