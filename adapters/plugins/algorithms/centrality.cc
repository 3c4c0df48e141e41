#include "adapters/plugins/algorithms/centrality.h"

#include <cmath>
#include <cstdint>

namespace velmora {

namespace {

NodeMap<double> live_scores(const GraphSnapshot& graph, const std::vector<double>& scores) {
  NodeMap<double> result;
  result.reserve(graph.live_count());
  for (VertexIndex vertex = 0; vertex < graph.live_count(); ++vertex) {
    result.emplace_back(graph.node_id(vertex), scores[vertex]);
  }
  return result;
}

}  // namespace

DegreeCentrality degree_centrality(const GraphSnapshot& graph) {
  const size_t live_count = graph.live_count();
  std::vector<size_t> in_degree(graph.vertex_count(), 0);
  std::vector<uint8_t> counted(graph.vertex_count(), 0);
  for (VertexIndex vertex = 0; vertex < live_count; ++vertex) {
    counted[vertex] = 1;
    for (VertexIndex target : graph.targets(vertex)) {
      ++in_degree[target];
      counted[target] = 1;
    }
  }
  DegreeCentrality result;
  result.in_degree.reserve(live_count);
  result.out_degree.reserve(live_count);
  result.total_degree.reserve(live_count);
  for (VertexIndex vertex = 0; vertex < graph.vertex_count(); ++vertex) {
    if (!counted[vertex]) continue;
    const NodeId id = graph.node_id(vertex);
    result.in_degree.emplace_back(id, in_degree[vertex]);
    if (!graph.is_live(vertex)) continue;
    result.out_degree.emplace_back(id, graph.out_degree(vertex));
    result.total_degree.emplace_back(id, in_degree[vertex] + graph.out_degree(vertex));
  }
  return result;
}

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

NodeMap<double> pagerank(const GraphSnapshot& graph, double damping, size_t max_iterations, double tolerance) {
  const auto live_count = static_cast<VertexIndex>(graph.live_count());
  if (live_count == 0) return {};
  const double count = static_cast<double>(live_count);

  std::vector<size_t> out_degree(live_count, 0);
  std::vector<VertexIndex> dangling;
  for (VertexIndex vertex = 0; vertex < live_count; ++vertex) {
    for (VertexIndex target : graph.targets(vertex)) {
      if (graph.is_live(target)) ++out_degree[vertex];
    }
    if (out_degree[vertex] == 0) dangling.push_back(vertex);
  }

  std::vector<double> rank(live_count, 1.0 / count);
  std::vector<double> next(live_count);
  for (size_t iteration = 0; iteration < max_iterations; ++iteration) {
    double dangling_sum = 0.0;
    for (VertexIndex vertex : dangling) dangling_sum += rank[vertex];
    const double base = dangling_sum * damping / count + (1.0 - damping) / count;
    std::fill(next.begin(), next.end(), base);
    // Contributions are pushed source by source in index order, so that each
    // rank receives its sum in the same order on every run.
    for (VertexIndex vertex = 0; vertex < live_count; ++vertex) {
      if (out_degree[vertex] == 0) continue;
      const double share = rank[vertex] * damping / static_cast<double>(out_degree[vertex]);
      for (VertexIndex target : graph.targets(vertex)) {
        if (graph.is_live(target)) next[target] += share;
      }
    }
    double largest_change = 0.0;
    for (VertexIndex vertex = 0; vertex < live_count; ++vertex) {
      const double change = std::abs(rank[vertex] - next[vertex]);
      if (change > largest_change) largest_change = change;
    }
    rank.swap(next);
    if (largest_change < tolerance) break;
  }
  return live_scores(graph, rank);
}

NodeMap<double> betweenness_centrality(const GraphSnapshot& graph, bool normalized) {
  const auto live_count = static_cast<VertexIndex>(graph.live_count());
  std::vector<double> score(live_count, 0.0);
  if (live_count <= 2) return live_scores(graph, score);

  // Each search records the shortest-path predecessors of a vertex in the
  // vertex's own share of one flat array: it has at most as many as it has
  // incoming edges from live nodes.
  const IncomingEdges incoming = live_incoming_edges(graph);
  std::vector<VertexIndex> predecessors(incoming.sources.size());
  std::vector<uint32_t> predecessor_count(live_count, 0);
  std::vector<int32_t> distance(live_count, -1);
  std::vector<double> path_count(live_count, 0.0);
  std::vector<double> dependency(live_count, 0.0);
  // Breadth-first order; read backwards it is the stack of Brandes' method.
  std::vector<VertexIndex> order;
  order.reserve(live_count);

  for (VertexIndex source = 0; source < live_count; ++source) {
    for (VertexIndex vertex : order) {
      distance[vertex] = -1;
      path_count[vertex] = 0.0;
      dependency[vertex] = 0.0;
      predecessor_count[vertex] = 0;
    }
    order.clear();
    distance[source] = 0;
    path_count[source] = 1.0;
    order.push_back(source);
    for (size_t head = 0; head < order.size(); ++head) {
      const VertexIndex vertex = order[head];
      const int32_t next_distance = distance[vertex] + 1;
      for (VertexIndex neighbor : graph.targets(vertex)) {
        if (!graph.is_live(neighbor)) continue;
        if (distance[neighbor] < 0) {
          distance[neighbor] = next_distance;
          order.push_back(neighbor);
        }
        if (distance[neighbor] == next_distance) {
          path_count[neighbor] += path_count[vertex];
          predecessors[incoming.begin(neighbor) + predecessor_count[neighbor]++] = vertex;
        }
      }
    }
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

  if (normalized) {
    const size_t pairs = static_cast<size_t>(live_count - 1) * static_cast<size_t>(live_count - 2);
    const double factor = 1.0 / static_cast<double>(pairs);
    for (double& value : score) value *= factor;
  }
  return live_scores(graph, score);
}

NodeMap<double> closeness_centrality(const GraphSnapshot& graph, bool wf_improved) {
  const auto live_count = static_cast<VertexIndex>(graph.live_count());
  if (live_count <= 1) return {};
  // A vertex belongs to the current search when its stamp equals the search's
  // number, so nothing is cleared between searches.
  std::vector<VertexIndex> stamp(graph.vertex_count(), kNoVertex);
  std::vector<uint64_t> distance(graph.vertex_count(), 0);
  std::vector<VertexIndex> queue;
  NodeMap<double> result;
  result.reserve(live_count);
  for (VertexIndex source = 0; source < live_count; ++source) {
    queue.clear();
    queue.push_back(source);
    stamp[source] = source;
    distance[source] = 0;
    uint64_t distance_sum = 0;
    for (size_t head = 0; head < queue.size(); ++head) {
      const VertexIndex vertex = queue[head];
      for (VertexIndex neighbor : graph.targets(vertex)) {
        if (stamp[neighbor] == source) continue;
        stamp[neighbor] = source;
        distance[neighbor] = distance[vertex] + 1;
        distance_sum += distance[neighbor];
        queue.push_back(neighbor);
      }
    }
    const double reached = static_cast<double>(queue.size() - 1);
    double closeness = 0.0;
    if (queue.size() > 1 && distance_sum > 0) {
      closeness = reached / static_cast<double>(distance_sum);
      if (wf_improved) closeness *= reached / static_cast<double>(live_count - 1);
    }
    result.emplace_back(graph.node_id(source), closeness);
  }
  return result;
}

}  // namespace velmora
