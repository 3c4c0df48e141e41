#include "adapters/plugins/algorithms/structure.h"

#include <algorithm>
#include <cstdint>

#include "adapters/plugins/algorithms/undirected_adjacency.h"

namespace velmora {

namespace {

// The state of the depth-first search shared by articulation points and
// bridges: discovery times and low values over the undirected graph, with an
// explicit stack of (vertex, position in its row). A neighbour that is the
// vertex's parent is a way back to the parent only when more than one edge
// joins the two (its row weight above 1).
class LowLinkSearch {
 public:
  explicit LowLinkSearch(const GraphSnapshot& graph)
      : adjacency_(undirected_adjacency(graph, true)),
        visited_(graph.node_count(), 0),
        discovery_(graph.node_count(), 0),
        low_(graph.node_count(), 0),
        parent_(graph.node_count(), kNoVertex),
        children_(graph.node_count(), 0) {}

  // Runs the search from every unvisited vertex in index order. `finished`
  // is called as finished(vertex, parent) when a vertex with a parent is left,
  // after the parent's low value took it in; `root_finished(root)` when a root
  // is left. False when `stop` ended the search.
  template <typename OnFinished, typename OnRootFinished>
  bool run(OnFinished&& finished, OnRootFinished&& root_finished, StopCheck& stop) {
    struct Entry {
      VertexIndex vertex;
      size_t position;
    };
    std::vector<Entry> stack;
    VertexIndex timer = 0;
    const auto node_count = static_cast<VertexIndex>(visited_.size());
    for (VertexIndex root = 0; root < node_count; ++root) {
      if (visited_[root]) continue;
      stack.push_back({root, 0});
      while (!stack.empty()) {
        if (stop()) return false;
        Entry& entry = stack.back();
        const VertexIndex vertex = entry.vertex;
        if (!visited_[vertex]) {
          visited_[vertex] = 1;
          discovery_[vertex] = low_[vertex] = timer++;
          children_[vertex] = 0;
        }
        const auto neighbors = adjacency_.neighbors_of(vertex);
        if (entry.position < neighbors.size()) {
          const size_t position = entry.position++;
          const VertexIndex neighbor = neighbors[position];
          if (!visited_[neighbor]) {
            parent_[neighbor] = vertex;
            ++children_[vertex];
            stack.push_back({neighbor, 0});
          } else if (neighbor != parent_[vertex] || adjacency_.weights_of(vertex)[position] > 1.0) {
            low_[vertex] = std::min(low_[vertex], discovery_[neighbor]);
          }
          continue;
        }
        stack.pop_back();
        const VertexIndex parent = parent_[vertex];
        if (parent != kNoVertex) {
          low_[parent] = std::min(low_[parent], low_[vertex]);
          finished(vertex, parent);
        } else {
          root_finished(vertex);
        }
      }
    }
    return true;
  }

  VertexIndex discovery(VertexIndex vertex) const { return discovery_[vertex]; }
  VertexIndex low(VertexIndex vertex) const { return low_[vertex]; }
  VertexIndex parent(VertexIndex vertex) const { return parent_[vertex]; }
  size_t children(VertexIndex vertex) const { return children_[vertex]; }

