/*
 * Computes degree, PageRank, betweenness and closeness centrality over a GraphSnapshot's vertex
 * indices. Each method works in vectors indexed by VertexIndex and turns them into a NodeMap of
 * node id and score, in index order, through scores_of. PageRank, betweenness and closeness call
 * the StopCheck with an estimate of the work just done; when it says stop, they return early with
 * what they have.
 */
#include "adapters/plugins/algorithms/centrality.h"

#include <cmath>
#include <cstdint>
#include <optional>

namespace velmora {

namespace {

// scores must hold one entry per vertex; the map pairs them in index order.
NodeMap<double> scores_of(const GraphSnapshot& graph, const std::vector<double>& scores) {
  NodeMap<double> result;
  result.reserve(graph.node_count());
  for (VertexIndex vertex = 0; vertex < graph.node_count(); ++vertex) {
    result.emplace_back(graph.node_id(vertex), scores[vertex]);
  }
  return result;
}

}  // namespace

DegreeCentrality degree_centrality(const GraphSnapshot& graph) {
  const size_t node_count = graph.node_count();
  // In-degrees come from scanning every out-list, so a parallel edge counts each time and a
  // self-loop counts once as in and once as out.
  std::vector<size_t> in_degree(node_count, 0);
  for (VertexIndex vertex = 0; vertex < node_count; ++vertex) {
    for (VertexIndex target : graph.targets(vertex)) ++in_degree[target];
  }
  DegreeCentrality result;
  result.in_degree.reserve(node_count);
  result.out_degree.reserve(node_count);
  result.total_degree.reserve(node_count);
  for (VertexIndex vertex = 0; vertex < node_count; ++vertex) {
    const NodeId id = graph.node_id(vertex);
    result.in_degree.emplace_back(id, in_degree[vertex]);
    result.out_degree.emplace_back(id, graph.out_degree(vertex));
    result.total_degree.emplace_back(id, in_degree[vertex] + graph.out_degree(vertex));
  }
  return result;
}

// Total degree over n - 1: with 4 nodes, a total of 3 gives 1.0; in a directed graph in and out
// both count, so two nodes with edges both ways give 2 / 1 = 2. A single node scores 0.
NodeMap<double> degree_centrality_normalized(const GraphSnapshot& graph) {
  const DegreeCentrality degrees = degree_centrality(graph);
  const size_t count = degrees.total_degree.size();
  NodeMap<double> result;
  result.reserve(count);
  for (const auto& [node, total] : degrees.total_degree) {
    result.emplace_back(node, count > 1 ? static_cast<double>(total) / static_cast<double>(count - 1) : 0.0);
  }
  return result;
}

// Power iteration; an empty graph converges with no scores, and a stop mid-run returns without
// scores and unconverged.
PageRankResult pagerank(const GraphSnapshot& graph, const PageRankOptions& options, StopCheck stop) {
  PageRankResult result;
  const auto node_count = static_cast<VertexIndex>(graph.node_count());
  if (node_count == 0) {
    result.converged = true;
    return result;
  }
  const double count = static_cast<double>(node_count);
  const double damping = options.damping;
  // Weights are used only when asked for and the graph has them.
  const bool weighted = options.weighted && graph.has_weights();

  // What a node hands on per unit of its rank, by slot: 1 / out-degree, or
  // weight / out-weight. A node with nothing to hand on is dangling.
  std::vector<double> out_total(node_count, 0.0);
  std::vector<VertexIndex> dangling;
  for (VertexIndex vertex = 0; vertex < node_count; ++vertex) {
    if (weighted) {
      for (size_t slot = graph.edges_begin(vertex); slot < graph.edges_end(vertex); ++slot) {
        out_total[vertex] += graph.weight(slot);
      }
    } else {
      out_total[vertex] = static_cast<double>(graph.out_degree(vertex));
    }
    // A vertex whose out-weights sum to 0 is dangling too, not only one without edges.
    if (out_total[vertex] == 0.0) dangling.push_back(vertex);
  }

  std::vector<double> rank(node_count, 1.0 / count);
  std::vector<double> next(node_count);
  for (size_t iteration = 0; iteration < options.max_iterations; ++iteration) {
    if (stop(graph.edge_count() + node_count)) return result;
    double dangling_sum = 0.0;
    for (VertexIndex vertex : dangling) dangling_sum += rank[vertex];
    // Each vertex receives the teleport share (1 - d) / n plus an even share of the dangling rank:
    // n = 4, d = 0.85 and a dangling sum of 0.25 give 0.25 × 0.85 / 4 + 0.15 / 4 = 0.090625.
    const double base = dangling_sum * damping / count + (1.0 - damping) / count;
    std::fill(next.begin(), next.end(), base);
    // Contributions are pushed source by source in index order, so that each
    // rank receives its sum in the same order on every run.
    for (VertexIndex vertex = 0; vertex < node_count; ++vertex) {
      if (out_total[vertex] == 0.0) continue;
      // The damped rank per unit of out-weight; each edge passes on this times its weight, or once
      // without weights.
      const double share = rank[vertex] * damping / out_total[vertex];
      if (weighted) {
        for (size_t slot = graph.edges_begin(vertex); slot < graph.edges_end(vertex); ++slot) {
          next[graph.target(slot)] += share * graph.weight(slot);
        }
      } else {
        for (VertexIndex target : graph.targets(vertex)) next[target] += share;
      }
    }
    double largest_change = 0.0;
    double total_change = 0.0;
    for (VertexIndex vertex = 0; vertex < node_count; ++vertex) {
      const double change = std::abs(rank[vertex] - next[vertex]);
      if (change > largest_change) largest_change = change;
      total_change += change;
    }
    // Changes are measured before the swap, so rank holds the new values whether or not the loop
    // stops here.
    rank.swap(next);
    // Either the largest single change is below the tolerance, or the summed change is below n ×
    // tolerance, a mean change below the tolerance.
    const bool converged = options.convergence == PageRankConvergence::kLargestChange
                               ? largest_change < options.tolerance
                               : total_change < count * options.tolerance;
    if (converged) {
      result.converged = true;
      break;
    }
  }
  // With no iterations the scores stay uniform at 1/n and count as converged; running out of
  // iterations otherwise leaves converged false but still returns scores.
  if (options.max_iterations == 0) result.converged = true;
  result.scores = scores_of(graph, rank);
  return result;
}

// Brandes' method on unweighted directed edges: a breadth-first search from each source counts
// shortest paths, then dependencies are summed back along the order. With two vertices or fewer no
// vertex lies between two others, and (n - 1)(n - 2) would be 0.
NodeMap<double> betweenness_centrality(const GraphSnapshot& graph, const BetweennessOptions& options,
                                       StopCheck stop) {
  const auto node_count = static_cast<VertexIndex>(graph.node_count());
  std::vector<double> score(node_count, 0.0);
  if (node_count <= 2) return scores_of(graph, score);

  // Each search records the shortest-path predecessors of a vertex in the
  // vertex's own share of one flat array: it has at most as many as it has
  // incoming edges.
  const IncomingEdges incoming = incoming_edges(graph);
  // Each vertex has as many slots as incoming edges, starting at incoming.begin(vertex);
  // predecessor_count says how many are filled in this search.
  std::vector<VertexIndex> predecessors(incoming.sources.size());
  std::vector<uint32_t> predecessor_count(node_count, 0);
  std::vector<int32_t> distance(node_count, -1);
  std::vector<double> path_count(node_count, 0.0);
  std::vector<double> dependency(node_count, 0.0);
  // With distinct neighbours: the vertex whose row last named each vertex, so
  // that a repeat in the same row is skipped.
  std::vector<VertexIndex> named_by(options.distinct_neighbors ? node_count : 0, kNoVertex);
  // Breadth-first order; read backwards it is the stack of Brandes' method.
  std::vector<VertexIndex> order;
  order.reserve(node_count);

  for (VertexIndex source = 0; source < node_count; ++source) {
    if (stop(graph.edge_count() + node_count)) return scores_of(graph, score);
    // Only vertices reached by the previous search are reset, so the cost follows the reached set;
    // the initial values serve the first search.
    for (VertexIndex vertex : order) {
      distance[vertex] = -1;
      path_count[vertex] = 0.0;
      dependency[vertex] = 0.0;
      predecessor_count[vertex] = 0;
    }
    // named_by must be cleared per source, since every vertex expands its row again in each
    // search.
    if (options.distinct_neighbors) std::fill(named_by.begin(), named_by.end(), kNoVertex);
    order.clear();
    distance[source] = 0;
    path_count[source] = 1.0;
    order.push_back(source);
    for (size_t head = 0; head < order.size(); ++head) {
      const VertexIndex vertex = order[head];
      const int32_t next_distance = distance[vertex] + 1;
      for (VertexIndex neighbor : graph.targets(vertex)) {
        if (options.distinct_neighbors) {
          if (named_by[neighbor] == vertex) continue;
          named_by[neighbor] = vertex;
        }
        // Distance -1 means not yet reached; the check below then matches the edge that found the
        // neighbour as well as later edges from the same level.
        if (distance[neighbor] < 0) {
          distance[neighbor] = next_distance;
          order.push_back(neighbor);
        }
        if (distance[neighbor] == next_distance) {
          // Without distinct neighbours a parallel edge adds the path count again and records the
          // predecessor twice, so it counts as a separate path.
          path_count[neighbor] += path_count[vertex];
          predecessors[incoming.begin(neighbor) + predecessor_count[neighbor]++] = vertex;
        }
      }
    }
    // Walks the order backwards and stops before position 0, so the source gains nothing from its
    // own search; a vertex with two predecessors of one path each (σ = 2, δ = 0) gives each of
    // them 1/2 × 1 = 0.5.
    for (size_t position = order.size(); position-- > 1;) {
      const VertexIndex vertex = order[position];
      const double carried = 1.0 + dependency[vertex];
      const size_t first = incoming.begin(vertex);
      for (size_t entry = first; entry < first + predecessor_count[vertex]; ++entry) {
        const VertexIndex predecessor = predecessors[entry];
        dependency[predecessor] += path_count[predecessor] / path_count[vertex] * carried;
      }
      score[vertex] += dependency[vertex];
    }
  }

  if (options.normalized) {
    // Ordered pairs of other vertices: n = 5 gives 4 × 3 = 12, a factor of 1/12.
    const size_t pairs = static_cast<size_t>(node_count - 1) * static_cast<size_t>(node_count - 2);
    const double factor = 1.0 / static_cast<double>(pairs);
    for (double& value : score) value *= factor;
  }
  return scores_of(graph, score);
}

// A breadth-first search per source over outgoing edges, or incoming ones when options.incoming is
// set; stopping returns scores for the sources finished so far.
NodeMap<double> closeness_centrality(const GraphSnapshot& graph, const ClosenessOptions& options, StopCheck stop) {
  const auto node_count = static_cast<VertexIndex>(graph.node_count());
  NodeMap<double> result;
  if (node_count == 0) return result;
  std::optional<IncomingEdges> incoming;
  if (options.incoming) incoming.emplace(incoming_edges(graph));
  auto neighbors_of = [&](VertexIndex vertex) {
    return options.incoming ? incoming->sources_of(vertex) : graph.targets(vertex);
  };
  // A vertex belongs to the current search when its stamp equals the search's
  // number, so nothing is cleared between searches.
  std::vector<VertexIndex> stamp(node_count, kNoVertex);
  std::vector<uint64_t> distance(node_count, 0);
  std::vector<VertexIndex> queue;
  result.reserve(node_count);
  for (VertexIndex source = 0; source < node_count; ++source) {
    queue.clear();
    queue.push_back(source);
    stamp[source] = source;
    distance[source] = 0;
    uint64_t distance_sum = 0;
    size_t scanned = 0;
    for (size_t head = 0; head < queue.size(); ++head) {
      const VertexIndex vertex = queue[head];
      const auto neighbors = neighbors_of(vertex);
      // Edges scanned are counted as work for the stop check.
      scanned += neighbors.size();
      for (VertexIndex neighbor : neighbors) {
        if (stamp[neighbor] == source) continue;
        stamp[neighbor] = source;
        distance[neighbor] = distance[vertex] + 1;
        distance_sum += distance[neighbor];
        queue.push_back(neighbor);
      }
    }
    if (stop(queue.size() + scanned)) return result;
    const double reached = static_cast<double>(queue.size() - 1);
    double closeness = 0.0;
    // Reached vertices over the sum of their distances: 2 vertices at distances 1 and 2 give 2/3,
    // and with wf_improved, on 5 nodes, 2/3 × 2/4 = 1/3. A vertex that reaches nothing scores 0.
    if (queue.size() > 1 && distance_sum > 0 && node_count > 1) {
      closeness = reached / static_cast<double>(distance_sum);
      if (options.wf_improved) closeness *= reached / static_cast<double>(node_count - 1);
    }
    result.emplace_back(graph.node_id(source), closeness);
  }
  return result;
}

}  // namespace velmora
