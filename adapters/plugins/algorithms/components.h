#pragma once

#include <cstddef>

#include "adapters/plugins/algorithms/graph_snapshot.h"
#include "adapters/plugins/algorithms/stop_check.h"

namespace velmora {

// Weakly connected components (edges taken in both directions). Components
// are numbered 0, 1, 2, ... in order of their first node in the enumeration;
// the map lists the nodes in enumeration order.
NodeMap<size_t> connected_components(const GraphSnapshot& graph, StopCheck stop = StopCheck(nullptr));

// The number of weakly connected components; 0 for an empty graph.
size_t connected_component_count(const GraphSnapshot& graph, StopCheck stop = StopCheck(nullptr));

// Strongly connected components by Tarjan's method, with searches started
// from the nodes in enumeration order. Components are numbered in the order
// in which they are completed; the map lists the nodes in enumeration order.
NodeMap<size_t> strongly_connected_components(const GraphSnapshot& graph, StopCheck stop = StopCheck(nullptr));

}  // namespace velmora
