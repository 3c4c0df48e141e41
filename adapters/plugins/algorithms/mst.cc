#include "adapters/plugins/algorithms/mst.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "adapters/plugins/algorithms/min_heap.h"
#include "adapters/plugins/algorithms/union_find.h"

namespace velmora {

namespace {

// Ascending, with NaN after every number so that the sort has a strict weak
// order; numbers compare as `<` does, so -0.0 and 0.0 keep their order.
bool lighter(double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); }

struct Candidate {
  double weight;
  // Offer number: among equal weights the earlier offer wins.
  uint64_t sequence;
  VertexIndex tree_end;
  VertexIndex new_end;
  size_t slot;
};
struct CandidateOrder {
  bool operator()(const Candidate& a, const Candidate& b) const {
    if (a.weight < b.weight) return true;
    if (b.weight < a.weight) return false;
    return a.sequence < b.sequence;
  }
};

}  // namespace

SpanningTree kruskal(const GraphSnapshot& graph, StopCheck stop) {
  const auto node_count = static_cast<VertexIndex>(graph.node_count());
  SpanningTree tree;
  if (node_count == 0) return tree;
  const bool mirrored = graph.undirected();
  struct Edge {
    double weight;
    VertexIndex source;
    size_t slot;
  };
  std::vector<Edge> candidates;
  for (VertexIndex source = 0; source < node_count; ++source) {
    for (size_t slot = graph.edges_begin(source); slot < graph.edges_end(source); ++slot) {
      // An undirected snapshot holds u->v also as v->u; the copy from the
      // later end is left out.
      if (mirrored && graph.target(slot) < source) continue;
      candidates.push_back({graph.weight(slot), source, slot});
    }
  }
  if (stop(candidates.size())) return tree;
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Edge& a, const Edge& b) { return lighter(a.weight, b.weight); });

  UnionFind sets(node_count);
  for (const Edge& candidate : candidates) {
    if (tree.edges.size() + 1 >= node_count) break;
    if (stop()) return tree;
    const VertexIndex target = graph.target(candidate.slot);
    if (!sets.unite(candidate.source, target)) continue;
    tree.edges.push_back(
        {graph.node_id(candidate.source), graph.node_id(target), graph.edge_id(candidate.slot), candidate.weight});
    tree.total_weight += candidate.weight;
  }
  return tree;
}

SpanningTree prim(const GraphSnapshot& graph, std::optional<NodeId> start, StopCheck stop) {
  const size_t node_count = graph.node_count();
  SpanningTree tree;
  if (node_count == 0) return tree;
  VertexIndex root = 0;
  if (start) {
    const auto start_vertex = graph.index_of(*start);
    if (!start_vertex) return tree;
    root = *start_vertex;
  }

  // Edges that point into a node are read from the incoming view instead of
  // scanning every node outside the tree; an undirected snapshot has them in
  // the node's own row already.
  const IncomingEdges incoming = graph.undirected() ? IncomingEdges{std::vector<size_t>(node_count + 1, 0), {}, {}}
                                                    : incoming_edges(graph);
  std::vector<uint8_t> in_tree(node_count, 0);
  MinHeap<Candidate, CandidateOrder> heap;
  uint64_t sequence = 0;
  auto offer = [&](VertexIndex joined) {
    for (size_t slot = graph.edges_begin(joined); slot < graph.edges_end(joined); ++slot) {
      heap.push({graph.weight(slot), sequence++, joined, graph.target(slot), slot});
    }
    for (size_t position = incoming.begin(joined); position < incoming.end(joined); ++position) {
      const VertexIndex source = incoming.sources[position];
      if (in_tree[source]) continue;
      const size_t slot = incoming.slots[position];
      heap.push({graph.weight(slot), sequence++, joined, source, slot});
    }
  };

  in_tree[root] = 1;
  offer(root);
  while (tree.edges.size() + 1 < node_count && !heap.empty()) {
    if (stop()) return tree;
    const Candidate candidate = heap.pop();
    if (in_tree[candidate.new_end]) continue;
    in_tree[candidate.new_end] = 1;
    tree.edges.push_back({graph.node_id(candidate.tree_end), graph.node_id(candidate.new_end),
                          graph.edge_id(candidate.slot), candidate.weight});
    tree.total_weight += candidate.weight;
    offer(candidate.new_end);
  }
  return tree;
}

}  // namespace velmora
