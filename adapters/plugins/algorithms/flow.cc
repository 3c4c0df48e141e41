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
// A cheaper residual path or cycle must save more than this, so that rounding
// in sums of costs cannot pass for a negative cycle.
constexpr double kCostEpsilon = 1e-12;

// One pair (u, v) of the flow network: the summed capacity of the edges
// u->v and the cost of the last of them.
struct Pair {
  VertexIndex tail;
  VertexIndex head;
  double capacity;
  double cost;
};

double usable_capacity(double capacity) { return capacity > 0.0 ? capacity : 0.0; }

// The pairs of all edges, by tail in index order and, per tail, by first
// appearance of the head.
std::vector<Pair> collect_pairs(const GraphSnapshot& graph) {
  const auto node_count = static_cast<VertexIndex>(graph.node_count());
  std::vector<Pair> pairs;
  std::vector<size_t> pair_of_head(node_count, 0);
  std::vector<VertexIndex> row_of_head(node_count, kNoVertex);
  for (VertexIndex tail = 0; tail < node_count; ++tail) {
    for (size_t slot = graph.edges_begin(tail); slot < graph.edges_end(tail); ++slot) {
      const VertexIndex head = graph.target(slot);
      const double capacity = usable_capacity(graph.weight(slot));
      if (row_of_head[head] == tail) {
        Pair& pair = pairs[pair_of_head[head]];
        pair.capacity += capacity;
        pair.cost = graph.cost(slot);
        continue;
      }
      row_of_head[head] = tail;
      pair_of_head[head] = pairs.size();
      pairs.push_back({tail, head, capacity, graph.cost(slot)});
    }
  }
  return pairs;
}

Error unbounded_flow() {
  return Error::invalid_value("flow is unbounded: a path of infinite capacity joins source and sink");
}

