#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "adapters/plugins/algorithms/centrality.h"
#include "adapters/plugins/algorithms/community.h"
#include "adapters/plugins/algorithms/components.h"
#include "adapters/plugins/algorithms/flow.h"
#include "adapters/plugins/algorithms/graph_snapshot.h"
#include "adapters/plugins/algorithms/louvain_levels.h"
#include "adapters/plugins/algorithms/mst.h"
#include "adapters/plugins/algorithms/semi_synchronous_labels.h"
#include "adapters/plugins/algorithms/shortest_path.h"
#include "adapters/plugins/algorithms/snapshot_cache.h"
#include "adapters/plugins/algorithms/stop_check.h"
#include "adapters/plugins/algorithms/structure.h"
#include "adapters/plugins/algorithms/traversal.h"
#include "core/common/cancellation.h"
#include "core/common/error.h"
#include "core/graph/lpg/store.h"

namespace velmora {

// ---- Argument checks ----
// Each names the argument as its caller spells it, so that the Python classes
// can check under their own parameter names. The message states the range.

// 0 <= value <= 1.
Status check_unit_interval(double value, std::string_view name);
// value > 0 (NaN fails).
Status check_positive(double value, std::string_view name);
// Neither NaN nor infinite.
Status check_finite(double value, std::string_view name);
// value >= 1.
Status check_at_least_one(size_t value, std::string_view name);

struct NodeDegree {
  size_t in_degree = 0;
  size_t out_degree = 0;
};

// The counts of a graph that summaries report, from one snapshot.
struct GraphSummary {
  size_t node_count = 0;
  size_t edge_count = 0;
  size_t component_count = 0;
};

// Every node and edge of the graph with its labels, type and properties, as
// one snapshot sees them: conversion to other graph libraries.
struct GraphExport {
  std::vector<Node> nodes;
  std::vector<Edge> edges;
};

// Kahn's generations of a graph, by node.
struct TopologicalGenerations {
  std::vector<std::vector<NodeId>> generations;
  // False when a cycle left nodes out of the generations.
  bool acyclic = true;
};

// The one way into the graph algorithms, for the Python classes and for
// anything else that runs them. Each call takes a snapshot of the graph (built
// from the committed graph of a store and kept while the graph does not
// change, or one fixed imported graph), checks its arguments, computes
// without holding any lock, and returns plain data or an Error: InvalidValue
// for arguments out of range and inputs an algorithm refuses (a negative
// cycle, a graph too large), the cancellation's own error when `cancellation`
// stopped the work.
//
// `cancellation`, when given, is asked every few thousand steps of work, and
// never while a store lock is held. `graph` options choose the edge property
// read as weight (capacity) and cost and whether the graph is taken as
// undirected; a fixed graph ignores them.
//
// Thread-safe: calls from many threads share the snapshot cache.
class GraphAlgorithms {
 public:
  // Over the committed graph of `store`.
  explicit GraphAlgorithms(std::shared_ptr<const LpgStore> store);
  // Over one fixed graph, whatever options a call gives.
  explicit GraphAlgorithms(std::shared_ptr<const GraphSnapshot> graph);
  GraphAlgorithms(const GraphAlgorithms&) = delete;
  GraphAlgorithms& operator=(const GraphAlgorithms&) = delete;

  // The snapshot a call with these options computes on.
  Result<std::shared_ptr<const GraphSnapshot>> snapshot(const SnapshotOptions& graph = {}) const;

  // Runs compute(snapshot, stop) on the snapshot for `graph` and returns what
  // it returns (a Result is passed on as it is), or the cancellation's error
  // when the work was cancelled. The way every entry point below runs.
  template <typename Compute>
  auto run(const SnapshotOptions& graph, Cancellation* cancellation, Compute&& compute) const;

