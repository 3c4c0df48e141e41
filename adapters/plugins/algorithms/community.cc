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
// appearance and maps every live node to its number.
NodeMap<size_t> number_groups(const GraphSnapshot& graph, const std::vector<VertexIndex>& group, size_t& count) {
  std::vector<size_t> number(graph.live_count(), kUnnumbered);
  NodeMap<size_t> result;
  result.reserve(graph.live_count());
  count = 0;
  for (VertexIndex vertex = 0; vertex < graph.live_count(); ++vertex) {
    size_t& group_number = number[group[vertex]];
    if (group_number == kUnnumbered) group_number = count++;
    result.emplace_back(graph.node_id(vertex), group_number);
  }
  return result;
}

}  // namespace

NodeMap<size_t> label_propagation(const GraphSnapshot& graph, size_t max_iterations) {
  const auto live_count = static_cast<VertexIndex>(graph.live_count());
  if (live_count == 0) return {};
  const size_t pass_limit = max_iterations == 0 ? kPassesPerNodeWhenUnlimited * live_count : max_iterations;
  const IncomingEdges incoming = live_incoming_edges(graph);

  std::vector<VertexIndex> label(live_count);
  for (VertexIndex vertex = 0; vertex < live_count; ++vertex) label[vertex] = vertex;
  // Counts per label for the node being visited, and the labels it touched.
  std::vector<size_t> count(live_count, 0);
  std::vector<VertexIndex> touched;

  for (size_t pass = 0; pass < pass_limit; ++pass) {
    bool changed = false;
    for (VertexIndex vertex = 0; vertex < live_count; ++vertex) {
      auto tally = [&](VertexIndex neighbor) {
        const VertexIndex neighbor_label = label[neighbor];
        if (count[neighbor_label]++ == 0) touched.push_back(neighbor_label);
      };
      for (VertexIndex target : graph.targets(vertex)) {
        if (graph.is_live(target)) tally(target);
      }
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

LouvainResult louvain(const GraphSnapshot& graph, double resolution) {
  const auto live_count = static_cast<VertexIndex>(graph.live_count());
  LouvainResult result;
  if (live_count == 0) return result;

  const UndirectedAdjacency adjacency = undirected_adjacency(graph, true);
  std::vector<double> degree(live_count, 0.0);
  double total_weight = 0.0;  // 2m
  for (VertexIndex vertex = 0; vertex < live_count; ++vertex) {
    for (double weight : adjacency.weights_of(vertex)) degree[vertex] += weight;
    total_weight += degree[vertex];
  }

  std::vector<VertexIndex> community(live_count);
  for (VertexIndex vertex = 0; vertex < live_count; ++vertex) community[vertex] = vertex;
  if (total_weight == 0.0) {
    result.communities = number_groups(graph, community, result.num_communities);
    return result;
  }

  std::vector<double> community_degree = degree;  // tot
  // Weight from the node being moved to each community it touches, and the
  // touched communities in the order they were met.
  std::vector<double> weight_to(live_count, 0.0);
  std::vector<uint8_t> met(live_count, 0);
  std::vector<VertexIndex> met_order;

  bool moved = true;
  while (moved) {
    moved = false;
    for (VertexIndex vertex = 0; vertex < live_count; ++vertex) {
      const VertexIndex current = community[vertex];
      const auto neighbors = adjacency.neighbors_of(vertex);
      const auto weights = adjacency.weights_of(vertex);
      for (size_t entry = 0; entry < neighbors.size(); ++entry) {
        const VertexIndex neighbor_community = community[neighbors[entry]];
        if (!met[neighbor_community]) {
          met[neighbor_community] = 1;
          met_order.push_back(neighbor_community);
        }
        weight_to[neighbor_community] += weights[entry];
      }
      const double weight_to_current = weight_to[current];
      const double vertex_degree = degree[vertex];
      VertexIndex best = current;
      double best_gain = 0.0;
      for (VertexIndex candidate : met_order) {
        if (candidate == current) continue;
        const double gain = (weight_to[candidate] - weight_to_current) -
                            resolution * vertex_degree *
                                (community_degree[candidate] - community_degree[current] + vertex_degree) /
                                total_weight;
        if (gain > best_gain) {
          best = candidate;
          best_gain = gain;
        }
      }
      for (VertexIndex touched : met_order) {
        weight_to[touched] = 0.0;
        met[touched] = 0;
      }
      met_order.clear();
      if (best != current) {
        community_degree[current] -= vertex_degree;
        community_degree[best] += vertex_degree;
        community[vertex] = best;
        moved = true;
      }
    }
  }

  result.communities = number_groups(graph, community, result.num_communities);
  // Modularity as the sum over communities of internal weight / 2m minus
  // resolution x (total degree / 2m)^2.
  std::vector<double> internal(result.num_communities, 0.0);
  std::vector<double> totals(result.num_communities, 0.0);
  for (VertexIndex vertex = 0; vertex < live_count; ++vertex) {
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