// Refuses a network whose flow is unbounded, then stands in for every infinite
// capacity with three times the sum of the finite ones: a maximum flow that
// crosses no all-infinite path is limited by a cut of finite edges, which that
// sum bounds, so the stand-in changes no flow value.
Status bound_capacities(size_t node_count, std::vector<Pair>& pairs, VertexIndex source, VertexIndex sink) {
  double finite_sum = 0.0;
  bool any_infinite = false;
  for (const Pair& pair : pairs) {
    if (std::isinf(pair.capacity)) {
      any_infinite = true;
    } else {
      finite_sum += pair.capacity;
    }
  }
  if (!any_infinite) return {};
  std::vector<std::vector<VertexIndex>> infinite_heads(node_count);
  for (const Pair& pair : pairs) {
    if (std::isinf(pair.capacity) && pair.tail != pair.head) infinite_heads[pair.tail].push_back(pair.head);
  }
  std::vector<uint8_t> seen(node_count, 0);
  std::vector<VertexIndex> queue = {source};
  seen[source] = 1;
  for (size_t head = 0; head < queue.size(); ++head) {
    for (VertexIndex next : infinite_heads[queue[head]]) {
      if (next == sink) return failure(unbounded_flow());
      if (!seen[next]) {
        seen[next] = 1;
        queue.push_back(next);
      }
    }
  }
  const double stand_in = finite_sum > 0.0 ? 3.0 * finite_sum : 1.0;
  for (Pair& pair : pairs) {
    if (std::isinf(pair.capacity)) pair.capacity = stand_in;
  }
  return {};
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
  // with capacity 0 and the negated cost. A self-loop always gets its own.
  ResidualNetwork(size_t node_count, const std::vector<Pair>& pairs, bool share_antiparallel) {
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
      if (share_antiparallel && pairs[index].tail != pairs[index].head) {
        auto found = pair_index.find(key(pairs[index].head, pairs[index].tail));
        if (found != pair_index.end()) {
          drafts[index].reverse_draft = found->second;
          continue;
        }
      }
      drafts[index].reverse_draft = drafts.size();
      drafts.push_back({pairs[index].head, pairs[index].tail, 0.0, -pairs[index].cost, index});
    }

    offsets_.assign(node_count + 1, 0);
    for (const Draft& draft : drafts) ++offsets_[draft.tail + 1];
    for (size_t vertex = 0; vertex < node_count; ++vertex) offsets_[vertex + 1] += offsets_[vertex];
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

  size_t node_count() const { return offsets_.size() - 1; }
  size_t arcs_begin(VertexIndex vertex) const { return offsets_[vertex]; }
  size_t arcs_end(VertexIndex vertex) const { return offsets_[vertex + 1]; }
  const Arc& arc(size_t index) const { return arcs_[index]; }
  size_t pair_arc(size_t pair) const { return pair_arc_[pair]; }
  VertexIndex tail_of(size_t arc) const { return arcs_[arcs_[arc].reverse].head; }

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
      vertex = tail_of(arc);
    }
    return smallest;
  }

  void augment(const std::vector<size_t>& parent_arc, VertexIndex source, VertexIndex sink, double amount) {
    for (VertexIndex vertex = sink; vertex != source;) {
      const size_t arc = parent_arc[vertex];
      push(arc, amount);
      vertex = tail_of(arc);
    }
  }

  // The arcs of a cycle of negative total cost among the arcs with residual
  // capacity, found by Bellman-Ford from every vertex at once; empty when
  // there is none. `stopped` is set when `stop` ended the search.
  std::vector<size_t> negative_cycle(StopCheck& stop) const {
    const size_t count = node_count();
    std::vector<double> distance(count, 0.0);
    std::vector<size_t> parent_arc(count, kNoArc);
    VertexIndex relaxed = kNoVertex;
    for (size_t pass = 0; pass < count; ++pass) {
      relaxed = kNoVertex;
      for (VertexIndex vertex = 0; vertex < count; ++vertex) {
        if (stop(arcs_end(vertex) - arcs_begin(vertex) + 1)) return {};
        for (size_t arc = arcs_begin(vertex); arc < arcs_end(vertex); ++arc) {
          const Arc& residual_arc = arcs_[arc];
          if (!(residual_arc.residual > kFlowEpsilon)) continue;
          const double candidate = distance[vertex] + residual_arc.cost;
          if (candidate < distance[residual_arc.head] - kCostEpsilon) {
            distance[residual_arc.head] = candidate;
            parent_arc[residual_arc.head] = arc;
            relaxed = residual_arc.head;
          }
        }
      }
      if (relaxed == kNoVertex) return {};
    }
    // Still relaxing after n passes: walking n parent arcs back from the last
    // relaxed vertex lands on the cycle.
    VertexIndex on_cycle = relaxed;
    for (size_t step = 0; step < count; ++step) on_cycle = tail_of(parent_arc[on_cycle]);
    std::vector<size_t> cycle;
    VertexIndex vertex = on_cycle;
    do {
      const size_t arc = parent_arc[vertex];
      cycle.push_back(arc);
      vertex = tail_of(arc);
    } while (vertex != on_cycle && cycle.size() <= count);
    double cost = 0.0;
    for (size_t arc : cycle) cost += arcs_[arc].cost;
    if (vertex != on_cycle || !(cost < -kCostEpsilon)) return {};
    return cycle;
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
  const auto source_vertex = graph.index_of(source);
  const auto sink_vertex = graph.index_of(sink);
  if (!source_vertex || !sink_vertex) return std::nullopt;
  return Endpoints{*source_vertex, *sink_vertex};
}

Error lost_augmenting_path() {
  return Error::internal("flow: an augmenting path found by the search could not be traced back to the source");
}

}  // namespace

