#pragma once

#include <cstddef>

#include "adapters/plugins/algorithms/graph_snapshot.h"
#include "adapters/plugins/algorithms/stop_check.h"

namespace velmora {

// Community detection with edges taken in both directions and unweighted, on a
// directed snapshot. Each stops early, with an incomplete result, when `stop`
// says so.

// Asynchronous label propagation. Every node starts with its own label; a pass
// visits the nodes in enumeration order and gives each the label that is most
// frequent among its neighbours (every edge counts at both ends, a self-loop
// twice), the smallest label on a tie, immediately visible to later nodes.
// Stops after a pass that changes nothing or after `max_iterations` passes;
// 0 means 10 x n passes. Communities are numbered 0, 1, 2, ... in order of
// their first node in the enumeration; the map lists the nodes in
// enumeration order.
NodeMap<size_t> label_propagation(const GraphSnapshot& graph, size_t max_iterations,
                                  StopCheck stop = StopCheck(nullptr));

struct LouvainResult {
  // Every node's community, numbered 0 .. num_communities-1 in order of
  // the community's first node in the enumeration; in enumeration order.
  NodeMap<size_t> communities;
  double modularity = 0.0;
  size_t num_communities = 0;
};

// The local-moving level of the Louvain method with resolution `resolution`:
// nodes move, in index order, to the neighbouring community of largest
// positive modularity gain until a whole pass moves none. Communities are not
// aggregated into a coarser graph. An edgeless graph leaves every node alone
// with modularity 0.0.
LouvainResult louvain(const GraphSnapshot& graph, double resolution, StopCheck stop = StopCheck(nullptr));

}  // namespace velmora
