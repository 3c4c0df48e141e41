#pragma once

#include <nanobind/nanobind.h>

#include <memory>

#include "python/src/database.h"

namespace velmora::python {

namespace nb = nanobind;

// The object behind a Python `Algorithms`: the graph algorithms run on one
// database. Holds a share of the database, so it keeps working after the
// `VelmoraDB` it came from is gone.
class Algorithms {
 public:
  explicit Algorithms(std::shared_ptr<DatabaseHandle> handle) : handle_(std::move(handle)) {}

  const std::shared_ptr<DatabaseHandle>& handle() const { return handle_; }

 private:
  std::shared_ptr<DatabaseHandle> handle_;
};

// A new `Algorithms` on the database of `database`: the value of
// `VelmoraDB.algorithms`.
nb::object algorithms_of(const VelmoraDB& database);

// Registers `Algorithms` with its methods.
void init_algorithms(nb::module_& module);

}  // namespace velmora::python
