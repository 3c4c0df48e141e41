/*
 * Binds one engine transaction to the Python `Transaction` class and registers that class. Every
 * engine call (begin, execute, commit, rollback, abandon, activity check) runs inside a
 * ReleasedInterpreterLock scope, so other Python threads keep running while engine locks are
 * taken. The atomic `status_` caches Active, Committed or RolledBack; only Active is ever
 * re-checked with the engine, and the two completed values are final. Each bound method except
 * `__enter__` and `__repr__` calls `require_active` before reaching the engine, and most of them
 * run under a DeliverLogEvents guard.
 */
#include "python/src/transaction.h"

#include <optional>
#include <string>

#include "python/src/arrow_import.h"
#include "python/src/async_query.h"
#include "python/src/conversions.h"
#include "python/src/interpreter_lock.h"
#include "python/src/interrupt.h"
#include "python/src/log_bridge.h"
#include "python/src/query.h"

namespace velmora::python {
namespace {

// Class docstring, handed to `nb::class_` in `init_transaction`.
constexpr const char* kTransactionDoc =
    "An explicit transaction, returned by ``VelmoraDB.begin_transaction``.\n"
    "\n"
    "Its queries and direct graph operations read the graph as it was when\n"
    "the transaction began, plus the transaction's own changes, which nobody\n"
    "else sees before ``commit``. ``commit`` makes all of them visible at\n"
    "once, or raises RuntimeError when another transaction that committed\n"
    "first wrote the same data (the transaction is then rolled back);\n"
    "``rollback`` undoes them. As a context manager it commits at the end of\n"
    "the ``with`` block, or rolls back when the block raises. A transaction\n"
    "that is dropped or whose database is closed while it is active is rolled\n"
    "back, with a warning.";

}  // namespace

// Only an Active transaction is abandoned, and log events are delivered after the lock is taken
// back, so whatever the abandon logged reaches Python. Resetting `handle_` may drop the last
// reference to the DatabaseHandle, so even for a completed transaction it runs without the
// interpreter lock, unless the interpreter is finalizing.
PythonTransaction::~PythonTransaction() {
  if (status_.load() == Status::Active) {
    // Rolling back takes engine locks: let other Python threads run meanwhile,
    // unless the interpreter is shutting down.
    if (interpreter_finalizing()) {
      // While the interpreter is finalizing, the lock is not released and the abandon runs while
      // holding it.
      handle_->access()->abandon(id_);
      handle_.reset();
    } else {
      // This scope ends before `deliver_log_events` below, so the lock is held again when events
      // are delivered.
      ReleasedInterpreterLock unlocked;
      handle_->access()->abandon(id_);
      // Reset inside the released scope, so that any destruction of the handle also happens
      // without the lock.
      handle_.reset();
    }
    deliver_log_events();
  } else if (!interpreter_finalizing()) {
    ReleasedInterpreterLock unlocked;
    handle_.reset();
  }
}

// A completed status is returned without asking the engine. For Active, the engine is asked
// whether the id is still active; it is not when, for example, closing the database rolled it
// back.
PythonTransaction::Status PythonTransaction::status() {
  if (status_.load() != Status::Active) return status_.load();
  bool active = true;
  {
    ReleasedInterpreterLock unlocked;
    active = handle_->access()->is_active(id_);
  }
  if (!active) {
    Status expected = Status::Active;
    // A compare-exchange from Active, so a Committed or RolledBack value stored meanwhile by
    // another thread is never overwritten with RolledBack.
    status_.compare_exchange_strong(expected, Status::RolledBack);
  }
  return status_.load();
}

// Reads only the cached status and never asks the engine. A transaction ended by closing its
// database still passes this check until `status()` has been called.
void PythonTransaction::require_active() {
  if (status_.load() != Status::Active) raise_exception(PyExc_RuntimeError, "Cannot execute on completed transaction");
}

// Query text and parameters are converted while the interpreter lock is still held, because they
// read Python objects. Bad arguments therefore raise before anything reaches the engine.
nb::object PythonTransaction::execute(nb::handle query, nb::handle params, nb::handle timeout) {
  require_active();
  const std::string_view text = text_argument(query, "query");
  const std::optional<Parameters> parameters = parameters_argument(params, "params");
  // Built from the `timeout` argument before the lock is released; `call.get()` passes its stop
  // signal to the session.
  InterruptibleCall call(timeout);
  Result<QueryResult> result;
  {
    ReleasedInterpreterLock unlocked;
    // A session bound to this transaction's id, so the statement sees the transaction's snapshot
    // and its own changes.
    Session session = handle_->access()->session(id_);
    result = parameters ? session.execute_with_params(text, *parameters, call.get())
                        : session.execute(text, call.get());
  }
  // Checked before the result, so a statement stopped by the timeout or by Ctrl-C raises the
  // call's exception rather than the engine error.
  call.raise_if_signalled();
  if (!result) raise_error(result.error());
  // Passing `handle_` and `id_` lets the result read its nodes and edges later inside this
  // transaction, while it is still active.
  return query_result_object(std::move(*result), handle_, id_);
}

// Checks only the cached status, the same way `require_active` does, but raises a different
// message.
void PythonTransaction::commit() {
  if (status_.load() != Status::Active) raise_exception(PyExc_RuntimeError, "Transaction already completed");
  Result<EpochId> committed;
  {
    ReleasedInterpreterLock unlocked;
    committed = handle_->access()->commit(id_);
  }
  if (committed) {
    status_.store(Status::Committed);
    return;
  }
  // A refused commit rolled the transaction back, as closing its database did.
  status_.store(Status::RolledBack);
  raise_error(committed.error());
}

// The engine result is ignored, so the status becomes RolledBack even when the engine had already
// ended the transaction.
void PythonTransaction::rollback() {
  if (status_.load() != Status::Active) raise_exception(PyExc_RuntimeError, "Transaction already completed");
  {
    ReleasedInterpreterLock unlocked;
    // Fails only when closing the database rolled it back already.
    (void)handle_->access()->rollback(id_);
  }
  status_.store(Status::RolledBack);
}

// Uses `status()` rather than the cache, so a transaction whose database was closed makes
// `__exit__` a no-op instead of raising. Returns False on every path, so an exception raised by
// the block is never suppressed.
bool PythonTransaction::exit(nb::handle exception_type) {
  if (status() != Status::Active) return false;
  if (exception_type.is_none()) {
    // A refused commit raises from here, out of `__exit__`.
    commit();
  } else {
    rollback();
  }
  return false;
}

// Goes through `status()`, so `repr` can ask the engine.
std::string_view PythonTransaction::status_text() {
  switch (status()) {
    case Status::Active:
      return "active";
    case Status::Committed:
      return "committed";
    case Status::RolledBack:
      // RolledBack leaves the switch and takes the final return below.
      break;
  }
  return "rolled_back";
}

// The engine id is obtained without the interpreter lock. The new object is then wrapped while the
// lock is held again.
nb::object begin_transaction(const std::shared_ptr<DatabaseHandle>& handle) {
  TxId id;
  {
    ReleasedInterpreterLock unlocked;
    id = handle->access()->begin_transaction();
  }
  // With `take_ownership`, the Python object owns the PythonTransaction and deletes it when
  // collected, which runs the destructor's rollback of an active transaction.
  return nb::cast(new PythonTransaction(handle, id), nb::rv_policy::take_ownership);
}

// Every method given `Deliver()` runs inside a DeliverLogEvents call guard. `__enter__` and
// `__repr__` do not get it.
void init_transaction(nb::module_& module) {
  using Deliver = nb::call_guard<DeliverLogEvents>;
  using Self = PythonTransaction;
  // Each argument accepts None at the binding level, so type checking and the TypeError messages
  // come from the called conversion functions.
  nb::class_<Self>(module, "Transaction", kTransactionDoc)
      .def("execute", &Self::execute, nb::arg("query").none(), nb::arg("params").none() = nb::none(), nb::kw_only(),
           nb::arg("timeout").none() = nb::none(), Deliver(),
           nb::sig("def execute(self, query: str, params: dict[str, typing.Any] | None = None, *, "
                   "timeout: float | None = None) -> QueryResult"),
           "Runs one GQL statement inside the transaction and returns its rows. A\n"
           "statement that fails undoes its own changes and leaves the transaction\n"
           "active. Raises RuntimeError \"Cannot execute on completed transaction\"\n"
           "after commit or rollback. A statement still running after ``timeout``\n"
           "seconds, or stopped by Ctrl-C, is undone the same way and raises\n"
           "TimeoutError (KeyboardInterrupt).")
      .def("execute_async",
           [](Self& self, nb::handle query, nb::handle params, nb::handle timeout) {
             // Checked while the lock is held, before the future is created, so a completed
             // transaction raises at once instead of failing the future.
             self.require_active();
             return execute_async(self.handle(), self.id(), query, params, timeout);
           },
           nb::arg("query").none(), nb::arg("params").none() = nb::none(), nb::kw_only(),
           nb::arg("timeout").none() = nb::none(), Deliver(),
           nb::sig("def execute_async(self, query: str, params: dict[str, typing.Any] | None = None, *, "
                   "timeout: float | None = None) -> asyncio.Future[AsyncQueryResult]"),
           "Like ``execute``, but returns at once an asyncio future of the running\n"
           "event loop; the statement runs on a worker thread. Bad arguments raise\n"
           "at once.")
      .def("commit", &Self::commit, Deliver(), nb::sig("def commit(self) -> None"),
           "Makes the transaction's changes visible to everyone, at once. When a\n"
           "transaction that committed after this one began wrote the same data,\n"
           "the commit is refused: the transaction is rolled back and RuntimeError\n"
           "is raised. Raises RuntimeError \"Transaction already completed\" after\n"
           "commit or rollback.")
      .def("rollback", &Self::rollback, Deliver(), nb::sig("def rollback(self) -> None"),
           "Undoes every change of the transaction. Raises RuntimeError \"Transaction\n"
           "already completed\" after commit or rollback.")
      .def_prop_ro(
          "is_active", [](Self& self) { return self.status() == Self::Status::Active; }, Deliver(),
          nb::sig("def is_active(self) -> bool"), "True until the transaction is committed or rolled back.")
      .def(
          "__enter__", [](nb::handle self) { return nb::borrow(self); }, nb::sig("def __enter__(self) -> Transaction"),
          "Returns the transaction itself.")
      .def(
          "__exit__", [](Self& self, nb::handle type, nb::handle, nb::handle) { return self.exit(type); },
          nb::arg("exc_type").none(), nb::arg("_exc_val").none(), nb::arg("_exc_tb").none(), Deliver(),
          nb::sig("def __exit__(self, exc_type: type[BaseException] | None, _exc_val: BaseException | None, "
                  "_exc_tb: types.TracebackType | None) -> bool"),
          "Commits when the block ended normally and rolls back when it raised;\n"
          "does nothing when the transaction is already completed. A refused commit\n"
          "raises. Returns False, so that an exception of the block propagates.")
      .def(
          "__repr__", [](Self& self) { return "Transaction(status=" + std::string(self.status_text()) + ")"; },
          nb::sig("def __repr__(self) -> str"))
      .def(
          "create_node",
          [](Self& self, nb::handle labels, nb::handle properties) {
            // Like every direct operation below, this checks the cached status first and then
            // passes the handle and this transaction's id, so the change belongs to the
            // transaction.
            self.require_active();
            return create_node(*self.handle(), self.id(), labels, properties);
          },
          nb::arg("labels").none(), nb::arg("properties").none() = nb::none(), Deliver(),
          nb::sig("def create_node(self, labels: collections.abc.Sequence[str], "
                  "properties: dict[str, typing.Any] | None = None) -> Node"),
          "Creates a node inside the transaction, as ``VelmoraDB.create_node``.")
      .def(
          "create_edge",
          [](Self& self, nb::handle source_id, nb::handle target_id, nb::handle edge_type, nb::handle properties) {
            // Both endpoint ids and the type are converted by `create_edge`, not by this lambda.
            self.require_active();
            return create_edge(*self.handle(), self.id(), source_id, target_id, edge_type, properties);
          },
          nb::arg("source_id").none(), nb::arg("target_id").none(), nb::arg("edge_type").none(),
          nb::arg("properties").none() = nb::none(), Deliver(),
          nb::sig("def create_edge(self, source_id: int, target_id: int, edge_type: str, "
                  "properties: dict[str, typing.Any] | None = None) -> Edge"),
          "Creates an edge inside the transaction, as ``VelmoraDB.create_edge``.")
      .def(
          "get_node",
          [](Self& self, nb::handle id) {
            // The lookup runs with this transaction's id, so it also finds uncommitted nodes the
            // transaction created.
            self.require_active();
            return get_node(*self.handle(), self.id(), id);
          },
          nb::arg("id").none(), Deliver(), nb::sig("def get_node(self, id: int) -> Node | None"),
          "The node as the transaction sees it, or None.")
      .def(
          "get_edge",
          [](Self& self, nb::handle id) {
            // Same as `get_node`, for edges.
            self.require_active();
            return get_edge(*self.handle(), self.id(), id);
          },
          nb::arg("id").none(), Deliver(), nb::sig("def get_edge(self, id: int) -> Edge | None"),
          "The edge as the transaction sees it, or None.")
      .def(
          "delete_node",
          [](Self& self, nb::handle id) {
            // Returns the bool given by `delete_node`.
            self.require_active();
            return delete_node(*self.handle(), self.id(), id);
          },
          nb::arg("id").none(), Deliver(), nb::sig("def delete_node(self, id: int) -> bool"),
          "Deletes the node and its edges inside the transaction; True when the\n"
          "node existed.")
      .def(
          "delete_edge",
          [](Self& self, nb::handle id) {
            // Returns the bool given by `delete_edge`.
            self.require_active();
            return delete_edge(*self.handle(), self.id(), id);
          },
          nb::arg("id").none(), Deliver(), nb::sig("def delete_edge(self, id: int) -> bool"),
          "Deletes the edge inside the transaction; True when it existed.")
      .def(
          "set_node_property",
          [](Self& self, nb::handle node_id, nb::handle key, nb::handle value) {
            // Returns nothing, so the binding gives Python None.
            self.require_active();
            set_node_property(*self.handle(), self.id(), node_id, key, value);
          },
          nb::arg("node_id").none(), nb::arg("key").none(), nb::arg("value").none(), Deliver(),
          nb::sig("def set_node_property(self, node_id: int, key: str, value: typing.Any) -> None"),
          "Sets a property of the node inside the transaction, as\n"
          "``VelmoraDB.set_node_property``.")
      .def(
          "set_edge_property",
          [](Self& self, nb::handle edge_id, nb::handle key, nb::handle value) {
            // Same as `set_node_property`, for edges.
            self.require_active();
            set_edge_property(*self.handle(), self.id(), edge_id, key, value);
          },
          nb::arg("edge_id").none(), nb::arg("key").none(), nb::arg("value").none(), Deliver(),
          nb::sig("def set_edge_property(self, edge_id: int, key: str, value: typing.Any) -> None"),
          "Sets a property of the edge inside the transaction, as\n"
          "``VelmoraDB.set_edge_property``.")
      .def(
          "remove_node_property",
          [](Self& self, nb::handle node_id, nb::handle key) {
            // Returns the bool given by `remove_node_property`.
            self.require_active();
            return remove_node_property(*self.handle(), self.id(), node_id, key);
          },
          nb::arg("node_id").none(), nb::arg("key").none(), Deliver(),
          nb::sig("def remove_node_property(self, node_id: int, key: str) -> bool"),
          "Removes a property of the node inside the transaction; True when it\n"
          "existed.")
      .def(
          "remove_edge_property",
          [](Self& self, nb::handle edge_id, nb::handle key) {
            // Same as `remove_node_property`, for edges.
            self.require_active();
            return remove_edge_property(*self.handle(), self.id(), edge_id, key);
          },
          nb::arg("edge_id").none(), nb::arg("key").none(), Deliver(),
          nb::sig("def remove_edge_property(self, edge_id: int, key: str) -> bool"),
          "Removes a property of the edge inside the transaction; True when it\n"
          "existed.")
      .def(
          "import_nodes",
          [](Self& self, nb::handle labels, nb::handle data, nb::handle key, bool progress) {
            // `progress` is a plain bool, so nanobind converts it before the lambda runs.
            self.require_active();
            return import_nodes_in(*self.handle(), self.id(), labels, data, key, progress);
          },
          nb::arg("labels").none(), nb::arg("data").none(), nb::arg("key").none() = nb::none(), nb::kw_only(),
          nb::arg("progress") = false, Deliver(),
          nb::sig("def import_nodes(self, labels: str | collections.abc.Sequence[str], data: typing.Any, "
                  "key: str | None = None, *, progress: bool = False) -> range"),
          "Imports nodes inside the transaction, as ``VelmoraDB.import_nodes``:\n"
          "the nodes and their keys are the transaction's until it commits, and\n"
          "gone when it rolls back. A failed import undoes itself only. The\n"
          "commit is refused when a transaction that committed meanwhile gave\n"
          "one of these keys to a node of the same label.")
      .def(
          "import_edges",
          [](Self& self, nb::handle edge_type, nb::handle data, nb::handle source, nb::handle target, nb::handle label,
             nb::handle source_label, nb::handle target_label, bool progress) {
            // All seven key and label arguments are forwarded unchanged, including their defaults.
            self.require_active();
            return import_edges_in(*self.handle(), self.id(), edge_type, data, source, target, label, source_label,
                                   target_label, progress);
          },
          nb::arg("edge_type").none(), nb::arg("data").none(), nb::kw_only(), nb::arg("source").none() = "source",
          nb::arg("target").none() = "target", nb::arg("label").none() = nb::none(),
          nb::arg("source_label").none() = nb::none(), nb::arg("target_label").none() = nb::none(),
          nb::arg("progress") = false, Deliver(),
          nb::sig("def import_edges(self, edge_type: str, data: typing.Any, *, source: str = 'source', "
                  "target: str = 'target', label: str | None = None, source_label: str | None = None, "
                  "target_label: str | None = None, progress: bool = False) -> range"),
          "Imports edges inside the transaction, as ``VelmoraDB.import_edges``;\n"
          "keys name the transaction's own imported nodes too.");

  // The module keeps the class under its private tuple of unexported classes.
  nb::object cls = module.attr("Transaction");
  // Makes the class report `velmora` as its module instead of the extension module's name.
  cls.attr("__module__") = "velmora";
  // Entries already in the tuple are kept and the class is appended after them. With no tuple yet,
  // a new one is started.
  nb::tuple hidden = nb::hasattr(module, "_unexported_classes") ? nb::tuple(module.attr("_unexported_classes"))
                                                                 : nb::tuple();
  nb::list classes;
  for (nb::handle existing : hidden) classes.append(existing);
  classes.append(cls);
  module.attr("_unexported_classes") = nb::tuple(classes);
  // Removed from the module namespace, so the class stays reachable only through
  // `_unexported_classes` and the objects that `begin_transaction` returns.
  nb::delattr(module, "Transaction");
}

}  // namespace velmora::python
