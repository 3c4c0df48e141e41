#pragma once

#include <nanobind/nanobind.h>

namespace velmora::python {

namespace nb = nanobind;

// Registers `Node` and `Edge`, the snapshots of one node or edge as read from
// the store.
void init_graph(nb::module_& module);

}  // namespace velmora::python
