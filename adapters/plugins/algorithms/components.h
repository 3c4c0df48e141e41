#pragma once

#include <cstddef>

#include "adapters/plugins/algorithms/graph_snapshot.h"

namespace velmora {

// Weakly connected components of the live nodes (edges taken in both
// directions; edges to nodes that are not live are ignored). Components are
// numbered 0, 1, 2, ... in order of their first node in the enumeration; the
// map lists the live nodes in enumeration order.
NodeMap<size_t> connected_components(const GraphSnapshot& graph);

// The number of weakly connected components; 0 for an empty graph.
size_t connected_component_count(const GraphSnapshot& graph);

// Strongly connected components by Tarjan's method, with searches started
// from the live nodes in enumeration order and neighbours that are not live
// followed (they get a component of their own number too). Components are
// numbered in the order in which they are completed. The map lists the
// numbered nodes in snapshot index order.
NodeMap<size_t> strongly_connected_components(const GraphSnapshot& graph);

}  // namespace velmora
