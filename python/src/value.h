#pragma once

#include <nanobind/nanobind.h>

namespace velmora::python {

namespace nb = nanobind;

// Registers `Value`, one engine value seen from Python.
void init_value(nb::module_& module);

}  // namespace velmora::python
