#include "adapters/plugins/algorithms/traversal.h"

#include <cstdint>

namespace velmora {

namespace {

std::vector<NodeId> to_node_ids(const GraphSnapshot& graph, const std::vector<VertexIndex>& vertices) {
  std::vector<NodeId> ids;
  ids.reserve(vertices.size());
  for (VertexIndex vertex : vertices) ids.push_back(graph.node_id(vertex));
  return ids;
}

// Appends to `finished` the post-order of the depth-first search from `root`,
// which must not be discovered yet. Explicit frames keep deep graphs off the
// call stack.
void depth_first_from(const GraphSnapshot& graph, VertexIndex root, std::vector<uint8_t>& discovered,
                      std::vector<VertexIndex>& finished) {
  struct Frame {
    VertexIndex vertex;
    size_t next_slot;
  };
  std::vector<Frame> stack;
  discovered[root] = 1;
  stack.push_back({root, graph.edges_begin(root)});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next_slot < graph.edges_end(frame.vertex)) {
      const VertexIndex neighbor = graph.target(frame.next_slot++);
      if (discovered[neighbor]) continue;
      discovered[neighbor] = 1;
      stack.push_back({neighbor, graph.edges_begin(neighbor)});
    } else {
      finished.push_back(frame.vertex);
      stack.pop_back();
    }
  }
}

}  // namespace

std::vector<NodeId> bfs(const GraphSnapshot& graph, NodeId start) {
  const auto start_vertex = graph.live_index_of(start);
  if (!start_vertex) return {};
  std::vector<uint8_t> visited(graph.vertex_count(), 0);
  // The order doubles as the queue: the front is at `head`.
  std::vector<VertexIndex> order = {*start_vertex};
  visited[*start_vertex] = 1;
  for (size_t head = 0; head < order.size(); ++head) {
    for (VertexIndex neighbor : graph.targets(order[head])) {
      if (visited[neighbor]) continue;
      visited[neighbor] = 1;
      order.push_back(neighbor);
    }
  }
  return to_node_ids(graph, order);
}

std::vector<std::vector<NodeId>> bfs_layers(const GraphSnapshot& graph, NodeId start) {
  const auto start_vertex = graph.live_index_of(start);
  if (!start_vertex) return {};
  std::vector<uint8_t> visited(graph.vertex_count(), 0);
  visited[*start_vertex] = 1;
  std::vector<std::vector<NodeId>> layers;
  std::vector<VertexIndex> current = {*start_vertex};
  std::vector<VertexIndex> next;
  while (!current.empty()) {
    layers.push_back(to_node_ids(graph, current));
    next.clear();
    for (VertexIndex vertex : current) {
      for (VertexIndex neighbor : graph.targets(vertex)) {
        if (visited[neighbor]) continue;
        visited[neighbor] = 1;
        next.push_back(neighbor);
      }
    }
    current.swap(next);
  }
  return layers;
}

std::vector<NodeId> dfs(const GraphSnapshot& graph, NodeId start) {
  const auto start_vertex = graph.live_index_of(start);
  if (!start_vertex) return {};
  std::vector<uint8_t> discovered(graph.vertex_count(), 0);
  std::vector<VertexIndex> finished;
  depth_first_from(graph, *start_vertex, discovered, finished);
  return to_node_ids(graph, finished);
}

std::vector<NodeId> dfs_all(const GraphSnapshot& graph) {
  std::vector<uint8_t> discovered(graph.vertex_count(), 0);
  std::vector<VertexIndex> finished;
  finished.reserve(graph.live_count());
  for (VertexIndex root = 0; root < graph.live_count(); ++root) {
    if (!discovered[root]) depth_first_from(graph, root, discovered, finished);
  }
  return to_node_ids(graph, finished);
}

}  // namespace velmora
