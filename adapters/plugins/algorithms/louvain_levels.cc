#include "adapters/plugins/algorithms/louvain_levels.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>

namespace velmora {

namespace {

// Adds numbers as Python's sum() adds floats from its start of 0: the first
// one as it is, the rest with Neumaier's compensation, the compensation added
// at the end when it is finite and not zero. For whole numbers below 2**53
// every step is exact, as Python's integer sums are.
class PythonSum {
 public:
  void add(double value) {
    if (!started_) {
      total_ = 0.0 + value;
      started_ = true;
      return;
    }
    const double sum = total_ + value;
    if (std::abs(total_) >= std::abs(value)) {
      compensation_ += (total_ - sum) + value;
    } else {
      compensation_ += (value - sum) + total_;
    }
    total_ = sum;
  }

  double value() const {
    if (compensation_ != 0.0 && std::isfinite(compensation_)) return total_ + compensation_;
    return total_;
  }

 private:
  double total_ = 0.0;
  double compensation_ = 0.0;
  bool started_ = false;
};

constexpr VertexIndex kNoCommunity = kNoVertex;

}  // namespace

double LouvainLevels::total_weight(const GraphSnapshot& graph) {
  const auto node_count = static_cast<VertexIndex>(graph.node_count());
  std::optional<IncomingEdges> incoming;
  if (!graph.undirected()) incoming.emplace(incoming_edges(graph));
  PythonSum total;
  for (VertexIndex vertex = 0; vertex < node_count; ++vertex) {
    PythonSum row;
    PythonSum self_loops;
    bool has_self_loop = false;
    for (size_t slot = graph.edges_begin(vertex); slot < graph.edges_end(vertex); ++slot) {
      row.add(graph.weight(slot));
      if (graph.undirected() && graph.target(slot) == vertex) {
        self_loops.add(graph.weight(slot));
        has_self_loop = true;
      }
    }
    double degree = row.value();
    if (incoming) {
      PythonSum in_row;
      for (size_t entry = incoming->begin(vertex); entry < incoming->end(vertex); ++entry) {
        in_row.add(graph.weight(incoming->slots[entry]));
      }
      degree += in_row.value();
    } else if (has_self_loop) {
      degree += self_loops.value();
    }
    total.add(degree);
  }
  return total.value() / 2.0;
}

LouvainLevels::LouvainLevels(const GraphSnapshot& graph, double resolution, double total_weight)
    : resolution_(resolution), total_weight_(total_weight), directed_(!graph.undirected()) {
  const auto node_count = static_cast<VertexIndex>(graph.node_count());
  out_.resize(node_count);
  if (directed_) in_.resize(node_count);
  community_.resize(node_count);
  members_.resize(node_count);
  for (VertexIndex vertex = 0; vertex < node_count; ++vertex) {
    community_[vertex] = vertex;
    members_[vertex] = {vertex};
  }
  // The edges in the order the graph lists them (an undirected edge from its
  // earlier end), parallel edges adding up into one. Only the source's own
  // edges can already join it to the same target, so a position table
  // stamped by the source finds them.
  std::vector<VertexIndex> stamp(node_count, kNoVertex);
  std::vector<uint32_t> position(node_count, 0);
  std::vector<uint32_t> reverse_position(node_count, 0);
  for (VertexIndex source = 0; source < node_count; ++source) {
    for (size_t slot = graph.edges_begin(source); slot < graph.edges_end(source); ++slot) {
      const VertexIndex target = graph.target(slot);
      if (!directed_ && target < source) continue;
      has_edges_ = true;
      const double weight = graph.weight(slot);
      if (stamp[target] == source) {
        Arc& arc = out_[source][position[target]];
        arc.weight += weight;
        if (directed_) {
          in_[target][reverse_position[target]].weight = arc.weight;
        } else if (target != source) {
          out_[target][reverse_position[target]].weight = arc.weight;
        }
        continue;
      }
      stamp[target] = source;
      position[target] = static_cast<uint32_t>(out_[source].size());
      out_[source].push_back({target, weight});
      if (directed_) {
        reverse_position[target] = static_cast<uint32_t>(in_[target].size());
        in_[target].push_back({source, weight});
      } else if (target != source) {
        reverse_position[target] = static_cast<uint32_t>(out_[target].size());
        out_[target].push_back({source, weight});
      }
    }
  }
}

void LouvainLevels::degrees(std::vector<double>& out_degree, std::vector<double>& in_degree) const {
  // As NetworkX's degree views give them: the weights of the rows in row
  // order through sum(), and an undirected self-loop once more.
  const size_t count = node_count();
  out_degree.assign(count, 0.0);
  in_degree.assign(directed_ ? count : 0, 0.0);
  for (size_t node = 0; node < count; ++node) {
    PythonSum out_sum;
    double self_loop = 0.0;
    bool has_self_loop = false;
    for (const Arc& arc : out_[node]) {
      out_sum.add(arc.weight);
      if (arc.node == node) {
        self_loop = arc.weight;
        has_self_loop = true;
      }
    }
    out_degree[node] = out_sum.value();
    if (directed_) {
      PythonSum in_sum;
      for (const Arc& arc : in_[node]) in_sum.add(arc.weight);
      in_degree[node] = in_sum.value();
    } else if (has_self_loop) {
      out_degree[node] += self_loop;
    }
  }
}

bool LouvainLevels::move_nodes(std::span<const VertexIndex> order, StopCheck& stop) {
  const size_t count = node_count();
  std::vector<double> out_degree;
  std::vector<double> in_degree;
  degrees(out_degree, in_degree);
  // The total degree of each community, by community number (a node's
  // number at the start of the level).
  std::vector<double> total_out(out_degree);
  std::vector<double> total_in(in_degree);
  const double gamma = directed_ ? resolution_ : resolution_ / 2.0;
  const double m = total_weight_;

  // Each node's neighbours without itself, with the weight between them: an
  // undirected row, or a directed node's successors and then the
  // predecessors that are not also successors, weights of both directions
  // added (starting from 0.0 as NetworkX's defaultdict(float) does).
  std::vector<size_t> neighbour_offsets(count + 1, 0);
  std::vector<Arc> neighbours;
  {
    std::vector<VertexIndex> stamp(count, kNoVertex);
    std::vector<size_t> position(count, 0);
    for (VertexIndex node = 0; node < count; ++node) {
      auto add = [&](const Arc& arc) {
        if (arc.node == node) return;
        if (stamp[arc.node] == node) {
          neighbours[position[arc.node]].weight += arc.weight;
          return;
        }
        stamp[arc.node] = node;
        position[arc.node] = neighbours.size();
        // A directed neighbour's weight starts from 0.0 (a defaultdict of
        // floats); an undirected one's is the edge's weight as it is, which
        // adding to -0.0 leaves unchanged.
        neighbours.push_back({arc.node, (directed_ ? 0.0 : -0.0) + arc.weight});
      };
      for (const Arc& arc : out_[node]) add(arc);
      if (directed_) {
        for (const Arc& arc : in_[node]) add(arc);
      }
      neighbour_offsets[node + 1] = neighbours.size();
    }
  }

  // Candidate communities of the node being moved, in the order first met,
  // with the weight to each; `slot_of` finds a community's entry while its
  // stamp names the current visit.
  std::vector<std::pair<VertexIndex, double>> candidates;
  std::vector<size_t> slot_of(count, 0);
  std::vector<uint64_t> stamp(count, 0);
  uint64_t visit = 0;
  bool improvement = false;
  size_t moves = 1;
  while (moves > 0) {
    moves = 0;
    for (VertexIndex node : order) {
      if (stop(neighbour_offsets[node + 1] - neighbour_offsets[node] + 1)) return improvement;
      ++visit;
      candidates.clear();
      auto entry = [&](VertexIndex community) -> double& {
        if (stamp[community] != visit) {
          stamp[community] = visit;
          slot_of[community] = candidates.size();
          candidates.emplace_back(community, 0.0);
        }
        return candidates[slot_of[community]].second;
      };
      for (size_t position = neighbour_offsets[node]; position < neighbour_offsets[node + 1]; ++position) {
        entry(community_[neighbours[position].node]) += neighbours[position].weight;
      }
      const VertexIndex own = community_[node];
      double x;
      if (directed_) {
        total_in[own] -= in_degree[node];
        total_out[own] -= out_degree[node];
        x = out_degree[node] * total_in[own] + in_degree[node] * total_out[own];
      } else {
        total_out[own] -= out_degree[node];
        x = total_out[own] * out_degree[node];
      }
      // Looking up the own community enters it among the candidates, as
      // NetworkX's defaultdict does.
      const double remove_cost = entry(own) * m - gamma * x;
      double best_gain = remove_cost;
      VertexIndex best = own;
      for (const auto& [community, weight] : candidates) {
        const double candidate_x = directed_
                                       ? out_degree[node] * total_in[community] + in_degree[node] * total_out[community]
                                       : total_out[community] * out_degree[node];
        const double gain = weight * m - gamma * candidate_x;
        if (gain > best_gain) {
          best_gain = gain;
          best = community;
        }
      }
      if (directed_) {
        total_in[best] += in_degree[node];
        total_out[best] += out_degree[node];
      } else {
        total_out[best] += out_degree[node];
      }
      if (best != own) {
        community_[node] = best;
        improvement = true;
        ++moves;
      }
    }
  }
  return improvement;
}

std::vector<std::vector<VertexIndex>> LouvainLevels::communities() const {
  std::vector<std::vector<VertexIndex>> by_number(node_count());
  for (size_t node = 0; node < node_count(); ++node) {
    std::vector<VertexIndex>& group = by_number[community_[node]];
    group.insert(group.end(), members_[node].begin(), members_[node].end());
  }
  std::vector<std::vector<VertexIndex>> groups;
  for (auto& group : by_number) {
    if (!group.empty()) groups.push_back(std::move(group));
  }
  return groups;
}

double LouvainLevels::modularity() const {
  const size_t count = node_count();
  std::vector<double> out_degree;
  std::vector<double> in_degree;
  degrees(out_degree, in_degree);
  if (!directed_) in_degree = out_degree;
  PythonSum degree_total;
  for (double degree : out_degree) degree_total.add(degree);
  const double total = degree_total.value();
  const double m = directed_ ? total : total / 2.0;
  const double norm = directed_ ? 1.0 / (m * m) : 1.0 / (total * total);
  // Per community: the weight of the edges inside it (each once) and the
  // degrees of its members.
  std::vector<PythonSum> inside(count);
  std::vector<PythonSum> out_sum(count);
  std::vector<PythonSum> in_sum(count);
  std::vector<uint8_t> used(count, 0);
  for (size_t node = 0; node < count; ++node) {
    const VertexIndex community = community_[node];
    used[community] = 1;
    out_sum[community].add(out_degree[node]);
    in_sum[community].add(in_degree[node]);
    for (const Arc& arc : out_[node]) {
      if (community_[arc.node] != community) continue;
      if (!directed_ && arc.node < node) continue;
      inside[community].add(arc.weight);
    }
  }
  PythonSum result;
  for (size_t community = 0; community < count; ++community) {
    if (!used[community]) continue;
    result.add(inside[community].value() / m -
               resolution_ * out_sum[community].value() * in_sum[community].value() * norm);
  }
  return result.value();
}

void LouvainLevels::aggregate() {
  const size_t count = node_count();
  // The non-empty communities in order of their number become the nodes.
  std::vector<VertexIndex> new_node(count, kNoCommunity);
  std::vector<std::vector<VertexIndex>> members;
  std::vector<uint8_t> used(count, 0);
  for (size_t node = 0; node < count; ++node) used[community_[node]] = 1;
  VertexIndex next = 0;
  for (size_t number = 0; number < count; ++number) {
    if (used[number]) new_node[number] = next++;
  }
  members.resize(next);
  for (size_t node = 0; node < count; ++node) {
    std::vector<VertexIndex>& group = members[new_node[community_[node]]];
    group.insert(group.end(), members_[node].begin(), members_[node].end());
  }

  std::vector<std::vector<Arc>> out(next);
  std::vector<std::vector<Arc>> in(directed_ ? next : 0);
  // (u, v) -> positions of the edge in out[u] and in in[v] (or out[v]).
  std::unordered_map<uint64_t, std::pair<uint32_t, uint32_t>> edges;
  for (VertexIndex node = 0; node < count; ++node) {
    for (const Arc& arc : out_[node]) {
      if (!directed_ && arc.node < node) continue;
      const VertexIndex source = new_node[community_[node]];
      const VertexIndex target = new_node[community_[arc.node]];
      // An undirected edge is one edge whichever end it is reached from.
      const VertexIndex low = directed_ ? source : std::min(source, target);
      const VertexIndex high = directed_ ? target : std::max(source, target);
      const uint64_t key = (static_cast<uint64_t>(low) << 32) | high;
      auto found = edges.find(key);
      if (found != edges.end()) {
        const auto [forward, backward] = found->second;
        Arc& stored = out[low][forward];
        stored.weight = arc.weight + stored.weight;
        if (directed_) {
          in[high][backward].weight = stored.weight;
        } else if (low != high) {
          out[high][backward].weight = stored.weight;
        }
        continue;
      }
      const auto forward = static_cast<uint32_t>(out[source].size());
      out[source].push_back({target, arc.weight});
      uint32_t backward = 0;
      if (directed_) {
        backward = static_cast<uint32_t>(in[target].size());
        in[target].push_back({source, arc.weight});
      } else if (source != target) {
        backward = static_cast<uint32_t>(out[target].size());
        out[target].push_back({source, arc.weight});
      }
      // Stored under (low, high) with the positions in the rows of low and
      // high.
      if (directed_ || source == low) {
        edges.emplace(key, std::make_pair(forward, backward));
      } else {
        edges.emplace(key, std::make_pair(backward, forward));
      }
    }
  }
  out_ = std::move(out);
  in_ = std::move(in);
  members_ = std::move(members);
  community_.resize(next);
  for (VertexIndex node = 0; node < next; ++node) community_[node] = node;
}

}  // namespace velmora
