#include "adapters/plugins/algorithms/flow.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>

namespace velmora {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr size_t kNoArc = std::numeric_limits<size_t>::max();

// One pair (u, v) of the flow network: the summed capacity of the edges
// u->v and the cost of the last of them.
struct Pair {
  VertexIndex tail;
  VertexIndex head;
  double capacity;
  double cost;
};

// The pairs of all edges between live nodes, by tail in index order and, per
// tail, by first appearance of the head.
std::vector<Pair> collect_pairs(const GraphSnapshot& graph) {
  const auto live_count = static_cast<VertexIndex>(graph.live_count());
  std::vector<Pair> pairs;
  std::vector<size_t> pair_of_head(live_count, 0);
  std::vector<VertexIndex> row_of_head(live_count, kNoVertex);
  for (VertexIndex tail = 0; tail < live_count; ++tail) {
    for (size_t slot = graph.edges_begin(tail); slot < graph.edges_end(tail); ++slot) {
      const VertexIndex head = graph.target(slot);
      if (!graph.is_live(head)) continue;
      if (row_of_head[head] == tail) {
        Pair& pair = pairs[pair_of_head[head]];
        pair.capacity += graph.weight(slot);
        pair.cost = graph.cost(slot);
        continue;
      }
      row_of_head[head] = tail;
      pair_of_head[head] = pairs.size();
      pairs.push_back({tail, head, graph.weight(slot), graph.cost(slot)});
    }
  }
  return pairs;
}

// The residual network as arcs grouped by tail. Every arc knows its reverse
// arc; `pair_arc[p]` is the arc that carries pair p forwards.
class ResidualNetwork {
 public:
  struct Arc {
    VertexIndex head;
    double residual;
    double cost;
    size_t reverse;
  };

  // With `share_antiparallel`, the pairs (u, v) and (v, u) serve as each
  // other's reverse arcs; otherwise every pair gets a reverse arc of its own
  // with capacity 0 and the negated cost.
  ResidualNetwork(size_t vertex_count, const std::vector<Pair>& pairs, bool share_antiparallel) {
    struct Draft {
      VertexIndex tail;
      VertexIndex head;
      double residual;
      double cost;
      size_t reverse_draft;
    };
    std::vector<Draft> drafts;
    drafts.reserve(2 * pairs.size());
    for (const Pair& pair : pairs) drafts.push_back({pair.tail, pair.head, pair.capacity, pair.cost, kNoArc});
    std::unordered_map<uint64_t, size_t> pair_index;
    if (share_antiparallel) {
      pair_index.reserve(pairs.size());
      for (size_t index = 0; index < pairs.size(); ++index) {
        pair_index.emplace(key(pairs[index].tail, pairs[index].head), index);
      }
    }
    for (size_t index = 0; index < pairs.size(); ++index) {
      if (share_antiparallel) {
        auto found = pair_index.find(key(pairs[index].head, pairs[index].tail));
        if (found != pair_index.end()) {
          drafts[index].reverse_draft = found->second;
          continue;
        }
      }
      drafts[index].reverse_draft = drafts.size();
      drafts.push_back({pairs[index].head, pairs[index].tail, 0.0, -pairs[index].cost, index});
    }

    offsets_.assign(vertex_count + 1, 0);
    for (const Draft& draft : drafts) ++offsets_[draft.tail + 1];
    for (size_t vertex = 0; vertex < vertex_count; ++vertex) offsets_[vertex + 1] += offsets_[vertex];
    std::vector<size_t> cursor(offsets_.begin(), offsets_.end() - 1);
    std::vector<size_t> arc_of_draft(drafts.size());
    for (size_t draft = 0; draft < drafts.size(); ++draft) arc_of_draft[draft] = cursor[drafts[draft].tail]++;
    arcs_.resize(drafts.size());
    for (size_t draft = 0; draft < drafts.size(); ++draft) {
      arcs_[arc_of_draft[draft]] = {drafts[draft].head, drafts[draft].residual, drafts[draft].cost,
                                    arc_of_draft[drafts[draft].reverse_draft]};
    }
    pair_arc_.assign(arc_of_draft.begin(), arc_of_draft.begin() + static_cast<std::ptrdiff_t>(pairs.size()));
  }

  size_t arcs_begin(VertexIndex vertex) const { return offsets_[vertex]; }
  size_t arcs_end(VertexIndex vertex) const { return offsets_[vertex + 1]; }
  const Arc& arc(size_t index) const { return arcs_[index]; }
  size_t pair_arc(size_t pair) const { return pair_arc_[pair]; }

  void push(size_t arc, double amount) {
    arcs_[arc].residual -= amount;
    arcs_[arcs_[arc].reverse].residual += amount;
  }

  // The smallest residual along the arcs that lead from `source` to `sink`
  // through `parent_arc`, or nothing when that chain does not reach the
  // source within the number of vertices.
  std::optional<double> bottleneck(const std::vector<size_t>& parent_arc, VertexIndex source, VertexIndex sink) const {
    double smallest = kInfinity;
    VertexIndex vertex = sink;
    for (size_t steps = 0; vertex != source; ++steps) {
      const size_t arc = parent_arc[vertex];
      if (arc == kNoArc || steps >= parent_arc.size()) return std::nullopt;
      smallest = std::min(smallest, arcs_[arc].residual);
      vertex = arcs_[arcs_[arc].reverse].head;
    }
    return smallest;
  }

