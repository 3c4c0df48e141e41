#pragma once

#include <optional>
#include <unordered_map>
#include <vector>

#include "adapters/plugins/algorithms/graph_snapshot.h"

namespace velmora {

// Shortest paths along edge direction. Edge lengths are the snapshot's weights
// (build it with the weight property; 1.0 by default), used as they are:
// negative, zero and non-finite lengths are not rejected. Neighbours that are
// not live nodes are followed and can receive a distance; a source or target
// that is not a live node gives the empty result.

// Distances and predecessors of a search from one source.
struct ShortestPathTree {
  // Every reached node, the source with 0.0; in index order of the snapshot.
  NodeMap<double> distances;
  // For every reached node but the source, the node from which its final
  // distance was set.
  NodeMap<NodeId> predecessors;
  // True when the search met a cycle of negative total weight and stopped
  // there, since relaxing around such a cycle never ends. The maps then hold
  // what was found until then.
  bool negative_cycle = false;

  // The path from `source` to `target` through the predecessors, source first;
  // nothing when target was not reached or its predecessors do not lead back
  // to source.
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

// Distances between every ordered pair of live nodes.
struct AllPairsResult {
  // The live nodes in enumeration order; row and column i belong to nodes[i].
  std::vector<NodeId> nodes;
  // Row-major n x n: dist[from * n + to]; +infinity where there is no path.
  std::vector<double> dist;
  // Row-major n x n: the index of the next hop from `from` towards `to`, or
  // kNoVertex.
  std::vector<VertexIndex> next;

  // The finite distance between two live nodes, or nothing.
  std::optional<double> distance(NodeId from, NodeId to) const;
  // The hops from `from` to `to` inclusive; nothing without a finite distance
  // or when the hops run in a circle (negative cycles).
  std::optional<std::vector<NodeId>> path(NodeId from, NodeId to) const;

  std::unordered_map<NodeId, VertexIndex> index;
};

// Dijkstra's search from `source` with lazy deletion: stale heap entries are
// skipped when popped; a node whose distance improves is pushed again.
ShortestPathTree dijkstra(const GraphSnapshot& graph, NodeId source);

// Dijkstra's search that stops when `target` is taken from the heap. With
// source = target the result is (0.0, [source]); nothing when the target is
// unreachable or a negative cycle stops the search first.
std::optional<WeightedPath> dijkstra_path(const GraphSnapshot& graph, NodeId source, NodeId target);

// A* guided by `heuristic`, which is used as given (not checked for
// admissibility). There is no closed set: a node popped again is expanded
// again with its current distance. Nothing when the target is unreachable or a
// negative cycle makes the search endless.
std::optional<WeightedPath> astar(const GraphSnapshot& graph, NodeId source, NodeId target,
                                  const HeuristicTable& heuristic);

// Bellman-Ford over the edges of the live nodes: at most n - 1 passes in edge
// order with an early stop, then one pass that looks for an edge that could
// still be relaxed, which reveals a negative cycle reachable from source.
BellmanFordResult bellman_ford(const GraphSnapshot& graph, NodeId source);

// Floyd-Warshall over the live nodes; edges to other nodes are ignored and of
// parallel edges the lightest counts. Needs two n x n matrices. Negative
// cycles are not detected.
AllPairsResult floyd_warshall(const GraphSnapshot& graph);

}  // namespace velmora
