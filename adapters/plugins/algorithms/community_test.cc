#include "adapters/plugins/algorithms/community.h"

#include <gtest/gtest.h>

#include "adapters/plugins/algorithms/test_graph.h"

namespace velmora {
namespace {

using Numbers = std::map<uint64_t, size_t>;

// Triangles {1, 2, 3} and {4, 5, 6} joined by 3 -> 4.
TestGraph joined_triangles() {
  TestGraph graph(6);
  graph.path({1, 2, 3, 1});
  graph.path({4, 5, 6, 4});
  graph.edge(3, 4);
  return graph;
}

TEST(CommunityTest, EmptyGraph) {
  const GraphSnapshot snapshot = TestGraph().snapshot();
  EXPECT_TRUE(label_propagation(snapshot, 100).empty());
  const LouvainResult result = louvain(snapshot, 1.0);
  EXPECT_TRUE(result.communities.empty());
  EXPECT_EQ(result.modularity, 0.0);
  EXPECT_EQ(result.num_communities, 0u);
}

TEST(CommunityTest, LabelPropagationKeepsIsolatedNodesApart) {
  TestGraph graph(3);
  EXPECT_EQ(by_number(label_propagation(graph.snapshot(), 100)), (Numbers{{1, 0}, {2, 1}, {3, 2}}));
}

TEST(CommunityTest, LabelPropagationJoinsTheEndsOfAnEdge) {
  TestGraph graph(2);
  graph.edge(1, 2);
  EXPECT_EQ(by_number(label_propagation(graph.snapshot(), 100)), (Numbers{{1, 0}, {2, 0}}));
}

TEST(CommunityTest, LabelPropagationFindsTwoDisjointTriangles) {
  TestGraph graph(6);
  graph.path({1, 2, 3, 1});
  graph.path({4, 5, 6, 4});
  const Numbers expected = {{1, 0}, {2, 0}, {3, 0}, {4, 1}, {5, 1}, {6, 1}};
  EXPECT_EQ(by_number(label_propagation(graph.snapshot(), 100)), expected);
  EXPECT_EQ(by_number(label_propagation(graph.snapshot(), 0)), expected);
}

TEST(CommunityTest, LabelPropagationCountsEveryEdgeAtBothEndsAndTakesTheSmallestLabelOnATie) {
  TestGraph graph(3);
  graph.edge(1, 3);
  graph.edge(3, 2);
  graph.edge(2, 3);
  graph.edge(2, 2);
  // Pass 1: 1 takes 3's label (index 2); 2 sees 3 twice and itself twice
  // (the self-loop counts at both ends): labels 2 and 1 tie at 2, so 2 takes
  // the smaller, its own; 3 sees 1 (label 2) once and 2 (label 1) twice and
  // takes label 1. Pass 2: 1 sees label 1 and takes it. All end together.
  EXPECT_EQ(by_number(label_propagation(graph.snapshot(), 100)), (Numbers{{1, 0}, {2, 0}, {3, 0}}));
  // After one pass 1 still carries the label it took from 3 then.
  EXPECT_EQ(by_number(label_propagation(graph.snapshot(), 1)), (Numbers{{1, 0}, {2, 1}, {3, 1}}));
}

TEST(CommunityTest, LabelPropagationIgnoresEdgesToDeletedNodes) {
  TestGraph graph(3);
  graph.path({1, 2, 3});
  graph.remove_node(2);
  EXPECT_EQ(by_number(label_propagation(graph.snapshot(), 100)), (Numbers{{1, 0}, {3, 1}}));
}

TEST(CommunityTest, LouvainWithoutEdgesLeavesEveryNodeAlone) {
  TestGraph graph(3);
  graph.edge(1, 4);  // to a node that was never created
  const LouvainResult result = louvain(graph.snapshot(), 1.0);
  EXPECT_EQ(by_number(result.communities), (Numbers{{1, 0}, {2, 1}, {3, 2}}));
  EXPECT_EQ(result.modularity, 0.0);
  EXPECT_EQ(result.num_communities, 3u);
}

TEST(CommunityTest, LouvainSplitsTwoJoinedTriangles) {
  const LouvainResult result = louvain(joined_triangles().snapshot(), 1.0);
  EXPECT_EQ(by_number(result.communities), (Numbers{{1, 0}, {2, 0}, {3, 0}, {4, 1}, {5, 1}, {6, 1}}));
  EXPECT_EQ(result.num_communities, 2u);
  EXPECT_DOUBLE_EQ(result.modularity, 5.0 / 14.0);
}

TEST(CommunityTest, LouvainWithoutResolutionNeverReportsNegativeModularity) {
  const LouvainResult result = louvain(joined_triangles().snapshot(), 0.0);
  EXPECT_GE(result.modularity, 0.0);
  EXPECT_LE(result.modularity, 1.0);
}

TEST(CommunityTest, LouvainCountsSelfLoopsTwiceAndParallelEdgesEach) {
  // One node with a self-loop: A = 2, 2m = 2, and modularity 2/2 - 1 = 0.
  TestGraph loop(1);
  loop.edge(1, 1);
  const LouvainResult alone = louvain(loop.snapshot(), 1.0);
  EXPECT_EQ(alone.num_communities, 1u);
  EXPECT_DOUBLE_EQ(alone.modularity, 0.0);

  // Two parallel edges: both nodes join; A[1][2] = 2, 2m = 4: 4/4 - 1 = 0.
  TestGraph parallel(2);
  parallel.edge(1, 2);
  parallel.edge(1, 2);
  const LouvainResult joined = louvain(parallel.snapshot(), 1.0);
  EXPECT_EQ(by_number(joined.communities), (Numbers{{1, 0}, {2, 0}}));
  EXPECT_DOUBLE_EQ(joined.modularity, 0.0);
}

}  // namespace
}  // namespace velmora
