// Checks the snapshot-based algorithms against plain renderings of their
// procedures that read the store directly, node by node and edge by edge, with
// hash maps and no precomputed views. Random graphs with self-loops, parallel
// edges, deleted nodes whose edges remain and edges to ids that were never
// created must give identical results, down to the last bit of every score;
// an edge counts only when both its ends are live nodes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <queue>
#include <random>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "adapters/plugins/algorithms/centrality.h"
#include "adapters/plugins/algorithms/community.h"
#include "adapters/plugins/algorithms/components.h"
#include "adapters/plugins/algorithms/mst.h"
#include "adapters/plugins/algorithms/shortest_path.h"
#include "adapters/plugins/algorithms/structure.h"
#include "adapters/plugins/algorithms/test_graph.h"
#include "adapters/plugins/algorithms/traversal.h"
#include "adapters/plugins/algorithms/undirected_adjacency.h"
#include "adapters/plugins/algorithms/union_find.h"

namespace velmora {
namespace {

// Random graphs use ids 1 to kNodes and attempt kEdges edges; kNeverCreated lies outside that
// range, so an edge touching it never has two live ends.
constexpr uint64_t kNodes = 40;
constexpr int kEdges = 110;
constexpr uint64_t kNeverCreated = 1000;

// ---- Plain renderings over the store ----

class Reference {
 public:
  // nodes_ keeps the store's node order, which every method walks and which decides ties; index_
  // maps each of those ids to its position and is the liveness test used by live_out.
  explicit Reference(const LpgStore& store) : store_(store), nodes_(store.node_ids()) {
    for (size_t position = 0; position < nodes_.size(); ++position) index_.emplace(nodes_[position], position);
  }

  // Breadth-first order from start over live outgoing edges, each node listed when first
  // discovered; a start that is not a node gives an empty order.
  std::vector<NodeId> bfs(NodeId start) const {
    if (!store_.get_node(start)) return {};
    std::unordered_set<NodeId> visited = {start};
    std::deque<NodeId> queue = {start};
    std::vector<NodeId> order = {start};
    while (!queue.empty()) {
      const NodeId node = queue.front();
      queue.pop_front();
      for (const Neighbor& entry : live_out(node)) {
        if (visited.insert(entry.node).second) {
          order.push_back(entry.node);
          queue.push_back(entry.node);
        }
      }
    }
    return order;
  }

  // Depth-first search from each unvisited node in node order, emitting nodes in post-order, that
  // is once their last neighbour has been tried.
  std::vector<NodeId> dfs_all() const {
    std::unordered_map<NodeId, int> state;
    std::vector<NodeId> result;
    for (NodeId root : nodes_) {
      if (state.contains(root)) continue;
      struct Frame {
        NodeId node;
        std::vector<Neighbor> neighbors;
        size_t position;
      };
      std::vector<Frame> stack;
      // Only presence in state matters: 1 marks discovered, 2 finished, and both stop a revisit.
      state[root] = 1;
      stack.push_back({root, live_out(root), 0});
      while (!stack.empty()) {
        // The frame is re-read from the back each round because push_back below may reallocate the
        // stack and leave this reference dangling; the position is advanced before that push.
        Frame& frame = stack.back();
        if (frame.position < frame.neighbors.size()) {
          const NodeId next = frame.neighbors[frame.position++].node;
          if (state.contains(next)) continue;
          state[next] = 1;
          stack.push_back({next, live_out(next), 0});
        } else {
          state[frame.node] = 2;
          result.push_back(frame.node);
          stack.pop_back();
        }
      }
    }
    return result;
  }

  // Entries compare by distance, then raw id, so equal distances pop the lowest id first;
  // superseded entries stay in the heap and are skipped when popped.
  std::unordered_map<NodeId, double> dijkstra(NodeId source) const {
    std::unordered_map<NodeId, double> distance;
    if (!store_.get_node(source)) return distance;
    using Entry = std::pair<double, uint64_t>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> heap;
    distance[source] = 0.0;
    heap.push({0.0, source.value});
    while (!heap.empty()) {
      const auto [priority, raw] = heap.top();
      heap.pop();
      const NodeId node(raw);
      // An entry whose priority exceeds the recorded distance was replaced by a later push.
      if (priority > distance.at(node)) continue;
      for (const Neighbor& entry : live_out(node)) {
        const double candidate = priority + edge_weight(store_, entry.edge, "w");
        auto found = distance.find(entry.node);
        // Only a strictly shorter path replaces a distance, so an equal one found later neither
        // changes it nor pushes again.
        if (found == distance.end() || candidate < found->second) {
          distance[entry.node] = candidate;
          heap.push({candidate, entry.node.value});
        }
      }
    }
    return distance;
  }

