/*
 * Tests the numeric reading of edge properties, snapshots built from TestGraph stores, the checks
 * in from_rows, and the order of incoming_edges. For snapshots, it checks node order, row order,
 * the dropping of edges with a dead or missing end, weights that follow their edges, and
 * undirected doubling. targets_of maps a node's row back to node ids, so rows compare as id lists.
 */
#include "adapters/plugins/algorithms/graph_snapshot.h"

#include <gtest/gtest.h>

#include <limits>

#include "adapters/plugins/algorithms/test_graph.h"

namespace velmora {
namespace {

// Dereferences index_of, so the node must be in the snapshot.
std::vector<NodeId> targets_of(const GraphSnapshot& graph, NodeId node) {
  std::vector<NodeId> result;
  for (VertexIndex target : graph.targets(*graph.index_of(node))) result.push_back(graph.node_id(target));
  return result;
}

TEST(NumericEdgePropertyTest, IntegersAndFloatsCountEverythingElseTakesTheDefault) {
  struct Case {
    const char* name;
    Value value;
    double expected;
  };
  // 7.0 differs from every numeric case, so an expectation of 7.0 marks exactly the values that
  // fell back to the default.
  const std::vector<Case> cases = {
      {"integer", Value::int64(3), 3.0},
      {"float", Value::float64(2.5), 2.5},
      {"negative", Value::int64(-2), -2.0},
      {"zero", Value::float64(0.0), 0.0},
      {"infinite", Value::float64(std::numeric_limits<double>::infinity()), std::numeric_limits<double>::infinity()},
      {"numeric text", Value::string("4"), 7.0},
      {"boolean", Value::boolean(true), 7.0},
      {"null", Value::null(), 7.0},
      {"bytes", Value::bytes("\x01"), 7.0},
      {"timestamp", Value::timestamp(Timestamp{5}), 7.0},
      {"list", Value::list({Value::int64(1)}), 7.0},
      {"map", Value::map({}), 7.0},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    EXPECT_EQ(numeric_value(test_case.value, 7.0), test_case.expected);

    TestGraph graph(2);
    const EdgeId edge = graph.edge(1, 2, "w", test_case.value);
    EXPECT_EQ(numeric_edge_property(graph.store(), edge, "w", 7.0), test_case.expected);
    SnapshotOptions options;
    options.weight = "w";
    options.cost = "w";
    const GraphSnapshot snapshot = graph.snapshot(options);
    // For fallback cases the snapshot uses its own defaults, 1.0 for weight and 0.0 for cost, not
    // the 7.0 passed above.
    const double expected_weight = test_case.expected == 7.0 ? kDefaultWeight : test_case.expected;
    const double expected_cost = test_case.expected == 7.0 ? kDefaultCost : test_case.expected;
    EXPECT_EQ(snapshot.weight(0), expected_weight);
    EXPECT_EQ(snapshot.cost(0), expected_cost);
  }
}

TEST(NumericEdgePropertyTest, MissingNameKeyEdgeOrPropertyGiveTheDefault) {
  TestGraph graph(2);
  const EdgeId weighted = graph.edge(1, 2, "w", Value::int64(3));
  const EdgeId plain = graph.edge(1, 2);
  EXPECT_EQ(edge_weight(graph.store(), weighted, std::nullopt), 1.0);
  EXPECT_EQ(edge_weight(graph.store(), plain, "w"), 1.0);
  EXPECT_EQ(edge_weight(graph.store(), weighted, "unknown"), 1.0);
  EXPECT_EQ(edge_weight(graph.store(), EdgeId(99), "w"), 1.0);
  EXPECT_EQ(edge_weight(graph.store(), weighted, "w"), 3.0);
  // After deletion the edge is no longer visible, so the chosen default 0.0 comes back.
  graph.store().delete_edge(weighted, graph.store().direct_writer());
  EXPECT_EQ(numeric_edge_property(graph.store(), weighted, "w", 0.0), 0.0);

  // Only the plain edge is left, and it lacks w, so a known name and an unknown one both give
  // weight 1.0 and cost 0.0.
  for (const char* name : {"w", "unknown"}) {
    SnapshotOptions options;
    options.weight = name;
    const GraphSnapshot snapshot = graph.snapshot(options);
    ASSERT_EQ(snapshot.edge_count(), 1u);
    EXPECT_EQ(snapshot.weight(0), 1.0);
    EXPECT_EQ(snapshot.cost(0), 0.0);
  }
}

TEST(GraphSnapshotTest, EmptyStoreGivesEmptySnapshot) {
  LpgStore store;
  auto snapshot = GraphSnapshot::build(store);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->node_count(), 0u);
  EXPECT_EQ(snapshot->edge_count(), 0u);
  EXPECT_FALSE(snapshot->index_of(NodeId(0)));
}

// Node 1's row keeps creation order 3, 2, 3, including the parallel edge; the self-loop on 2
// stays, and the deleted edge 3 -> 1 is gone.
TEST(GraphSnapshotTest, LiveNodesComeFirstAndRowsKeepAdjacencyOrder) {
  TestGraph graph(3);
  const EdgeId first = graph.edge(1, 3);
  graph.edge(1, 2);
  const EdgeId parallel = graph.edge(1, 3);
  graph.edge(2, 2);
  const EdgeId gone = graph.edge(3, 1);
  graph.store().delete_edge(gone, graph.store().direct_writer());

  const GraphSnapshot snapshot = graph.snapshot();
  EXPECT_EQ(snapshot.node_count(), 3u);
  EXPECT_EQ(std::vector<NodeId>(snapshot.node_ids().begin(), snapshot.node_ids().end()), ids({1, 2, 3}));
  EXPECT_EQ(targets_of(snapshot, NodeId(1)), ids({3, 2, 3}));
  EXPECT_EQ(targets_of(snapshot, NodeId(2)), ids({2}));
  EXPECT_EQ(targets_of(snapshot, NodeId(3)), ids({}));
  EXPECT_EQ(snapshot.edge_id(snapshot.edges_begin(0)), first);
  EXPECT_EQ(snapshot.edge_id(snapshot.edges_begin(0) + 2), parallel);
  EXPECT_FALSE(snapshot.index_of(NodeId(0)));
}

// Removing node 2 drops the four edges that touch it, and the edges to or from the never-created
// id are dropped too. That leaves only 4 -> 1, and nodes 1, 3 and 4 get indices 0, 1 and 2.
TEST(GraphSnapshotTest, EdgesWithAnEndThatIsNotLiveAreLeftOut) {
  TestGraph graph(4);
  graph.edge(1, 2);
  graph.edge(2, 3);
  graph.edge(2, 1);
  graph.edge(4, 2);
  const NodeId never_created(5'000'000'000);
  graph.edge(3, never_created.value);
  graph.edge(never_created.value, 4);
  graph.edge(4, 1);
  graph.remove_node(2);

  const GraphSnapshot snapshot = graph.snapshot();
  EXPECT_EQ(snapshot.node_count(), 3u);
  EXPECT_EQ(snapshot.edge_count(), 1u);
  EXPECT_EQ(std::vector<NodeId>(snapshot.node_ids().begin(), snapshot.node_ids().end()), ids({1, 3, 4}));
  EXPECT_FALSE(snapshot.index_of(NodeId(2)));
  EXPECT_FALSE(snapshot.index_of(never_created));
  EXPECT_EQ(snapshot.index_of(NodeId(4)), 2u);
  EXPECT_EQ(targets_of(snapshot, NodeId(1)), ids({}));
  EXPECT_EQ(targets_of(snapshot, NodeId(3)), ids({}));
  EXPECT_EQ(targets_of(snapshot, NodeId(4)), ids({1}));
}

// Weights are resolved by edge id after the rows are placed, so node 3's row shows 1.5 then 4.5 in
// creation order, and node 1's single edge shows 3.5.
TEST(GraphSnapshotTest, WeightsFollowTheirEdgesWhenRowsAreRearranged) {
  TestGraph graph(3);
  graph.weighted(3, 2, 1.5);
  graph.weighted(2, 1, 2.5);
  graph.weighted(1, 2, 3.5);
  graph.weighted(3, 1, 4.5);
  const GraphSnapshot snapshot = graph.weighted_snapshot();
  const VertexIndex third = *snapshot.index_of(NodeId(3));
  ASSERT_EQ(snapshot.out_degree(third), 2u);
  EXPECT_EQ(snapshot.weight(snapshot.edges_begin(third)), 1.5);
  EXPECT_EQ(snapshot.weight(snapshot.edges_begin(third) + 1), 4.5);
  EXPECT_EQ(snapshot.weight(snapshot.edges_begin(0)), 3.5);
  EXPECT_FALSE(snapshot.has_negative_weight());
}

// Node 1's row holds its own edge 2 and then 3 -> 1 reversed, so its second slot weighs -1.0. Node
// 1's first slot and node 2's second slot hold the same edge 1 -> 2.
TEST(GraphSnapshotTest, UndirectedRowsHoldEveryEdgeAtBothEnds) {
  TestGraph graph(3);
  graph.weighted(1, 2, 2.0);
  graph.weighted(2, 2, 3.0);
  graph.weighted(3, 1, -1.0);
  SnapshotOptions options;
  options.weight = "w";
  options.undirected = true;
  const GraphSnapshot snapshot = graph.snapshot(options);
  EXPECT_TRUE(snapshot.undirected());
  // Own edges first, then those pointing here by source; a self-loop once.
  EXPECT_EQ(targets_of(snapshot, NodeId(1)), ids({2, 3}));
  EXPECT_EQ(targets_of(snapshot, NodeId(2)), ids({2, 1}));
  EXPECT_EQ(targets_of(snapshot, NodeId(3)), ids({1}));
  EXPECT_EQ(snapshot.weight(snapshot.edges_begin(0) + 1), -1.0);
  EXPECT_EQ(snapshot.edge_id(snapshot.edges_begin(0)), snapshot.edge_id(snapshot.edges_begin(1) + 1));
  EXPECT_TRUE(snapshot.has_negative_weight());
}

// The baseline is two nodes and one edge 0 -> 1; each case below breaks exactly one rule.
TEST(GraphSnapshotTest, RowsFromElsewhereAreCheckedBeforeUse) {
  auto rows = [] {
    SnapshotRows made;
    made.ids = {NodeId(0), NodeId(1)};
    made.offsets = {0, 1, 1};
    made.targets = {1};
    return made;
  };
  EXPECT_TRUE(GraphSnapshot::from_rows(rows()));
  struct Case {
    const char* name;
    void (*spoil)(SnapshotRows&);
  };
  const std::vector<Case> cases = {
      {"short offsets", [](SnapshotRows& made) { made.offsets.pop_back(); }},
      {"offsets not from 0", [](SnapshotRows& made) { made.offsets = {1, 1, 1}; }},
      {"offsets falling", [](SnapshotRows& made) { made.offsets = {0, 2, 1}; }},
      {"target out of range", [](SnapshotRows& made) { made.targets = {2}; }},
      {"weights of another length", [](SnapshotRows& made) { made.weights = {1.0, 2.0}; }},
      {"repeated id", [](SnapshotRows& made) { made.ids = {NodeId(1), NodeId(1)}; }},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    SnapshotRows spoiled = rows();
    test_case.spoil(spoiled);
    EXPECT_FALSE(GraphSnapshot::from_rows(std::move(spoiled)));
  }
}

// Node 1 is index 0. Its incoming edges are listed by source index as 1, 2, 3, 3, with the
// self-loop once, and both edges touching the never-created node 4 are left out.
TEST(GraphSnapshotTest, IncomingEdgesComeInSourceOrder) {
  TestGraph graph(3);
  graph.edge(3, 1);
  graph.edge(1, 1);
  graph.edge(2, 1);
  graph.edge(3, 1);
  graph.edge(1, 4);  // 4 was never created
  graph.edge(4, 1);
  const GraphSnapshot snapshot = graph.snapshot();
  const IncomingEdges incoming = incoming_edges(snapshot);
  std::vector<NodeId> sources;
  for (VertexIndex source : incoming.sources_of(0)) sources.push_back(snapshot.node_id(source));
  EXPECT_EQ(sources, ids({1, 2, 3, 3}));
  EXPECT_EQ(snapshot.target(incoming.slots[incoming.begin(0)]), 0u);
}

}  // namespace
}  // namespace velmora
