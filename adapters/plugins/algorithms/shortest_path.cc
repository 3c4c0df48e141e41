/*
 * Shortest-path searches over the weighted rows of a GraphSnapshot. The single-source searches
 * fill a SearchLabels with a distance, a reached flag and a predecessor per vertex: run_dijkstra
 * pops a heap ordered by priority and then push sequence, run_exact is a queue-driven Bellman-Ford
 * chosen whenever the snapshot reports any negative weight, and astar runs its own heap loop.
 * to_tree and trace_back turn these labels into node ids; the result types keep predecessors by
 * node id and rebuild a hash lookup on each path query. bellman_ford keeps its own arrays and
 * reports negative cycles rather than failing, and floyd_warshall fills dense n x n matrices.
 */
#include "adapters/plugins/algorithms/shortest_path.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "adapters/plugins/algorithms/min_heap.h"

namespace velmora {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct HeapEntry {
  double priority;
  // Push number: among equal priorities the earlier push comes first.
  uint64_t sequence;
  VertexIndex vertex;
};
// Falls back to sequence only when neither priority is smaller; sequence numbers are unique within
// a search, so no two entries compare equal.
struct ByPriority {
  bool operator()(const HeapEntry& a, const HeapEntry& b) const {
    if (a.priority < b.priority) return true;
    if (b.priority < a.priority) return false;
    return a.sequence < b.sequence;
  }
};
using PriorityHeap = MinHeap<HeapEntry, ByPriority>;

struct SearchLabels {
  // A distance is meaningful only where reached is 1, so every relaxation tests reached before
  // comparing; predecessor stays kNoVertex for unreached vertices and for the source.
  explicit SearchLabels(size_t node_count)
      : distance(node_count, 0.0), reached(node_count, 0), predecessor(node_count, kNoVertex) {}