  // The edge list runs in node order, then each node's live out order; passes relax every edge and
  // stop after n - 1 passes or after a pass with no change.
  BellmanFordResult bellman_ford(NodeId source) const {
    BellmanFordResult result;
    result.source = source;
    if (!store_.get_node(source)) return result;
    struct Edge {
      NodeId source;
      NodeId target;
      EdgeId edge;
    };
    std::vector<Edge> edges;
    for (NodeId node : nodes_) {
      for (const Neighbor& entry : live_out(node)) edges.push_back({node, entry.node, entry.edge});
    }
    std::unordered_map<NodeId, double> distance = {{source, 0.0}};
    std::unordered_map<NodeId, NodeId> predecessor;
    // The size check keeps nodes_.size() - 1 from wrapping when there are no nodes.
    for (size_t pass = 0; nodes_.size() > 1 && pass < nodes_.size() - 1; ++pass) {
      bool changed = false;
      for (const Edge& edge : edges) {
        if (!distance.contains(edge.source)) continue;
        const double candidate = distance[edge.source] + edge_weight(store_, edge.edge, "w");
        // Predecessors change only on strict improvement, so among equal paths the first one
        // relaxed in edge order stays.
        if (!distance.contains(edge.target) || candidate < distance[edge.target]) {
          distance[edge.target] = candidate;
          predecessor[edge.target] = edge.source;
          changed = true;
        }
      }
      if (!changed) break;
    }
    // One more sweep: any edge that could still shorten a reached target means a negative cycle
    // reachable from the source.
    for (const Edge& edge : edges) {
      if (distance.contains(edge.source) && distance.contains(edge.target) &&
          distance[edge.target] > distance[edge.source] + edge_weight(store_, edge.edge, "w")) {
        result.has_negative_cycle = true;
        break;
      }
    }
    // Hash-map order is arbitrary here; the tests compare through as_lookup, which ignores it.
    result.distances.assign(distance.begin(), distance.end());
    result.predecessors.assign(predecessor.begin(), predecessor.end());
    return result;
  }

  // Power iteration over dense positions; a target is listed once per live edge, so parallel edges
  // and self-loops each take their own share.
  std::unordered_map<NodeId, double> pagerank(double damping, size_t max_iterations, double tolerance) const {
    const size_t count = nodes_.size();
    std::vector<std::vector<size_t>> targets(count);
    for (size_t position = 0; position < count; ++position) {
      for (const Neighbor& entry : live_out(nodes_[position])) {
        if (index_.contains(entry.node)) targets[position].push_back(index_.at(entry.node));
      }
    }
    std::vector<double> rank(count, 1.0 / static_cast<double>(count));
    std::vector<double> next(count);
    for (size_t iteration = 0; iteration < max_iterations; ++iteration) {
      double dangling = 0.0;
      for (size_t position = 0; position < count; ++position) {
        if (targets[position].empty()) dangling += rank[position];
      }
      // Each round starts every entry at the teleport term plus an even share of the rank held by
      // nodes with no live outgoing edge; with 40 live nodes and damping 0.85 the teleport term is
      // 0.15 / 40 = 0.00375.
      for (double& value : next) {
        value = dangling * damping / static_cast<double>(count) + (1.0 - damping) / static_cast<double>(count);
      }
      // Contributions are added by source position after the base term; scores are compared bit
      // for bit, so this order of additions is part of what is checked.
      for (size_t position = 0; position < count; ++position) {
        for (size_t target : targets[position]) {
          next[target] += rank[position] * damping / static_cast<double>(targets[position].size());
        }
      }
      double difference = 0.0;
      for (size_t position = 0; position < count; ++position) {
        difference = std::max(difference, std::abs(rank[position] - next[position]));
      }
      // The swap comes before the tolerance check, so the returned ranks are those of the newest
      // iteration.
      std::swap(rank, next);
      if (difference < tolerance) break;
    }
    return by_node(rank);
  }