  // ---- The graph itself ----
  Result<std::vector<NodeId>> nodes() const;
  // Every edge as (source, target) in its stored direction, by source in
  // enumeration order and in adjacency order.
  Result<std::vector<std::pair<NodeId, NodeId>>> edges() const;
  // One entry per edge: the targets of the node's edges, or with `undirected`
  // the other ends of all its edges (a self-loop once). Empty for an unknown
  // node.
  Result<std::vector<NodeId>> neighbors(NodeId node, bool undirected) const;
  // Edges pointing to and from the node (a self-loop counts in both); zero for
  // an unknown node.
  Result<NodeDegree> degree(NodeId node) const;
  Result<bool> has_node(NodeId node) const;
  // Whether an edge leads from source to target, or with `undirected` joins
  // them either way.
  Result<bool> has_edge(NodeId source, NodeId target, bool undirected) const;
  Result<GraphSummary> summary(Cancellation* cancellation = nullptr) const;
  // Needs a store: fails on a fixed graph.
  Result<GraphExport> export_graph() const;

  // ---- Traversals ----
  Result<std::vector<NodeId>> bfs(NodeId start, Cancellation* cancellation = nullptr) const;
  Result<std::vector<std::vector<NodeId>>> bfs_layers(NodeId start, Cancellation* cancellation = nullptr) const;
  // The layers from several starts at once: the first is `starts` as given
  // (repeats included), each later one the nodes first reached from the one
  // before. A start that is not a node of the graph fails (InvalidValue).
  Result<std::vector<std::vector<NodeId>>> bfs_layers_from(std::span<const NodeId> starts,
                                                           Cancellation* cancellation = nullptr) const;
  // Every node reached from `start` in breadth-first order, each with the node
  // it was first reached from (the start with itself); empty for an unknown
  // start.
  Result<NodeMap<NodeId>> bfs_parents(NodeId start, Cancellation* cancellation = nullptr) const;
  // A path with the fewest edges from a breadth-first search grown from both
  // ends (see bidirectional_bfs_path); nothing when none joins them or either
  // end is not a node of the graph.
  Result<std::optional<std::vector<NodeId>>> bidirectional_shortest_path(NodeId source, NodeId target,
                                                                         Cancellation* cancellation = nullptr) const;
  Result<std::vector<NodeId>> dfs(NodeId start, Cancellation* cancellation = nullptr) const;
  Result<std::vector<NodeId>> dfs_all(Cancellation* cancellation = nullptr) const;

  // ---- Shortest paths ----
  Result<ShortestPathTree> dijkstra(NodeId source, const SnapshotOptions& graph = {},
                                    Cancellation* cancellation = nullptr) const;
  Result<std::optional<WeightedPath>> dijkstra_path(NodeId source, NodeId target, const SnapshotOptions& graph = {},
                                                    Cancellation* cancellation = nullptr) const;
  Result<std::optional<WeightedPath>> astar(NodeId source, NodeId target, const HeuristicTable& heuristic,
                                            const SnapshotOptions& graph = {},
                                            Cancellation* cancellation = nullptr) const;
  Result<BellmanFordResult> bellman_ford(NodeId source, const SnapshotOptions& graph = {},
                                         Cancellation* cancellation = nullptr) const;
  Result<AllPairsResult> floyd_warshall(const SnapshotOptions& graph = {},
                                        Cancellation* cancellation = nullptr) const;

  // ---- Centrality ----
  Result<DegreeCentrality> degree_centrality(Cancellation* cancellation = nullptr) const;
  Result<NodeMap<double>> degree_centrality_normalized(Cancellation* cancellation = nullptr) const;
  // damping in [0, 1], tolerance > 0.
  Result<PageRankResult> pagerank(const PageRankOptions& options, const SnapshotOptions& graph = {},
                                  Cancellation* cancellation = nullptr) const;
  Result<NodeMap<double>> betweenness_centrality(const BetweennessOptions& options, const SnapshotOptions& graph = {},
                                                 Cancellation* cancellation = nullptr) const;
  Result<NodeMap<double>> closeness_centrality(const ClosenessOptions& options, const SnapshotOptions& graph = {},
                                               Cancellation* cancellation = nullptr) const;

