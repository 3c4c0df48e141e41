/*
 * Tests the shortest-path searches on small directed graphs built with TestGraph. It covers
 * weighted and unweighted distances, single-target searches with and without an A* heuristic, and
 * missing or removed nodes. Negative edges are checked with and without a reachable negative
 * cycle, along with the heap's tie order and the all-pairs node limit and results.
 */
#include "adapters/plugins/algorithms/shortest_path.h"

#include <gtest/gtest.h>

#include <limits>

#include "adapters/plugins/algorithms/test_graph.h"

namespace velmora {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The searches that can refuse a negative cycle, on graphs that have none.
ShortestPathTree tree_from(const GraphSnapshot& graph, NodeId source) { return dijkstra(graph, source).value(); }
std::optional<WeightedPath> found_path(const GraphSnapshot& graph, NodeId source, NodeId target) {
  return dijkstra_path(graph, source, target).value();
}
std::optional<WeightedPath> guided_path(const GraphSnapshot& graph, NodeId source, NodeId target,
                                        const HeuristicTable& heuristic) {
  return astar(graph, source, target, heuristic).value();
}

// 1 -> 2 (1.0), 2 -> 3 (1.0), 1 -> 3 (5.0), 3 -> 4 (integer 2), 5 alone.
class WeightedPathsTest : public ::testing::Test {
 protected:
  // Node 5 is created but gets no edge, so no other node reaches it; the edge 3 -> 4 carries an
  // integer weight, which the weighted snapshot reads as 2.0, as the distance 4.0 to node 4 shows.
  WeightedPathsTest() : graph_(5) {
    graph_.weighted(1, 2, 1.0);
    graph_.weighted(2, 3, 1.0);
    graph_.weighted(1, 3, 5.0);
    graph_.edge(3, 4, "w", Value::int64(2));
  }

  TestGraph graph_;
};

// Node 3 is reached at 1.0 + 1.0 = 2.0 through 2, beating the direct edge of 5.0, so its
// predecessor is 2.
TEST_F(WeightedPathsTest, DijkstraReachesOnlyReachableNodes) {
  const ShortestPathTree tree = tree_from(graph_.weighted_snapshot(), NodeId(1));
  EXPECT_EQ(by_number(tree.distances), (std::map<uint64_t, double>{{1, 0.0}, {2, 1.0}, {3, 2.0}, {4, 4.0}}));
  EXPECT_EQ(by_number(tree.predecessors), (std::map<uint64_t, NodeId>{{2, NodeId(1)}, {3, NodeId(2)}, {4, NodeId(3)}}));
  EXPECT_EQ(tree.path_to(NodeId(1), NodeId(4)), ids({1, 2, 3, 4}));
  EXPECT_EQ(tree.path_to(NodeId(1), NodeId(1)), ids({1}));
  EXPECT_FALSE(tree.path_to(NodeId(1), NodeId(5)));
  const auto paths = by_number(tree.paths(NodeId(1)));
  EXPECT_EQ(paths.size(), 4u);
  EXPECT_EQ(paths.at(3), ids({1, 2, 3}));
}

// Without weights every edge counts 1.0, so the direct edge puts 3 at 1.0 and 4 at 2.0.
TEST_F(WeightedPathsTest, WithoutWeightsDistancesAreHopCounts) {
  const ShortestPathTree tree = tree_from(graph_.snapshot(), NodeId(1));
  EXPECT_EQ(by_number(tree.distances), (std::map<uint64_t, double>{{1, 0.0}, {2, 1.0}, {3, 1.0}, {4, 2.0}}));
}

// With no heuristic, A* pops 1, then 2 at 1.0, which lowers 3 from 5.0 to 2.0 before 3 is popped.
TEST_F(WeightedPathsTest, SingleTargetSearchesAgree) {
  const GraphSnapshot snapshot = graph_.weighted_snapshot();
  const auto found = found_path(snapshot, NodeId(1), NodeId(3));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->distance, 2.0);
  EXPECT_EQ(found->path, ids({1, 2, 3}));
  const auto guided = guided_path(snapshot, NodeId(1), NodeId(3), {});
  ASSERT_TRUE(guided);
  EXPECT_EQ(guided->distance, 2.0);
  EXPECT_EQ(guided->path, ids({1, 2, 3}));
  // A heuristic that overestimates 2 steers A* onto the direct edge.
  const auto misled = guided_path(snapshot, NodeId(1), NodeId(3), {{NodeId(2), 100.0}});
  ASSERT_TRUE(misled);
  EXPECT_EQ(misled->distance, 5.0);
  EXPECT_EQ(misled->path, ids({1, 3}));