  // Brandes with predecessor lists, ignoring neighbours that are not live.
  std::unordered_map<NodeId, double> betweenness() const {
    std::unordered_map<NodeId, double> score;
    for (NodeId node : nodes_) score[node] = 0.0;
    // With two or fewer nodes none can lie strictly between two others, so every score stays 0.
    if (nodes_.size() <= 2) return score;
    for (NodeId source : nodes_) {
      std::unordered_map<NodeId, std::vector<NodeId>> predecessors;
      std::unordered_map<NodeId, double> sigma;
      std::unordered_map<NodeId, long> distance;
      for (NodeId node : nodes_) {
        sigma[node] = 0.0;
        distance[node] = -1;
      }
      sigma[source] = 1.0;
      distance[source] = 0;
      std::deque<NodeId> queue = {source};
      std::vector<NodeId> stack;
      while (!queue.empty()) {
        const NodeId node = queue.front();
        queue.pop_front();
        stack.push_back(node);
        for (const Neighbor& entry : live_out(node)) {
          if (!index_.contains(entry.node)) continue;
          if (distance[entry.node] < 0) {
            distance[entry.node] = distance[node] + 1;
            queue.push_back(entry.node);
          }
          // A parallel edge passes this test once per copy, adding sigma and a predecessor each
          // time, so it counts as a separate shortest path.
          if (distance[entry.node] == distance[node] + 1) {
            sigma[entry.node] += sigma[node];
            predecessors[entry.node].push_back(node);
          }
        }
      }
      std::unordered_map<NodeId, double> delta;
      for (NodeId node : nodes_) delta[node] = 0.0;
      while (!stack.empty()) {
        const NodeId node = stack.back();
        stack.pop_back();
        if (node == source) continue;
        for (NodeId predecessor : predecessors[node]) {
          // A predecessor takes its share sigma[p] / sigma[node] of node's paths times one plus
          // node's own dependency; a node reached by 2 shortest paths, 1 via p, with dependency 1
          // gives p 0.5 * 2 = 1.
          delta[predecessor] += sigma[predecessor] / sigma[node] * (1.0 + delta[node]);
        }
        score[node] += delta[node];
      }
    }
    return score;
  }

  // Hop distances by BFS from each node; the score is the number reached over the sum of their
  // hops, and wf_improved scales it by the fraction of other nodes reached. Reaching 2 nodes at 1
  // and 2 hops gives 2 / 3, scaled with 40 nodes to 2 / 39 * 2 / 3.
  std::unordered_map<NodeId, double> closeness(bool wf_improved) const {
    std::unordered_map<NodeId, double> result;
    for (NodeId source : nodes_) {
      std::unordered_map<NodeId, uint64_t> distance = {{source, 0}};
      std::deque<NodeId> queue = {source};
      while (!queue.empty()) {
        const NodeId node = queue.front();
        queue.pop_front();
        for (const Neighbor& entry : live_out(node)) {
          if (distance.contains(entry.node)) continue;
          distance[entry.node] = distance[node] + 1;
          queue.push_back(entry.node);
        }
      }
      const double reached = static_cast<double>(distance.size() - 1);
      uint64_t sum = 0;
      for (const auto& [node, hops] : distance) sum += hops;
      double value = 0.0;
      // A node that reaches nothing scores 0, which also keeps both divisions away from zero.
      if (distance.size() > 1 && sum > 0) {
        value = reached / static_cast<double>(sum);
        if (wf_improved) value = (reached / static_cast<double>(nodes_.size() - 1)) * value;
      }
      result[source] = value;
    }
    return result;
  }

