#include <nanobind/nanobind.h>

#include "engine/version.h"
#include "python/src/algorithms.h"
#include "python/src/async_query.h"
#include "python/src/async_runtime.h"
#include "python/src/database.h"
#include "python/src/graph.h"
#include "python/src/log_bridge.h"
#include "python/src/query.h"
#include "python/src/transaction.h"
#include "python/src/value.h"

namespace nb = nanobind;

// Classes are registered in the module's fixed order: VelmoraDB; Node and
// Edge; the query result classes, synchronous and asynchronous; Value; the
// algorithm and adapter classes. Transaction, which the module does not
// export, comes after them.
NB_MODULE(_velmora, module) {
  module.doc() = "velmora: an embedded graph database with a C++ core.";
  velmora::python::install_log_bridge();

  velmora::python::init_database(module);
  velmora::python::init_graph(module);
  velmora::python::init_query(module);
  velmora::python::init_async_query(module);
  velmora::python::init_value(module);
  velmora::python::init_algorithms(module);
  velmora::python::init_transaction(module);
  velmora::python::init_log_bridge(module);
  velmora::python::init_async_runtime(module);

  module.attr("__version__") = velmora::kVersion;
}