  for (uint64_t node : {1, 3}) {
    const auto self = found_path(snapshot, NodeId(node), NodeId(node));
    ASSERT_TRUE(self);
    EXPECT_EQ(self->distance, 0.0);
    EXPECT_EQ(self->path, ids({node}));
    const auto guided_self = guided_path(snapshot, NodeId(node), NodeId(node), {});
    ASSERT_TRUE(guided_self);
    EXPECT_EQ(guided_self->path, ids({node}));
  }
  EXPECT_FALSE(found_path(snapshot, NodeId(1), NodeId(5)));
  EXPECT_FALSE(guided_path(snapshot, NodeId(1), NodeId(5), {}));
  // Edges are directed, so 1 cannot be reached from 3.
  EXPECT_FALSE(found_path(snapshot, NodeId(3), NodeId(1)));
}

// Ids 0, 3 and 999 are not nodes of the snapshot; every search gives its empty result, and
// bellman_ford still records the source it was given.
TEST(ShortestPathTest, MissingSourceOrTargetGivesTheEmptyResult) {
  TestGraph graph(2);
  graph.edge(1, 2);
  graph.edge(2, 3);  // 3 was never created
  const GraphSnapshot snapshot = graph.snapshot();
  for (uint64_t missing : {0, 3, 999}) {
    const ShortestPathTree tree = tree_from(snapshot, NodeId(missing));
    EXPECT_TRUE(tree.distances.empty());
    EXPECT_TRUE(tree.predecessors.empty());
    EXPECT_FALSE(found_path(snapshot, NodeId(missing), NodeId(1)));
    EXPECT_FALSE(found_path(snapshot, NodeId(1), NodeId(missing)));
    EXPECT_FALSE(guided_path(snapshot, NodeId(1), NodeId(missing), {}));
    const BellmanFordResult result = bellman_ford(snapshot, NodeId(missing));
    EXPECT_TRUE(result.distances.empty());
    EXPECT_TRUE(result.predecessors.empty());
    EXPECT_FALSE(result.has_negative_cycle);
    EXPECT_EQ(result.source, NodeId(missing));
  }
}

// Removing 2 takes its edges with it, so 3 is reached only by the direct edge, at 5.0.
TEST(ShortestPathTest, NodesThatAreNotLiveAreNotReached) {
  TestGraph graph(3);
  graph.weighted(1, 2, 1.0);
  graph.weighted(2, 3, 1.0);
  graph.weighted(1, 3, 5.0);
  graph.remove_node(2);
  const GraphSnapshot snapshot = graph.weighted_snapshot();
  EXPECT_EQ(by_number(tree_from(snapshot, NodeId(1)).distances), (std::map<uint64_t, double>{{1, 0.0}, {3, 5.0}}));
  EXPECT_EQ(found_path(snapshot, NodeId(1), NodeId(3))->path, ids({1, 3}));
  EXPECT_FALSE(found_path(snapshot, NodeId(1), NodeId(2)));
  EXPECT_EQ(by_number(bellman_ford(snapshot, NodeId(1)).distances), (std::map<uint64_t, double>{{1, 0.0}, {3, 5.0}}));
}