  // Tarjan's algorithm with an explicit frame stack; components are numbered in the order they
  // complete.
  std::unordered_map<NodeId, size_t> strongly_connected() const {
    std::unordered_map<NodeId, size_t> index;
    std::unordered_map<NodeId, size_t> low;
    std::unordered_set<NodeId> on_stack;
    std::unordered_map<NodeId, size_t> component;
    std::vector<NodeId> node_stack;
    size_t counter = 0;
    size_t next_component = 0;
    struct Frame {
      NodeId node;
      std::vector<Neighbor> neighbors;
      size_t position;
    };
    for (NodeId root : nodes_) {
      if (index.contains(root)) continue;
      std::vector<Frame> frames;
      auto enter = [&](NodeId node) {
        index[node] = low[node] = counter++;
        node_stack.push_back(node);
        on_stack.insert(node);
        frames.push_back({node, live_out(node), 0});
      };
      enter(root);
      while (!frames.empty()) {
        // enter pushes onto frames and may reallocate it, so this reference is never used after
        // enter; the loop continues at once.
        Frame& frame = frames.back();
        const NodeId node = frame.node;
        if (frame.position < frame.neighbors.size()) {
          const NodeId next = frame.neighbors[frame.position++].node;
          // An unseen target is entered; one still on the node stack lowers low to its index; one
          // already placed in a finished component is ignored.
          if (!index.contains(next)) {
            enter(next);
          } else if (on_stack.contains(next)) {
            low[node] = std::min(low[node], index[next]);
          }
          continue;
        }
        frames.pop_back();
        // node roots a component: pop the node stack down to and including it.
        if (low[node] == index[node]) {
          NodeId member;
          do {
            member = node_stack.back();
            node_stack.pop_back();
            on_stack.erase(member);
            component[member] = next_component;
          } while (member != node);
          ++next_component;
        }
        // Handing the child's low to its parent takes the place of the step after a recursive call
        // returns.
        if (!frames.empty()) low[frames.back().node] = std::min(low[frames.back().node], low[node]);
      }
    }
    return component;
  }

  // Kahn's algorithm with a LIFO stack, so the most recently readied node comes next; parallel
  // edges raise and lower in-degree once per copy, and a self-loop or cycle leaves nodes unpopped,
  // giving nullopt.
  std::optional<std::vector<NodeId>> topological_sort() const {
    std::unordered_map<NodeId, size_t> in_degree;
    for (NodeId node : nodes_) in_degree[node] = 0;
    for (NodeId node : nodes_) {
      for (const Neighbor& entry : live_out(node)) {
        if (index_.contains(entry.node)) ++in_degree[entry.node];
      }
    }
    std::vector<NodeId> stack;
    for (NodeId node : nodes_) {
      if (in_degree[node] == 0) stack.push_back(node);
    }
    std::vector<NodeId> order;
    while (!stack.empty()) {
      const NodeId node = stack.back();
      stack.pop_back();
      order.push_back(node);
      for (const Neighbor& entry : live_out(node)) {
        if (index_.contains(entry.node) && --in_degree[entry.node] == 0) stack.push_back(entry.node);
      }
    }
    if (order.size() != nodes_.size()) return std::nullopt;
    return order;
  }

  // Peeling exactly as described: lowest non-empty bucket, running maximum.
  std::unordered_map<NodeId, size_t> core_numbers() const {
    // Neighbour sets ignore direction and merge parallel edges; a self-loop places a node in its
    // own set.
    const size_t count = nodes_.size();
    std::vector<std::set<size_t>> neighbors(count);
    for (size_t position = 0; position < count; ++position) {
      for (const Neighbor& entry : live_out(nodes_[position])) {
        if (!index_.contains(entry.node)) continue;
        neighbors[position].insert(index_.at(entry.node));
        neighbors[index_.at(entry.node)].insert(position);
      }
    }
    std::vector<size_t> degree(count);
    for (size_t position = 0; position < count; ++position) degree[position] = neighbors[position].size();
    std::vector<uint8_t> removed(count, 0);
    std::vector<double> core(count, 0.0);
    size_t level = 0;
    // Each step removes the remaining node of lowest current degree, ties going to the earliest
    // position, and its core number is the highest degree seen at removal so far. A triangle with
    // a pendant: the pendant goes at degree 1 with core 1, then the triangle nodes at degree 2
    // with core 2.
    for (size_t step = 0; step < count; ++step) {
      size_t lowest = count;
      for (size_t position = 0; position < count; ++position) {
        if (!removed[position] && (lowest == count || degree[position] < degree[lowest])) lowest = position;
      }
      removed[lowest] = 1;
      level = std::max(level, degree[lowest]);
      core[lowest] = static_cast<double>(level);
      for (size_t neighbor : neighbors[lowest]) {
        // Only neighbours still present lose a degree; the removed node is marked first, so its
        // own self-loop is not counted down.
        if (!removed[neighbor] && degree[neighbor] > 0) --degree[neighbor];
      }
    }
    std::unordered_map<NodeId, size_t> result;
    for (size_t position = 0; position < count; ++position) result[nodes_[position]] = static_cast<size_t>(core[position]);
    return result;
  }