  std::vector<double> distance;
  std::vector<uint8_t> reached;
  std::vector<VertexIndex> predecessor;
};

Error negative_cycle() { return Error::invalid_value(kNegativeCycleMessage); }

// Follows `predecessor` from `target` back to `source`; nothing when the chain
// breaks or runs longer than the number of vertices (a circle).
std::optional<std::vector<NodeId>> trace_back(const GraphSnapshot& graph, const std::vector<VertexIndex>& predecessor,
                                              VertexIndex source, VertexIndex target) {
  // With target equal to source the loop is skipped and the path is just [source].
  std::vector<NodeId> path;
  VertexIndex current = target;
  while (current != source) {
    // A simple path holds at most node_count vertices, so this ends a predecessor loop that never
    // meets the source.
    if (path.size() >= graph.node_count()) return std::nullopt;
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
    // Every node of a valid chain except the source is a key of the map, so a chain longer than
    // the map's size must repeat a node.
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

// Copies the node-keyed pairs into a hash map; path_to and paths each build one per call.
std::unordered_map<NodeId, NodeId> to_lookup(const NodeMap<NodeId>& predecessors) {
  return std::unordered_map<NodeId, NodeId>(predecessors.begin(), predecessors.end());
}

// Dijkstra's loop from `source` over non-negative lengths; stops early when
// `target` is popped and returns its popped priority then.
std::optional<double> run_dijkstra(const GraphSnapshot& graph, VertexIndex source, VertexIndex target,
                                   SearchLabels& labels, StopCheck& stop) {
  PriorityHeap heap;
  uint64_t sequence = 0;
  labels.reached[source] = 1;
  labels.distance[source] = 0.0;
  heap.push({0.0, sequence++, source});
  while (!heap.empty()) {
    const HeapEntry entry = heap.pop();
    const VertexIndex vertex = entry.vertex;
    // The first pop of the target carries its final distance, because any later decrease would
    // have pushed a smaller entry that pops first. With target = kNoVertex this never matches and
    // the search runs until the heap is empty.
    if (vertex == target) return entry.priority;
    // An entry pushed before its vertex's distance fell again is stale and is skipped.
    if (entry.priority > labels.distance[vertex]) continue;
    // On stop the labels keep what was reached so far; dijkstra still builds a tree from them.
    if (stop(graph.out_degree(vertex) + 1)) return std::nullopt;
    for (size_t slot = graph.edges_begin(vertex); slot < graph.edges_end(vertex); ++slot) {
      const VertexIndex neighbor = graph.target(slot);
      const double candidate = entry.priority + graph.weight(slot);
      // Only a strictly shorter candidate replaces a reached distance, so among equal distances
      // the first vertex to set it stays the predecessor.
      if (labels.reached[neighbor] && !(candidate < labels.distance[neighbor])) continue;
      labels.reached[neighbor] = 1;
      labels.distance[neighbor] = candidate;
      labels.predecessor[neighbor] = vertex;
      heap.push({candidate, sequence++, neighbor});
    }
  }
  return std::nullopt;
}

// The exact distances from `source` with lengths of any sign: Bellman-Ford
// driven by a queue of the vertices whose distance fell. A distance set by a
// walk of n edges proves a negative cycle, since distances only fall strictly
// and such a walk repeats a vertex. False when it finds one.
bool run_exact(const GraphSnapshot& graph, VertexIndex source, SearchLabels& labels, StopCheck& stop) {
  const size_t node_count = graph.node_count();
  std::vector<uint32_t> hops(node_count, 0);
  std::vector<uint8_t> queued(node_count, 0);
  std::vector<VertexIndex> queue = {source};
  size_t head = 0;
  labels.reached[source] = 1;
  labels.distance[source] = 0.0;
  queued[source] = 1;
  while (head < queue.size()) {
    const VertexIndex vertex = queue[head++];
    // Cleared on pop so that the vertex can be queued again if its distance falls later.
    queued[vertex] = 0;
    // Returns true as a finished search would; exact_path tells the two apart with stop.stopped().
    if (stop(graph.out_degree(vertex) + 1)) return true;
    for (size_t slot = graph.edges_begin(vertex); slot < graph.edges_end(vertex); ++slot) {
      const VertexIndex neighbor = graph.target(slot);
      const double candidate = labels.distance[vertex] + graph.weight(slot);
      if (labels.reached[neighbor] && !(candidate < labels.distance[neighbor])) continue;
      // The source is reached at 0.0, so lowering it needs a negative walk back to it. Example:
      // with 5 nodes, source 1 and 1 -> 2 (1), 2 -> 3 (-5), 3 -> 2 (1), the distances of 2 and 3
      // keep falling around the cycle while their hop counts grow, until relaxing from 3 at 4 hops
      // would give 5 and the search fails.
      if (neighbor == source || hops[vertex] + 1 >= node_count) return false;
      labels.reached[neighbor] = 1;
      labels.distance[neighbor] = candidate;
      labels.predecessor[neighbor] = vertex;
      hops[neighbor] = hops[vertex] + 1;
      if (!queued[neighbor]) {
        queued[neighbor] = 1;
        queue.push_back(neighbor);
      }
    }
    // Keep the queue's storage from growing without bound.
    if (head > node_count && head * 2 > queue.size()) {
      // Example: node_count 4, head 5 and queue size 8 give 10 > 8, so the five consumed entries
      // are dropped and head returns to 0.
      queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(head));
      head = 0;
    }
  }
  return true;
}

// Lists reached vertices in index order; only those with a predecessor, which leaves out the
// source, get a predecessor entry.
ShortestPathTree to_tree(const GraphSnapshot& graph, const SearchLabels& labels) {
  ShortestPathTree tree;
  for (VertexIndex vertex = 0; vertex < graph.node_count(); ++vertex) {
    if (!labels.reached[vertex]) continue;
    tree.distances.emplace_back(graph.node_id(vertex), labels.distance[vertex]);
    if (labels.predecessor[vertex] != kNoVertex) {
      tree.predecessors.emplace_back(graph.node_id(vertex), graph.node_id(labels.predecessor[vertex]));
    }
  }
  return tree;
}

// The exact path when lengths may be negative.
Result<std::optional<WeightedPath>> exact_path(const GraphSnapshot& graph, VertexIndex source, VertexIndex target,
                                               StopCheck& stop) {
  SearchLabels labels(graph.node_count());
  // The whole search runs before the target is looked at, so a reachable negative cycle fails the
  // call even when the target lies outside it.
  if (!run_exact(graph, source, labels, stop)) return failure(negative_cycle());
  // A stop, an unreached target or a broken chain each give the empty optional, not an error.
  if (stop.stopped() || !labels.reached[target]) return std::optional<WeightedPath>();
  auto path = trace_back(graph, labels.predecessor, source, target);
  if (!path) return std::optional<WeightedPath>();
  return std::optional<WeightedPath>(WeightedPath{labels.distance[target], std::move(*path)});
}

}  // namespace

// Reachability comes from a linear scan of distances. The walk ends at the first node equal to
// `source`, so a `source` other than the search's own gives nothing unless it lies on the target's
// chain, and then only the chain's tail from it.
std::optional<std::vector<NodeId>> ShortestPathTree::path_to(NodeId source, NodeId target) const {
  const bool reached = std::any_of(distances.begin(), distances.end(),
                                   [&](const std::pair<NodeId, double>& entry) { return entry.first == target; });
  if (!reached) return std::nullopt;
  return trace_back(to_lookup(predecessors), source, target);
}

// Nodes whose chain does not lead back to `source` are left out; one lookup serves every node.
NodeMap<std::vector<NodeId>> ShortestPathTree::paths(NodeId source) const {
  const auto lookup = to_lookup(predecessors);
  NodeMap<std::vector<NodeId>> result;
  result.reserve(distances.size());
  for (const auto& [node, distance] : distances) {
    if (auto path = trace_back(lookup, source, node)) result.emplace_back(node, std::move(*path));
  }
  return result;
}

// Uses the stored source; with a negative cycle the chain may loop, and the length guard in
// trace_back ends it with nothing.
std::optional<std::vector<NodeId>> BellmanFordResult::path_to(NodeId target) const {
  const bool reached = std::any_of(distances.begin(), distances.end(),
                                   [&](const std::pair<NodeId, double>& entry) { return entry.first == target; });
  if (!reached) return std::nullopt;
  return trace_back(to_lookup(predecessors), source, target);
}

// Looks up both positions, then reads the cell at row `from`, column `to`; !(value < kInfinity)
// rejects +infinity and NaN alike.
std::optional<double> AllPairsResult::distance(NodeId from, NodeId to) const {
  auto from_index = index.find(from);
  auto to_index = index.find(to);
  if (from_index == index.end() || to_index == index.end()) return std::nullopt;
  const double value = dist[from_index->second * nodes.size() + to_index->second];
  if (!(value < kInfinity)) return std::nullopt;
  return value;
}

// Each step jumps to next[current][goal], the first hop towards goal. With from == to the finite
// diagonal lets the loop be skipped and gives [from]; more than count hops means the next entries
// run in a circle.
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

// A source not in the graph gives the empty tree, not an error. Any negative weight in the
// snapshot, reachable or not, switches to run_exact, which fails only on a negative cycle
// reachable from source; a stop still returns the partial tree.
Result<ShortestPathTree> dijkstra(const GraphSnapshot& graph, NodeId source, StopCheck stop) {
  const auto source_vertex = graph.index_of(source);
  if (!source_vertex) return ShortestPathTree{};
  SearchLabels labels(graph.node_count());
  if (graph.has_negative_weight()) {
    if (!run_exact(graph, *source_vertex, labels, stop)) return failure(negative_cycle());
  } else {
    // kNoVertex never equals a popped vertex, so the search covers everything reachable.
    run_dijkstra(graph, *source_vertex, kNoVertex, labels, stop);
  }
  return to_tree(graph, labels);
}

Result<std::optional<WeightedPath>> dijkstra_path(const GraphSnapshot& graph, NodeId source, NodeId target,
                                                  StopCheck stop) {
  const auto source_vertex = graph.index_of(source);
  const auto target_vertex = graph.index_of(target);
  if (!source_vertex || !target_vertex) return std::optional<WeightedPath>();
  if (graph.has_negative_weight()) return exact_path(graph, *source_vertex, *target_vertex, stop);
  SearchLabels labels(graph.node_count());
  const std::optional<double> distance = run_dijkstra(graph, *source_vertex, *target_vertex, labels, stop);
  if (!distance) return std::optional<WeightedPath>();
  // With source = target the first pop returns 0.0 and trace_back gives [source].
  auto path = trace_back(graph, labels.predecessor, *source_vertex, *target_vertex);
  if (!path) return std::optional<WeightedPath>();
  return std::optional<WeightedPath>(WeightedPath{*distance, std::move(*path)});
}

Result<std::optional<WeightedPath>> astar(const GraphSnapshot& graph, NodeId source, NodeId target,
                                          const HeuristicTable& heuristic, StopCheck stop) {
  const auto source_vertex = graph.index_of(source);
  const auto target_vertex = graph.index_of(target);
  if (!source_vertex || !target_vertex) return std::optional<WeightedPath>();
  if (graph.has_negative_weight()) return exact_path(graph, *source_vertex, *target_vertex, stop);

  // Nodes missing from the heuristic estimate 0.0; entries for ids outside the graph are skipped.
  std::vector<double> estimate(graph.node_count(), 0.0);
  for (const auto& [node, value] : heuristic) {
    if (auto vertex = graph.index_of(node)) estimate[*vertex] = value;
  }
  SearchLabels labels(graph.node_count());
  PriorityHeap heap;
  uint64_t sequence = 0;
  // The source's distance is the 0.0 that SearchLabels starts with.
  labels.reached[*source_vertex] = 1;
  heap.push({estimate[*source_vertex], sequence++, *source_vertex});
  while (!heap.empty()) {
    // There is no stale check: each pop expands with the vertex's current distance, not the popped
    // priority, so a vertex may be expanded more than once.
    const VertexIndex vertex = heap.pop().vertex;
    // Returns the target's distance at its first pop, which an overestimating heuristic can push
    // above the shortest. Example: estimate 100 for node 2 on 1 -> 2 (1), 2 -> 3 (1), 1 -> 3 (5)
    // pushes 2 at 101 and 3 at 5, so 3 pops first at 5.0 by the direct edge.
    if (vertex == *target_vertex) {
      auto path = trace_back(graph, labels.predecessor, *source_vertex, vertex);
      if (!path) return std::optional<WeightedPath>();
      return std::optional<WeightedPath>(WeightedPath{labels.distance[vertex], std::move(*path)});
    }
    if (stop(graph.out_degree(vertex) + 1)) return std::optional<WeightedPath>();
    const double distance = labels.distance[vertex];
    for (size_t slot = graph.edges_begin(vertex); slot < graph.edges_end(vertex); ++slot) {
      const VertexIndex neighbor = graph.target(slot);
      const double tentative = distance + graph.weight(slot);
      if (labels.reached[neighbor] && !(tentative < labels.distance[neighbor])) continue;
      labels.reached[neighbor] = 1;
      labels.distance[neighbor] = tentative;
      labels.predecessor[neighbor] = vertex;
      heap.push({tentative + estimate[neighbor], sequence++, neighbor});
    }
  }
  return std::optional<WeightedPath>();
}

// A source not in the graph returns only `source` set; so does a stop, since distances are copied
// out only at the end.
BellmanFordResult bellman_ford(const GraphSnapshot& graph, NodeId source, StopCheck stop) {
  BellmanFordResult result;
  result.source = source;
  const auto source_vertex = graph.index_of(source);
  if (!source_vertex) return result;

  const auto node_count = static_cast<VertexIndex>(graph.node_count());
  std::vector<double> distance(node_count, 0.0);
  std::vector<uint8_t> reached(node_count, 0);
  std::vector<VertexIndex> predecessor(node_count, kNoVertex);
  reached[*source_vertex] = 1;

  // The edge list is every edge, by source in enumeration order and then in
  // adjacency order: exactly the snapshot's rows.
  const size_t passes = node_count > 1 ? node_count - 1 : 0;
  // A single node gives no pass; a pass that changes nothing ends the loop, since every later pass
  // would see the same distances.
  for (size_t pass = 0; pass < passes; ++pass) {
    bool changed = false;
    for (VertexIndex vertex = 0; vertex < node_count; ++vertex) {
      // Unreached vertices have no distance yet and are skipped.
      if (!reached[vertex]) continue;
      if (stop(graph.out_degree(vertex) + 1)) return result;
      for (size_t slot = graph.edges_begin(vertex); slot < graph.edges_end(vertex); ++slot) {
        // The source's distance is read per edge: a negative self-loop earlier
        // in the row may have lowered it.
        const VertexIndex neighbor = graph.target(slot);
        const double candidate = distance[vertex] + graph.weight(slot);
        if (reached[neighbor] && !(candidate < distance[neighbor])) continue;
        reached[neighbor] = 1;
        distance[neighbor] = candidate;
        // A negative cycle through the source lowers its distance below 0.0 and gives it a
        // predecessor, so the source then appears in predecessors.
        predecessor[neighbor] = vertex;
        changed = true;
      }
    }
    if (!changed) break;
  }

  // Stops at the first edge that could still be relaxed; the flag in the loop condition ends the
  // outer loop as well.
  for (VertexIndex vertex = 0; vertex < node_count && !result.has_negative_cycle; ++vertex) {
    if (!reached[vertex]) continue;
    for (size_t slot = graph.edges_begin(vertex); slot < graph.edges_end(vertex); ++slot) {
      const VertexIndex neighbor = graph.target(slot);
      if (reached[neighbor] && distance[neighbor] > distance[vertex] + graph.weight(slot)) {
        result.has_negative_cycle = true;
        break;
      }
    }
  }

  for (VertexIndex vertex = 0; vertex < node_count; ++vertex) {
    if (!reached[vertex]) continue;
    result.distances.emplace_back(graph.node_id(vertex), distance[vertex]);
    if (predecessor[vertex] != kNoVertex) {
      result.predecessors.emplace_back(graph.node_id(vertex), graph.node_id(predecessor[vertex]));
    }
  }
  return result;
}

// Refuses too many nodes before anything is allocated.
Result<AllPairsResult> floyd_warshall(const GraphSnapshot& graph, StopCheck stop) {
  const size_t count = graph.node_count();
  if (count > kMaxAllPairsNodes) {
    return failure(Error::invalid_value(
        "floyd_warshall keeps a distance for every pair of nodes and takes at most " +
        std::to_string(kMaxAllPairsNodes) + " nodes; this graph has " + std::to_string(count) +
        ". Compute single-source shortest paths (dijkstra from each source you need) instead"));
  }
  AllPairsResult result;
  // Row and column i belong to the i-th id of node_ids, and index maps each id back to i.
  result.nodes.assign(graph.node_ids().begin(), graph.node_ids().end());
  for (size_t position = 0; position < count; ++position) {
    result.index.emplace(result.nodes[position], static_cast<VertexIndex>(position));
  }
  result.dist.assign(count * count, kInfinity);
  result.next.assign(count * count, kNoVertex);
  for (size_t row = 0; row < count; ++row) result.dist[row * count + row] = 0.0;

  for (VertexIndex from = 0; from < count; ++from) {
    for (size_t slot = graph.edges_begin(from); slot < graph.edges_end(from); ++slot) {
      const VertexIndex to = graph.target(slot);
      const double weight = graph.weight(slot);
      double& cell = result.dist[from * count + to];
      // Keeps the lightest of parallel edges; a self-loop replaces the diagonal's 0.0 only when
      // negative, and then next points at the vertex itself.
      if (weight < cell) {
        cell = weight;
        result.next[from * count + to] = to;
      }
    }
  }

  double* dist = result.dist.data();
  VertexIndex* next = result.next.data();
  // via has to be the outer loop: each round lets paths pass through one more node and builds on
  // the cells of the earlier rounds.
  for (size_t via = 0; via < count; ++via) {
    const double* via_row = dist + via * count;
    for (size_t from = 0; from < count; ++from) {
      // A stop returns the matrices mid-update as a success.
      if (stop(count)) return result;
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
          // The path to `to` now goes through via, so its first hop is the first hop towards via.
          from_next[to] = from_next[via];
        }
      }
    }
  }
  return result;
}

}  // namespace velmora
