#include "adapters/plugins/algorithms/community.h"

#include <cstdint>
#include <limits>
#include <vector>

#include "adapters/plugins/algorithms/undirected_adjacency.h"

namespace velmora {

namespace {

constexpr size_t kUnnumbered = std::numeric_limits<size_t>::max();
// With 0 passes asked for, label propagation still stops after this many
// passes per node.
constexpr size_t kPassesPerNodeWhenUnlimited = 10;

// Numbers the distinct values of `group` 0, 1, 2, ... in order of first
// appearance and maps every node to its number.
NodeMap<size_t> number_groups(const GraphSnapshot& graph, const std::vector<VertexIndex>& group, size_t& count) {
  std::vector<size_t> number(graph.node_count(), kUnnumbered);
  NodeMap<size_t> result;
  result.reserve(graph.node_count());
  count = 0;
  for (VertexIndex vertex = 0; vertex < graph.node_count(); ++vertex) {
    size_t& group_number = number[group[vertex]];
    if (group_number == kUnnumbered) group_number = count++;
    result.emplace_back(graph.node_id(vertex), group_number);
  }
  return result;
}

// The local moving of Louvain: passes over the vertices in index order, each
// vertex moving to the neighbouring community of largest gain
//   (w_c - w_d) - resolution * k * (tot_c - tot_d + k) / 2m
// when that gain is positive (the first community met wins among equals),
// until a pass moves nothing.
//
// Late passes move few vertices, so re-evaluating every vertex wastes most of
// the time. A vertex that stayed put stays put again as long as none of its
// inputs changed in its favour: its neighbours' communities (the w values),
// the total degree of a neighbouring community going down, or that of its own
// community going up. With resolution >= 0 no other change can raise a gain
// (rounding keeps the computed gain monotone in each total), so such a vertex
// is skipped without changing the outcome. Every move therefore marks the
// vertices it may wake: the mover and its neighbours, the members of the
// community it joined and the neighbours of the members of the community it
// left. Marking is only worth it when few vertices move; when it would cost
// more than a pass, it is dropped and the next pass visits every vertex.
class LocalMoving {
 public:
  LocalMoving(const UndirectedAdjacency& adjacency, const std::vector<double>& degree, double total_weight,
              double resolution, std::vector<VertexIndex>& community, StopCheck& stop)
      : adjacency_(adjacency),
        degree_(degree),
        total_weight_(total_weight),
        resolution_(resolution),
        community_(community),
        community_degree_(degree),
        weight_to_(degree.size(), 0.0),
        met_(degree.size(), 0),
        member_count_(degree.size(), 1),
        first_member_(degree.size()),
        next_member_(degree.size(), kNoVertex),
        previous_member_(degree.size(), kNoVertex),
        stale_(degree.size(), 1),
        stop_(stop) {
    for (VertexIndex vertex = 0; vertex < degree.size(); ++vertex) first_member_[vertex] = vertex;
  }

  // False when `stop` ended the moving early.
  bool run() {
    const auto vertex_count = static_cast<VertexIndex>(degree_.size());
    // NaN fails this test too: skipping is only sound without negative
    // resolution.
    const bool may_skip = resolution_ >= 0.0;
    bool marks_complete = false;
    size_t moves_last_pass = vertex_count;
    while (true) {
      size_t moves = 0;
      bool skip_fresh = marks_complete;
      marking_ = may_skip && moves_last_pass * kMarkingShare <= vertex_count;
      marking_budget_ = adjacency_.neighbors.size() + vertex_count;
      for (VertexIndex vertex = 0; vertex < vertex_count; ++vertex) {
        if (skip_fresh && !stale_[vertex]) continue;
        if (stop_(adjacency_.degree(vertex) + 1)) return false;
        stale_[vertex] = 0;
        const VertexIndex best = best_community(vertex);
        if (best == community_[vertex]) continue;
        const VertexIndex left = community_[vertex];
        move(vertex, best);
        ++moves;
        if (marking_ && !mark_after_move(vertex, left, best)) {
          // From here on nothing is marked: visit every remaining vertex.
          marking_ = false;
          skip_fresh = false;
        }
      }
      if (moves == 0) return true;
      marks_complete = marking_;
      moves_last_pass = moves;
    }
  }