// Taking the nodes in index order 1 to 4, the first pass sets 2 to 4.0 and 3 to 1.0 from 1, then 4
// to 5.0 from 2, then 2 to -1.0 from 3; the second pass lowers 4 to 0.0, and the third changes
// nothing and ends the loop.
TEST(ShortestPathTest, BellmanFordHandlesNegativeEdgesAndFindsNegativeCycles) {
  TestGraph graph(4);
  graph.weighted(1, 2, 4.0);
  graph.weighted(1, 3, 1.0);
  graph.weighted(3, 2, -2.0);
  graph.weighted(2, 4, 1.0);
  const BellmanFordResult result = bellman_ford(graph.weighted_snapshot(), NodeId(1));
  EXPECT_FALSE(result.has_negative_cycle);
  EXPECT_EQ(by_number(result.distances), (std::map<uint64_t, double>{{1, 0.0}, {2, -1.0}, {3, 1.0}, {4, 0.0}}));
  EXPECT_EQ(result.path_to(NodeId(4)), ids({1, 3, 2, 4}));
  EXPECT_EQ(result.path_to(NodeId(1)), ids({1}));

  graph.weighted(4, 3, -1.0);  // 3 -> 2 -> 4 -> 3 weighs -2
  const BellmanFordResult cyclic = bellman_ford(graph.weighted_snapshot(), NodeId(1));
  EXPECT_TRUE(cyclic.has_negative_cycle);
  // Source 2 lies on the cycle itself, and the check pass finds it from there too.
  EXPECT_TRUE(bellman_ford(graph.weighted_snapshot(), NodeId(2)).has_negative_cycle);
}

TEST(ShortestPathTest, EverySearchRefusesANegativeCycleWithinReach) {
  // 1 -> 2 (1), 2 -> 3 (-5), 3 -> 2 (1), 3 -> 4 (10); 5 -> 1 out of the
  // cycle's reach from 4.
  TestGraph graph(5);
  graph.weighted(1, 2, 1.0);
  graph.weighted(2, 3, -5.0);
  graph.weighted(3, 2, 1.0);
  graph.weighted(3, 4, 10.0);
  const GraphSnapshot snapshot = graph.weighted_snapshot();
  // The negative weight sends dijkstra_path and astar to the exact search, which meets the cycle 2
  // -> 3 -> 2 of length -4 and fails before looking at the target, so even node 5, which has no
  // edges, gives the error.
  for (uint64_t target : {2, 3, 4, 5}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(*dijkstra_path(snapshot, NodeId(1), NodeId(target)).error().detail(), kNegativeCycleMessage);
    EXPECT_EQ(*astar(snapshot, NodeId(1), NodeId(target), {}).error().detail(), kNegativeCycleMessage);
  }
  EXPECT_EQ(*dijkstra(snapshot, NodeId(1)).error().detail(), kNegativeCycleMessage);
  EXPECT_TRUE(bellman_ford(snapshot, NodeId(1)).has_negative_cycle);
  // From 4, which has no outgoing edge, the exact search meets no cycle and the tree holds 4
  // alone.
  EXPECT_EQ(by_number(tree_from(snapshot, NodeId(4)).distances), (std::map<uint64_t, double>{{4, 0.0}}));
  EXPECT_FALSE(found_path(snapshot, NodeId(4), NodeId(1)));
}

TEST(ShortestPathTest, NegativeEdgesWithoutCycleGiveExactDistances) {
  // Stopping at the first pop of 3 would answer 1.0 by the direct edge.
  TestGraph graph(4);
  graph.weighted(1, 2, 5.0);
  graph.weighted(1, 3, 1.0);
  graph.weighted(2, 3, -10.0);
  graph.weighted(3, 4, 1.0);
  const GraphSnapshot snapshot = graph.weighted_snapshot();
  // The exact search gives 2 at 5.0, 3 at 5.0 - 10.0 = -5.0 and 4 at -4.0, so the path to 4 takes
  // the long way through 2.
  const ShortestPathTree tree = tree_from(snapshot, NodeId(1));
  EXPECT_EQ(by_number(tree.distances), (std::map<uint64_t, double>{{1, 0.0}, {2, 5.0}, {3, -5.0}, {4, -4.0}}));
  for (uint64_t target : {2, 3, 4}) {
    EXPECT_EQ(found_path(snapshot, NodeId(1), NodeId(target))->distance, by_number(tree.distances).at(target));
    EXPECT_EQ(guided_path(snapshot, NodeId(1), NodeId(target), {})->distance, by_number(tree.distances).at(target));
  }
  EXPECT_EQ(found_path(snapshot, NodeId(1), NodeId(4))->path, ids({1, 2, 3, 4}));
}