  // Labels as dense indices; in-neighbours found by scanning every node.
  std::unordered_map<NodeId, size_t> label_propagation(size_t max_iterations) const {
    const size_t count = nodes_.size();
    std::unordered_map<NodeId, size_t> label;
    for (size_t position = 0; position < count; ++position) label[nodes_[position]] = position;
    // A limit of 0 means ten passes per node.
    const size_t limit = max_iterations == 0 ? 10 * count : max_iterations;
    for (size_t pass = 0; pass < limit; ++pass) {
      bool changed = false;
      // Labels are updated in place, so later nodes in the same pass already see earlier changes.
      for (NodeId node : nodes_) {
        std::map<size_t, size_t> tally;
        for (const Neighbor& entry : live_out(node)) {
          if (index_.contains(entry.node)) ++tally[label[entry.node]];
        }
        // In-neighbours come from scanning every node's live outgoing entries, so a self-loop
        // counts once as out and once as in.
        for (NodeId other : nodes_) {
          for (const Neighbor& entry : live_out(other)) {
            if (entry.node == node) ++tally[label[other]];
          }
        }
        // A node without live edges keeps its own label.
        if (tally.empty()) continue;
        size_t best = 0;
        size_t best_count = 0;
        // The map yields labels in ascending order and only a strictly larger count replaces best,
        // so ties go to the smallest label; tallies {3: 2, 7: 2} pick 3.
        for (const auto& [candidate, candidate_count] : tally) {
          if (candidate_count > best_count) {
            best = candidate;
            best_count = candidate_count;
          }
        }
        if (best != label[node]) {
          label[node] = best;
          changed = true;
        }
      }
      if (!changed) break;
    }
    return label;
  }

  // Candidates in node order, then each node's live out order, stably sorted by weight so equal
  // weights keep that order.
  SpanningTree kruskal() const {
    struct Candidate {
      double weight;
      NodeId source;
      NodeId target;
      EdgeId edge;
    };
    std::vector<Candidate> candidates;
    for (NodeId node : nodes_) {
      for (const Neighbor& entry : live_out(node)) {
        if (index_.contains(entry.node)) {
          candidates.push_back({edge_weight(store_, entry.edge, "w"), node, entry.node, entry.edge});
        }
      }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.weight < b.weight; });
    UnionFind sets(nodes_.size());
    SpanningTree tree;
    for (const Candidate& candidate : candidates) {
      // Stops once n - 1 edges are taken; with no nodes it stops before the first candidate.
      if (tree.edges.size() + 1 >= nodes_.size()) break;
      // An edge is kept only when unite joins two separate sets; one whose ends are already
      // joined, a self-loop included, is skipped.
      if (!sets.unite(index_.at(candidate.source), index_.at(candidate.target))) continue;
      tree.edges.push_back({candidate.source, candidate.target, candidate.edge, candidate.weight});
      tree.total_weight += candidate.weight;
    }
    return tree;
  }

  // Offers scan every live node for edges into the joining node; equal
  // weights pop in offer order.
  SpanningTree prim(NodeId start) const {
    SpanningTree tree;
    struct Candidate {
      double weight;
      uint64_t sequence;
      NodeId tree_end;
      NodeId new_end;
      EdgeId edge;
      // Heap order is weight, then sequence, so among equal weights the earliest offer pops first.
      bool operator>(const Candidate& other) const {
        return std::tie(weight, sequence) > std::tie(other.weight, other.sequence);
      }
    };
    std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> heap;
    std::unordered_set<NodeId> in_tree = {start};
    uint64_t sequence = 0;
    auto offer = [&](NodeId joined) {
      for (const Neighbor& entry : live_out(joined)) {
        // Out-edges of the joining node are offered even when they lead back into the tree; such
        // candidates are dropped when popped.
        heap.push({edge_weight(store_, entry.edge, "w"), sequence++, joined, entry.node, entry.edge});
      }
      for (NodeId other : nodes_) {
        if (in_tree.contains(other)) continue;
        for (const Neighbor& entry : live_out(other)) {
          // In-edges are offered reversed, so the joining node is always reported as the source of
          // the tree edge.
          if (entry.node == joined) heap.push({edge_weight(store_, entry.edge, "w"), sequence++, joined, other, entry.edge});
        }
      }
    };
    offer(start);
    // Stops when the tree has n - 1 edges or the start's component has no more offers.
    while (tree.edges.size() + 1 < nodes_.size() && !heap.empty()) {
      const Candidate candidate = heap.top();
      heap.pop();
      // A candidate whose new end already joined is discarded here, which also drops self-loops.
      if (!in_tree.insert(candidate.new_end).second) continue;
      tree.edges.push_back({candidate.tree_end, candidate.new_end, candidate.edge, candidate.weight});
      tree.total_weight += candidate.weight;
      offer(candidate.new_end);
    }
    return tree;
  }

