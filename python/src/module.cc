#include <nanobind/nanobind.h>

#include "engine/version.h"
#include "python/src/algorithms.h"
#include "python/src/async_query.h"
#include "python/src/async_runtime.h"
#include "python/src/backend_graph.h"
#include "python/src/database.h"
#include "python/src/graph.h"
#include "python/src/interpreter_lock.h"
#include "python/src/log_bridge.h"
#include "python/src/networkx_adapter.h"
#include "python/src/query.h"
#include "python/src/quentis_adapter.h"
#include "python/src/transaction.h"
#include "python/src/value.h"

namespace nb = nanobind;

// Classes are registered in the module's fixed order: VelmoraDB; Node and
// Edge; the query result classes, synchronous and asynchronous; Value; the
// algorithm and adapter classes; the NetworkX backend's compact graph.
// Transaction, which the module does not export, comes after them.
NB_MODULE(_velmora, module) {
  module.doc() = "velmora: an embedded graph database with a C++ core.";
  velmora::python::install_log_bridge();

  velmora::python::init_database(module);
  velmora::python::init_graph(module);
  velmora::python::init_query(module);
  velmora::python::init_async_query(module);
  velmora::python::init_value(module);
  velmora::python::init_algorithms(module);
  velmora::python::init_networkx_adapter(module);
  velmora::python::init_quentis_adapter(module);
  velmora::python::init_backend_graph(module);
  velmora::python::init_transaction(module);
  velmora::python::init_log_bridge(module);
  velmora::python::init_interpreter_lock();
  velmora::python::init_async_runtime(module);

  module.attr("__version__") = velmora::kVersion;
}