  void augment(const std::vector<size_t>& parent_arc, VertexIndex source, VertexIndex sink, double amount) {
    for (VertexIndex vertex = sink; vertex != source;) {
      const size_t arc = parent_arc[vertex];
      push(arc, amount);
      vertex = arcs_[arcs_[arc].reverse].head;
    }
  }

 private:
  static uint64_t key(VertexIndex tail, VertexIndex head) { return (static_cast<uint64_t>(tail) << 32) | head; }

  std::vector<size_t> offsets_;
  std::vector<Arc> arcs_;
  std::vector<size_t> pair_arc_;
};

struct Endpoints {
  VertexIndex source;
  VertexIndex sink;
};

std::optional<Endpoints> find_endpoints(const GraphSnapshot& graph, NodeId source, NodeId sink) {
  const auto source_vertex = graph.live_index_of(source);
  const auto sink_vertex = graph.live_index_of(sink);
  if (!source_vertex || !sink_vertex) return std::nullopt;
  return Endpoints{*source_vertex, *sink_vertex};
}

}  // namespace

std::optional<MaxFlowResult> max_flow(const GraphSnapshot& graph, NodeId source, NodeId sink) {
  const auto endpoints = find_endpoints(graph, source, sink);
  if (!endpoints) return std::nullopt;
  MaxFlowResult result;
  if (endpoints->source == endpoints->sink) return result;

  const size_t live_count = graph.live_count();
  const std::vector<Pair> pairs = collect_pairs(graph);
  ResidualNetwork network(live_count, pairs, true);
  std::vector<size_t> parent_arc(live_count);
  std::vector<uint8_t> seen(live_count);
  std::vector<VertexIndex> queue;
  queue.reserve(live_count);
  while (true) {
    std::fill(parent_arc.begin(), parent_arc.end(), kNoArc);
    std::fill(seen.begin(), seen.end(), 0);
    seen[endpoints->source] = 1;
    queue.assign(1, endpoints->source);
    // The sink's parent is fixed when it is discovered, so the search can end
    // there: reading on to the moment it leaves the queue changes no path.
    for (size_t head = 0; head < queue.size() && !seen[endpoints->sink]; ++head) {
      const VertexIndex vertex = queue[head];
      for (size_t arc = network.arcs_begin(vertex); arc < network.arcs_end(vertex); ++arc) {
        const auto& residual_arc = network.arc(arc);
        if (seen[residual_arc.head] || !(residual_arc.residual > kFlowEpsilon)) continue;
        seen[residual_arc.head] = 1;
        parent_arc[residual_arc.head] = arc;
        queue.push_back(residual_arc.head);
      }
    }
    if (!seen[endpoints->sink]) break;
    const std::optional<double> amount = network.bottleneck(parent_arc, endpoints->source, endpoints->sink);
    if (!amount) break;
    network.augment(parent_arc, endpoints->source, endpoints->sink, *amount);
    result.max_flow += *amount;
  }

  for (size_t pair = 0; pair < pairs.size(); ++pair) {
    const double flow = pairs[pair].capacity - network.arc(network.pair_arc(pair)).residual;
    if (flow > kFlowEpsilon) {
      result.flow_edges.push_back({graph.node_id(pairs[pair].tail), graph.node_id(pairs[pair].head), flow});
    }
  }
  return result;
}

std::optional<MinCostFlowResult> min_cost_max_flow(const GraphSnapshot& graph, NodeId source, NodeId sink) {
  const auto endpoints = find_endpoints(graph, source, sink);
  if (!endpoints) return std::nullopt;
  MinCostFlowResult result;
  if (endpoints->source == endpoints->sink) return result;

  const auto live_count = static_cast<VertexIndex>(graph.live_count());
  const std::vector<Pair> pairs = collect_pairs(graph);
  ResidualNetwork network(live_count, pairs, false);
  std::vector<double> distance(live_count);
  std::vector<size_t> parent_arc(live_count);
  while (true) {
    std::fill(distance.begin(), distance.end(), kInfinity);
    std::fill(parent_arc.begin(), parent_arc.end(), kNoArc);
    distance[endpoints->source] = 0.0;
    for (VertexIndex pass = 0; pass < live_count; ++pass) {
      bool changed = false;
      for (VertexIndex vertex = 0; vertex < live_count; ++vertex) {
        if (!std::isfinite(distance[vertex])) continue;
        for (size_t arc = network.arcs_begin(vertex); arc < network.arcs_end(vertex); ++arc) {
          const auto& residual_arc = network.arc(arc);
          if (!(residual_arc.residual > kFlowEpsilon)) continue;
          const double candidate = distance[vertex] + residual_arc.cost;
          if (candidate < distance[residual_arc.head]) {
            distance[residual_arc.head] = candidate;
            parent_arc[residual_arc.head] = arc;
            changed = true;
          }
        }
      }
      if (!changed) break;
    }
    if (distance[endpoints->sink] == kInfinity) break;
    const std::optional<double> amount = network.bottleneck(parent_arc, endpoints->source, endpoints->sink);
    if (!amount) break;
    network.augment(parent_arc, endpoints->source, endpoints->sink, *amount);
    result.max_flow += *amount;
    result.total_cost += distance[endpoints->sink] * *amount;
  }

  for (size_t pair = 0; pair < pairs.size(); ++pair) {
    const double flow = pairs[pair].capacity - network.arc(network.pair_arc(pair)).residual;
    if (flow > kFlowEpsilon) {
      result.flow_edges.push_back(
          {graph.node_id(pairs[pair].tail), graph.node_id(pairs[pair].head), flow, pairs[pair].cost});
    }
  }
  return result;
}

}  // namespace velmora