  // Louvain's local moving with every vertex evaluated in every pass. The
  // order of each vertex's neighbours is the implementation's own choice, so
  // the rows are taken from the same adjacency.
  std::unordered_map<NodeId, size_t> louvain_communities(const GraphSnapshot& graph, double resolution) const {
    // Degrees and total come from the same weighted undirected rows the tested code uses; total is
    // the sum of all degrees.
    const UndirectedAdjacency adjacency = undirected_adjacency(graph, true);
    const size_t count = nodes_.size();
    std::vector<double> degree(count, 0.0);
    double total = 0.0;
    for (size_t vertex = 0; vertex < count; ++vertex) {
      for (double weight : adjacency.weights_of(static_cast<VertexIndex>(vertex))) degree[vertex] += weight;
      total += degree[vertex];
    }
    std::vector<size_t> community(count);
    for (size_t vertex = 0; vertex < count; ++vertex) community[vertex] = vertex;
    std::vector<double> tot = degree;
    // Without any edge weight nothing is tried, which also avoids dividing by a zero total.
    bool moved = total > 0.0;
    while (moved) {
      moved = false;
      for (size_t vertex = 0; vertex < count; ++vertex) {
        std::vector<std::pair<size_t, double>> weight_to;  // in the order met
        auto row = adjacency.neighbors_of(static_cast<VertexIndex>(vertex));
        auto weights = adjacency.weights_of(static_cast<VertexIndex>(vertex));
        for (size_t entry = 0; entry < row.size(); ++entry) {
          const size_t target = community[row[entry]];
          auto found = std::find_if(weight_to.begin(), weight_to.end(), [&](auto& pair) { return pair.first == target; });
          if (found == weight_to.end()) {
            weight_to.emplace_back(target, weights[entry]);
          } else {
            found->second += weights[entry];
          }
        }
        const size_t current = community[vertex];
        double to_current = 0.0;
        for (auto& [target, weight] : weight_to) {
          if (target == current) to_current = weight;
        }
        size_t best = current;
        double best_gain = 0.0;
        for (auto& [target, weight] : weight_to) {
          if (target == current) continue;
          // tot[current] still includes the vertex, so tot[current] - degree is its community
          // without it. Degree 2, total 20, weight 2 to the target and 0 to its own singleton, tot
          // 6 and 2, resolution 1: gain = 2 - 2 * (6 - 2 + 2) / 20 = 1.4, so it moves.
          const double gain = (weight - to_current) -
                              resolution * degree[vertex] * (tot[target] - tot[current] + degree[vertex]) / total;
          // Only a strictly positive gain moves the vertex, and ties keep the community met first
          // in the row.
          if (gain > best_gain) {
            best = target;
            best_gain = gain;
          }
        }
        // Passes repeat until one full pass moves no vertex.
        if (best != current) {
          tot[current] -= degree[vertex];
          tot[best] += degree[vertex];
          community[vertex] = best;
          moved = true;
        }
      }
    }
    std::unordered_map<NodeId, size_t> result;
    for (size_t vertex = 0; vertex < count; ++vertex) result[nodes_[vertex]] = community[vertex];
    return result;
  }

  const std::vector<NodeId>& nodes() const { return nodes_; }

 private:
  // The outgoing entries of a node that lead to a live node.
  std::vector<Neighbor> live_out(NodeId node) const {
    std::vector<Neighbor> entries;
    for (const Neighbor& entry : store_.out_neighbors(node)) {
      if (index_.contains(entry.node)) entries.push_back(entry);
    }
    return entries;
  }

  std::unordered_map<NodeId, double> by_node(const std::vector<double>& values) const {
    std::unordered_map<NodeId, double> result;
    for (size_t position = 0; position < nodes_.size(); ++position) result[nodes_[position]] = values[position];
    return result;
  }

