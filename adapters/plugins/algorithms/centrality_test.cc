/*
 * Tests degree, PageRank, betweenness and closeness centrality on small TestGraph snapshots
 * against hand-derived scores. Three helpers fill the option structs so most tests pass only the
 * values under test. Each test builds edges with edge, path or weighted, may remove nodes, then
 * takes snapshot() and compares results after by_number turns them into maps keyed by node number.
 * The cases cover empty and one-node graphs, self-loops, parallel edges, edges into deleted nodes,
 * stopping on convergence and weighted rank sharing.
 */
#include "adapters/plugins/algorithms/centrality.h"

#include <gtest/gtest.h>

#include "adapters/plugins/algorithms/test_graph.h"

namespace velmora {
namespace {

using Counts = std::map<uint64_t, size_t>;
using Scores = std::map<uint64_t, double>;

// Positional initialisation sets damping, max_iterations and tolerance, leaving weighted off and
// kLargestChange convergence; the converged flag is dropped.
NodeMap<double> ranks(const GraphSnapshot& graph, double damping, size_t max_iterations, double tolerance) {
  return pagerank(graph, {damping, max_iterations, tolerance}).scores;
}
NodeMap<double> betweenness(const GraphSnapshot& graph, bool normalized) {
  return betweenness_centrality(graph, {.normalized = normalized});
}
NodeMap<double> closeness(const GraphSnapshot& graph, bool wf_improved) {
  return closeness_centrality(graph, {.wf_improved = wf_improved});
}

// Every measure returns an empty map rather than failing when there are no nodes.
TEST(CentralityTest, EmptyGraphScoresNothing) {
  const GraphSnapshot snapshot = TestGraph().snapshot();
  const DegreeCentrality degrees = degree_centrality(snapshot);
  EXPECT_TRUE(degrees.in_degree.empty());
  EXPECT_TRUE(degrees.out_degree.empty());
  EXPECT_TRUE(degrees.total_degree.empty());
  EXPECT_TRUE(degree_centrality_normalized(snapshot).empty());
  EXPECT_TRUE(ranks(snapshot, 0.85, 100, 1e-6).empty());
  EXPECT_TRUE(betweenness(snapshot, true).empty());
  EXPECT_TRUE(closeness(snapshot, false).empty());
}

TEST(CentralityTest, DegreesOfASingleEdge) {
  TestGraph graph(2);
  graph.edge(1, 2);
  const GraphSnapshot snapshot = graph.snapshot();
  const DegreeCentrality degrees = degree_centrality(snapshot);
  EXPECT_EQ(by_number(degrees.in_degree), (Counts{{1, 0}, {2, 1}}));
  EXPECT_EQ(by_number(degrees.out_degree), (Counts{{1, 1}, {2, 0}}));
  EXPECT_EQ(by_number(degrees.total_degree), (Counts{{1, 1}, {2, 1}}));
  // With n = 2 the divisor n - 1 is 1, so each normalised score equals the total degree.
  EXPECT_EQ(by_number(degree_centrality_normalized(snapshot)), (Scores{{1, 1.0}, {2, 1.0}}));
}

TEST(CentralityTest, DegreesCountSelfLoopsAndParallelEdgesButNotEdgesToDeletedNodes) {
  TestGraph graph(3);
  graph.edge(1, 1);
  graph.edge(1, 2);
  graph.edge(1, 2);
  graph.edge(1, 3);
  // Removing 3 after adding 1 -> 3 checks that the edge is dropped from node 1's out-degree, which
  // is 3 (the self-loop and both parallel edges).
  graph.remove_node(3);
  const GraphSnapshot snapshot = graph.snapshot();
  const DegreeCentrality degrees = degree_centrality(snapshot);
  EXPECT_EQ(by_number(degrees.in_degree), (Counts{{1, 1}, {2, 2}}));
  EXPECT_EQ(by_number(degrees.out_degree), (Counts{{1, 3}, {2, 0}}));
  EXPECT_EQ(by_number(degrees.total_degree), (Counts{{1, 4}, {2, 2}}));
  // The same order in all three maps.
  EXPECT_EQ(degrees.in_degree[0].first, degrees.total_degree[0].first);
  EXPECT_EQ(degrees.in_degree[1].first, degrees.total_degree[1].first);
  // Node 1 scores 4.0, showing normalised degrees can exceed 1.0.
  EXPECT_EQ(by_number(degree_centrality_normalized(snapshot)), (Scores{{1, 4.0}, {2, 2.0}}));

  TestGraph single(1);
  EXPECT_EQ(by_number(degree_centrality_normalized(single.snapshot())), (Scores{{1, 0.0}}));
}

TEST(CentralityTest, PageRankSpreadsDanglingRankAndSumsToOne) {
  TestGraph lone(1);
  EXPECT_EQ(by_number(ranks(lone.snapshot(), 0.85, 100, 1e-6)), (Scores{{1, 1.0}}));

  TestGraph graph(3);
  graph.edge(1, 2);
  graph.edge(1, 3);  // to a deleted node: ignored, 1 keeps out-degree 1
  graph.remove_node(3);
  // The tight tolerance lets the iteration reach the fixed point within the 1e-9 checks below.
  const Scores scores = by_number(ranks(graph.snapshot(), 0.85, 100, 1e-10));
  ASSERT_EQ(scores.size(), 2u);
  // The fixed point of r1 = 0.075 + 0.425 r2, r2 = 0.075 + 0.425 r2 + 0.85 r1.
  EXPECT_NEAR(scores.at(1), 0.13875 * 0.425 / 0.21375 + 0.075, 1e-9);
  EXPECT_NEAR(scores.at(2), 0.13875 / 0.21375, 1e-9);
  EXPECT_NEAR(scores.at(1) + scores.at(2), 1.0, 1e-12);

  // Zero rounds leave the starting ranks of 1/n = 0.5.
  EXPECT_EQ(by_number(ranks(graph.snapshot(), 0.85, 0, 1e-6)), (Scores{{1, 0.5}, {2, 0.5}}));
}

TEST(CentralityTest, PageRankStopsOnTheLargestChangeNotTheSum) {
  // One round from uniform ranks on 1 -> 2 changes each rank by 0.2125; with
  // a tolerance just above that the second round is the last.
  TestGraph graph(2);
  graph.edge(1, 2);
  // A tolerance of 0.0 is never met, so these runs last exactly max_iterations rounds.
  const Scores one_round = by_number(ranks(graph.snapshot(), 0.85, 1, 0.0));
  const Scores two_rounds = by_number(ranks(graph.snapshot(), 0.85, 2, 0.0));
  // 0.22 exceeds the first round's change of 0.2125, so iteration stops after one round.
  EXPECT_EQ(by_number(ranks(graph.snapshot(), 0.85, 100, 0.22)), one_round);
  // 0.2 is below 0.2125 but above the second round's change of about 0.09 (ranks 0.2875, 0.7125
  // then about 0.378, 0.622), so two rounds run.
  EXPECT_EQ(by_number(ranks(graph.snapshot(), 0.85, 100, 0.2)), two_rounds);
}

TEST(CentralityTest, BetweennessOnAPath) {
  TestGraph graph(3);
  graph.path({1, 2, 3});
  const GraphSnapshot snapshot = graph.snapshot();
  EXPECT_EQ(by_number(betweenness(snapshot, false)), (Scores{{1, 0.0}, {2, 1.0}, {3, 0.0}}));
  // Directed paths: normalised by the (n - 1)(n - 2) ordered pairs.
  EXPECT_EQ(by_number(betweenness(snapshot, true)), (Scores{{1, 0.0}, {2, 0.5}, {3, 0.0}}));

  TestGraph pair(2);
  pair.path({1, 2, 1});
  // With n = 2 the divisor (n - 1)(n - 2) is zero; the expected scores stay 0.0.
  EXPECT_EQ(by_number(betweenness(pair.snapshot(), true)), (Scores{{1, 0.0}, {2, 0.0}}));
}

TEST(CentralityTest, BetweennessCountsParallelEdgesAsSeparatePaths) {
  TestGraph graph(4);
  graph.edge(1, 2);
  graph.edge(1, 2);
  graph.edge(1, 3);
  graph.edge(2, 4);
  graph.edge(3, 4);
  graph.edge(4, 4);
  // From 1 to 4 there are three shortest paths, two through the parallel edges to 2 and one
  // through 3, giving 2 and 3 shares of 2/3 and 1/3; the self-loop on 4 adds none.
  const Scores scores = by_number(betweenness(graph.snapshot(), false));
  EXPECT_DOUBLE_EQ(scores.at(2), 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(scores.at(3), 1.0 / 3.0);
  EXPECT_EQ(scores.at(1), 0.0);
  EXPECT_EQ(scores.at(4), 0.0);
  // Normalising with n = 4 divides by 3 x 2 = 6.
  EXPECT_DOUBLE_EQ(by_number(betweenness(graph.snapshot(), true)).at(2), 2.0 / 3.0 / 6.0);
}

TEST(CentralityTest, BetweennessIgnoresEdgesToNodesThatAreNotLive) {
  // 1 -> 2 -> 3 and 1 -> 4 -> 3 with 4 deleted: only the path through 2
  // counts, and 4 gets no score.
  TestGraph graph(4);
  graph.path({1, 2, 3});
  graph.path({1, 4, 3});
  graph.remove_node(4);
  EXPECT_EQ(by_number(betweenness(graph.snapshot(), false)), (Scores{{1, 0.0}, {2, 1.0}, {3, 0.0}}));
}

TEST(CentralityTest, ClosenessOnAPath) {
  TestGraph graph(3);
  graph.path({1, 2, 3});
  const GraphSnapshot snapshot = graph.snapshot();
  // Node 1 reaches 2 and 3 at distances 1 and 2, so r / S = 2/3; node 2 reaches only 3, scoring
  // 1.0. The improved form scales node 2 by 1/2.
  EXPECT_EQ(by_number(closeness(snapshot, false)), (Scores{{1, 2.0 / 3.0}, {2, 1.0}, {3, 0.0}}));
  EXPECT_EQ(by_number(closeness(snapshot, true)), (Scores{{1, 2.0 / 3.0}, {2, 0.5}, {3, 0.0}}));
  EXPECT_EQ(by_number(closeness(TestGraph(1).snapshot(), false)), (Scores{{1, 0.0}}));
}

TEST(CentralityTest, ClosenessIgnoresEdgesToNodesThatAreNotLive) {
  TestGraph graph(3);
  graph.path({1, 2, 3, 3});
  graph.remove_node(2);
  // With 2 deleted, 1 reaches nothing, and the self-loop on 3 reaches no other node, so both score
  // 0.0.
  EXPECT_EQ(by_number(closeness(graph.snapshot(), false)), (Scores{{1, 0.0}, {3, 0.0}}));
}

TEST(CentralityTest, ClosenessTowardsANodeFollowsIncomingEdges) {
  TestGraph graph(3);
  graph.path({1, 2, 3});
  const Scores scores = by_number(closeness_centrality(graph.snapshot(), {.incoming = true}));
  // Distances now run towards each node: 3 is reached from 2 and 1 at distances 1 and 2.
  EXPECT_EQ(scores, (Scores{{1, 0.0}, {2, 1.0}, {3, 2.0 / 3.0}}));
}

TEST(CentralityTest, DistinctNeighboursCountParallelEdgesAsOnePath) {
  TestGraph graph(4);
  graph.edge(1, 2);
  graph.edge(1, 2);
  graph.edge(1, 3);
  graph.edge(2, 4);
  graph.edge(3, 4);
  const Scores scores =
      by_number(betweenness_centrality(graph.snapshot(), {.normalized = false, .distinct_neighbors = true}));
  // Counted as node sequences, 1 -> 2 -> 4 and 1 -> 3 -> 4 are the only shortest paths, so 2 and 3
  // share equally.
  EXPECT_DOUBLE_EQ(scores.at(2), 0.5);
  EXPECT_DOUBLE_EQ(scores.at(3), 0.5);
}

TEST(CentralityTest, WeightedPageRankSharesRankByWeight) {
  // 1 hands 3/4 of its rank to 2 and 1/4 to 3; 2 and 3 are dangling.
  TestGraph graph(3);
  graph.weighted(1, 2, 3.0);
  graph.weighted(1, 3, 1.0);
  const PageRankResult result =
      pagerank(graph.weighted_snapshot(), {.damping = 0.85, .max_iterations = 1, .tolerance = 1e-9, .weighted = true});
  const Scores scores = by_number(result.scores);
  // Teleport share 0.15 / 3 plus the dangling rank of 2 and 3 (2/3 in total) spread over three
  // nodes.
  const double base = 0.15 / 3 + 0.85 * (2.0 / 3.0) / 3;
  EXPECT_DOUBLE_EQ(scores.at(1), base);
  EXPECT_DOUBLE_EQ(scores.at(2), base + 0.85 / 3 * 0.75);
  EXPECT_DOUBLE_EQ(scores.at(3), base + 0.85 / 3 * 0.25);
  // One round cannot meet a 1e-9 tolerance, so converged stays false.
  EXPECT_FALSE(result.converged);
}

}  // namespace
}  // namespace velmora
