/*
 * Implements breadth-first and depth-first traversals over a GraphSnapshot's rows. Internally it
 * works on dense vertex indices, with per-vertex flag and predecessor arrays sized to node_count,
 * and converts to NodeIds only in the NodeId-based entry points. bfs and bfs_layers resolve their
 * start with index_of and delegate to bfs_tree and bfs_layers_from. dfs and dfs_all share
 * depth_first_from, which appends post-order to a caller-owned list and marks a caller-owned
 * discovered array; because dfs_all reuses that array, a later root skips every vertex an earlier
 * root reached. The breadth-first loops pass StopCheck a cost of the row length plus one per
 * expanded vertex.
 */
#include "adapters/plugins/algorithms/traversal.h"

#include <algorithm>
#include <cstdint>

namespace velmora {

namespace {

// Keeps the order of `vertices`, so discovery or finish order carries over to the ids.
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
                      std::vector<VertexIndex>& finished, StopCheck& stop) {
  struct Frame {
    VertexIndex vertex;
    // An edge slot of the snapshot between edges_begin and edges_end of `vertex`; it is where the
    // scan of this vertex resumes once a child finishes.
    size_t next_slot;
  };
  std::vector<Frame> stack;
  discovered[root] = 1;
  stack.push_back({root, graph.edges_begin(root)});
  while (!stack.empty()) {
    // On a stop, the vertices still on the stack are discovered but never appended, so `finished`
    // holds only completed vertices.
    if (stop()) return;
    // Taken afresh each round, because the push_back below can reallocate the stack and leave an
    // older reference dangling.
    Frame& frame = stack.back();
    if (frame.next_slot < graph.edges_end(frame.vertex)) {
      // The slot moves on before the child is pushed, so when this frame is back on top its scan
      // resumes at the following edge.
      const VertexIndex neighbor = graph.target(frame.next_slot++);
      // Vertices still on the stack count as discovered too, so a back edge is skipped: in 1 -> 2
      // -> 1, 2's edge to 1 is ignored and the order is 2, 1.
      if (discovered[neighbor]) continue;
      discovered[neighbor] = 1;
      stack.push_back({neighbor, graph.edges_begin(neighbor)});
    } else {
      // A vertex finishes only after its last edge slot has been scanned, which is what makes the
      // order post-order.
      finished.push_back(frame.vertex);
      stack.pop_back();
    }
  }
}

}  // namespace

std::vector<NodeId> bfs(const GraphSnapshot& graph, NodeId start, StopCheck stop) {
  const auto start_vertex = graph.index_of(start);
  // A start that is not a node of the snapshot gives an empty order rather than an error.
  if (!start_vertex) return {};
  return to_node_ids(graph, bfs_tree(graph, *start_vertex, stop).order);
}

BreadthFirstTree bfs_tree(const GraphSnapshot& graph, VertexIndex start, StopCheck stop) {
  BreadthFirstTree tree;
  tree.parent.assign(graph.node_count(), kNoVertex);
  std::vector<uint8_t> visited(graph.node_count(), 0);
  // The order doubles as the queue: the front is at `head`.
  tree.order.push_back(start);
  visited[start] = 1;
  for (size_t head = 0; head < tree.order.size(); ++head) {
    const VertexIndex vertex = tree.order[head];
    // The check happens before a vertex is expanded, so after a stop `order` may end with
    // discovered vertices whose edges were never scanned.
    if (stop(graph.out_degree(vertex) + 1)) break;
    for (VertexIndex neighbor : graph.targets(vertex)) {
      // Marking at discovery rather than at expansion lets each vertex enter `order` once, even
      // when parallel edges or several parents reach it.
      if (visited[neighbor]) continue;
      visited[neighbor] = 1;
      tree.parent[neighbor] = vertex;
      tree.order.push_back(neighbor);
    }
  }
  return tree;
}

std::vector<std::vector<NodeId>> bfs_layers(const GraphSnapshot& graph, NodeId start, StopCheck stop) {
  const auto start_vertex = graph.index_of(start);
  if (!start_vertex) return {};
  const VertexIndex starts[] = {*start_vertex};
  std::vector<std::vector<NodeId>> layers;
  for (const auto& layer : bfs_layers_from(graph, starts, stop)) layers.push_back(to_node_ids(graph, layer));
  return layers;
}