  // Held by reference, so the store must outlive this object.
  const LpgStore& store_;
  std::vector<NodeId> nodes_;
  std::unordered_map<NodeId, size_t> index_;
};

// ---- Comparison helpers ----

template <typename T>
std::unordered_map<NodeId, T> as_lookup(const NodeMap<T>& entries) {
  // Turns a result into a hash map so comparisons ignore the order entries come in.
  return std::unordered_map<NodeId, T>(entries.begin(), entries.end());
}

// Partitions compared by membership, independent of the numbers.
template <typename Labels>
std::set<std::set<uint64_t>> partition(const Labels& labels) {
  // Grouped by label, then collected as a set of member sets, so partitions with different label
  // numbers still compare equal.
  std::map<size_t, std::set<uint64_t>> groups;
  for (const auto& [node, label] : labels) groups[label].insert(node.value);
  std::set<std::set<uint64_t>> result;
  for (auto& [label, members] : groups) result.insert(std::move(members));
  return result;
}

std::vector<std::tuple<uint64_t, uint64_t, uint64_t, double>> tree_edges(const SpanningTree& tree) {
  std::vector<std::tuple<uint64_t, uint64_t, uint64_t, double>> result;
  for (const TreeEdge& edge : tree.edges) {
    // Edge ids are kept so one parallel edge of equal weight cannot stand in for another.
    result.emplace_back(edge.source.value, edge.target.value, edge.edge.value, edge.weight);
  }
  return result;
}

// A random multigraph on 1 .. kNodes with weights of mixed types, a few
// deleted nodes and a few edges from and to ids that were never created.
void fill_random(TestGraph& graph, uint32_t seed, bool acyclic) {
  // Seeded, so each seed gives the same graph every run.
  std::mt19937 random(seed);
  std::uniform_int_distribution<uint64_t> node(1, kNodes);
  std::uniform_int_distribution<int> weight(1, 4);
  std::uniform_int_distribution<int> kind(0, 5);
  for (int count = 0; count < kEdges; ++count) {
    uint64_t source = node(random);
    // About one draw in eight makes a self-loop.
    uint64_t target = random() % 8 == 0 ? source : node(random);
    // In acyclic mode self-loops are dropped and every edge points from the smaller id to the
    // larger, so no cycle can form.
    if (acyclic && source >= target) {
      if (source == target) continue;
      std::swap(source, target);
    }
    // Kinds 0 to 5: no weight, a string, integers 1 to 4 twice as often as the others, or floats
    // 0.5 to 2.0.
    switch (kind(random)) {
      case 0:
        graph.edge(source, target);
        break;
      case 1:
        graph.edge(source, target, "w", Value::string("3"));
        break;
      case 2:
      case 3:
        graph.edge(source, target, "w", Value::int64(weight(random)));
        break;
      default:
        graph.edge(source, target, "w", Value::float64(weight(random) * 0.5));
    }
  }
  // Four removals; the same node may be drawn more than once.
  for (int count = 0; count < 4; ++count) graph.remove_node(node(random));
  if (!acyclic) {
    // kNeverCreated is outside 1 .. kNodes, so these edges have an end that is never live and
    // every procedure must leave them out.
    graph.edge(node(random), kNeverCreated);
    graph.edge(kNeverCreated, node(random));
  }
}

class ProcedureEquivalenceTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(ProcedureEquivalenceTest, TraversalsAndPathsMatch) {
  TestGraph graph(kNodes);
  fill_random(graph, GetParam(), false);
  const Reference reference(graph.store());
  const GraphSnapshot snapshot = graph.weighted_snapshot();

