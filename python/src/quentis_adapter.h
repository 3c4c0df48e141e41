#pragma once

#include <nanobind/nanobind.h>

#include <memory>

#include "python/src/database.h"

namespace velmora::python {

namespace nb = nanobind;

// The object behind a Python `QuentisAdapter`: the graph algorithms of one
// database under operations-research names and result shapes.
class QuentisAdapter {
 public:
  explicit QuentisAdapter(std::shared_ptr<DatabaseHandle> handle) : handle_(std::move(handle)) {}

  const std::shared_ptr<DatabaseHandle>& handle() const { return handle_; }

 private:
  std::shared_ptr<DatabaseHandle> handle_;
};

// The value of `VelmoraDB.as_quentis()`.
nb::object quentis_adapter_of(const VelmoraDB& database);

// Registers `QuentisAdapter` with its methods.
void init_quentis_adapter(nb::module_& module);

}  // namespace velmora::python