TEST(ShortestPathTest, EqualDistancesLeaveTheHeapInPushOrder) {
  // Both 2 and 3 lead to 4 at the same distance; 2 was pushed first, so 4 is
  // first reached, and kept, from 2.
  TestGraph graph(4);
  graph.path({1, 2, 4});
  graph.path({1, 3, 4});
  EXPECT_EQ(found_path(graph.snapshot(), NodeId(1), NodeId(4))->path, ids({1, 2, 4}));
}

TEST(ShortestPathTest, AllPairsRefusesGraphsBeyondTheLimit) {
  TestGraph graph(kMaxAllPairsNodes + 1);
  // Nodes without edges are enough, since the count is checked before any matrix is built.
  const auto refused = floyd_warshall(graph.snapshot());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().detail()->find("4096 nodes"), std::string::npos);
}

TEST(ShortestPathTest, FloydWarshallCoversEveryOrderedPairOfLiveNodes) {
  TestGraph graph(4);
  graph.weighted(1, 2, 3.0);
  graph.weighted(1, 2, 2.0);  // the lighter parallel edge counts
  graph.weighted(2, 3, 2.0);
  graph.weighted(1, 3, 5.0);
  graph.weighted(3, 3, 1.0);  // a positive self-loop leaves the diagonal at 0
  graph.weighted(3, 5, 1.0);  // 5 was never created
  const AllPairsResult result = floyd_warshall(graph.weighted_snapshot()).value();
  EXPECT_EQ(result.nodes, ids({1, 2, 3, 4}));
  for (uint64_t node : {1, 2, 3, 4}) EXPECT_EQ(result.distance(NodeId(node), NodeId(node)), 0.0);
  EXPECT_EQ(result.distance(NodeId(1), NodeId(2)), 2.0);
  // The direct 1 -> 3 of 5.0 loses to 2.0 + 2.0 = 4.0 through 2, and next for that pair becomes 2,
  // which gives the path 1, 2, 3.
  EXPECT_EQ(result.distance(NodeId(1), NodeId(3)), 4.0);
  EXPECT_FALSE(result.distance(NodeId(3), NodeId(1)));
  EXPECT_FALSE(result.distance(NodeId(1), NodeId(4)));
  EXPECT_FALSE(result.distance(NodeId(3), NodeId(5)));
  // Row of node 3 (position 2), column of node 1 (position 0) in the 4 x 4 matrix.
  EXPECT_EQ(result.dist[2 * 4 + 0], kInfinity);
  EXPECT_EQ(result.path(NodeId(1), NodeId(3)), ids({1, 2, 3}));
  EXPECT_EQ(result.path(NodeId(2), NodeId(2)), ids({2}));
  EXPECT_FALSE(result.path(NodeId(3), NodeId(1)));

  // A negative self-loop lowers the diagonal; passing through 4 once more in
  // the main loop lowers it again, as negative cycles are not detected.
  graph.weighted(4, 4, -1.0);
  // The edge sets the diagonal of 4 to -1.0, and with 4 as via the sum -1.0 + -1.0 = -2.0 replaces
  // it.
  EXPECT_EQ(floyd_warshall(graph.weighted_snapshot()).value().distance(NodeId(4), NodeId(4)), -2.0);
  // A graph with no nodes gives empty matrices and still succeeds.
  EXPECT_TRUE(floyd_warshall(TestGraph().snapshot()).value().nodes.empty());
}

}  // namespace
}  // namespace velmora