 private:
  // Marking is tried in passes after one that moved at most this fraction of
  // the vertices.
  static constexpr size_t kMarkingShare = 8;

  VertexIndex best_community(VertexIndex vertex) {
    const VertexIndex current = community_[vertex];
    const auto neighbors = adjacency_.neighbors_of(vertex);
    const auto weights = adjacency_.weights_of(vertex);
    for (size_t entry = 0; entry < neighbors.size(); ++entry) {
      const VertexIndex neighbor_community = community_[neighbors[entry]];
      if (!met_[neighbor_community]) {
        met_[neighbor_community] = 1;
        met_order_.push_back(neighbor_community);
      }
      weight_to_[neighbor_community] += weights[entry];
    }
    const double weight_to_current = weight_to_[current];
    const double vertex_degree = degree_[vertex];
    VertexIndex best = current;
    double best_gain = 0.0;
    for (VertexIndex candidate : met_order_) {
      if (candidate == current) continue;
      const double gain = (weight_to_[candidate] - weight_to_current) -
                          resolution_ * vertex_degree *
                              (community_degree_[candidate] - community_degree_[current] + vertex_degree) /
                              total_weight_;
      if (gain > best_gain) {
        best = candidate;
        best_gain = gain;
      }
    }
    for (VertexIndex touched : met_order_) {
      weight_to_[touched] = 0.0;
      met_[touched] = 0;
    }
    met_order_.clear();
    return best;
  }

  void move(VertexIndex vertex, VertexIndex to) {
    const VertexIndex from = community_[vertex];
    community_degree_[from] -= degree_[vertex];
    community_degree_[to] += degree_[vertex];
    community_[vertex] = to;
    // Unlink from the old community's members, link in front of the new one's.
    if (previous_member_[vertex] != kNoVertex) {
      next_member_[previous_member_[vertex]] = next_member_[vertex];
    } else {
      first_member_[from] = next_member_[vertex];
    }
    if (next_member_[vertex] != kNoVertex) previous_member_[next_member_[vertex]] = previous_member_[vertex];
    --member_count_[from];
    previous_member_[vertex] = kNoVertex;
    next_member_[vertex] = first_member_[to];
    if (first_member_[to] != kNoVertex) previous_member_[first_member_[to]] = vertex;
    first_member_[to] = vertex;
    ++member_count_[to];
  }

  // Marks what the move of `vertex` from `left` to `joined` may wake; false
  // when that would exceed the pass's budget (nothing is then promised).
  bool mark_after_move(VertexIndex vertex, VertexIndex left, VertexIndex joined) {
    // The entries of the left community's members number at most its total
    // degree, since every entry weighs at least 1.
    const double cost = static_cast<double>(adjacency_.degree(vertex) + member_count_[joined]) +
                        community_degree_[left];
    if (cost > static_cast<double>(marking_budget_)) return false;
    marking_budget_ -= static_cast<size_t>(cost);
    stale_[vertex] = 1;
    for (VertexIndex neighbor : adjacency_.neighbors_of(vertex)) stale_[neighbor] = 1;
    for (VertexIndex member = first_member_[joined]; member != kNoVertex; member = next_member_[member]) {
      stale_[member] = 1;
    }
    for (VertexIndex member = first_member_[left]; member != kNoVertex; member = next_member_[member]) {
      for (VertexIndex neighbor : adjacency_.neighbors_of(member)) stale_[neighbor] = 1;
    }
    return true;
  }

