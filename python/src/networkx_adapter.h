#pragma once

#include <nanobind/nanobind.h>

#include <memory>

#include "python/src/database.h"

namespace velmora::python {

namespace nb = nanobind;

// The object behind a Python `NetworkXAdapter`: the graph of one database
// seen as a NetworkX graph, directed or undirected. An undirected view
// answers as an undirected graph: neighbours, edges and degrees in both
// directions, algorithms on the edges taken both ways.
class NetworkXAdapter {
 public:
  NetworkXAdapter(std::shared_ptr<DatabaseHandle> handle, bool directed)
      : handle_(std::move(handle)), directed_(directed) {}

  const std::shared_ptr<DatabaseHandle>& handle() const { return handle_; }
  bool directed() const { return directed_; }

 private:
  std::shared_ptr<DatabaseHandle> handle_;
  bool directed_;
};

// The value of `VelmoraDB.as_networkx(directed)`.
nb::object networkx_adapter_of(const VelmoraDB& database, nb::handle directed);

// Registers `NetworkXAdapter` with its members.
void init_networkx_adapter(nb::module_& module);

}  // namespace velmora::python
