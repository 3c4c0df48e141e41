#include "adapters/plugins/algorithms/shortest_path.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "adapters/plugins/algorithms/min_heap.h"

namespace velmora {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct HeapEntry {
  double priority;
  VertexIndex vertex;
};
struct ByPriority {
  bool operator()(const HeapEntry& a, const HeapEntry& b) const { return a.priority < b.priority; }
};
using PriorityHeap = MinHeap<HeapEntry, ByPriority>;

// Per-vertex state of a label-setting search. `hops` counts the edges of the
// walk that produced a vertex's current distance. Distances only ever shrink,
// strictly, so a walk that repeats a vertex has gone around a cycle of negative
// weight; a walk of vertex_count() edges must repeat one. That bound is how the
// searches notice a negative cycle that would otherwise keep them relaxing
// forever, and it never fires without one.
struct SearchLabels {
  explicit SearchLabels(size_t vertex_count)
      : distance(vertex_count, 0.0), reached(vertex_count, 0), predecessor(vertex_count, kNoVertex),
        hops(vertex_count, 0) {}

  std::vector<double> distance;
  std::vector<uint8_t> reached;
  std::vector<VertexIndex> predecessor;
  std::vector<uint32_t> hops;
};

// Follows `predecessor` from `target` back to `source`; nothing when the chain
// breaks or runs longer than the number of vertices (a circle).
std::optional<std::vector<NodeId>> trace_back(const GraphSnapshot& graph, const std::vector<VertexIndex>& predecessor,
                                              VertexIndex source, VertexIndex target) {
  std::vector<NodeId> path;
  VertexIndex current = target;
  while (current != source) {
    if (path.size() >= graph.vertex_count()) return std::nullopt;
    path.push_back(graph.node_id(current));
    current = predecessor[current];
    if (current == kNoVertex) return std::nullopt;
  }
  path.push_back(graph.node_id(source));
  std::reverse(path.begin(), path.end());
  return path;
}

// The same walk over predecessor maps keyed by node id.
std::optional<std::vector<NodeId>> trace_back(const std::unordered_map<NodeId, NodeId>& predecessor, NodeId source,
                                              NodeId target) {
  std::vector<NodeId> path;
  NodeId current = target;
  while (current != source) {
    if (path.size() > predecessor.size()) return std::nullopt;
    path.push_back(current);
    auto found = predecessor.find(current);
    if (found == predecessor.end()) return std::nullopt;
    current = found->second;
  }
  path.push_back(source);
  std::reverse(path.begin(), path.end());
  return path;
}

std::unordered_map<NodeId, NodeId> to_lookup(const NodeMap<NodeId>& predecessors) {
  return std::unordered_map<NodeId, NodeId>(predecessors.begin(), predecessors.end());
}

// Runs Dijkstra's loop from `source`; stops early when `target` is popped and
// returns its popped priority then.
std::optional<double> run_dijkstra(const GraphSnapshot& graph, VertexIndex source, VertexIndex target,
                                   SearchLabels& labels, bool& negative_cycle) {
  const size_t hop_limit = graph.vertex_count();
  PriorityHeap heap;
  labels.reached[source] = 1;
  labels.distance[source] = 0.0;
  heap.push({0.0, source});
  while (!heap.empty()) {
    const HeapEntry entry = heap.pop();
    const VertexIndex vertex = entry.vertex;
    if (vertex == target) return entry.priority;
    if (entry.priority > labels.distance[vertex]) continue;
    const uint32_t next_hops = labels.hops[vertex] + 1;
    for (size_t slot = graph.edges_begin(vertex); slot < graph.edges_end(vertex); ++slot) {
      const VertexIndex neighbor = graph.target(slot);
      const double candidate = entry.priority + graph.weight(slot);
      if (labels.reached[neighbor] && !(candidate < labels.distance[neighbor])) continue;
      if (next_hops >= hop_limit) {
        negative_cycle = true;
        return std::nullopt;
      }
      labels.reached[neighbor] = 1;
      labels.distance[neighbor] = candidate;
      labels.predecessor[neighbor] = vertex;
      labels.hops[neighbor] = next_hops;
      heap.push({candidate, neighbor});
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<NodeId>> ShortestPathTree::path_to(NodeId source, NodeId target) const {
  const bool reached = std::any_of(distances.begin(), distances.end(),
                                   [&](const std::pair<NodeId, double>& entry) { return entry.first == target; });
  if (!reached) return std::nullopt;
  return trace_back(to_lookup(predecessors), source, target);
}

NodeMap<std::vector<NodeId>> ShortestPathTree::paths(NodeId source) const {
  const auto lookup = to_lookup(predecessors);
  NodeMap<std::vector<NodeId>> result;
  result.reserve(distances.size());
  for (const auto& [node, distance] : distances) {
    if (auto path = trace_back(lookup, source, node)) result.emplace_back(node, std::move(*path));
  }
  return result;
}

std::optional<std::vector<NodeId>> BellmanFordResult::path_to(NodeId target) const {
  const bool reached = std::any_of(distances.begin(), distances.end(),
                                   [&](const std::pair<NodeId, double>& entry) { return entry.first == target; });
  if (!reached) return std::nullopt;
  return trace_back(to_lookup(predecessors), source, target);
}

std::optional<double> AllPairsResult::distance(NodeId from, NodeId to) const {
  auto from_index = index.find(from);
  auto to_index = index.find(to);
  if (from_index == index.end() || to_index == index.end()) return std::nullopt;
  const double value = dist[from_index->second * nodes.size() + to_index->second];
  if (!(value < kInfinity)) return std::nullopt;
  return value;
}

std::optional<std::vector<NodeId>> AllPairsResult::path(NodeId from, NodeId to) const {
  if (!distance(from, to)) return std::nullopt;
  const size_t count = nodes.size();
  VertexIndex current = index.at(from);
  const VertexIndex goal = index.at(to);
  std::vector<NodeId> hops = {nodes[current]};
  while (current != goal) {
    current = next[current * count + goal];
    if (current == kNoVertex || hops.size() > count) return std::nullopt;
    hops.push_back(nodes[current]);
  }
  return hops;
}

ShortestPathTree dijkstra(const GraphSnapshot& graph, NodeId source) {
  ShortestPathTree tree;
  const auto source_vertex = graph.live_index_of(source);
  if (!source_vertex) return tree;
  SearchLabels labels(graph.vertex_count());
  run_dijkstra(graph, *source_vertex, kNoVertex, labels, tree.negative_cycle);
  for (VertexIndex vertex = 0; vertex < graph.vertex_count(); ++vertex) {
    if (!labels.reached[vertex]) continue;
    tree.distances.emplace_back(graph.node_id(vertex), labels.distance[vertex]);
    if (labels.predecessor[vertex] != kNoVertex) {
      tree.predecessors.emplace_back(graph.node_id(vertex), graph.node_id(labels.predecessor[vertex]));
    }
  }
  return tree;
}

std::optional<WeightedPath> dijkstra_path(const GraphSnapshot& graph, NodeId source, NodeId target) {
  const auto source_vertex = graph.live_index_of(source);
  const auto target_vertex = graph.live_index_of(target);
  if (!source_vertex || !target_vertex) return std::nullopt;
  SearchLabels labels(graph.vertex_count());
  bool negative_cycle = false;
  const std::optional<double> distance = run_dijkstra(graph, *source_vertex, *target_vertex, labels, negative_cycle);
  if (!distance) return std::nullopt;
  auto path = trace_back(graph, labels.predecessor, *source_vertex, *target_vertex);
  if (!path) return std::nullopt;
  return WeightedPath{*distance, std::move(*path)};
}

std::optional<WeightedPath> astar(const GraphSnapshot& graph, NodeId source, NodeId target,
                                  const HeuristicTable& heuristic) {
  const auto source_vertex = graph.live_index_of(source);
  const auto target_vertex = graph.live_index_of(target);
  if (!source_vertex || !target_vertex) return std::nullopt;

  std::vector<double> estimate(graph.vertex_count(), 0.0);
  for (const auto& [node, value] : heuristic) {
    if (auto vertex = graph.index_of(node)) estimate[*vertex] = value;
  }
  const size_t hop_limit = graph.vertex_count();
  SearchLabels labels(graph.vertex_count());
  PriorityHeap heap;
  labels.reached[*source_vertex] = 1;
  heap.push({estimate[*source_vertex], *source_vertex});
  while (!heap.empty()) {
    const VertexIndex vertex = heap.pop().vertex;
    if (vertex == *target_vertex) {
      auto path = trace_back(graph, labels.predecessor, *source_vertex, vertex);
      if (!path) return std::nullopt;
      return WeightedPath{labels.distance[vertex], std::move(*path)};
    }
    const double distance = labels.distance[vertex];
    const uint32_t next_hops = labels.hops[vertex] + 1;
    for (size_t slot = graph.edges_begin(vertex); slot < graph.edges_end(vertex); ++slot) {
      const VertexIndex neighbor = graph.target(slot);
      const double tentative = distance + graph.weight(slot);
      if (labels.reached[neighbor] && !(tentative < labels.distance[neighbor])) continue;
      if (next_hops >= hop_limit) return std::nullopt;
      labels.reached[neighbor] = 1;
      labels.distance[neighbor] = tentative;
      labels.predecessor[neighbor] = vertex;
      labels.hops[neighbor] = next_hops;
      heap.push({tentative + estimate[neighbor], neighbor});
    }
  }
  return std::nullopt;
}

BellmanFordResult bellman_ford(const GraphSnapshot& graph, NodeId source) {
  BellmanFordResult result;
  result.source = source;
  const auto source_vertex = graph.live_index_of(source);
  if (!source_vertex) return result;

  const auto live_count = static_cast<VertexIndex>(graph.live_count());
  std::vector<double> distance(graph.vertex_count(), 0.0);
  std::vector<uint8_t> reached(graph.vertex_count(), 0);
  std::vector<VertexIndex> predecessor(graph.vertex_count(), kNoVertex);
  reached[*source_vertex] = 1;

  // The edge list is every edge of a live node, by source in enumeration order
  // and then in adjacency order: exactly the snapshot's rows 0 .. n-1.
  const size_t passes = live_count > 1 ? live_count - 1 : 0;
  for (size_t pass = 0; pass < passes; ++pass) {
    bool changed = false;
    for (VertexIndex vertex = 0; vertex < live_count; ++vertex) {
      if (!reached[vertex]) continue;
      for (size_t slot = graph.edges_begin(vertex); slot < graph.edges_end(vertex); ++slot) {
        // The source's distance is read per edge: a negative self-loop earlier
        // in the row may have lowered it.
        const VertexIndex neighbor = graph.target(slot);
        const double candidate = distance[vertex] + graph.weight(slot);
        if (reached[neighbor] && !(candidate < distance[neighbor])) continue;
        reached[neighbor] = 1;
        distance[neighbor] = candidate;
        predecessor[neighbor] = vertex;
        changed = true;
      }
    }
    if (!changed) break;
  }

  for (VertexIndex vertex = 0; vertex < live_count && !result.has_negative_cycle; ++vertex) {
    if (!reached[vertex]) continue;
    for (size_t slot = graph.edges_begin(vertex); slot < graph.edges_end(vertex); ++slot) {
      const VertexIndex neighbor = graph.target(slot);
      if (reached[neighbor] && distance[neighbor] > distance[vertex] + graph.weight(slot)) {
        result.has_negative_cycle = true;
        break;
      }
    }
  }

  for (VertexIndex vertex = 0; vertex < graph.vertex_count(); ++vertex) {
    if (!reached[vertex]) continue;
    result.distances.emplace_back(graph.node_id(vertex), distance[vertex]);
    if (predecessor[vertex] != kNoVertex) {
      result.predecessors.emplace_back(graph.node_id(vertex), graph.node_id(predecessor[vertex]));
    }
  }
  return result;
}

AllPairsResult floyd_warshall(const GraphSnapshot& graph) {
  AllPairsResult result;
  const size_t count = graph.live_count();
  result.nodes.assign(graph.live_node_ids().begin(), graph.live_node_ids().end());
  for (size_t position = 0; position < count; ++position) {
    result.index.emplace(result.nodes[position], static_cast<VertexIndex>(position));
  }
  result.dist.assign(count * count, kInfinity);
  result.next.assign(count * count, kNoVertex);
  for (size_t row = 0; row < count; ++row) result.dist[row * count + row] = 0.0;

  for (VertexIndex from = 0; from < count; ++from) {
    for (size_t slot = graph.edges_begin(from); slot < graph.edges_end(from); ++slot) {
      const VertexIndex to = graph.target(slot);
      if (!graph.is_live(to)) continue;
      const double weight = graph.weight(slot);
      double& cell = result.dist[from * count + to];
      if (weight < cell) {
        cell = weight;
        result.next[from * count + to] = to;
      }
    }
  }

  double* dist = result.dist.data();
  VertexIndex* next = result.next.data();
  for (size_t via = 0; via < count; ++via) {
    const double* via_row = dist + via * count;
    for (size_t from = 0; from < count; ++from) {
      double* from_row = dist + from * count;
      // With no finite way to `via`, every sum below is +infinity or NaN and
      // no comparison can succeed; the row cannot change, so skip it.
      if (!(from_row[via] < kInfinity)) continue;
      VertexIndex* from_next = next + from * count;
      for (size_t to = 0; to < count; ++to) {
        // from_row[via] is read afresh: a negative via_row[via] lowers it when
        // `to` reaches `via`, and later columns see the lower value.
        const double through = from_row[via] + via_row[to];
        if (from_row[to] > through) {
          from_row[to] = through;
          from_next[to] = from_next[via];
        }
      }
    }
  }
  return result;
}

}  // namespace velmora
