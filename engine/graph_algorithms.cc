/*
 * Runs graph algorithms over an immutable GraphSnapshot. The snapshot is either fixed at
 * construction or taken from a live LpgStore through cache_, keyed by SnapshotOptions. Each public
 * method checks numeric arguments first, then chooses directed or undirected options or takes the
 * caller's. It then passes run a lambda and an optional Cancellation. Each lambda receives a
 * snapshot and a StopCheck, calls the matching free function in velmora, and maps dense
 * VertexIndex results back to NodeId. The free check_* helpers build invalid-value errors that
 * name the argument, its allowed range and the value received.
 */
#include "engine/graph_algorithms.h"

#include <cmath>
#include <string>

#include "core/common/text_format.h"

namespace velmora {

namespace {

// The message reads "<name> must be <range>, got <value>", e.g. "resolution must be a finite
// number, got " followed by the formatted value.
Error out_of_range(std::string_view name, std::string_view range, const std::string& value) {
  return Error::invalid_value(std::string(name) + " must be " + std::string(range) + ", got " + value);
}

// Default SnapshotOptions. The degree computation below treats them as the edges in their stored
// direction.
SnapshotOptions directed() { return {}; }

// With undirected set, a vertex's targets hold neighbours at either end of its edges.
SnapshotOptions undirected_graph() {
  SnapshotOptions options;
  options.undirected = true;
  return options;
}

}  // namespace

// The interval is closed, so 0 and 1 pass. NaN fails both comparisons and is rejected.
Status check_unit_interval(double value, std::string_view name) {
  if (value >= 0.0 && value <= 1.0) return {};
  return failure(out_of_range(name, "between 0 and 1", format_double(value)));
}

// Zero and NaN are rejected. Positive infinity passes.
Status check_positive(double value, std::string_view name) {
  if (value > 0.0) return {};
  return failure(out_of_range(name, "greater than 0", format_double(value)));
}

// Rejects NaN and both infinities.
Status check_finite(double value, std::string_view name) {
  if (std::isfinite(value)) return {};
  return failure(out_of_range(name, "a finite number", format_double(value)));
}

// For a size_t, 0 is the only value rejected.
Status check_at_least_one(size_t value, std::string_view name) {
  if (value >= 1) return {};
  return failure(out_of_range(name, "at least 1", std::to_string(value)));
}

// Store-backed: fixed_ stays empty, so every snapshot comes from cache_.
GraphAlgorithms::GraphAlgorithms(std::shared_ptr<const LpgStore> store) : store_(std::move(store)) {}

// Fixed graph: store_ stays null, which is what export_graph checks before refusing.
GraphAlgorithms::GraphAlgorithms(std::shared_ptr<const GraphSnapshot> graph) : fixed_(std::move(graph)) {}

// A fixed graph ignores the requested options, so directed and undirected requests get the same
// snapshot.
Result<std::shared_ptr<const GraphSnapshot>> GraphAlgorithms::snapshot(const SnapshotOptions& graph) const {
  if (fixed_) return fixed_;
  return cache_.get(*store_, graph);
}

// ---- The graph itself ----

Result<std::vector<NodeId>> GraphAlgorithms::nodes() const {
  // Ids come back in the snapshot's vertex order.
  return run(directed(), nullptr, [](const GraphSnapshot& graph, StopCheck) {
    return std::vector<NodeId>(graph.node_ids().begin(), graph.node_ids().end());
  });
}

// Produces one (source, target) pair per stored target entry, grouped by source vertex in index
// order.
Result<std::vector<std::pair<NodeId, NodeId>>> GraphAlgorithms::edges() const {
  return run(directed(), nullptr, [](const GraphSnapshot& graph, StopCheck) {
    std::vector<std::pair<NodeId, NodeId>> pairs;
    pairs.reserve(graph.edge_count());
    for (VertexIndex vertex = 0; vertex < graph.node_count(); ++vertex) {
      for (VertexIndex target : graph.targets(vertex)) pairs.emplace_back(graph.node_id(vertex), graph.node_id(target));
    }
    return pairs;
  });
}

// An id missing from the snapshot gives an empty list, not an error.
Result<std::vector<NodeId>> GraphAlgorithms::neighbors(NodeId node, bool undirected) const {
  return run(undirected ? undirected_graph() : directed(), nullptr, [node](const GraphSnapshot& graph, StopCheck) {
    std::vector<NodeId> result;
    if (auto vertex = graph.index_of(node)) {
      for (VertexIndex target : graph.targets(*vertex)) result.push_back(graph.node_id(target));
    }
    return result;
  });
}

Result<NodeDegree> GraphAlgorithms::degree(NodeId node) const {
  // The undirected rows hold every edge end but list a self-loop once: the
  // in-degree is what they add to the out-degree, plus the self-loops.
  Result<std::shared_ptr<const GraphSnapshot>> out = snapshot(directed());
  if (!out) return failure(out.error());
  Result<std::shared_ptr<const GraphSnapshot>> both = snapshot(undirected_graph());
  if (!both) return failure(both.error());
  NodeDegree degree;
  const auto vertex = (*out)->index_of(node);
  const auto vertex_both = (*both)->index_of(node);
  if (!vertex || !vertex_both) return degree;
  size_t self_loops = 0;
  // The comparison adds 1 for each target equal to the vertex itself.
  for (VertexIndex target : (*out)->targets(*vertex)) self_loops += target == *vertex;
  degree.out_degree = (*out)->out_degree(*vertex);
  // Example: a node with edges to B and to itself, and one edge from C. Directed targets {B, self}
  // give out-degree 2 with 1 self-loop. The undirected row {B, self, C} has 3 entries, so
  // in-degree = 3 - 2 + 1 = 2.
  degree.in_degree = (*both)->out_degree(*vertex_both) - degree.out_degree + self_loops;
  return degree;
}

Result<bool> GraphAlgorithms::has_node(NodeId node) const {
  return run(directed(), nullptr,
             [node](const GraphSnapshot& graph, StopCheck) { return graph.index_of(node).has_value(); });
}

// Scans from's target list linearly. In undirected mode an edge in either direction counts.
Result<bool> GraphAlgorithms::has_edge(NodeId source, NodeId target, bool undirected) const {
  return run(undirected ? undirected_graph() : directed(), nullptr,
             [source, target](const GraphSnapshot& graph, StopCheck) {
               const auto from = graph.index_of(source);
               const auto to = graph.index_of(target);
               if (!from || !to) return false;
               for (VertexIndex neighbor : graph.targets(*from)) {
                 if (neighbor == *to) return true;
               }
               return false;
             });
}

// Node count, edge count and component count all come from the same snapshot.
Result<GraphSummary> GraphAlgorithms::summary(Cancellation* cancellation) const {
  return run(directed(), cancellation, [](const GraphSnapshot& graph, StopCheck stop) {
    return GraphSummary{graph.node_count(), graph.edge_count(), velmora::connected_component_count(graph, stop)};
  });
}

Result<GraphExport> GraphAlgorithms::export_graph() const {
  if (!store_) return failure(Error::invalid_value("an imported graph keeps no labels or properties to export"));
  // Reads every node and edge of one snapshot; one that was deleted since the
  // snapshot was taken is left out (with the edges at it).
  Result<std::shared_ptr<const GraphSnapshot>> taken = snapshot(directed());
  if (!taken) return failure(taken.error());
  const GraphSnapshot& graph = **taken;
  GraphExport result;
  result.nodes.reserve(graph.node_count());
  // present marks the vertices whose node the store still returns. An edge is exported only if
  // both its ends are marked and the store still returns the edge itself.
  std::vector<uint8_t> present(graph.node_count(), 0);
  for (VertexIndex vertex = 0; vertex < graph.node_count(); ++vertex) {
    if (std::optional<Node> node = store_->get_node(graph.node_id(vertex))) {
      result.nodes.push_back(std::move(*node));
      present[vertex] = 1;
    }
  }
  result.edges.reserve(graph.edge_count());
  for (VertexIndex vertex = 0; vertex < graph.node_count(); ++vertex) {
    if (!present[vertex]) continue;
    // Slots edges_begin to edges_end are this vertex's outgoing entries, so target(slot) and
    // edge_id(slot) describe the same edge.
    for (size_t slot = graph.edges_begin(vertex); slot < graph.edges_end(vertex); ++slot) {
      if (!present[graph.target(slot)]) continue;
      if (std::optional<Edge> edge = store_->get_edge(graph.edge_id(slot))) result.edges.push_back(std::move(*edge));
    }
  }
  return result;
}

// ---- Traversals ----

Result<std::vector<NodeId>> GraphAlgorithms::bfs(NodeId start, Cancellation* cancellation) const {
  return run(directed(), cancellation,
             [start](const GraphSnapshot& graph, StopCheck stop) { return velmora::bfs(graph, start, stop); });
}

Result<std::vector<std::vector<NodeId>>> GraphAlgorithms::bfs_layers(NodeId start, Cancellation* cancellation) const {
  return run(directed(), cancellation,
             [start](const GraphSnapshot& graph, StopCheck stop) { return velmora::bfs_layers(graph, start, stop); });
}

// Every start must be in the snapshot, or the whole call fails naming the first missing id.
// Otherwise each layer of vertices is mapped back to ids.
Result<std::vector<std::vector<NodeId>>> GraphAlgorithms::bfs_layers_from(std::span<const NodeId> starts,
                                                                          Cancellation* cancellation) const {
  return run(directed(), cancellation,
             [starts](const GraphSnapshot& graph, StopCheck stop) -> Result<std::vector<std::vector<NodeId>>> {
               std::vector<VertexIndex> vertices;
               vertices.reserve(starts.size());
               for (NodeId start : starts) {
                 const auto vertex = graph.index_of(start);
                 if (!vertex) {
                   return failure(Error::invalid_value("start node " + std::to_string(start.value) +
                                                       " is not in the graph"));
                 }
                 vertices.push_back(*vertex);
               }
               std::vector<std::vector<NodeId>> layers;
               for (const auto& layer : velmora::bfs_layers_from(graph, vertices, stop)) {
                 std::vector<NodeId>& ids = layers.emplace_back();
                 ids.reserve(layer.size());
                 for (VertexIndex vertex : layer) ids.push_back(graph.node_id(vertex));
               }
               return layers;
             });
}

// An unknown start gives an empty map. Entries follow the search's visit order, and the start is
// listed as its own parent.
Result<NodeMap<NodeId>> GraphAlgorithms::bfs_parents(NodeId start, Cancellation* cancellation) const {
  return run(directed(), cancellation, [start](const GraphSnapshot& graph, StopCheck stop) {
    NodeMap<NodeId> parents;
    const auto start_vertex = graph.index_of(start);
    if (!start_vertex) return parents;
    const BreadthFirstTree tree = velmora::bfs_tree(graph, *start_vertex, stop);
    parents.reserve(tree.order.size());
    for (VertexIndex vertex : tree.order) {
      // The start has no tree parent of its own, so it is paired with itself instead of reading
      // tree.parent.
      const VertexIndex parent = vertex == *start_vertex ? vertex : tree.parent[vertex];
      parents.emplace_back(graph.node_id(vertex), graph.node_id(parent));
    }
    return parents;
  });
}

// If either end is missing from the snapshot, the result is nullopt, the same as when no path
// exists.
Result<std::optional<std::vector<NodeId>>> GraphAlgorithms::bidirectional_shortest_path(
    NodeId source, NodeId target, Cancellation* cancellation) const {
  return run(directed(), cancellation, [source, target](const GraphSnapshot& graph, StopCheck stop) {
    std::optional<std::vector<NodeId>> path;
    const auto from = graph.index_of(source);
    const auto to = graph.index_of(target);
    if (!from || !to) return path;
    if (auto vertices = velmora::bidirectional_bfs_path(graph, *from, *to, stop)) {
      path.emplace();
      path->reserve(vertices->size());
      for (VertexIndex vertex : *vertices) path->push_back(graph.node_id(vertex));
    }
    return path;
  });
}

Result<std::vector<NodeId>> GraphAlgorithms::dfs(NodeId start, Cancellation* cancellation) const {
  return run(directed(), cancellation,
             [start](const GraphSnapshot& graph, StopCheck stop) { return velmora::dfs(graph, start, stop); });
}

Result<std::vector<NodeId>> GraphAlgorithms::dfs_all(Cancellation* cancellation) const {
  return run(directed(), cancellation,
             [](const GraphSnapshot& graph, StopCheck stop) { return velmora::dfs_all(graph, stop); });
}

// ---- Shortest paths ----

Result<ShortestPathTree> GraphAlgorithms::dijkstra(NodeId source, const SnapshotOptions& graph,
                                                   Cancellation* cancellation) const {
  // The caller's SnapshotOptions choose the graph view for this and the other path, tree and flow
  // methods below.
  return run(graph, cancellation, [source](const GraphSnapshot& snapshot, StopCheck stop) {
    return velmora::dijkstra(snapshot, source, stop);
  });
}

Result<std::optional<WeightedPath>> GraphAlgorithms::dijkstra_path(NodeId source, NodeId target,
                                                                   const SnapshotOptions& graph,
                                                                   Cancellation* cancellation) const {
  return run(graph, cancellation, [source, target](const GraphSnapshot& snapshot, StopCheck stop) {
    return velmora::dijkstra_path(snapshot, source, target, stop);
  });
}

Result<std::optional<WeightedPath>> GraphAlgorithms::astar(NodeId source, NodeId target,
                                                           const HeuristicTable& heuristic,
                                                           const SnapshotOptions& graph,
                                                           Cancellation* cancellation) const {
  // The lambda captures by reference, so heuristic, source and target are read from the caller's
  // arguments.
  return run(graph, cancellation, [&](const GraphSnapshot& snapshot, StopCheck stop) {
    return velmora::astar(snapshot, source, target, heuristic, stop);
  });
}

Result<BellmanFordResult> GraphAlgorithms::bellman_ford(NodeId source, const SnapshotOptions& graph,
                                                        Cancellation* cancellation) const {
  return run(graph, cancellation, [source](const GraphSnapshot& snapshot, StopCheck stop) {
    return velmora::bellman_ford(snapshot, source, stop);
  });
}

Result<AllPairsResult> GraphAlgorithms::floyd_warshall(const SnapshotOptions& graph,
                                                       Cancellation* cancellation) const {
  return run(graph, cancellation,
             [](const GraphSnapshot& snapshot, StopCheck stop) { return velmora::floyd_warshall(snapshot, stop); });
}

// ---- Centrality ----

Result<DegreeCentrality> GraphAlgorithms::degree_centrality(Cancellation* cancellation) const {
  return run(directed(), cancellation,
             [](const GraphSnapshot& graph, StopCheck) { return velmora::degree_centrality(graph); });
}

Result<NodeMap<double>> GraphAlgorithms::degree_centrality_normalized(Cancellation* cancellation) const {
  return run(directed(), cancellation,
             [](const GraphSnapshot& graph, StopCheck) { return velmora::degree_centrality_normalized(graph); });
}

// damping must lie in [0, 1] and tolerance must be above 0. Both checks run before run is called,
// so a bad value fails however big the graph is.
Result<PageRankResult> GraphAlgorithms::pagerank(const PageRankOptions& options, const SnapshotOptions& graph,
                                                 Cancellation* cancellation) const {
  if (Status checked = check_unit_interval(options.damping, "damping"); !checked) return failure(checked.error());
  if (Status checked = check_positive(options.tolerance, "tolerance"); !checked) return failure(checked.error());
  return run(graph, cancellation, [&options](const GraphSnapshot& snapshot, StopCheck stop) {
    return velmora::pagerank(snapshot, options, stop);
  });
}

Result<NodeMap<double>> GraphAlgorithms::betweenness_centrality(const BetweennessOptions& options,
                                                                const SnapshotOptions& graph,
                                                                Cancellation* cancellation) const {
  return run(graph, cancellation, [&options](const GraphSnapshot& snapshot, StopCheck stop) {
    return velmora::betweenness_centrality(snapshot, options, stop);
  });
}

Result<NodeMap<double>> GraphAlgorithms::closeness_centrality(const ClosenessOptions& options,
                                                              const SnapshotOptions& graph,
                                                              Cancellation* cancellation) const {
  return run(graph, cancellation, [&options](const GraphSnapshot& snapshot, StopCheck stop) {
    return velmora::closeness_centrality(snapshot, options, stop);
  });
}

// ---- Components and structure ----

Result<NodeMap<size_t>> GraphAlgorithms::connected_components(Cancellation* cancellation) const {
  return run(directed(), cancellation,
             [](const GraphSnapshot& graph, StopCheck stop) { return velmora::connected_components(graph, stop); });
}

Result<size_t> GraphAlgorithms::connected_component_count(Cancellation* cancellation) const {
  return run(directed(), cancellation, [](const GraphSnapshot& graph, StopCheck stop) {
    return velmora::connected_component_count(graph, stop);
  });
}

Result<NodeMap<size_t>> GraphAlgorithms::strongly_connected_components(Cancellation* cancellation) const {
  return run(directed(), cancellation, [](const GraphSnapshot& graph, StopCheck stop) {
    return velmora::strongly_connected_components(graph, stop);
  });
}

Result<std::optional<std::vector<NodeId>>> GraphAlgorithms::topological_sort(Cancellation* cancellation) const {
  return run(directed(), cancellation,
             [](const GraphSnapshot& graph, StopCheck stop) { return velmora::topological_sort(graph, stop); });
}

Result<bool> GraphAlgorithms::is_dag(Cancellation* cancellation) const {
  return run(directed(), cancellation,
             [](const GraphSnapshot& graph, StopCheck stop) { return velmora::is_dag(graph, stop); });
}

Result<TopologicalGenerations> GraphAlgorithms::topological_generations(Cancellation* cancellation) const {
  return run(directed(), cancellation, [](const GraphSnapshot& graph, StopCheck stop) {
    TopologicalLayers layers = velmora::topological_layers(graph, stop);
    TopologicalGenerations result;
    result.acyclic = layers.acyclic;
    result.generations.reserve(layers.generations.size());
    for (const auto& generation : layers.generations) {
      std::vector<NodeId>& ids = result.generations.emplace_back();
      ids.reserve(generation.size());
      for (VertexIndex vertex : generation) ids.push_back(graph.node_id(vertex));
    }
    return result;
  });
}

Result<std::vector<NodeId>> GraphAlgorithms::articulation_points(Cancellation* cancellation) const {
  return run(directed(), cancellation,
             [](const GraphSnapshot& graph, StopCheck stop) { return velmora::articulation_points(graph, stop); });
}

Result<std::vector<NodeId>> GraphAlgorithms::articulation_points_in_search_order(Cancellation* cancellation) const {
  return run(directed(), cancellation, [](const GraphSnapshot& graph, StopCheck stop) {
    return velmora::articulation_points_in_search_order(graph, stop);
  });
}

Result<std::vector<std::pair<NodeId, NodeId>>> GraphAlgorithms::bridges(Cancellation* cancellation) const {
  return run(directed(), cancellation,
             [](const GraphSnapshot& graph, StopCheck stop) { return velmora::bridges(graph, stop); });
}

// Without an argument, core degrees count distinct neighbours.
Result<KCoreResult> GraphAlgorithms::kcore(Cancellation* cancellation) const {
  return run(directed(), cancellation, [](const GraphSnapshot& graph, StopCheck stop) {
    return velmora::kcore_decomposition(graph, CoreDegree::kDistinctNeighbors, stop);
  });
}

Result<KCoreResult> GraphAlgorithms::kcore(CoreDegree degree, Cancellation* cancellation) const {
  return run(directed(), cancellation, [degree](const GraphSnapshot& graph, StopCheck stop) {
    return velmora::kcore_decomposition(graph, degree, stop);
  });
}

// ---- Communities ----

Result<NodeMap<size_t>> GraphAlgorithms::label_propagation(size_t max_iterations, Cancellation* cancellation) const {
  return run(directed(), cancellation, [max_iterations](const GraphSnapshot& graph, StopCheck stop) {
    return velmora::label_propagation(graph, max_iterations, stop);
  });
}

// resolution need only be finite: zero and negative values pass the check.
Result<LouvainResult> GraphAlgorithms::louvain(double resolution, Cancellation* cancellation) const {
  if (Status checked = check_finite(resolution, "resolution"); !checked) return failure(checked.error());
  return run(directed(), cancellation, [resolution](const GraphSnapshot& graph, StopCheck stop) {
    return velmora::louvain(graph, resolution, stop);
  });
}

// Takes no Cancellation. When total_weight is absent, it is computed from the snapshot by
// LouvainLevels::total_weight.
Result<LouvainLevels> GraphAlgorithms::louvain_levels(double resolution, std::optional<double> total_weight) const {
  if (Status checked = check_finite(resolution, "resolution"); !checked) return failure(checked.error());
  return run(directed(), nullptr, [&](const GraphSnapshot& graph, StopCheck) {
    return LouvainLevels(graph, resolution, total_weight ? *total_weight : LouvainLevels::total_weight(graph));
  });
}

Result<NodeMap<size_t>> GraphAlgorithms::largest_first_coloring(Cancellation* cancellation) const {
  return run(directed(), cancellation, [](const GraphSnapshot& graph, StopCheck stop) {
    const GreedyColoring coloring = velmora::largest_first_coloring(graph, stop);
    NodeMap<size_t> colors;
    colors.reserve(coloring.order.size());
    // Colors are listed in the order the coloring visited the vertices.
    for (VertexIndex vertex : coloring.order) colors.emplace_back(graph.node_id(vertex), coloring.color[vertex]);
    return colors;
  });
}

// order must be a permutation of the snapshot's nodes. An unknown or repeated id fails inside the
// loop, and the size check catches a list that leaves nodes out. For example, on three nodes {a,
// b} passes the loop but fails the count, while {a, a, b} fails at the second a.
Result<NodeMap<NodeId>> GraphAlgorithms::semi_synchronous_label_propagation(std::span<const NodeId> order,
                                                                          Cancellation* cancellation) const {
  return run(directed(), cancellation, [order](const GraphSnapshot& graph, StopCheck stop) -> Result<NodeMap<NodeId>> {
    std::vector<VertexIndex> vertices;
    vertices.reserve(order.size());
    std::vector<uint8_t> listed(graph.node_count(), 0);
    for (NodeId node : order) {
      const auto vertex = graph.index_of(node);
      if (!vertex || listed[*vertex]) {
        return failure(Error::invalid_value("the order must list every node of the graph once"));
      }
      listed[*vertex] = 1;
      vertices.push_back(*vertex);
    }
    if (vertices.size() != graph.node_count()) {
      return failure(Error::invalid_value("the order must list every node of the graph once"));
    }
    const std::vector<VertexIndex> labels = velmora::semi_synchronous_labels(graph, vertices, stop);
    NodeMap<NodeId> result;
    result.reserve(labels.size());
    // labels is indexed by vertex, and each entry names the vertex whose id becomes that node's
    // label.
    for (VertexIndex vertex = 0; vertex < labels.size(); ++vertex) {
      result.emplace_back(graph.node_id(vertex), graph.node_id(labels[vertex]));
    }
    return result;
  });
}

// ---- Spanning trees and flows ----

Result<SpanningTree> GraphAlgorithms::kruskal(const SnapshotOptions& graph, Cancellation* cancellation) const {
  return run(graph, cancellation,
             [](const GraphSnapshot& snapshot, StopCheck stop) { return velmora::kruskal(snapshot, stop); });
}

Result<SpanningTree> GraphAlgorithms::prim(std::optional<NodeId> start, const SnapshotOptions& graph,
                                           Cancellation* cancellation) const {
  // start may be empty and is passed on unchanged.
  return run(graph, cancellation,
             [start](const GraphSnapshot& snapshot, StopCheck stop) { return velmora::prim(snapshot, start, stop); });
}

Result<std::optional<MaxFlowResult>> GraphAlgorithms::max_flow(NodeId source, NodeId sink,
                                                               const SnapshotOptions& graph,
                                                               Cancellation* cancellation) const {
  // A nullopt from the free function is returned as is inside a successful Result.
  return run(graph, cancellation, [source, sink](const GraphSnapshot& snapshot, StopCheck stop) {
    return velmora::max_flow(snapshot, source, sink, stop);
  });
}

Result<std::optional<MinCostFlowResult>> GraphAlgorithms::min_cost_max_flow(NodeId source, NodeId sink,
                                                                            const SnapshotOptions& graph,
                                                                            Cancellation* cancellation) const {
  return run(graph, cancellation, [source, sink](const GraphSnapshot& snapshot, StopCheck stop) {
    return velmora::min_cost_max_flow(snapshot, source, sink, stop);
  });
}

}  // namespace velmora
