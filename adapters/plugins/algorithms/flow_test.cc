/*
 * Tests max_flow and min_cost_max_flow on small TestGraphs. Each test checks the maximum flow, the
 * total cost and the edges that carry flow. flows_of turns a result into tuples, so one EXPECT_EQ
 * compares the whole edge list, including its order. arc writes a capacity and a cost onto one
 * edge, and flow_snapshot reads them back as weight and cost. most and cheapest unwrap the Result
 * with value(), so a test that uses them expects success and looks only at whether the optional
 * holds an answer; the error cases call the algorithms directly and inspect error().
 */
#include "adapters/plugins/algorithms/flow.h"

#include <gtest/gtest.h>

#include <limits>
#include <tuple>

#include "adapters/plugins/algorithms/test_graph.h"

namespace velmora {
namespace {

using Flows = std::vector<std::tuple<uint64_t, uint64_t, double>>;
using CostFlows = std::vector<std::tuple<uint64_t, uint64_t, double, double>>;

// Keeps the result's own order, so the expected lists also pin down the order in which pairs are
// reported.
Flows flows_of(const MaxFlowResult& result) {
  Flows flows;
  for (const FlowEdge& edge : result.flow_edges) flows.emplace_back(edge.source.value, edge.target.value, edge.flow);
  return flows;
}

// The fourth field is the cost per unit of flow, not flow times cost; for example, 2.5 units at
// 3.0 are listed as 3.0.
CostFlows flows_of(const MinCostFlowResult& result) {
  CostFlows flows;
  for (const CostFlowEdge& edge : result.flow_edges) {
    flows.emplace_back(edge.source.value, edge.target.value, edge.flow, edge.cost);
  }
  return flows;
}

// A snapshot built without these options gives every edge capacity 1.0 and cost 0.0.
GraphSnapshot flow_snapshot(const TestGraph& graph) {
  SnapshotOptions options;
  options.weight = "capacity";
  options.cost = "cost";
  return graph.snapshot(options);
}

// The Result must hold a value here; only the inner optional may be empty.
std::optional<MaxFlowResult> most(const GraphSnapshot& graph, NodeId source, NodeId sink) {
  return max_flow(graph, source, sink).value();
}
std::optional<MinCostFlowResult> cheapest(const GraphSnapshot& graph, NodeId source, NodeId sink) {
  return min_cost_max_flow(graph, source, sink).value();
}

// The capacity is set when the edge is created, and the cost is written afterwards, so even a cost
// of 0.0 exists as a property.
EdgeId arc(TestGraph& graph, uint64_t source, uint64_t target, double capacity, double cost = 0.0) {
  const EdgeId edge = graph.edge(source, target, "capacity", Value::float64(capacity));
  graph.store().set_edge_property(edge, "cost", Value::float64(cost));
  return edge;
}

// Node 3 is removed, and 4 and 999 never existed. Either end missing gives an empty optional from
// both algorithms, not a zero flow.
TEST(FlowTest, MissingSourceOrSinkGivesNoResult) {
  TestGraph graph(3);
  graph.edge(1, 2);
  graph.remove_node(3);
  const GraphSnapshot snapshot = graph.snapshot();
  for (uint64_t missing : {3, 4, 999}) {
    EXPECT_FALSE(most(snapshot, NodeId(1), NodeId(missing)));
    EXPECT_FALSE(most(snapshot, NodeId(missing), NodeId(1)));
    EXPECT_FALSE(cheapest(snapshot, NodeId(1), NodeId(missing)));
    EXPECT_FALSE(cheapest(snapshot, NodeId(missing), NodeId(1)));
  }
}

// The three pairs are source equal to sink, a sink that no edge reaches, and a sink that only the
// reverse edge would reach. Each gives a present result with no flow, no cost and no edges.
TEST(FlowTest, SameSourceAndSinkOrUnreachableSinkCarryNothing) {
  TestGraph graph(3);
  graph.edge(1, 2);
  const GraphSnapshot snapshot = graph.snapshot();
  for (auto [source, sink] : {std::pair<uint64_t, uint64_t>{1, 1}, {1, 3}, {2, 1}}) {
    const auto flow = most(snapshot, NodeId(source), NodeId(sink));
    ASSERT_TRUE(flow);
    EXPECT_EQ(flow->max_flow, 0.0);
    EXPECT_TRUE(flow->flow_edges.empty());
    const auto cheap = cheapest(snapshot, NodeId(source), NodeId(sink));
    ASSERT_TRUE(cheap);
    EXPECT_EQ(cheap->max_flow, 0.0);
    EXPECT_EQ(cheap->total_cost, 0.0);
    EXPECT_TRUE(cheap->flow_edges.empty());
  }
}

// The path's capacity is min(3.0, 2.0) = 2.0, and both edges report that same amount.
TEST(FlowTest, MaxFlowIsLimitedByTheNarrowestEdge) {
  TestGraph graph(3);
  arc(graph, 1, 2, 3.0);
  arc(graph, 2, 3, 2.0);
  const auto flow = most(flow_snapshot(graph), NodeId(1), NodeId(3));
  ASSERT_TRUE(flow);
  EXPECT_EQ(flow->max_flow, 2.0);
  EXPECT_EQ(flows_of(*flow), (Flows{{1, 2, 2.0}, {2, 3, 2.0}}));
}

// Every edge has the default capacity 1.0. The sink has three incoming edges (from 2, 3 and 1), so
// the flow is 3; the edge 2 -> 3 adds nothing.
TEST(FlowTest, WithoutCapacitiesMaxFlowCountsEdgeDisjointPaths) {
  TestGraph graph(4);
  graph.path({1, 2, 4});
  graph.path({1, 3, 4});
  graph.edge(1, 4);
  graph.edge(2, 3);
  graph.edge(1, 5);  // to a node that was never created
  const auto flow = most(graph.snapshot(), NodeId(1), NodeId(4));
  ASSERT_TRUE(flow);
  EXPECT_EQ(flow->max_flow, 3.0);
}

// The two 1 -> 2 edges merge into one pair of capacity 1.0 + 1.5 = 2.5. The cost is 2.5 * 3.0 +
// 2.5 * 1.0 = 10.
TEST(FlowTest, ParallelEdgesAddUpIntoOnePair) {
  TestGraph graph(3);
  arc(graph, 1, 2, 1.0, 4.0);
  arc(graph, 1, 2, 1.5, 3.0);  // the last cost of the pair counts
  arc(graph, 2, 3, 5.0, 1.0);
  const GraphSnapshot snapshot = flow_snapshot(graph);
  const auto flow = most(snapshot, NodeId(1), NodeId(3));
  ASSERT_TRUE(flow);
  EXPECT_EQ(flows_of(*flow), (Flows{{1, 2, 2.5}, {2, 3, 2.5}}));
  const auto cheap = cheapest(snapshot, NodeId(1), NodeId(3));
  ASSERT_TRUE(cheap);
  EXPECT_EQ(cheap->max_flow, 2.5);
  EXPECT_EQ(cheap->total_cost, 10.0);
  EXPECT_EQ(flows_of(*cheap), (CostFlows{{1, 2, 2.5, 3.0}, {2, 3, 2.5, 1.0}}));
}

// A capacity of 1e-9 is at or below the reporting threshold, so the edge is not listed and
// max_flow is reported as 0.0.
TEST(FlowTest, FlowsAtOrBelowTheThresholdAreNotListed) {
  TestGraph graph(2);
  arc(graph, 1, 2, 1e-9);
  const auto flow = most(flow_snapshot(graph), NodeId(1), NodeId(2));
  ASSERT_TRUE(flow);
  EXPECT_EQ(flow->max_flow, 0.0);
  EXPECT_TRUE(flow->flow_edges.empty());
}

TEST(FlowTest, AntiparallelEdgesShareTheirResidualEntriesInMaxFlow) {
  // 1 -> 2 -> 3 -> 4 and 1 -> 3 -> 2 -> 4 cross on 2 <-> 3; the net flow
  // between 2 and 3 is what the pairs report.
  TestGraph graph(4);
  arc(graph, 1, 2, 1.0);
  arc(graph, 1, 3, 1.0);
  arc(graph, 2, 3, 1.0);
  arc(graph, 3, 2, 1.0);
  arc(graph, 2, 4, 1.0);
  arc(graph, 3, 4, 1.0);
  const auto flow = most(flow_snapshot(graph), NodeId(1), NodeId(4));
  ASSERT_TRUE(flow);
  EXPECT_EQ(flow->max_flow, 2.0);
  // No 2 -> 3 or 3 -> 2 entry appears, because the net flow between 2 and 3 is zero.
  EXPECT_EQ(flows_of(*flow), (Flows{{1, 2, 1.0}, {1, 3, 1.0}, {2, 4, 1.0}, {3, 4, 1.0}}));
}

// Each route has capacity 1, so both are used: 2 * 1 + 2 * 5 = 12. The list follows source order,
// and within node 1 the order in which its edges were created.
TEST(FlowTest, MinCostFlowTakesTheCheaperRouteFirst) {
  TestGraph graph(4);
  arc(graph, 1, 3, 1.0, 5.0);
  arc(graph, 3, 4, 1.0, 5.0);
  arc(graph, 1, 2, 1.0, 1.0);
  arc(graph, 2, 4, 1.0, 1.0);
  const auto cheap = cheapest(flow_snapshot(graph), NodeId(1), NodeId(4));
  ASSERT_TRUE(cheap);
  EXPECT_EQ(cheap->max_flow, 2.0);
  EXPECT_EQ(cheap->total_cost, 12.0);
  EXPECT_EQ(flows_of(*cheap), (CostFlows{{1, 3, 1.0, 5.0}, {1, 2, 1.0, 1.0}, {2, 4, 1.0, 1.0}, {3, 4, 1.0, 5.0}}));

  // Without a cost property every edge costs 0.0.
  const auto free = cheapest(graph.snapshot(), NodeId(1), NodeId(4));
  ASSERT_TRUE(free);
  EXPECT_EQ(free->max_flow, 2.0);
  EXPECT_EQ(free->total_cost, 0.0);
}

TEST(FlowTest, MinCostFlowRefundsFlowItUndoesOnAnAntiparallelPair) {
  // The first path 1 -> 2 -> 3 -> 4 costs 0. The second must undo 2 -> 3:
  // 1 -> 3 -> 2 -> 4 is cheapest when undoing refunds the 0 paid, for a total
  // of 10 + 10; charging the separate edge 3 -> 2 (cost 100) instead would
  // report 120 for the same final flow.
  TestGraph graph(4);
  arc(graph, 1, 2, 1.0, 0.0);
  arc(graph, 2, 3, 1.0, 0.0);
  arc(graph, 3, 4, 1.0, 0.0);
  arc(graph, 1, 3, 1.0, 10.0);
  arc(graph, 2, 4, 1.0, 10.0);
  // The costly edge 3 -> 2 is the trap: a correct run reports no flow on it.
  arc(graph, 3, 2, 1.0, 100.0);
  const auto cheap = cheapest(flow_snapshot(graph), NodeId(1), NodeId(4));
  ASSERT_TRUE(cheap);
  EXPECT_EQ(cheap->max_flow, 2.0);
  EXPECT_EQ(cheap->total_cost, 20.0);
  EXPECT_EQ(flows_of(*cheap), (CostFlows{{1, 2, 1.0, 0.0}, {1, 3, 1.0, 10.0}, {2, 4, 1.0, 10.0}, {3, 4, 1.0, 0.0}}));
}

// Total cost = -5 + -5 for the cycle plus 0 for the path from 1 to 4, giving -10, while max_flow
// stays 1.
TEST(FlowTest, MinCostFlowCancelsNegativeCostCycles) {
  // 2 <-> 3 at cost -5 each way: the cheapest maximum flow sends a unit
  // around that cycle besides the unit from 1 to 4.
  TestGraph graph(4);
  arc(graph, 1, 2, 1.0, 0.0);
  arc(graph, 2, 3, 1.0, -5.0);
  arc(graph, 3, 2, 1.0, -5.0);
  arc(graph, 2, 4, 1.0, 0.0);
  const auto cheap = cheapest(flow_snapshot(graph), NodeId(1), NodeId(4));
  ASSERT_TRUE(cheap);
  EXPECT_EQ(cheap->max_flow, 1.0);
  EXPECT_EQ(cheap->total_cost, -10.0);
  EXPECT_EQ(flows_of(*cheap),
            (CostFlows{{1, 2, 1.0, 0.0}, {2, 3, 1.0, -5.0}, {2, 4, 1.0, 0.0}, {3, 2, 1.0, -5.0}}));
}

// With 2.0 units at costs -1 and 1, the cost is 2 * (-1) + 2 * 1 = 0. An infinite edge straight
// from source to sink makes the maximum flow unbounded, and that is refused. In spinning, the
// infinite edges 1 -> 2 and 2 -> 1 form a cycle of cost -1 with no limit, which min-cost flow also
// refuses.
TEST(FlowTest, InfiniteCapacitiesCarryWhatTheRestAllowsOrAreRefused) {
  const double infinite = std::numeric_limits<double>::infinity();
  TestGraph graph(3);
  arc(graph, 1, 2, infinite, -1.0);
  arc(graph, 2, 3, 2.0, 1.0);
  const auto flow = most(flow_snapshot(graph), NodeId(1), NodeId(3));
  ASSERT_TRUE(flow);
  EXPECT_EQ(flows_of(*flow), (Flows{{1, 2, 2.0}, {2, 3, 2.0}}));
  EXPECT_EQ(cheapest(flow_snapshot(graph), NodeId(1), NodeId(3))->total_cost, 0.0);

  arc(graph, 1, 3, infinite);
  EXPECT_EQ(max_flow(flow_snapshot(graph), NodeId(1), NodeId(3)).error().kind(), ErrorKind::InvalidValue);
  TestGraph spinning(3);
  arc(spinning, 1, 2, infinite, -1.0);
  arc(spinning, 2, 1, infinite, 0.0);
  arc(spinning, 2, 3, 1.0);
  EXPECT_EQ(min_cost_max_flow(flow_snapshot(spinning), NodeId(1), NodeId(3)).error().kind(), ErrorKind::InvalidValue);
}

// The answer is 3.0, not 3.0 - 4.0, so the -4.0 edge adds nothing to the merged pair.
TEST(FlowTest, NegativeCapacitiesCarryNothing) {
  TestGraph graph(3);
  arc(graph, 1, 2, -4.0);
  arc(graph, 1, 2, 3.0);
  arc(graph, 2, 3, 5.0);
  EXPECT_EQ(most(flow_snapshot(graph), NodeId(1), NodeId(3))->max_flow, 3.0);
}

}  // namespace
}  // namespace velmora