  // ---- Components and structure ----
  Result<NodeMap<size_t>> connected_components(Cancellation* cancellation = nullptr) const;
  Result<size_t> connected_component_count(Cancellation* cancellation = nullptr) const;
  Result<NodeMap<size_t>> strongly_connected_components(Cancellation* cancellation = nullptr) const;
  Result<std::optional<std::vector<NodeId>>> topological_sort(Cancellation* cancellation = nullptr) const;
  Result<bool> is_dag(Cancellation* cancellation = nullptr) const;
  // Kahn's generations, and whether they hold every node (see
  // topological_layers).
  Result<TopologicalGenerations> topological_generations(Cancellation* cancellation = nullptr) const;
  Result<std::vector<NodeId>> articulation_points(Cancellation* cancellation = nullptr) const;
  // The same in the order the search finds them.
  Result<std::vector<NodeId>> articulation_points_in_search_order(Cancellation* cancellation = nullptr) const;
  Result<std::vector<std::pair<NodeId, NodeId>>> bridges(Cancellation* cancellation = nullptr) const;
  Result<KCoreResult> kcore(Cancellation* cancellation = nullptr) const;
  // Cores with a chosen count of a node's degree.
  Result<KCoreResult> kcore(CoreDegree degree, Cancellation* cancellation = nullptr) const;

  // ---- Communities ----
  Result<NodeMap<size_t>> label_propagation(size_t max_iterations, Cancellation* cancellation = nullptr) const;
  // resolution finite.
  Result<LouvainResult> louvain(double resolution, Cancellation* cancellation = nullptr) const;
  // The multi-level Louvain method driven level by level by the caller (see
  // LouvainLevels), over the graph's weights; `total_weight` as
  // LouvainLevels::total_weight gives it when not known better.
  Result<LouvainLevels> louvain_levels(double resolution, std::optional<double> total_weight) const;
  // The largest-first greedy colouring: every node with its colour, in the
  // order they were coloured.
  Result<NodeMap<size_t>> largest_first_coloring(Cancellation* cancellation = nullptr) const;
  // Semi-synchronous label propagation visiting the nodes in `order` (every
  // node once; InvalidValue otherwise): every node with the node whose label
  // it ends with, in enumeration order.
  Result<NodeMap<NodeId>> semi_synchronous_label_propagation(std::span<const NodeId> order,
                                                             Cancellation* cancellation = nullptr) const;

  // ---- Spanning trees and flows ----
  Result<SpanningTree> kruskal(const SnapshotOptions& graph = {}, Cancellation* cancellation = nullptr) const;
  Result<SpanningTree> prim(std::optional<NodeId> start, const SnapshotOptions& graph = {},
                            Cancellation* cancellation = nullptr) const;
  Result<std::optional<MaxFlowResult>> max_flow(NodeId source, NodeId sink, const SnapshotOptions& graph = {},
                                                Cancellation* cancellation = nullptr) const;
  Result<std::optional<MinCostFlowResult>> min_cost_max_flow(NodeId source, NodeId sink,
                                                             const SnapshotOptions& graph = {},
                                                             Cancellation* cancellation = nullptr) const;

 private:
  std::shared_ptr<const LpgStore> store_;
  std::shared_ptr<const GraphSnapshot> fixed_;
  mutable SnapshotCache cache_;
};

namespace graph_algorithms_detail {

template <typename T>
struct IsResult : std::false_type {};
template <typename T>
struct IsResult<Result<T>> : std::true_type {};

}  // namespace graph_algorithms_detail

template <typename Compute>
auto GraphAlgorithms::run(const SnapshotOptions& graph, Cancellation* cancellation, Compute&& compute) const {
  using Output = std::invoke_result_t<Compute&, const GraphSnapshot&, StopCheck>;
  using Returned = std::conditional_t<graph_algorithms_detail::IsResult<Output>::value, Output, Result<Output>>;
  Result<std::shared_ptr<const GraphSnapshot>> taken = snapshot(graph);
  if (!taken) return Returned(failure(taken.error()));
  // Asked once before the work too: a call cancelled before it starts does
  // not start.
  if (cancellation != nullptr && cancellation->should_stop()) return Returned(failure(cancellation->error()));
  Output output = compute(**taken, StopCheck(cancellation));
  if (cancellation != nullptr && cancellation->cancelled()) return Returned(failure(cancellation->error()));
  return Returned(std::move(output));
}

}  // namespace velmora
