/*
 * Checks the graph-structure routines (topological sort and generations, acyclicity, cut vertices,
 * bridges and k-core decomposition) on small graphs built through TestGraph, whose numbers are
 * node ids. Each test writes nodes and edges into a store, takes a snapshot (directed by default,
 * undirected where options say so) and compares the results with hand-traced expectations. Several
 * cases cover deleted nodes whose edges stay in the store, parallel edges and self-loops. Some
 * expectations are compared in the order the functions return them, so a change of visiting order
 * changes these tests too.
 */
#include "adapters/plugins/algorithms/structure.h"

#include <gtest/gtest.h>

#include "adapters/plugins/algorithms/test_graph.h"

namespace velmora {
namespace {

using Numbers = std::map<uint64_t, size_t>;
using Pairs = std::vector<std::pair<NodeId, NodeId>>;

TEST(StructureTest, EmptyGraph) {
  const GraphSnapshot snapshot = TestGraph().snapshot();
  // An empty graph still has a topological order, an empty one; the cycle tests below show that
  // the failure result tests false instead.
  EXPECT_EQ(topological_sort(snapshot), std::vector<NodeId>{});
  EXPECT_TRUE(is_dag(snapshot));
  EXPECT_TRUE(articulation_points(snapshot).empty());
  EXPECT_TRUE(bridges(snapshot).empty());
  const KCoreResult cores = kcore_decomposition(snapshot);
  EXPECT_TRUE(cores.core_numbers.empty());
  EXPECT_EQ(cores.max_core, 0u);
}

TEST(StructureTest, TopologicalSortTakesTheLastReadyNodeFirst) {
  TestGraph graph(4);
  graph.edge(1, 3);
  graph.edge(2, 3);
  graph.edge(2, 3);
  graph.edge(3, 4);
  // Ready at the start: 1 and 2; 2 comes out first. 3 becomes ready once
  // both parallel edges from 2 and the edge from 1 are gone.
  EXPECT_EQ(topological_sort(graph.snapshot()), ids({2, 1, 3, 4}));
  EXPECT_TRUE(is_dag(graph.snapshot()));

  TestGraph isolated(3);
  // With no edges every node is ready at once and the last ready one is taken first, so the order
  // is the reverse of node order.
  EXPECT_EQ(topological_sort(isolated.snapshot()), ids({3, 2, 1}));
}

TEST(StructureTest, CyclesAndSelfLoopsHaveNoTopologicalOrder) {
  TestGraph cycle(3);
  cycle.path({1, 2, 3, 1});
  EXPECT_FALSE(topological_sort(cycle.snapshot()));
  EXPECT_FALSE(is_dag(cycle.snapshot()));

  TestGraph loop(1);
  // A self-loop is an incoming edge the node can only lose by being taken first, so node 1 never
  // becomes ready.
  loop.edge(1, 1);
  EXPECT_FALSE(topological_sort(loop.snapshot()));
}

TEST(StructureTest, TopologicalSortIgnoresEdgesToNodesThatAreNotLive) {
  // 2 is deleted; its edge to 1 and the edges into it are not counted.
  TestGraph graph(3);
  graph.path({1, 2, 1});
  graph.edge(3, 2);
  graph.edge(3, 1);
  graph.remove_node(2);
  // Only 3 -> 1 still counts, so 3 is the one ready node at the start and 1 follows; counting the
  // edge from deleted 2 would keep 1 waiting forever.
  EXPECT_EQ(topological_sort(graph.snapshot()), ids({3, 1}));
}

TEST(StructureTest, ChainHasCutVerticesAndBridgesTriangleHasNone) {
  TestGraph chain(3);
  chain.path({1, 2, 3});
  EXPECT_EQ(articulation_points(chain.snapshot()), ids({2}));
  // The chain's two edges are both bridges; this comparison is order-sensitive, and 2-3 is
  // expected before 1-2.
  EXPECT_EQ(bridges(chain.snapshot()), (Pairs{{NodeId(2), NodeId(3)}, {NodeId(1), NodeId(2)}}));

  TestGraph triangle(3);
  triangle.path({1, 2, 3, 1});
  EXPECT_TRUE(articulation_points(triangle.snapshot()).empty());
  EXPECT_TRUE(bridges(triangle.snapshot()).empty());
}

TEST(StructureTest, NodesJoinedByMoreThanOneEdgeAreNoBridge) {
  TestGraph parallel(3);
  parallel.edge(1, 2);
  parallel.edge(1, 2);
  parallel.edge(2, 3);
  EXPECT_EQ(bridges(parallel.snapshot()), (Pairs{{NodeId(2), NodeId(3)}}));
  // The doubled 1-2 edge survives the loss of either copy, but removing 2 still cuts 3 off, so 2
  // stays a cut vertex.
  EXPECT_EQ(articulation_points(parallel.snapshot()), ids({2}));

  TestGraph both_ways(2);
  both_ways.path({2, 1, 2});
  both_ways.edge(1, 1);
  // 2 -> 1 and 1 -> 2 join the pair twice, and with only two nodes there is no third node for
  // either one to cut off.
  EXPECT_TRUE(bridges(both_ways.snapshot()).empty());
  EXPECT_TRUE(articulation_points(both_ways.snapshot()).empty());

  // The same in an undirected snapshot, whose rows list every edge twice.
  SnapshotOptions undirected;
  undirected.undirected = true;
  EXPECT_EQ(bridges(parallel.snapshot(undirected)), (Pairs{{NodeId(2), NodeId(3)}}));
  EXPECT_TRUE(bridges(both_ways.snapshot(undirected)).empty());
}

TEST(StructureTest, TopologicalGenerationsComeInWaves) {
  // 1 -> 3, 2 -> 3, 2 -> 4, 3 -> 5, 4 -> 5.
  TestGraph graph(5);
  graph.path({1, 3, 5});
  graph.path({2, 3});
  graph.path({2, 4, 5});
  const auto generations = topological_generations(graph.snapshot());
  ASSERT_TRUE(generations);
  // Indices 0 .. 4 are nodes 1 .. 5 here: 1 and 2 have no incoming edges, 3 and 4 lose theirs once
  // the first wave is gone, and 5 waits for both.
  EXPECT_EQ(*generations, (std::vector<std::vector<VertexIndex>>{{0, 1}, {2, 3}, {4}}));
  // 5 -> 1 closes the cycle 1 -> 3 -> 5 -> 1, so no generations are returned at all.
  graph.edge(5, 1);
  EXPECT_FALSE(topological_generations(graph.snapshot()));
}

TEST(StructureTest, CoreNumbersCountingEveryEdgeEnd) {
  // 1 <-> 2 both ways and 2 -> 3: by edge ends 1 and 2 have degree 2 between
  // them, so their core is 2; as neighbours they form a single edge.
  TestGraph graph(3);
  graph.path({1, 2, 1});
  graph.edge(2, 3);
  EXPECT_EQ(by_number(kcore_decomposition(graph.snapshot(), CoreDegree::kEdgeEnds).core_numbers),
            (Numbers{{1, 2}, {2, 2}, {3, 1}}));
  // Counted by distinct neighbours, 1 and 3 have degree 1 and 2 has degree 2; once 3 is peeled, 2
  // drops to 1, so every core is 1.
  EXPECT_EQ(by_number(kcore_decomposition(graph.snapshot()).core_numbers), (Numbers{{1, 1}, {2, 1}, {3, 1}}));
}

TEST(StructureTest, CutVerticesOfTwoTrianglesSharingANode) {
  // Triangles 1-2-3 and 3-4-5 share 3; 6 hangs off 5; 7 is alone.
  TestGraph graph(7);
  graph.path({1, 2, 3, 1});
  graph.path({3, 4, 5, 3});
  graph.edge(6, 5);
  // 7 has no edges and cuts nothing; 3 joins the two triangles and 5 holds the pendant 6.
  EXPECT_EQ(articulation_points(graph.snapshot()), ids({3, 5}));
  EXPECT_EQ(bridges(graph.snapshot()), (Pairs{{NodeId(5), NodeId(6)}}));
}

TEST(StructureTest, EdgesToNodesThatAreNotLiveDoNotConnect) {
  TestGraph graph(3);
  graph.path({1, 2, 3});
  graph.remove_node(2);
  EXPECT_TRUE(articulation_points(graph.snapshot()).empty());
  EXPECT_TRUE(bridges(graph.snapshot()).empty());
  // With 2 deleted, 1 and 3 have no live neighbour, so both have degree 0 and core 0.
  EXPECT_EQ(by_number(kcore_decomposition(graph.snapshot()).core_numbers), (Numbers{{1, 0}, {3, 0}}));
}

TEST(StructureTest, CoreNumbersOfATriangleWithAPendant) {
  TestGraph graph(5);
  graph.path({1, 2, 3, 1});
  graph.edge(4, 1);
  graph.edge(1, 2);  // parallel: no extra degree
  const KCoreResult cores = kcore_decomposition(graph.snapshot());
  // Each triangle node keeps two triangle neighbours, so its core is 2; pendant 4 has core 1 and
  // isolated 5 has core 0.
  EXPECT_EQ(by_number(cores.core_numbers), (Numbers{{1, 2}, {2, 2}, {3, 2}, {4, 1}, {5, 0}}));
  EXPECT_EQ(cores.max_core, 2u);
  // k_core(k) gives the nodes whose core number is at least k: all five for 0, and none for 3,
  // above max_core.
  EXPECT_EQ(cores.k_core(2), ids({1, 2, 3}));
  EXPECT_EQ(cores.k_core(0).size(), 5u);
  EXPECT_TRUE(cores.k_core(3).empty());
}

TEST(StructureTest, SelfLoopAddsOneToItsNodesDegree) {
  TestGraph graph(3);
  graph.edge(1, 1);
  graph.edge(2, 2);
  graph.edge(2, 3);
  const KCoreResult cores = kcore_decomposition(graph.snapshot());
  // Node 2 has degree 2 from its loop and its edge to 3, but peeling 3 at degree 1 leaves 2 with
  // only its loop, so its core is 1.
  EXPECT_EQ(by_number(cores.core_numbers), (Numbers{{1, 1}, {2, 1}, {3, 1}}));
  EXPECT_EQ(cores.max_core, 1u);
  // Two nodes without edges give a max_core of 0, the same as the empty graph.
  EXPECT_EQ(kcore_decomposition(TestGraph(2).snapshot()).max_core, 0u);
}

TEST(StructureTest, GenerationsBeforeACycleAreKept) {
  // 1 -> 2 -> 3 -> 4 -> 3: NetworkX's topological_generations yields [1] and
  // [2] before it finds that 3 and 4 never lose their incoming edges.
  TestGraph graph(5);
  graph.path({1, 2, 3, 4, 3});
  graph.edge(5, 2);
  const GraphSnapshot snapshot = graph.snapshot();
  // 1 and 5 start with no incoming edges and make the first generation, and 2 makes the second;
  // after that, 3 keeps its edge from 4 and 4 keeps its edge from 3.
  const TopologicalLayers layers = topological_layers(snapshot);
  EXPECT_FALSE(layers.acyclic);
  ASSERT_EQ(layers.generations.size(), 2u);
  EXPECT_EQ(layers.generations[0].size(), 2u);  // 1 and 5
  EXPECT_EQ(snapshot.node_id(layers.generations[1].at(0)), NodeId(2));
  // Unlike topological_layers, topological_generations gives nothing at all once a cycle is found.
  EXPECT_FALSE(topological_generations(snapshot));

  TestGraph acyclic(3);
  acyclic.path({1, 2, 3});
  EXPECT_TRUE(topological_layers(acyclic.snapshot()).acyclic);
}

TEST(StructureTest, ArticulationPointsInTheOrderTheSearchFindsThem) {
  // The path 1 - 2 - 3 - 4: NetworkX's articulation_points yields [3, 2] (3
  // when 4 finishes, 2 when 3 does), not the node order [2, 3].
  TestGraph graph(4);
  graph.path({1, 2, 3, 4});
  SnapshotOptions options;
  options.undirected = true;
  const GraphSnapshot snapshot = graph.snapshot(options);
  EXPECT_EQ(articulation_points_in_search_order(snapshot), ids({3, 2}));
  // The plain form lists the same nodes in node order.
  EXPECT_EQ(articulation_points(snapshot), ids({2, 3}));
}

}  // namespace
}  // namespace velmora
