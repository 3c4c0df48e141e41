#pragma once

#include <nanobind/nanobind.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/common/ids.h"
#include "python/src/database.h"

namespace velmora::python {

namespace nb = nanobind;

// The object behind a Python `Transaction`: one explicit transaction of the
// engine, on the database it was begun on. The engine serialises the
// transaction's work (a statement, a direct operation, the commit) on the
// transaction's own lock, taken without the interpreter lock.
class PythonTransaction {
 public:
  enum class Status : uint8_t { Active = 0, Committed, RolledBack };

  PythonTransaction(std::shared_ptr<DatabaseHandle> handle, TxId id) : handle_(std::move(handle)), id_(id) {}
  // A transaction dropped while active is rolled back, with a warning that
  // names it. Needs the interpreter lock.
  ~PythonTransaction();
  PythonTransaction(const PythonTransaction&) = delete;
  PythonTransaction& operator=(const PythonTransaction&) = delete;

  const std::shared_ptr<DatabaseHandle>& handle() const { return handle_; }
  TxId id() const { return id_; }
  // The status, learning from the engine when the transaction ended without
  // this object (its database was closed).
  Status status();
  // Raises RuntimeError "Cannot execute on completed transaction" unless active.
  void require_active();

  nb::object execute(nb::handle query, nb::handle params, nb::handle timeout);
  void commit();
  void rollback();
  // The `with` block's end: commits, or rolls back when the block raised.
  bool exit(nb::handle exception_type);
  std::string_view status_text();

 private:
  std::shared_ptr<DatabaseHandle> handle_;
  TxId id_;
  std::atomic<Status> status_{Status::Active};
};

// `VelmoraDB.begin_transaction()`.
nb::object begin_transaction(const std::shared_ptr<DatabaseHandle>& handle);

// Registers `Transaction`, which `begin_transaction` returns but the module
// does not export.
void init_transaction(nb::module_& module);

}  // namespace velmora::python
