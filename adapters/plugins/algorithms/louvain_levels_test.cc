/*
 * Tests LouvainLevels on small TestGraph snapshots. Each test builds the levels from a snapshot
 * and its total_weight, moves nodes in identity order with StopCheck(nullptr), and compares the
 * communities as sets of node ids. The two-triangle test then aggregates and runs a second level.
 */
#include "adapters/plugins/algorithms/louvain_levels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>
#include <vector>

#include "adapters/plugins/algorithms/test_graph.h"

namespace velmora {
namespace {

// Options for the undirected view; a default SnapshotOptions gives the directed one.
SnapshotOptions both_ways() {
  SnapshotOptions options;
  options.undirected = true;
  return options;
}


using Groups = std::set<std::set<uint64_t>>;

// Sets of node id values, so neither the order of communities nor that of their members affects
// comparisons.
Groups groups_of(const GraphSnapshot& snapshot, const LouvainLevels& levels) {
  Groups groups;
  for (const auto& community : levels.communities()) {
    std::set<uint64_t> numbers;
    for (VertexIndex vertex : community) numbers.insert(snapshot.node_id(vertex).value);
    groups.insert(numbers);
  }
  return groups;
}

// Identity visiting order 0..count-1, in place of NetworkX's shuffle.
std::vector<VertexIndex> in_order(size_t count) {
  std::vector<VertexIndex> order(count);
  std::iota(order.begin(), order.end(), VertexIndex{0});
  return order;
}

// Two triangles joined by the edge 3 - 4, in both views. NetworkX's
// louvain_communities with an identity shuffle finds the two triangles, of
// modularity 5/14 in the undirected graph.
TEST(LouvainLevelsTest, TwoTrianglesAsNetworkXFindsThem) {
  TestGraph graph(6);
  graph.path({1, 2, 3, 1});
  graph.path({3, 4, 5, 6, 4});
  for (bool undirected : {true, false}) {
    const GraphSnapshot snapshot = graph.snapshot(undirected ? both_ways() : SnapshotOptions{});
    LouvainLevels levels(snapshot, 1.0, LouvainLevels::total_weight(snapshot));
    ASSERT_TRUE(levels.has_edges());
    // Seven unweighted edges: three per triangle plus the bridge 3 - 4.
    EXPECT_NEAR(levels.total_weight(snapshot), 7.0, 0.0);
    const double alone = levels.modularity();
    StopCheck stop(nullptr);
    EXPECT_TRUE(levels.move_nodes(in_order(levels.node_count()), stop));
    EXPECT_EQ(groups_of(snapshot, levels), (Groups{{1, 2, 3}, {4, 5, 6}})) << undirected;
    EXPECT_GT(levels.modularity(), alone);
    if (undirected) {
      // With m = 7, each triangle has 3 inside and degree sum 7: 3/7 - 49/196 = 5/28, and two of
      // them give 5/14.
      EXPECT_NEAR(levels.modularity(), 5.0 / 14.0, 1e-12);
    }
    // The next level has the two communities as nodes, and nothing to merge.
    levels.aggregate();
    // One node per triangle.
    EXPECT_EQ(levels.node_count(), 2u);
    EXPECT_FALSE(levels.move_nodes(in_order(2), stop));
    EXPECT_EQ(groups_of(snapshot, levels), (Groups{{1, 2, 3}, {4, 5, 6}}));
  }
}

TEST(LouvainLevelsTest, ParallelEdgesAddUpAndIsolatedNodesStayAlone) {
  TestGraph graph(4);
  graph.weighted(1, 2, 1.5);
  graph.weighted(1, 2, 2.5);
  graph.weighted(2, 3, 0.5);
  const GraphSnapshot snapshot = graph.weighted_snapshot();
  // The parallel 1.5 and 2.5 plus 0.5.
  EXPECT_DOUBLE_EQ(LouvainLevels::total_weight(snapshot), 4.5);
  LouvainLevels levels(snapshot, 1.0, LouvainLevels::total_weight(snapshot));
  StopCheck stop(nullptr);
  levels.move_nodes(in_order(levels.node_count()), stop);
  const Groups groups = groups_of(snapshot, levels);
  // Vertex 4 has no edges, so it keeps its own community.
  EXPECT_TRUE(groups.count({4}));
  EXPECT_TRUE(std::any_of(groups.begin(), groups.end(), [](const auto& group) { return group.count(1) && group.count(2); }));

  // Three nodes and no edges; total weight 0.
  LouvainLevels edgeless(TestGraph(3).snapshot(), 1.0, 0.0);
  EXPECT_FALSE(edgeless.has_edges());
}

}  // namespace
}  // namespace velmora
