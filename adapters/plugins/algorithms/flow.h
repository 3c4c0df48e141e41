#pragma once

#include <optional>
#include <vector>

#include "adapters/plugins/algorithms/graph_snapshot.h"

namespace velmora {

// Network flows along edge direction between live nodes; edges to nodes that
// are not live are ignored. Capacities are the snapshot's weights (1.0 by
// default) and unit costs its costs (0.0 by default). The capacities of
// parallel edges u->v add up into one pair (u, v); of their costs the last one
// counts. Residual capacities and flows count as positive only above 1e-9.
// A source or sink that is not a live node gives no result.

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
// source = sink the flow is 0.0.
std::optional<MaxFlowResult> max_flow(const GraphSnapshot& graph, NodeId source, NodeId sink);

// Successive shortest paths: augments along the cheapest residual path found
// by Bellman-Ford (at most n passes each) until the sink is unreachable. Every
// pair has a reverse residual entry of its own with the negated cost, also
// where an antiparallel pair exists, so that undoing flow always refunds what
// it cost. Stops as well when the cheapest-path tree runs in a circle, which
// only a cycle of negative cost can cause.
std::optional<MinCostFlowResult> min_cost_max_flow(const GraphSnapshot& graph, NodeId source, NodeId sink);

}  // namespace velmora
