#pragma once

#include <optional>
#include <unordered_map>
#include <vector>

#include "adapters/plugins/algorithms/graph_snapshot.h"
#include "adapters/plugins/algorithms/stop_check.h"

namespace velmora {

// Shortest paths along the rows of the snapshot. Edge lengths are the
// snapshot's weights (build it with the weight property; 1.0 by default).
// Negative and zero lengths are allowed; a cycle of negative total length
// reachable from the source has no shortest paths, and every search from that
// source refuses it with the same error, kNegativeCycleMessage. A source or
// target that is not a node of the graph gives the empty result.
//
// Each search stops early, with an incomplete result, when `stop` says so.

inline constexpr const char* kNegativeCycleMessage = "Graph contains negative cycle";

// Distances and predecessors of a search from one source.
struct ShortestPathTree {
  // Every reached node, the source with 0.0; in index order of the snapshot.
  NodeMap<double> distances;
  // For every reached node but the source, the node from which its final
  // distance was set.
  NodeMap<NodeId> predecessors;

  // The path from `source` to `target` through the predecessors, source first;
  // nothing when target was not reached.
  std::optional<std::vector<NodeId>> path_to(NodeId source, NodeId target) const;
  // path_to(source, node) for every reached node, in the order of `distances`.
  NodeMap<std::vector<NodeId>> paths(NodeId source) const;
};

struct WeightedPath {
  double distance = 0.0;
  // From source to target inclusive.
  std::vector<NodeId> path;
};

// Estimated remaining distance to the target, by node; missing nodes estimate
// 0.0.
using HeuristicTable = std::unordered_map<NodeId, double>;

struct BellmanFordResult {
  // Every reached node, in index order of the snapshot.
  NodeMap<double> distances;
  NodeMap<NodeId> predecessors;
  NodeId source;
  bool has_negative_cycle = false;

  // The path to `target`, source first; nothing when target was not reached or
  // its predecessors do not lead back to the source (which happens when a
  // negative cycle was found).
  std::optional<std::vector<NodeId>> path_to(NodeId target) const;
};

// Distances between every ordered pair of nodes.
struct AllPairsResult {
  // The nodes in enumeration order; row and column i belong to nodes[i].
  std::vector<NodeId> nodes;
  // Row-major n x n: dist[from * n + to]; +infinity where there is no path.
  std::vector<double> dist;
  // Row-major n x n: the index of the next hop from `from` towards `to`, or
  // kNoVertex.
  std::vector<VertexIndex> next;

  // The finite distance between two nodes, or nothing.
  std::optional<double> distance(NodeId from, NodeId to) const;
  // The hops from `from` to `to` inclusive; nothing without a finite distance
  // or when the hops run in a circle (negative cycles).
  std::optional<std::vector<NodeId>> path(NodeId from, NodeId to) const;

  std::unordered_map<NodeId, VertexIndex> index;
};

// The largest graph floyd_warshall takes: its two n x n matrices for 4,096
// nodes take 192 MiB, and the distances of all pairs as Python objects far
// more.
inline constexpr size_t kMaxAllPairsNodes = 4096;

// Dijkstra's search from `source`: among entries of equal distance the heap
// gives the one pushed first. With a negative length in the graph, the exact
// distances come from Bellman-Ford instead.
Result<ShortestPathTree> dijkstra(const GraphSnapshot& graph, NodeId source, StopCheck stop = StopCheck(nullptr));

// The shortest path from `source` to `target`: Dijkstra's search stopped when
// the target is taken from the heap or, with a negative length in the graph,
// the full exact search. With source = target the result is (0.0, [source]);
// nothing when the target is unreachable.
Result<std::optional<WeightedPath>> dijkstra_path(const GraphSnapshot& graph, NodeId source, NodeId target,
                                                  StopCheck stop = StopCheck(nullptr));

// A* guided by `heuristic`, which is used as given (not checked for
// admissibility). There is no closed set: a node popped again is expanded
// again with its current distance. With a negative length in the graph the
// heuristic cannot help and the exact search of dijkstra_path answers.
Result<std::optional<WeightedPath>> astar(const GraphSnapshot& graph, NodeId source, NodeId target,
                                          const HeuristicTable& heuristic, StopCheck stop = StopCheck(nullptr));

// Bellman-Ford over all edges: at most n - 1 passes in edge order with an
// early stop, then one pass that looks for an edge that could still be
// relaxed, which reveals a negative cycle reachable from source. Reports the
// cycle instead of refusing it.
BellmanFordResult bellman_ford(const GraphSnapshot& graph, NodeId source, StopCheck stop = StopCheck(nullptr));

// Floyd-Warshall; of parallel edges the lightest counts. Refuses graphs of
// more than kMaxAllPairsNodes nodes. Negative cycles are not detected.
Result<AllPairsResult> floyd_warshall(const GraphSnapshot& graph, StopCheck stop = StopCheck(nullptr));

}  // namespace velmora