 private:
  UndirectedAdjacency adjacency_;
  std::vector<uint8_t> visited_;
  std::vector<VertexIndex> discovery_;
  std::vector<VertexIndex> low_;
  std::vector<VertexIndex> parent_;
  std::vector<size_t> children_;
};

std::vector<size_t> in_degrees(const GraphSnapshot& graph) {
  std::vector<size_t> in_degree(graph.node_count(), 0);
  for (VertexIndex source = 0; source < graph.node_count(); ++source) {
    for (VertexIndex target : graph.targets(source)) ++in_degree[target];
  }
  return in_degree;
}

}  // namespace

std::optional<std::vector<NodeId>> topological_sort(const GraphSnapshot& graph, StopCheck stop) {
  const auto node_count = static_cast<VertexIndex>(graph.node_count());
  std::vector<size_t> in_degree = in_degrees(graph);
  std::vector<VertexIndex> ready;
  for (VertexIndex vertex = 0; vertex < node_count; ++vertex) {
    if (in_degree[vertex] == 0) ready.push_back(vertex);
  }
  std::vector<NodeId> order;
  order.reserve(node_count);
  while (!ready.empty()) {
    const VertexIndex vertex = ready.back();
    ready.pop_back();
    if (stop(graph.out_degree(vertex) + 1)) return std::nullopt;
    order.push_back(graph.node_id(vertex));
    for (VertexIndex target : graph.targets(vertex)) {
      if (--in_degree[target] == 0) ready.push_back(target);
    }
  }
  if (order.size() != node_count) return std::nullopt;
  return order;
}

bool is_dag(const GraphSnapshot& graph, StopCheck stop) { return topological_sort(graph, stop).has_value(); }

std::optional<std::vector<std::vector<VertexIndex>>> topological_generations(const GraphSnapshot& graph,
                                                                            StopCheck stop) {
  TopologicalLayers layers = topological_layers(graph, stop);
  if (!layers.acyclic) return std::nullopt;
  return std::move(layers.generations);
}

TopologicalLayers topological_layers(const GraphSnapshot& graph, StopCheck stop) {
  const auto node_count = static_cast<VertexIndex>(graph.node_count());
  std::vector<size_t> in_degree = in_degrees(graph);
  TopologicalLayers layers;
  std::vector<VertexIndex> current;
  for (VertexIndex vertex = 0; vertex < node_count; ++vertex) {
    if (in_degree[vertex] == 0) current.push_back(vertex);
  }
  size_t placed = 0;
  while (!current.empty()) {
    std::vector<VertexIndex> next;
    for (VertexIndex vertex : current) {
      if (stop(graph.out_degree(vertex) + 1)) {
        layers.acyclic = false;
        return layers;
      }
      for (VertexIndex target : graph.targets(vertex)) {
        if (--in_degree[target] == 0) next.push_back(target);
      }
    }
    placed += current.size();
    layers.generations.push_back(std::move(current));
    current = std::move(next);
  }
  layers.acyclic = placed == node_count;
  return layers;
}

std::vector<NodeId> articulation_points(const GraphSnapshot& graph, StopCheck stop) {
  LowLinkSearch search(graph);
  std::vector<uint8_t> is_cut(graph.node_count(), 0);
  search.run(
      [&](VertexIndex vertex, VertexIndex parent) {
        if (search.parent(parent) != kNoVertex && search.low(vertex) >= search.discovery(parent)) is_cut[parent] = 1;
      },
      [&](VertexIndex root) {
        if (search.children(root) > 1) is_cut[root] = 1;
      },
      stop);
  std::vector<NodeId> points;
  for (VertexIndex vertex = 0; vertex < graph.node_count(); ++vertex) {
    if (is_cut[vertex]) points.push_back(graph.node_id(vertex));
  }
  return points;
}

std::vector<NodeId> articulation_points_in_search_order(const GraphSnapshot& graph, StopCheck stop) {
  LowLinkSearch search(graph);
  std::vector<uint8_t> is_cut(graph.node_count(), 0);
  std::vector<NodeId> points;
  auto found = [&](VertexIndex vertex) {
    if (is_cut[vertex]) return;
    is_cut[vertex] = 1;
    points.push_back(graph.node_id(vertex));
  };
  search.run(
      [&](VertexIndex vertex, VertexIndex parent) {
        if (search.parent(parent) != kNoVertex && search.low(vertex) >= search.discovery(parent)) found(parent);
      },
      [&](VertexIndex root) {
        if (search.children(root) > 1) found(root);
      },
      stop);
  return points;
}

std::vector<std::pair<NodeId, NodeId>> bridges(const GraphSnapshot& graph, StopCheck stop) {
  LowLinkSearch search(graph);
  std::vector<std::pair<NodeId, NodeId>> found;
  search.run(
      [&](VertexIndex vertex, VertexIndex parent) {
        if (search.low(vertex) > search.discovery(parent)) {
          const VertexIndex first = std::min(vertex, parent);
          const VertexIndex second = std::max(vertex, parent);
          found.emplace_back(graph.node_id(first), graph.node_id(second));
        }
      },
      [](VertexIndex) {}, stop);
  return found;
}

std::vector<NodeId> KCoreResult::k_core(size_t k) const {
  std::vector<NodeId> members;
  for (const auto& [node, core] : core_numbers) {
    if (core >= k) members.push_back(node);
  }
  return members;
}

KCoreResult kcore_decomposition(const GraphSnapshot& graph, CoreDegree degree_kind, StopCheck stop) {
  const auto node_count = static_cast<VertexIndex>(graph.node_count());
  KCoreResult result;
  if (node_count == 0) return result;

  // The neighbour rows: the simple undirected rows, or every edge end (row
  // targets, and in a directed snapshot the sources of incoming edges too).
  std::vector<size_t> offsets;
  std::vector<VertexIndex> neighbors;
  if (degree_kind == CoreDegree::kDistinctNeighbors) {
    UndirectedAdjacency adjacency = undirected_adjacency(graph, false);
    offsets = std::move(adjacency.offsets);
    neighbors = std::move(adjacency.neighbors);
  } else {
    offsets.assign(node_count + 1, 0);
    std::optional<IncomingEdges> incoming;
    if (!graph.undirected()) incoming.emplace(incoming_edges(graph));
    for (VertexIndex vertex = 0; vertex < node_count; ++vertex) {
      for (VertexIndex target : graph.targets(vertex)) neighbors.push_back(target);
      if (incoming) {
        for (VertexIndex source : incoming->sources_of(vertex)) neighbors.push_back(source);
      }
      offsets[vertex + 1] = neighbors.size();
    }
  }
  auto row = [&](VertexIndex vertex) {
    return std::span<const VertexIndex>(neighbors).subspan(offsets[vertex], offsets[vertex + 1] - offsets[vertex]);
  };

  // Peeling by Batagelj and Zaversnik: vertices sorted by degree in one array,
  // `bucket_start[d]` where degree d begins. Taking a vertex of the lowest
  // degree and lowering its neighbours' degrees moves each neighbour one bucket
  // down in constant time. A degree never drops below the degree being
  // processed, so each vertex's degree when it is taken is its core number,
  // the running maximum of the peeling order.
  std::vector<size_t> degree(node_count);
  size_t max_degree = 0;
  for (VertexIndex vertex = 0; vertex < node_count; ++vertex) {
    degree[vertex] = offsets[vertex + 1] - offsets[vertex];
    max_degree = std::max(max_degree, degree[vertex]);
  }
  std::vector<size_t> bucket_start(max_degree + 2, 0);
  for (VertexIndex vertex = 0; vertex < node_count; ++vertex) ++bucket_start[degree[vertex] + 1];
  for (size_t level = 0; level <= max_degree; ++level) bucket_start[level + 1] += bucket_start[level];
  std::vector<VertexIndex> sorted(node_count);
  std::vector<size_t> position(node_count);
  {
    std::vector<size_t> cursor(bucket_start.begin(), bucket_start.end() - 1);
    for (VertexIndex vertex = 0; vertex < node_count; ++vertex) {
      position[vertex] = cursor[degree[vertex]]++;
      sorted[position[vertex]] = vertex;
    }
  }
  for (size_t next = 0; next < node_count; ++next) {
    const VertexIndex vertex = sorted[next];
    const size_t vertex_degree = degree[vertex];
    if (stop(row(vertex).size() + 1)) return result;
    for (VertexIndex neighbor : row(vertex)) {
      if (degree[neighbor] <= vertex_degree) continue;
      // Swap the neighbour with the first vertex of its bucket, then shrink
      // the bucket from the front so that the neighbour falls into the one
      // below.
      const size_t neighbor_degree = degree[neighbor];
      const size_t first_position = bucket_start[neighbor_degree];
      const VertexIndex first = sorted[first_position];
      if (first != neighbor) {
        std::swap(sorted[first_position], sorted[position[neighbor]]);
        position[first] = position[neighbor];
        position[neighbor] = first_position;
      }
      ++bucket_start[neighbor_degree];
      --degree[neighbor];
    }
  }

  result.core_numbers.reserve(node_count);
  for (VertexIndex vertex = 0; vertex < node_count; ++vertex) {
    result.core_numbers.emplace_back(graph.node_id(vertex), degree[vertex]);
    result.max_core = std::max(result.max_core, degree[vertex]);
  }
  return result;
}

}  // namespace velmora
