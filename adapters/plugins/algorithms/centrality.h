#pragma once

#include <cstddef>

#include "adapters/plugins/algorithms/graph_snapshot.h"

namespace velmora {

// Scores of every live node along edge direction. Edge weights play no part.

struct DegreeCentrality {
  // Edges from live nodes counted at their targets: every live node in
  // enumeration order, then the targets that are not live nodes.
  NodeMap<size_t> in_degree;
  // Every outgoing edge of each live node, edges to nodes that are not live
  // included; in enumeration order.
  NodeMap<size_t> out_degree;
  // in_degree + out_degree of each live node, in enumeration order.
  NodeMap<size_t> total_degree;
};

// A self-loop adds one to both degrees of its node; parallel edges count once
// each.
DegreeCentrality degree_centrality(const GraphSnapshot& graph);

// Total degree / (n - 1) for n > 1 live nodes, so scores above 1.0 occur; a
// single node scores 0.0.
NodeMap<double> degree_centrality_normalized(const GraphSnapshot& graph);

// PageRank by power iteration over the edges between live nodes: ranks start
// at 1/n, the rank of nodes without outgoing edges is spread evenly over all
// nodes, and the iteration stops after `max_iterations` rounds or once the
// largest change of any rank is below `tolerance`. Scores are not
// renormalised.
NodeMap<double> pagerank(const GraphSnapshot& graph, double damping, size_t max_iterations, double tolerance);

// Brandes' betweenness over unweighted directed shortest paths between live
// nodes (edges to nodes that are not live are ignored); parallel edges count
// as separate paths. With `normalized` and n > 2 every score is divided by
// (n - 1)(n - 2), the number of ordered pairs of other nodes.
NodeMap<double> betweenness_centrality(const GraphSnapshot& graph, bool normalized);

// Closeness from each live node to the nodes it reaches (nodes that are not
// live included): r / S, r the number of reached nodes and S the sum of their
// hop distances, 0.0 when either is 0; with `wf_improved` scaled by r / (n - 1).
// Empty for fewer than two live nodes.
NodeMap<double> closeness_centrality(const GraphSnapshot& graph, bool wf_improved);

}  // namespace velmora