  // The reference reads weights under "w", so paths agree only if the snapshot carries the same
  // weights.
  EXPECT_EQ(dfs_all(snapshot), reference.dfs_all());
  for (NodeId start : reference.nodes()) {
    SCOPED_TRACE(start.value);
    EXPECT_EQ(bfs(snapshot, start), reference.bfs(start));
    // Every start here is live, so dijkstra is expected to give a value.
    EXPECT_EQ(as_lookup(dijkstra(snapshot, start).value().distances), reference.dijkstra(start));
    const BellmanFordResult expected = reference.bellman_ford(start);
    const BellmanFordResult actual = bellman_ford(snapshot, start);
    EXPECT_EQ(as_lookup(actual.distances), as_lookup(expected.distances));
    EXPECT_EQ(as_lookup(actual.predecessors), as_lookup(expected.predecessors));
    EXPECT_EQ(actual.has_negative_cycle, expected.has_negative_cycle);
  }
}

TEST_P(ProcedureEquivalenceTest, ScoresMatchToTheLastBit) {
  TestGraph graph(kNodes);
  fill_random(graph, GetParam(), false);
  const Reference reference(graph.store());
  const GraphSnapshot snapshot = graph.snapshot();

  EXPECT_EQ(as_lookup(pagerank(snapshot, {0.85, 100, 1e-12}).scores), reference.pagerank(0.85, 100, 1e-12));
  // Unnormalised betweenness matches the raw sums the reference adds up; closeness is checked in
  // both modes.
  EXPECT_EQ(as_lookup(betweenness_centrality(snapshot, {.normalized = false})), reference.betweenness());
  EXPECT_EQ(as_lookup(closeness_centrality(snapshot, {.wf_improved = false})), reference.closeness(false));
  EXPECT_EQ(as_lookup(closeness_centrality(snapshot, {.wf_improved = true})), reference.closeness(true));
}

TEST_P(ProcedureEquivalenceTest, ComponentsAndStructureMatch) {
  TestGraph graph(kNodes);
  fill_random(graph, GetParam(), false);
  const Reference reference(graph.store());
  const GraphSnapshot snapshot = graph.snapshot();

  EXPECT_EQ(as_lookup(strongly_connected_components(snapshot)), reference.strongly_connected());
  EXPECT_EQ(as_lookup(kcore_decomposition(snapshot).core_numbers), reference.core_numbers());
  EXPECT_EQ(partition(label_propagation(snapshot, 100)), partition(reference.label_propagation(100)));

  TestGraph acyclic(kNodes);
  fill_random(acyclic, GetParam(), true);
  // The acyclic graph must sort, and in exactly the reference's order; the random graph may hold
  // cycles, and the two must agree whether or not it sorts.
  const auto order = topological_sort(acyclic.snapshot());
  EXPECT_TRUE(order);
  EXPECT_EQ(order, Reference(acyclic.store()).topological_sort());
  EXPECT_EQ(topological_sort(snapshot), reference.topological_sort());
}

TEST_P(ProcedureEquivalenceTest, LouvainMatchesFullPasses) {
  // Sparse graphs with mostly local edges on more nodes, so that there are
  // communities to find, late passes move only a few vertices and skipping
  // the unchanged ones comes into play. A wrong skip shows only in some
  // graphs, hence several per seed.
  for (uint32_t seed = GetParam() * 10; seed < GetParam() * 10 + 10; ++seed) {
    SCOPED_TRACE(seed);
    TestGraph graph(400);
    std::mt19937 random(seed);
    std::uniform_int_distribution<uint64_t> node(1, 400);
    for (int count = 0; count < 900; ++count) {
      const uint64_t source = node(random);
      // Three edges in four go 1 to 7 ids ahead, wrapping past 400: source 398 with offset 5 gives
      // 1 + 403 % 400 = 4.
      const uint64_t target = random() % 4 == 0 ? node(random) : 1 + (source + random() % 7) % 400;
      graph.edge(source, target);
    }
    graph.remove_node(node(random));
    const Reference reference(graph.store());
    const GraphSnapshot snapshot = graph.snapshot();
    // Zero and negative resolutions are included.
    for (double resolution : {1.0, 0.5, 2.0, 0.0, -0.5}) {
      SCOPED_TRACE(resolution);
      EXPECT_EQ(partition(louvain(snapshot, resolution).communities),
                partition(reference.louvain_communities(snapshot, resolution)));
    }
  }
}

TEST_P(ProcedureEquivalenceTest, SpanningTreesMatch) {
  TestGraph graph(kNodes);
  fill_random(graph, GetParam(), false);
  const Reference reference(graph.store());
  const GraphSnapshot snapshot = graph.weighted_snapshot();

  // Compared with edge ids, so the chosen copy among parallel edges must match too.
  EXPECT_EQ(tree_edges(kruskal(snapshot)), tree_edges(reference.kruskal()));
  for (NodeId start : reference.nodes()) {
    EXPECT_EQ(tree_edges(prim(snapshot, start)), tree_edges(reference.prim(start))) << start.value;
  }
}

// Seeds 1 to 12, as the end of the range is exclusive.
INSTANTIATE_TEST_SUITE_P(RandomGraphs, ProcedureEquivalenceTest, ::testing::Range(1u, 13u));

}  // namespace
}  // namespace velmora
