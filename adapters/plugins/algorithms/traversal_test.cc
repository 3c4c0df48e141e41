/*
 * Checks the traversals on small graphs built with TestGraph, comparing visiting orders, layers
 * and paths with hand-traced expectations. Most cases take a directed snapshot, whose rows keep
 * edges in creation order, so the expected orders follow from the order of the edge calls. Deleted
 * and never-created nodes, self-loops, parallel edges and cycles check that each reachable live
 * node is visited exactly once. A 50,000-node chain exercises the explicit depth-first stack, and
 * a table of cases checks bidirectional_bfs_path on directed and undirected snapshots of one
 * graph.
 */
#include "adapters/plugins/algorithms/traversal.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

#include "adapters/plugins/algorithms/test_graph.h"

namespace velmora {
namespace {

TEST(TraversalTest, StartThatIsNotALiveNodeGivesNothing) {
  TestGraph graph(2);
  graph.edge(1, 2);
  graph.edge(3, 1);  // 3 is named by an edge but was never created
  graph.remove_node(2);
  const GraphSnapshot snapshot = graph.snapshot();
  // 2 is deleted, 3 is only named by an edge and 999 appears nowhere, so none of them is a start.
  for (uint64_t start : {2, 3, 999}) {
    EXPECT_TRUE(bfs(snapshot, NodeId(start)).empty());
    EXPECT_TRUE(bfs_layers(snapshot, NodeId(start)).empty());
    EXPECT_TRUE(dfs(snapshot, NodeId(start)).empty());
  }
}

TEST(TraversalTest, NodeWithoutEdgesIsAloneInEveryTraversal) {
  TestGraph graph(1);
  const GraphSnapshot snapshot = graph.snapshot();
  EXPECT_EQ(bfs(snapshot, NodeId(1)), ids({1}));
  EXPECT_EQ(bfs_layers(snapshot, NodeId(1)), layers({{1}}));
  EXPECT_EQ(dfs(snapshot, NodeId(1)), ids({1}));
  EXPECT_EQ(dfs_all(snapshot), ids({1}));
}

TEST(TraversalTest, ChainIsFollowedForwardsOnly) {
  TestGraph graph(3);
  graph.path({1, 2, 3});
  const GraphSnapshot snapshot = graph.snapshot();
  EXPECT_EQ(bfs(snapshot, NodeId(1)), ids({1, 2, 3}));
  EXPECT_EQ(bfs_layers(snapshot, NodeId(1)), layers({{1}, {2}, {3}}));
  EXPECT_EQ(dfs(snapshot, NodeId(1)), ids({3, 2, 1}));
  EXPECT_EQ(bfs(snapshot, NodeId(3)), ids({3}));
}

TEST(TraversalTest, OrdersFollowAdjacencyOrderAndVisitEachNodeOnce) {
  // 1 -> 3, 1 -> 2, 2 -> 4, 3 -> 4, 4 -> 1, 1 -> 3 (parallel), 4 -> 4.
  TestGraph graph(4);
  graph.edge(1, 3);
  graph.edge(1, 2);
  graph.edge(2, 4);
  graph.edge(3, 4);
  graph.edge(4, 1);
  graph.edge(1, 3);
  graph.edge(4, 4);
  const GraphSnapshot snapshot = graph.snapshot();
  // 1's row is 3, 2, 3 in creation order; the parallel 3 and the loop at 4 are skipped as already
  // visited.
  EXPECT_EQ(bfs(snapshot, NodeId(1)), ids({1, 3, 2, 4}));
  EXPECT_EQ(bfs_layers(snapshot, NodeId(1)), layers({{1}, {3, 2}, {4}}));
  // 1 goes to 3 and then 4, whose edges to 1 and to itself hit discovered nodes; 4 finishes, then
  // 3, then 2 finds 4 done, and 1 finishes last.
  EXPECT_EQ(dfs(snapshot, NodeId(1)), ids({4, 3, 2, 1}));
}

TEST(TraversalTest, CycleFinishesBeforeItsStart) {
  TestGraph graph(2);
  graph.path({1, 2, 1});
  EXPECT_EQ(dfs(graph.snapshot(), NodeId(1)), ids({2, 1}));
}

TEST(TraversalTest, DepthFirstOverAllNodesSharesOneVisitedSet) {
  TestGraph graph(3);
  graph.edge(1, 2);
  graph.edge(3, 2);
  EXPECT_EQ(dfs_all(graph.snapshot()), ids({2, 1, 3}));
}

TEST(TraversalTest, NodesThatAreNotLiveAreNotVisited) {
  TestGraph graph(3);
  graph.path({1, 2, 3});
  graph.edge(1, 99);  // 99 was never created
  graph.remove_node(2);
  const GraphSnapshot snapshot = graph.snapshot();
  EXPECT_EQ(bfs(snapshot, NodeId(1)), ids({1}));
  EXPECT_EQ(bfs_layers(snapshot, NodeId(1)), layers({{1}}));
  EXPECT_EQ(dfs(snapshot, NodeId(1)), ids({1}));
  // With 2 deleted, 1 reaches nothing, and 3 becomes a root of its own.
  EXPECT_EQ(dfs_all(snapshot), ids({1, 3}));
}

TEST(TraversalTest, LayersFromSeveralStartsKeepTheStartsAsGiven) {
  TestGraph graph(4);
  graph.path({1, 2, 4});
  graph.edge(3, 4);
  const GraphSnapshot snapshot = graph.snapshot();
  // Indices 0 .. 3 are nodes 1 .. 4. Start 2 (node 3) adds index 3, start 0 adds index 1, and the
  // repeated 2 adds nothing new.
  const VertexIndex starts[] = {2, 0, 2};
  const std::vector<std::vector<VertexIndex>> expected = {{2, 0, 2}, {3, 1}};
  EXPECT_EQ(bfs_layers_from(snapshot, starts), expected);
}

TEST(TraversalTest, LongChainDoesNotExhaustTheCallStack) {
  // A recursive search would nest one call per chain node here.
  constexpr uint64_t kLength = 50'000;
  TestGraph graph(kLength);
  for (uint64_t node = 1; node < kLength; ++node) graph.edge(node, node + 1);
  const GraphSnapshot snapshot = graph.snapshot();
  const std::vector<NodeId> order = dfs(snapshot, NodeId(1));
  ASSERT_EQ(order.size(), kLength);
  EXPECT_EQ(order.front(), NodeId(kLength));
  EXPECT_EQ(order.back(), NodeId(1));
  EXPECT_EQ(dfs_all(snapshot).size(), kLength);
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

SnapshotOptions both_ways() {
  SnapshotOptions options;
  options.undirected = true;
  return options;
}


// std::optional::value throws when the number is not a node of the snapshot, so a bad case fails
// loudly.
VertexIndex vertex_of(const GraphSnapshot& snapshot, uint64_t node) { return snapshot.index_of(NodeId(node)).value(); }

// No path maps to an empty list, which is what the no-path cases expect.
std::vector<uint64_t> path_numbers(const GraphSnapshot& snapshot, const std::optional<std::vector<VertexIndex>>& path) {
  std::vector<uint64_t> numbers;
  if (path) {
    for (VertexIndex vertex : *path) numbers.push_back(snapshot.node_id(vertex).value);
  }
  return numbers;
}

TEST(TraversalTest, BidirectionalSearchMeetsWhereNetworkXMeets) {
  // NetworkX's bidirectional_shortest_path on this graph: 5 -> 8 is
  // [5, 4, 2, 8], although a breadth-first search from 5 alone reaches 8
  // through 3 and 6 first.
  TestGraph graph(8);
  for (auto [source, target] : std::initializer_list<std::pair<uint64_t, uint64_t>>{
           {2, 8}, {3, 6}, {4, 2}, {4, 3}, {4, 6}, {5, 3}, {5, 4}, {5, 7}, {6, 7}, {6, 8}, {8, 4}}) {
    graph.edge(source, target);
  }
  const GraphSnapshot directed = graph.snapshot();
  const GraphSnapshot undirected = graph.snapshot(both_ways());
  struct Case {
    const GraphSnapshot* snapshot;
    uint64_t source;
    uint64_t target;
    std::vector<uint64_t> path;
  };
  // For 5 -> 8, the frontiers are equal in size, so 5 grows first to 3, 4, 7; then 8's smaller
  // side grows backward to 2 and 6, and next to 4, which the source's side already holds, giving
  // 5, 4, 2, 8. For directed 7 -> 5, 7 has no out-edges; in the undirected snapshot, 1 has no
  // edges at all.
  const Case cases[] = {
      {&directed, 5, 8, {5, 4, 2, 8}},
      {&directed, 5, 5, {5}},
      {&directed, 8, 6, {8, 4, 6}},
      {&directed, 7, 5, {}},
      {&undirected, 7, 5, {7, 5}},
      {&undirected, 1, 2, {}},
  };
  for (const Case& test : cases) {
    const auto found = bidirectional_bfs_path(*test.snapshot, vertex_of(*test.snapshot, test.source),
                                              vertex_of(*test.snapshot, test.target));
    EXPECT_EQ(path_numbers(*test.snapshot, found), test.path) << test.source << " -> " << test.target;
  }
}

}  // namespace
}  // namespace velmora
