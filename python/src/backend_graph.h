#pragma once

#include <nanobind/nanobind.h>

namespace velmora::python {

namespace nb = nanobind;

// Registers `_CompactGraph`: a NetworkX graph read once into the compressed
// rows that the engine's algorithms compute on, without a database. The
// NetworkX backend (velmora.networkx_backend) is built on it; its methods take
// nodes by their position in the graph and give results keyed by the
// graph's own node keys.
void init_backend_graph(nb::module_& module);

}  // namespace velmora::python
