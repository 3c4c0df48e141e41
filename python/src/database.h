#pragma once

#include <nanobind/nanobind.h>

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "core/common/reader_writer_lock.h"
#include "engine/database.h"

namespace velmora::python {

namespace nb = nanobind;

// The engine database behind one Python `VelmoraDB`, shared with the Python
// objects that keep working on it after the call that made them (transactions,
// asynchronous queries, algorithm views), so that the database lives as long
// as any of them.
class DatabaseHandle {
 public:
  // The database for the length of one operation. Every operation takes the
  // handle's lock in shared mode and none takes it exclusively: operations from
  // many threads run side by side and the database does its own locking.
  class Access {
   public:
    explicit Access(const DatabaseHandle& handle) : lock_(handle.mutex_), database_(*handle.database_) {}
    Access(const DatabaseHandle& handle, std::try_to_lock_t)
        : lock_(handle.mutex_, std::try_to_lock), database_(*handle.database_) {}
    Database* operator->() const { return &database_; }
    Database& operator*() const { return database_; }
    bool holds_lock() const { return lock_.owns_lock(); }

   private:
    std::shared_lock<ReaderWriterLock> lock_;
    Database& database_;
  };

  explicit DatabaseHandle(std::shared_ptr<Database> database) : database_(std::move(database)) {}
  // The last share of a handle goes with the last Python object that holds
  // one (a `VelmoraDB`, `QueryResult`, `Algorithms`, ...), and with it the
  // database, which closes: when the dropping thread holds the interpreter
  // lock, it releases the lock meanwhile so that other Python threads run.
  ~DatabaseHandle();
  DatabaseHandle(const DatabaseHandle&) = delete;
  DatabaseHandle& operator=(const DatabaseHandle&) = delete;

  Access access() const { return Access(*this); }
  // The database if its lock is free at once, for a caller that must not wait.
  std::optional<Access> try_access() const {
    Access access(*this, std::try_to_lock);
    if (!access.holds_lock()) return std::nullopt;
    return access;
  }
  const std::shared_ptr<Database>& database() const { return database_; }

 private:
  std::shared_ptr<Database> database_;
  mutable ReaderWriterLock mutex_;
};

// The object behind a Python `VelmoraDB`.
class VelmoraDB {
 public:
  explicit VelmoraDB(std::shared_ptr<Database> database)
      : handle_(std::make_shared<DatabaseHandle>(std::move(database))) {}
  // Drops this object's share of the database (see ~DatabaseHandle) and hands
  // the events that closing it logged to Python. Needs the interpreter lock.
  ~VelmoraDB();
  VelmoraDB(const VelmoraDB&) = delete;
  VelmoraDB& operator=(const VelmoraDB&) = delete;

  const std::shared_ptr<DatabaseHandle>& handle() const { return handle_; }

 private:
  std::shared_ptr<DatabaseHandle> handle_;
};

// The direct graph API behind `VelmoraDB` and `Transaction`: each converts
// its arguments, runs the engine operation without the interpreter lock and
// returns what the Python method returns. `tx` is the explicit transaction to
// work in, or none. Engine errors raise (RuntimeError naming a missing node or
// edge, for example).
nb::object create_node(const DatabaseHandle& handle, std::optional<TxId> tx, nb::handle labels, nb::handle properties);
nb::object create_edge(const DatabaseHandle& handle, std::optional<TxId> tx, nb::handle source_id,
                       nb::handle target_id, nb::handle edge_type, nb::handle properties);
nb::object get_node(const DatabaseHandle& handle, std::optional<TxId> tx, nb::handle id);
nb::object get_edge(const DatabaseHandle& handle, std::optional<TxId> tx, nb::handle id);
bool delete_node(const DatabaseHandle& handle, std::optional<TxId> tx, nb::handle id);
bool delete_edge(const DatabaseHandle& handle, std::optional<TxId> tx, nb::handle id);
void set_node_property(const DatabaseHandle& handle, std::optional<TxId> tx, nb::handle node_id, nb::handle key,
                       nb::handle value);
void set_edge_property(const DatabaseHandle& handle, std::optional<TxId> tx, nb::handle edge_id, nb::handle key,
                       nb::handle value);
bool remove_node_property(const DatabaseHandle& handle, std::optional<TxId> tx, nb::handle node_id, nb::handle key);
bool remove_edge_property(const DatabaseHandle& handle, std::optional<TxId> tx, nb::handle edge_id, nb::handle key);

// Registers `VelmoraDB` with its methods.
void init_database(nb::module_& module);

}  // namespace velmora::python
