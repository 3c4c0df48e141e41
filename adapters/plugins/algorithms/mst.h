#pragma once

#include <optional>
#include <vector>

#include "adapters/plugins/algorithms/graph_snapshot.h"
#include "adapters/plugins/algorithms/stop_check.h"

namespace velmora {

// Minimum spanning trees with edges taken in both directions and weighed by
// the snapshot's weights (1.0 by default). Each stops early, with an
// incomplete result, when `stop` says so.

struct TreeEdge {
  NodeId source;
  NodeId target;
  EdgeId edge;
  double weight = 0.0;
};

struct SpanningTree {
  // In the order the edges were accepted.
  std::vector<TreeEdge> edges;
  double total_weight = 0.0;
};

// Kruskal over every edge, sorted by weight with a stable sort (equal weights
// keep the order of sources in the enumeration and of edges in adjacency
// order; NaN weights come last). Self-loops are never taken; a disconnected
// graph gives a spanning forest. Edges are reported in their stored direction;
// in an undirected snapshot each edge counts once, from the end earlier in the
// enumeration.
SpanningTree kruskal(const GraphSnapshot& graph, StopCheck stop = StopCheck(nullptr));

// Prim grown from `start`, or from the first node when none is given; a start
// that is not a node of the graph gives an empty tree. A node that joins offers
// its outgoing edges and the edges of nodes outside the tree that point to it;
// each tree edge is reported with its tree end first. Candidates of equal
// weight are taken in the order they were offered. The tree spans the start's
// component and stops once it has n - 1 edges.
SpanningTree prim(const GraphSnapshot& graph, std::optional<NodeId> start, StopCheck stop = StopCheck(nullptr));

}  // namespace velmora