Result<std::optional<MaxFlowResult>> max_flow(const GraphSnapshot& graph, NodeId source, NodeId sink,
                                              StopCheck stop) {
  const auto endpoints = find_endpoints(graph, source, sink);
  if (!endpoints) return std::optional<MaxFlowResult>();
  MaxFlowResult result;
  if (endpoints->source == endpoints->sink) return std::optional<MaxFlowResult>(std::move(result));

  const size_t node_count = graph.node_count();
  std::vector<Pair> pairs = collect_pairs(graph);
  if (Status bounded = bound_capacities(node_count, pairs, endpoints->source, endpoints->sink); !bounded) {
    return failure(bounded.error());
  }
  ResidualNetwork network(node_count, pairs, true);
  std::vector<size_t> parent_arc(node_count);
  std::vector<uint8_t> seen(node_count);
  std::vector<VertexIndex> queue;
  queue.reserve(node_count);
  while (true) {
    std::fill(parent_arc.begin(), parent_arc.end(), kNoArc);
    std::fill(seen.begin(), seen.end(), 0);
    seen[endpoints->source] = 1;
    queue.assign(1, endpoints->source);
    // The sink's parent is fixed when it is discovered, so the search can end
    // there: reading on to the moment it leaves the queue changes no path.
    for (size_t head = 0; head < queue.size() && !seen[endpoints->sink]; ++head) {
      const VertexIndex vertex = queue[head];
      if (stop(network.arcs_end(vertex) - network.arcs_begin(vertex) + 1)) return std::optional<MaxFlowResult>();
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
    if (!amount) return failure(lost_augmenting_path());
    network.augment(parent_arc, endpoints->source, endpoints->sink, *amount);
    result.max_flow += *amount;
  }

  for (size_t pair = 0; pair < pairs.size(); ++pair) {
    const double flow = pairs[pair].capacity - network.arc(network.pair_arc(pair)).residual;
    if (flow > kFlowEpsilon) {
      result.flow_edges.push_back({graph.node_id(pairs[pair].tail), graph.node_id(pairs[pair].head), flow});
    }
  }
  return std::optional<MaxFlowResult>(std::move(result));
}

Result<std::optional<MinCostFlowResult>> min_cost_max_flow(const GraphSnapshot& graph, NodeId source, NodeId sink,
                                                           StopCheck stop) {
  const auto endpoints = find_endpoints(graph, source, sink);
  if (!endpoints) return std::optional<MinCostFlowResult>();
  MinCostFlowResult result;
  if (endpoints->source == endpoints->sink) return std::optional<MinCostFlowResult>(std::move(result));

  const auto node_count = static_cast<VertexIndex>(graph.node_count());
  std::vector<Pair> pairs = collect_pairs(graph);
  {
    // Flow can circle a negative cycle of infinite capacity without end.
    std::vector<Pair> unlimited;
    for (const Pair& pair : pairs) {
      if (std::isinf(pair.capacity)) unlimited.push_back({pair.tail, pair.head, 1.0, pair.cost});
    }
    if (!unlimited.empty() && !ResidualNetwork(node_count, unlimited, false).negative_cycle(stop).empty()) {
      return failure(Error::invalid_value("cost is unbounded: a cycle of negative cost has infinite capacity"));
    }
  }
  if (Status bounded = bound_capacities(node_count, pairs, endpoints->source, endpoints->sink); !bounded) {
    return failure(bounded.error());
  }
  ResidualNetwork network(node_count, pairs, false);

  // A cheapest maximum flow sends all it can around every negative cycle; the
  // augmentations below keep the residual network free of them once it is.
  while (true) {
    const std::vector<size_t> cycle = network.negative_cycle(stop);
    if (stop.stopped()) return std::optional<MinCostFlowResult>();
    if (cycle.empty()) break;
    double amount = kInfinity;
    double cost = 0.0;
    for (size_t arc : cycle) {
      amount = std::min(amount, network.arc(arc).residual);
      cost += network.arc(arc).cost;
    }
    for (size_t arc : cycle) network.push(arc, amount);
    result.total_cost += cost * amount;
  }

  std::vector<double> distance(node_count);
  std::vector<size_t> parent_arc(node_count);
  while (true) {
    std::fill(distance.begin(), distance.end(), kInfinity);
    std::fill(parent_arc.begin(), parent_arc.end(), kNoArc);
    distance[endpoints->source] = 0.0;
    for (VertexIndex pass = 0; pass < node_count; ++pass) {
      bool changed = false;
      for (VertexIndex vertex = 0; vertex < node_count; ++vertex) {
        if (!std::isfinite(distance[vertex])) continue;
        if (stop(network.arcs_end(vertex) - network.arcs_begin(vertex) + 1)) {
          return std::optional<MinCostFlowResult>();
        }
        for (size_t arc = network.arcs_begin(vertex); arc < network.arcs_end(vertex); ++arc) {
          const auto& residual_arc = network.arc(arc);
          if (!(residual_arc.residual > kFlowEpsilon)) continue;
          const double candidate = distance[vertex] + residual_arc.cost;
          if (candidate < distance[residual_arc.head] - kCostEpsilon ||
              (distance[residual_arc.head] == kInfinity && candidate < kInfinity)) {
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
    if (!amount) return failure(lost_augmenting_path());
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
  return std::optional<MinCostFlowResult>(std::move(result));
}

}  // namespace velmora
