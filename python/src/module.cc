#include <nanobind/nanobind.h>

#include "engine/version.h"

namespace nb = nanobind;

NB_MODULE(_velmora, module) {
  module.doc() = "velmora: an embedded graph database with a C++ core.";
  module.attr("__version__") = velmora::kVersion;
}
