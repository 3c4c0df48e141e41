#pragma once

#include <optional>
#include <vector>

#include "adapters/plugins/algorithms/graph_snapshot.h"
#include "adapters/plugins/algorithms/stop_check.h"

namespace velmora {

// Network flows along the rows of the snapshot (an undirected snapshot gives
// every edge both ways). Capacities are the snapshot's weights (1.0 by
// default) and unit costs its costs (0.0 by default). The capacities of
// parallel edges u->v add up into one pair (u, v); of their costs the last one
// counts. A negative or NaN capacity carries nothing. An infinite capacity is
// allowed: when a path of infinite capacities joins source and sink the flow
// is unbounded and refused; otherwise such an edge carries what the rest of
// the network lets through. Residual capacities and flows count as positive
// only above 1e-9. A source or sink that is not a node of the graph gives no
// result. Each stops early, with an incomplete result, when `stop` says so.

struct FlowEdge {
  NodeId source;
  NodeId target;
  double flow = 0.0;
};

struct MaxFlowResult {
  double max_flow = 0.0;
  // One entry per pair (u, v) that carries flow, by u in enumeration order.
  std::vector<FlowEdge> flow_edges;
};

struct CostFlowEdge {
  NodeId source;
  NodeId target;
  double flow = 0.0;
  double cost = 0.0;
};

struct MinCostFlowResult {
  double max_flow = 0.0;
  double total_cost = 0.0;
  std::vector<CostFlowEdge> flow_edges;
};

inline constexpr double kFlowEpsilon = 1e-9;

// Edmonds-Karp: augments along shortest residual paths found by breadth-first
// search until the sink is unreachable. Antiparallel pairs share their
// residual entries, so each pair reports the net flow it carries. With
// source = sink the flow is 0.0. Fails when the flow is unbounded, or (an
// internal fault) when an augmenting path cannot be traced back.
Result<std::optional<MaxFlowResult>> max_flow(const GraphSnapshot& graph, NodeId source, NodeId sink,
                                              StopCheck stop = StopCheck(nullptr));

// The cheapest of the maximum flows. Cycles of negative total cost are first
// cancelled (flow is sent around each until none is left), which is what a
// cheapest maximum flow does with them; then flow is augmented along the
// cheapest residual path found by Bellman-Ford until the sink is unreachable.
// Every pair has a reverse residual entry of its own with the negated cost, so
// that undoing flow always refunds what it cost. The flow edges include the
// flow around cancelled cycles, and the total cost counts it. Fails when the
// flow or its cost is unbounded (a negative cycle of infinite capacity), or
// (an internal fault) when an augmenting path cannot be traced back.
Result<std::optional<MinCostFlowResult>> min_cost_max_flow(const GraphSnapshot& graph, NodeId source, NodeId sink,
                                                           StopCheck stop = StopCheck(nullptr));

}  // namespace velmora
