#include "adapters/plugins/algorithms/structure.h"

#include <algorithm>
#include <cstdint>

#include "adapters/plugins/algorithms/undirected_adjacency.h"

namespace velmora {

namespace {

// The state of the depth-first search shared by articulation points and
// bridges: discovery times and low values over the undirected simple graph,
// with an explicit stack of (vertex, position in its row).
class LowLinkSearch {
 public:
  explicit LowLinkSearch(const GraphSnapshot& graph)
      : adjacency_(undirected_adjacency(graph, false)),
        visited_(graph.live_count(), 0),
        discovery_(graph.live_count(), 0),
        low_(graph.live_count(), 0),
        parent_(graph.live_count(), kNoVertex),
        children_(graph.live_count(), 0) {}

  // Runs the search from every unvisited vertex in index order. `finished`
  // is called as finished(vertex, parent) when a vertex with a parent is left,
  // after the parent's low value took it in; `root_finished(root)` when a root
  // is left.
  template <typename OnFinished, typename OnRootFinished>
  void run(OnFinished&& finished, OnRootFinished&& root_finished) {
    struct Entry {
      VertexIndex vertex;
      size_t position;
    };
    std::vector<Entry> stack;
    VertexIndex timer = 0;
    const auto vertex_count = static_cast<VertexIndex>(visited_.size());
    for (VertexIndex root = 0; root < vertex_count; ++root) {
      if (visited_[root]) continue;
      stack.push_back({root, 0});
      while (!stack.empty()) {
        Entry& entry = stack.back();
        const VertexIndex vertex = entry.vertex;
        if (!visited_[vertex]) {
          visited_[vertex] = 1;
          discovery_[vertex] = low_[vertex] = timer++;
          children_[vertex] = 0;
        }
        const auto neighbors = adjacency_.neighbors_of(vertex);
        if (entry.position < neighbors.size()) {
          const VertexIndex neighbor = neighbors[entry.position++];
          if (!visited_[neighbor]) {
            parent_[neighbor] = vertex;
            ++children_[vertex];
            stack.push_back({neighbor, 0});
          } else if (neighbor != parent_[vertex]) {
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

}  // namespace

std::optional<std::vector<NodeId>> topological_sort(const GraphSnapshot& graph) {
  const auto live_count = static_cast<VertexIndex>(graph.live_count());
  std::vector<size_t> in_degree(live_count, 0);
  for (VertexIndex source = 0; source < live_count; ++source) {
    for (VertexIndex target : graph.targets(source)) {
      if (graph.is_live(target)) ++in_degree[target];
    }
  }
  std::vector<VertexIndex> ready;
  for (VertexIndex vertex = 0; vertex < live_count; ++vertex) {
    if (in_degree[vertex] == 0) ready.push_back(vertex);
  }
  std::vector<NodeId> order;
  order.reserve(live_count);
  while (!ready.empty()) {
    const VertexIndex vertex = ready.back();
    ready.pop_back();
    order.push_back(graph.node_id(vertex));
    for (VertexIndex target : graph.targets(vertex)) {
      if (graph.is_live(target) && --in_degree[target] == 0) ready.push_back(target);
    }
  }
  if (order.size() != live_count) return std::nullopt;
  return order;
}

bool is_dag(const GraphSnapshot& graph) { return topological_sort(graph).has_value(); }

std::vector<NodeId> articulation_points(const GraphSnapshot& graph) {
  LowLinkSearch search(graph);
  std::vector<uint8_t> is_cut(graph.live_count(), 0);
  search.run(
      [&](VertexIndex vertex, VertexIndex parent) {
        if (search.parent(parent) != kNoVertex && search.low(vertex) >= search.discovery(parent)) is_cut[parent] = 1;
      },
      [&](VertexIndex root) {
        if (search.children(root) > 1) is_cut[root] = 1;
      });
  std::vector<NodeId> points;
  for (VertexIndex vertex = 0; vertex < graph.live_count(); ++vertex) {
    if (is_cut[vertex]) points.push_back(graph.node_id(vertex));
  }
  return points;
}

std::vector<std::pair<NodeId, NodeId>> bridges(const GraphSnapshot& graph) {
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
      [](VertexIndex) {});
  return found;
}

std::vector<NodeId> KCoreResult::k_core(size_t k) const {
  std::vector<NodeId> members;
  for (const auto& [node, core] : core_numbers) {
    if (core >= k) members.push_back(node);
  }
  return members;
}

KCoreResult kcore_decomposition(const GraphSnapshot& graph) {
  const auto live_count = static_cast<VertexIndex>(graph.live_count());
  KCoreResult result;
  if (live_count == 0) return result;
  const UndirectedAdjacency adjacency = undirected_adjacency(graph, false);

  // Peeling by Batagelj and Zaversnik: vertices sorted by degree in one array,
  // `bucket_start[d]` where degree d begins. Taking a vertex of the lowest
  // degree and lowering its neighbours' degrees moves each neighbour one bucket
  // down in constant time. A degree never drops below the degree being
  // processed, so each vertex's degree when it is taken is its core number,
  // the running maximum of the peeling order.
  std::vector<size_t> degree(live_count);
  size_t max_degree = 0;
  for (VertexIndex vertex = 0; vertex < live_count; ++vertex) {
    degree[vertex] = adjacency.degree(vertex);
    max_degree = std::max(max_degree, degree[vertex]);
  }
  std::vector<size_t> bucket_start(max_degree + 2, 0);
  for (VertexIndex vertex = 0; vertex < live_count; ++vertex) ++bucket_start[degree[vertex] + 1];
  for (size_t level = 0; level <= max_degree; ++level) bucket_start[level + 1] += bucket_start[level];
  std::vector<VertexIndex> sorted(live_count);
  std::vector<size_t> position(live_count);
  {
    std::vector<size_t> cursor(bucket_start.begin(), bucket_start.end() - 1);
    for (VertexIndex vertex = 0; vertex < live_count; ++vertex) {
      position[vertex] = cursor[degree[vertex]]++;
      sorted[position[vertex]] = vertex;
    }
  }
  for (size_t next = 0; next < live_count; ++next) {
    const VertexIndex vertex = sorted[next];
    const size_t vertex_degree = degree[vertex];
    for (VertexIndex neighbor : adjacency.neighbors_of(vertex)) {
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

  result.core_numbers.reserve(live_count);
  for (VertexIndex vertex = 0; vertex < live_count; ++vertex) {
    result.core_numbers.emplace_back(graph.node_id(vertex), degree[vertex]);
    result.max_core = std::max(result.max_core, degree[vertex]);
  }
  return result;
}

}  // namespace velmora