  const UndirectedAdjacency& adjacency_;
  const std::vector<double>& degree_;
  const double total_weight_;
  const double resolution_;
  std::vector<VertexIndex>& community_;
  std::vector<double> community_degree_;
  // Weight from the vertex being evaluated to each community it touches, and
  // the touched communities in the order they were met.
  std::vector<double> weight_to_;
  std::vector<uint8_t> met_;
  std::vector<VertexIndex> met_order_;
  // Members of each community as a doubly linked list.
  std::vector<size_t> member_count_;
  std::vector<VertexIndex> first_member_;
  std::vector<VertexIndex> next_member_;
  std::vector<VertexIndex> previous_member_;
  // Vertices whose inputs may have changed since they were last evaluated.
  std::vector<uint8_t> stale_;
  bool marking_ = false;
  size_t marking_budget_ = 0;
  StopCheck& stop_;
};

}  // namespace

NodeMap<size_t> label_propagation(const GraphSnapshot& graph, size_t max_iterations, StopCheck stop) {
  const auto node_count = static_cast<VertexIndex>(graph.node_count());
  if (node_count == 0) return {};
  const size_t pass_limit = max_iterations == 0 ? kPassesPerNodeWhenUnlimited * node_count : max_iterations;
  const IncomingEdges incoming = incoming_edges(graph);

  std::vector<VertexIndex> label(node_count);
  for (VertexIndex vertex = 0; vertex < node_count; ++vertex) label[vertex] = vertex;
  // Counts per label for the node being visited, and the labels it touched.
  std::vector<size_t> count(node_count, 0);
  std::vector<VertexIndex> touched;

  for (size_t pass = 0; pass < pass_limit; ++pass) {
    if (stop(2 * graph.edge_count() + node_count)) return {};
    bool changed = false;
    for (VertexIndex vertex = 0; vertex < node_count; ++vertex) {
      auto tally = [&](VertexIndex neighbor) {
        const VertexIndex neighbor_label = label[neighbor];
        if (count[neighbor_label]++ == 0) touched.push_back(neighbor_label);
      };
      for (VertexIndex target : graph.targets(vertex)) tally(target);
      for (VertexIndex source : incoming.sources_of(vertex)) tally(source);
      if (touched.empty()) continue;

      VertexIndex best_label = touched.front();
      size_t best_count = 0;
      for (VertexIndex candidate : touched) {
        const size_t candidate_count = count[candidate];
        if (candidate_count > best_count || (candidate_count == best_count && candidate < best_label)) {
          best_label = candidate;
          best_count = candidate_count;
        }
        count[candidate] = 0;
      }
      touched.clear();
      if (best_label != label[vertex]) {
        label[vertex] = best_label;
        changed = true;
      }
    }
    if (!changed) break;
  }

  size_t community_count = 0;
  return number_groups(graph, label, community_count);
}

LouvainResult louvain(const GraphSnapshot& graph, double resolution, StopCheck stop) {
  const auto node_count = static_cast<VertexIndex>(graph.node_count());
  LouvainResult result;
  if (node_count == 0) return result;

  const UndirectedAdjacency adjacency = undirected_adjacency(graph, true);
  std::vector<double> degree(node_count, 0.0);
  double total_weight = 0.0;  // 2m
  for (VertexIndex vertex = 0; vertex < node_count; ++vertex) {
    for (double weight : adjacency.weights_of(vertex)) degree[vertex] += weight;
    total_weight += degree[vertex];
  }

  std::vector<VertexIndex> community(node_count);
  for (VertexIndex vertex = 0; vertex < node_count; ++vertex) community[vertex] = vertex;
  if (total_weight == 0.0) {
    result.communities = number_groups(graph, community, result.num_communities);
    return result;
  }

  LocalMoving moving(adjacency, degree, total_weight, resolution, community, stop);
  if (!moving.run()) return result;
  result.communities = number_groups(graph, community, result.num_communities);
  // Modularity as the sum over communities of internal weight / 2m minus
  // resolution x (total degree / 2m)^2.
  std::vector<double> internal(result.num_communities, 0.0);
  std::vector<double> totals(result.num_communities, 0.0);
  for (VertexIndex vertex = 0; vertex < node_count; ++vertex) {
    const size_t number = result.communities[vertex].second;
    totals[number] += degree[vertex];
    const auto neighbors = adjacency.neighbors_of(vertex);
    const auto weights = adjacency.weights_of(vertex);
    for (size_t entry = 0; entry < neighbors.size(); ++entry) {
      if (community[neighbors[entry]] == community[vertex]) internal[number] += weights[entry];
    }
  }
  for (size_t number = 0; number < result.num_communities; ++number) {
    const double share = totals[number] / total_weight;
    result.modularity += internal[number] / total_weight - resolution * share * share;
  }
  return result;
}

}  // namespace velmora
