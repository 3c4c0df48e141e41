#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "adapters/plugins/algorithms/graph_snapshot.h"
#include "adapters/plugins/algorithms/stop_check.h"

namespace velmora {

// The Louvain method with every level, the way NetworkX's
// louvain_communities computes it, so that the same visiting orders give the
// same communities: each level moves nodes in a caller-given order (NetworkX
// shuffles with the caller's random state), then the communities become the
// nodes of the next level's graph.
//
// The graph is the snapshot's with parallel edges merged into one edge whose
// weight is their sum, taken as directed (with NetworkX's directed
// modularity) or undirected as the snapshot is. Neighbours, candidate
// communities and merged edges keep the order in which NetworkX's own graphs
// would hold them, and every gain is computed with the same floating-point
// operations in the same order, so that ties are broken alike. Modularity,
// which only decides when to stop, is summed in a fixed order of its own.
class LouvainLevels {
 public:
  // `total_weight` is the weight of all edges (NetworkX's G.size(weight)).
  LouvainLevels(const GraphSnapshot& graph, double resolution, double total_weight);

  // The weight of all edges as NetworkX's G.size(weight) sums it: half the
  // sum of the weighted degrees. A directed graph's in-degrees are summed in
  // the order of the sources' indices, which is NetworkX's order when the
  // edges were added source by source.
  static double total_weight(const GraphSnapshot& graph);

  // The nodes of the current level, numbered 0 .. node_count()-1.
  size_t node_count() const { return out_.size(); }
  bool has_edges() const { return has_edges_; }

  // One level of moves: passes over the nodes in `order` (every node of the
  // level once) until a pass moves none. True when some node moved. Stops
  // early, with an incomplete level, when `stop` says so.
  bool move_nodes(std::span<const VertexIndex> order, StopCheck& stop);

  // The modularity of the current level's communities on the current level's
  // graph; before any move, of every node alone.
  double modularity() const;

  // The current level's communities as the next level's nodes.
  void aggregate();

  // The communities of the current level in the snapshot's vertices: the
  // non-empty ones in order of their number, each a list of vertices.
  std::vector<std::vector<VertexIndex>> communities() const;

 private:
  struct Arc {
    VertexIndex node;
    double weight;
  };

  // The weighted degrees of the current level's nodes (in-degrees of a
  // directed graph only).
  void degrees(std::vector<double>& out_degree, std::vector<double>& in_degree) const;

  double resolution_;
  double total_weight_;
  bool directed_;
  bool has_edges_ = false;
  // Rows of the current level: an undirected graph's neighbours (a self-loop
  // once) or a directed graph's successors, and its predecessors.
  std::vector<std::vector<Arc>> out_;
  std::vector<std::vector<Arc>> in_;
  // The community of each node of the current level, and the snapshot's
  // vertices that each node of the current level stands for.
  std::vector<VertexIndex> community_;
  std::vector<std::vector<VertexIndex>> members_;
};

}  // namespace velmora
