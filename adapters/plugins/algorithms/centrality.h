#pragma once

#include <cstddef>

#include "adapters/plugins/algorithms/graph_snapshot.h"
#include "adapters/plugins/algorithms/stop_check.h"

namespace velmora {

// Scores of every node along the rows of the snapshot (edge direction, or both
// directions in an undirected snapshot). Each stops early, with an incomplete
// result, when `stop` says so.

struct DegreeCentrality {
  // Every node in enumeration order.
  NodeMap<size_t> in_degree;
  NodeMap<size_t> out_degree;
  // in_degree + out_degree.
  NodeMap<size_t> total_degree;
};

// A self-loop adds one to both degrees of its node; parallel edges count once
// each.
DegreeCentrality degree_centrality(const GraphSnapshot& graph);

// Total degree / (n - 1) for n > 1 nodes, so scores above 1.0 occur; a single
// node scores 0.0.
NodeMap<double> degree_centrality_normalized(const GraphSnapshot& graph);

// When PageRank's power iteration counts as converged.
enum class PageRankConvergence {
  // The largest change of any score is below the tolerance.
  kLargestChange,
  // The changes of all scores add up to less than n x the tolerance.
  kTotalChange,
};

struct PageRankOptions {
  double damping = 0.85;
  size_t max_iterations = 100;
  double tolerance = 1e-6;
  // Each edge carries its weight's share of its source's total out-weight
  // instead of an equal share; a node whose out-weight is zero is dangling.
  bool weighted = false;
  PageRankConvergence convergence = PageRankConvergence::kLargestChange;
};

struct PageRankResult {
  NodeMap<double> scores;
  // Whether the iteration met the tolerance within max_iterations.
  bool converged = false;
};

// PageRank by power iteration: ranks start at 1/n, the rank of dangling nodes
// is spread evenly over all nodes, and the iteration stops after
// max_iterations rounds or once converged. Scores are not renormalised.
PageRankResult pagerank(const GraphSnapshot& graph, const PageRankOptions& options,
                        StopCheck stop = StopCheck(nullptr));

struct BetweennessOptions {
  // Divide by (n - 1)(n - 2), the number of ordered pairs of other nodes.
  bool normalized = true;
  // Count shortest paths as sequences of nodes, so that parallel edges add no
  // paths; otherwise every parallel edge is a path of its own.
  bool distinct_neighbors = false;
};

// Brandes' betweenness over unweighted shortest paths.
NodeMap<double> betweenness_centrality(const GraphSnapshot& graph, const BetweennessOptions& options,
                                       StopCheck stop = StopCheck(nullptr));

struct ClosenessOptions {
  // Scale by r / (n - 1), the share of the other nodes that r reaches.
  bool wf_improved = false;
  // Measure distances towards each node (along incoming edges) instead of
  // from it.
  bool incoming = false;
};

// Closeness of each node: r / S, r the number of nodes it reaches and S the
// sum of their hop distances, 0.0 when either is 0. A graph of one node scores
// that node 0.0.
NodeMap<double> closeness_centrality(const GraphSnapshot& graph, const ClosenessOptions& options,
                                     StopCheck stop = StopCheck(nullptr));

}  // namespace velmora