std::vector<std::vector<VertexIndex>> bfs_layers_from(const GraphSnapshot& graph, std::span<const VertexIndex> starts,
                                                      StopCheck stop) {
  std::vector<uint8_t> visited(graph.node_count(), 0);
  // All starts are marked before the first layer, so a start reachable from another start is not
  // found again later; repeated starts stay in the first layer as given.
  for (VertexIndex start : starts) visited[start] = 1;
  std::vector<std::vector<VertexIndex>> layers;
  std::vector<VertexIndex> current(starts.begin(), starts.end());
  std::vector<VertexIndex> next;
  while (!current.empty()) {
    // The layer is stored before it is expanded, so on a stop the result ends with the current
    // layer and the partly built next one is dropped.
    layers.push_back(current);
    next.clear();
    for (VertexIndex vertex : current) {
      // Returning here skips the rest of the current layer as well.
      if (stop(graph.out_degree(vertex) + 1)) return layers;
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

std::optional<std::vector<VertexIndex>> bidirectional_bfs_path(const GraphSnapshot& graph, VertexIndex source,
                                                               VertexIndex target, StopCheck stop) {
  // The path from a vertex to itself is that vertex alone, and no search is run.
  if (source == target) return std::vector<VertexIndex>{source};
  const size_t node_count = graph.node_count();
  // The backward side walks incoming edges; an undirected snapshot's rows
  // already hold them.
  std::optional<IncomingEdges> incoming;
  // Incoming edges are built once per call and only for a directed snapshot.
  if (!graph.undirected()) incoming.emplace(incoming_edges(graph));
  auto backward_row = [&](VertexIndex vertex) {
    return incoming ? incoming->sources_of(vertex) : graph.targets(vertex);
  };
  // toward_source[v]: the neighbour v was reached from by the source's side
  // (v itself for the source); toward_target likewise for the target's side.
  std::vector<VertexIndex> toward_source(node_count, kNoVertex);
  std::vector<VertexIndex> toward_target(node_count, kNoVertex);
  toward_source[source] = source;
  toward_target[target] = target;
  std::vector<VertexIndex> forward = {source};
  std::vector<VertexIndex> backward = {target};
  std::vector<VertexIndex> next;
  VertexIndex meeting = kNoVertex;
  // The search ends at a meeting, or when either frontier runs dry, which means no path exists.
  while (meeting == kNoVertex && !forward.empty() && !backward.empty()) {
    const bool grow_forward = forward.size() <= backward.size();
    std::vector<VertexIndex>& level = grow_forward ? forward : backward;
    std::vector<VertexIndex>& reached_here = grow_forward ? toward_source : toward_target;
    const std::vector<VertexIndex>& reached_there = grow_forward ? toward_target : toward_source;
    next.clear();
    for (size_t position = 0; position < level.size() && meeting == kNoVertex; ++position) {
      const VertexIndex vertex = level[position];
      const auto row = grow_forward ? graph.targets(vertex) : backward_row(vertex);
      // A stop abandons the search and reports no path, even if one exists.
      if (stop(row.size() + 1)) return std::nullopt;
      for (VertexIndex neighbor : row) {
        // Only the first predecessor is kept, and the vertex joins the next level only the first
        // time this side reaches it.
        if (reached_here[neighbor] == kNoVertex) {
          reached_here[neighbor] = vertex;
          next.push_back(neighbor);
        }
        // This check also runs for a neighbour this side had already reached, so a meeting is
        // noticed on the first edge that touches the other side's territory.
        if (reached_there[neighbor] != kNoVertex) {
          meeting = neighbor;
          break;
        }
      }
    }
    // After a meeting, `next` is incomplete, but the loop ends anyway.
    level.swap(next);
  }
  if (meeting == kNoVertex) return std::nullopt;
  std::vector<VertexIndex> path;
  // The source is its own predecessor, so the walk stops there. For example, meeting 4 with
  // toward_source[4] = 5 gives 4, 5, which is reversed to 5, 4.
  for (VertexIndex vertex = meeting;; vertex = toward_source[vertex]) {
    path.push_back(vertex);
    if (vertex == source) break;
  }
  std::reverse(path.begin(), path.end());
  // The target points at itself, so a meeting at the target appends nothing. Otherwise the walk
  // follows toward_target, for example 4 -> 2 -> 8.
  for (VertexIndex vertex = meeting; vertex != target;) {
    vertex = toward_target[vertex];
    path.push_back(vertex);
  }
  return path;
}

std::vector<NodeId> dfs(const GraphSnapshot& graph, NodeId start, StopCheck stop) {
  const auto start_vertex = graph.index_of(start);
  if (!start_vertex) return {};
  // This array is per call, so dfs from one start never sees marks from another call.
  std::vector<uint8_t> discovered(graph.node_count(), 0);
  std::vector<VertexIndex> finished;
  depth_first_from(graph, *start_vertex, discovered, finished, stop);
  return to_node_ids(graph, finished);
}

std::vector<NodeId> dfs_all(const GraphSnapshot& graph, StopCheck stop) {
  std::vector<uint8_t> discovered(graph.node_count(), 0);
  std::vector<VertexIndex> finished;
  finished.reserve(graph.node_count());
  // stopped() is checked between roots, so a stop raised inside one root's search does not start
  // the next root.
  for (VertexIndex root = 0; root < graph.node_count() && !stop.stopped(); ++root) {
    // Roots go in index order, and anything an earlier root reached is skipped; in 1 -> 2 and 3 ->
    // 2, root 3 finishes alone after 2 and 1.
    if (!discovered[root]) depth_first_from(graph, root, discovered, finished, stop);
  }
  return to_node_ids(graph, finished);
}

}  // namespace velmora
