/*
 * Binds the embedded graph database to Python as the VelmoraDB class, whose methods init_database
 * registers. Most engine-facing functions follow one pattern: they convert Python arguments while
 * holding the interpreter lock, release it for the engine call made through a DatabaseHandle, then
 * take it back to raise errors or build result objects. Opening goes through config_for or
 * path_argument and durability_argument, then open_database. The direct graph functions accept an
 * optional transaction id, and the bindings here always pass none. Calls that reach the engine
 * carry a DeliverLogEvents guard, and VelmoraDB's destructor also delivers log events after it
 * drops its handle.
 */
#include "python/src/database.h"

#include <optional>
#include <string>
#include <vector>

#include "engine/schema.h"
#include "python/src/algorithms.h"
#include "python/src/arrow_import.h"
#include "python/src/async_query.h"
#include "python/src/conversions.h"
#include "python/src/interpreter_lock.h"
#include "python/src/graph.h"
#include "python/src/log_bridge.h"
#include "python/src/networkx_adapter.h"
#include "python/src/query.h"
#include "python/src/quentis_adapter.h"
#include "python/src/transaction.h"

namespace velmora::python {
namespace {

std::shared_ptr<Database> open_database(DatabaseConfig config) {
  // Declared outside the unlocked block so the outcome outlives it. A failure is only turned into
  // a Python exception by value_or_raise below, after ReleasedInterpreterLock has been destroyed
  // and the interpreter lock is held again.
  Result<std::shared_ptr<Database>> opened;
  {
    // Opening a database on a directory replays its log: let other Python
    // threads run meanwhile.
    ReleasedInterpreterLock unlocked;
    opened = Database::open(std::move(config));
  }
  return value_or_raise(std::move(opened));
}

// A directory given as str or as any os.PathLike whose path is a str
// (pathlib.Path).
std::string path_argument(nb::handle path) {
  // Only objects that are not str but have __fspath__ take this branch. A str, or an object
  // without __fspath__, goes straight to text_argument, which decides whether it is acceptable and
  // raises otherwise. A bytes result from __fspath__ also reaches text_argument.
  if (PyUnicode_Check(path.ptr()) == 0 && PyObject_HasAttrString(path.ptr(), "__fspath__") != 0) {
    // PyOS_FSPath returns a new reference, or null with a Python error set. steal takes ownership
    // so the reference is released on every path, and is_valid detects the null case so that the
    // pending error is rethrown.
    nb::object text = nb::steal(PyOS_FSPath(path.ptr()));
    if (!text.is_valid()) throw nb::python_error();
    return std::string(text_argument(text, "path"));
  }
  return std::string(text_argument(path, "path"));
}

// "normal": the log is forced to disk in batches (at most 1000 records or
// 100 ms apart); "full": at every commit.
DurabilityConfig durability_argument(nb::handle synchronous) {
  // Only the exact strings "full" and "normal" are accepted. "full" sets sync_every_commit.
  // "normal" keeps the default-constructed DurabilityConfig. Any other text, such as "off", raises
  // ValueError quoting it. Non-text values are rejected earlier by text_argument.
  const std::string_view mode = text_argument(synchronous, "synchronous");
  DurabilityConfig durability;
  if (mode == "full") {
    durability.sync_every_commit = true;
  } else if (mode != "normal") {
    raise_value_error("synchronous must be 'normal' or 'full', got '" + std::string(mode) + "'");
  }
  return durability;
}

// Durability is parsed before the path is looked at. A bad synchronous value therefore raises
// ValueError even for an in-memory database, whose config then discards the parsed durability.
DatabaseConfig config_for(nb::handle path, nb::handle synchronous) {
  const DurabilityConfig durability = durability_argument(synchronous);
  if (path.is_none()) return DatabaseConfig::in_memory();
  return DatabaseConfig::on_path(path_argument(path), durability);
}

}  // namespace

// ---- The direct graph API ----
// Each function converts its arguments while it holds the interpreter lock,
// then releases it for the engine work and takes it back to build the result.
// Nodes and edges are read straight into the snapshot of a new Python object:
// the object is made before the engine work, and no other thread can see it
// until it is returned. With a transaction (`tx`) the work happens inside it.

nb::object create_node(const DatabaseHandle& handle, std::optional<TxId> tx, nb::handle labels, nb::handle properties) {
  // Labels and properties are converted before any node object exists and before the engine is
  // touched. A bad argument therefore raises with nothing created.
  const std::vector<std::string> label_texts = labels_argument(labels, "labels");
  const std::vector<PropertyAssignment> assignments = properties_argument(properties, "properties");
  // The Python node is made with an invalid id as a placeholder. Its snapshot is filled below and
  // the real id is set only once creation succeeds.
  nb::object node = new_node_object(NodeId::invalid());
  NodeSnapshot& snapshot = node_snapshot(node);
  Result<bool> found;
  {
    ReleasedInterpreterLock unlocked;
    auto database = handle.access();
    // Creation and the read-back happen in one unlocked block with one access() to the handle. The
    // snapshot ends up holding the node as the engine stored it, not as it was passed in.
    auto created = database->create_node_with_properties(label_texts, assignments, tx);
    if (created) {
      snapshot.set_id(*created);
      found = database->read_node(*created, snapshot, tx);
    } else {
      // A creation error is moved into found, so the single value_or_raise after the block reports
      // either failure with the interpreter lock held.
      found = failure(created.error());
    }
  }
  // Another thread may have deleted the node already.
  if (!value_or_raise(std::move(found))) raise_error(Error::node_not_found(snapshot.id()));
  return node;
}

nb::object create_edge(const DatabaseHandle& handle, std::optional<TxId> tx, nb::handle source_id,
                       nb::handle target_id, nb::handle edge_type, nb::handle properties) {
  // Both ids are converted first. A bad id raises before the edge object is made and before the
  // interpreter lock is released.
  const NodeId source(id_argument(source_id, "source_id"));
  const NodeId target(id_argument(target_id, "target_id"));
  const std::string_view type = text_argument(edge_type, "edge_type");
  const std::vector<PropertyAssignment> assignments = properties_argument(properties, "properties");
  // As with nodes, the edge object starts with an invalid id. It is only given its real id inside
  // the unlocked block once creation succeeds.
  nb::object edge = new_edge_object(EdgeId::invalid());
  EdgeSnapshot& snapshot = edge_snapshot(edge);
  Result<std::optional<EdgeEndpoints>> endpoints;
  {
    ReleasedInterpreterLock unlocked;
    auto database = handle.access();
    auto created = database->create_edge_with_properties(source, target, type, assignments, tx);
    if (created) {
      snapshot.set_id(*created);
      // read_edge fills the snapshot's fields but returns the endpoints separately. This is why
      // they are applied to the snapshot only after the block.
      endpoints = database->read_edge(*created, snapshot, tx);
    } else {
      endpoints = failure(created.error());
    }
  }
  // An error raises here. An empty optional means the edge was gone by the time it was read back,
  // which becomes edge_not_found with the id set above.
  const std::optional<EdgeEndpoints> read = value_or_raise(std::move(endpoints));
  if (!read) raise_error(Error::edge_not_found(snapshot.id()));
  // Endpoints are stored last, once it is known the edge exists.
  snapshot.set_endpoints(read->source, read->target);
  return edge;
}

// Point reads outside transactions first try the locks they need without
// waiting, keeping the interpreter lock: with no writer about that succeeds,
// and costs no more than the read itself. A lock that is not free at once can
// stay taken for long (an algorithm's snapshot build holds the edges' lock for
// a whole walk, and a writer queued behind it holds up every new reader), so
// the read then waits for it with the interpreter lock released, and only this
// thread stalls. Inside a transaction a read may wait for a statement of the
// transaction that runs on another thread, so it always releases the lock.
nb::object get_node(const DatabaseHandle& handle, std::optional<TxId> tx, nb::handle id) {
  using ReadAttempt = LpgStore::ReadAttempt;
  const NodeId node_id(id_argument(id, "id"));
  // The node object is created with the requested id before any lookup. If the lookup finds
  // nothing, it is simply dropped and None returned.
  nb::object node = new_node_object(node_id);
  NodeSnapshot& snapshot = node_snapshot(node);
  // With a transaction, the read always waits with the interpreter lock released and goes through
  // the database's transactional read_node rather than the store directly.
  if (tx) {
    Result<bool> found;
    {
      ReleasedInterpreterLock unlocked;
      found = handle.access()->read_node(node_id, snapshot, tx);
    }
    // A missing node gives None rather than an error. Engine errors still raise.
    return value_or_raise(std::move(found)) ? node : nb::none();
  }
  // Starting at Busy means that when try_access cannot get the database at once, the blocking path
  // below runs exactly as if the store had reported a lock as taken.
  ReadAttempt attempt = ReadAttempt::Busy;
  if (auto database = handle.try_access()) {
    const LpgStore& store = *(*database)->store();
    // The non-blocking attempt reads the current view. It yields Found, Absent, or Busy when a
    // needed lock is not free at once. In the last case, nothing is known about the node yet.
    attempt = store.try_read_node(node_id, store.current_view(), snapshot);
  }
  // Example: an algorithm's snapshot build holds the edges' lock, so try_read_node reports Busy.
  // The thread then releases the interpreter lock and waits in read_node, and other Python threads
  // keep running.
  if (attempt == ReadAttempt::Busy) {
    ReleasedInterpreterLock unlocked;
    auto database = handle.access();
    const LpgStore& store = *database->store();
    // The blocking read's bool is mapped back onto ReadAttempt, so the final return handles the
    // fast path and the slow path alike. Busy cannot survive past this block.
    attempt = store.read_node(node_id, store.current_view(), snapshot) ? ReadAttempt::Found : ReadAttempt::Absent;
  }
  return attempt == ReadAttempt::Found ? node : nb::none();
}

nb::object get_edge(const DatabaseHandle& handle, std::optional<TxId> tx, nb::handle id) {
  using ReadAttempt = LpgStore::ReadAttempt;
  const EdgeId edge_id(id_argument(id, "id"));
  nb::object edge = new_edge_object(edge_id);
  EdgeSnapshot& snapshot = edge_snapshot(edge);
  // Zero-initialised holder for the endpoints. Either try_read_edge or the blocking read fills it,
  // and it is only read when the attempt ended as Found.
  EdgeEndpoints endpoints{};
  if (tx) {
    Result<std::optional<EdgeEndpoints>> read;
    {
      ReleasedInterpreterLock unlocked;
      // In a transaction the endpoints come back in an optional, as in create_edge. They are
      // applied to the snapshot after the lock is retaken.
      read = handle.access()->read_edge(edge_id, snapshot, tx);
    }
    const std::optional<EdgeEndpoints> found = value_or_raise(std::move(read));
    if (!found) return nb::none();
    snapshot.set_endpoints(found->source, found->target);
    return edge;
  }
  ReadAttempt attempt = ReadAttempt::Busy;
  if (auto database = handle.try_access()) {
    const LpgStore& store = *(*database)->store();
    // Same non-blocking attempt as get_node, except the endpoints are written into the local
    // holder instead of a returned value.
    attempt = store.try_read_edge(edge_id, store.current_view(), snapshot, endpoints);
  }
  if (attempt == ReadAttempt::Busy) {
    ReleasedInterpreterLock unlocked;
    auto database = handle.access();
    const LpgStore& store = *database->store();
    const std::optional<EdgeEndpoints> read = store.read_edge(edge_id, store.current_view(), snapshot);
    attempt = read ? ReadAttempt::Found : ReadAttempt::Absent;
    // Endpoints are copied only when the edge was found. Otherwise the zeroed holder stays unused.
    if (read) endpoints = *read;
  }
  // Reaching here with Absent returns None. Busy cannot occur, because the block above always
  // replaces it.
  if (attempt != ReadAttempt::Found) return nb::none();
  snapshot.set_endpoints(endpoints.source, endpoints.target);
  return edge;
}

// Returns the engine's answer: true when the node existed and was deleted, false when there was no
// such node. An engine error raises instead of returning.
bool delete_node(const DatabaseHandle& handle, std::optional<TxId> tx, nb::handle id) {
  const NodeId node_id(id_argument(id, "id"));
  Result<bool> deleted;
  {
    ReleasedInterpreterLock unlocked;
    // The access object returned by access() lives only until the end of this statement, so the
    // database is held only for the delete itself.
    deleted = handle.access()->delete_node(node_id, tx);
  }
  return value_or_raise(std::move(deleted));
}

bool delete_edge(const DatabaseHandle& handle, std::optional<TxId> tx, nb::handle id) {
  const EdgeId edge_id(id_argument(id, "id"));
  Result<bool> deleted;
  {
    ReleasedInterpreterLock unlocked;
    deleted = handle.access()->delete_edge(edge_id, tx);
  }
  return value_or_raise(std::move(deleted));
}

// Both names are read as text before the lock is released. Errors from the engine, such as an
// existing index or duplicates under a unique one, come back as a Status checked after the lock is
// retaken.
void create_index(const DatabaseHandle& handle, nb::handle label, nb::handle key, bool unique) {
  const std::string_view label_name = text_argument(label, "label");
  const std::string_view key_name = text_argument(key, "key");
  Status created;
  {
    ReleasedInterpreterLock unlocked;
    created = handle.access()->create_index(label_name, key_name, unique);
  }
  // check turns a failed Status into a Python exception. It runs outside the unlocked block, where
  // raising is possible.
  check(created);
}

void drop_index(const DatabaseHandle& handle, nb::handle label, nb::handle key) {
  const std::string_view label_name = text_argument(label, "label");
  const std::string_view key_name = text_argument(key, "key");
  Status dropped;
  {
    ReleasedInterpreterLock unlocked;
    dropped = handle.access()->drop_index(label_name, key_name);
  }
  check(dropped);
}

nb::list list_indexes(const DatabaseHandle& handle) {
  std::vector<LpgStore::IndexDescription> described;
  {
    ReleasedInterpreterLock unlocked;
    // The descriptions are taken out in one statement under the released lock. Building Python
    // dicts, which needs the interpreter lock, happens only after the access has ended.
    described = handle.access()->indexes();
  }
  nb::list out;
  for (const auto& index : described) {
    nb::dict entry;
    // The Python strings are built from pointer and length rather than relying on a terminating
    // null.
    entry["label"] = nb::str(index.label.data(), index.label.size());
    entry["key"] = nb::str(index.key.data(), index.key.size());
    entry["unique"] = nb::bool_(index.unique);
    // Entries keep the engine's order, so the list is in whatever order indexes() returned.
    out.append(entry);
  }
  return out;
}

void set_node_property(const DatabaseHandle& handle, std::optional<TxId> tx, nb::handle node_id, nb::handle key,
                       nb::handle value) {
  const NodeId id(id_argument(node_id, "node_id"));
  const std::string_view name = text_argument(key, "key");
  // Building a Value reads Python objects, so it must happen before the lock is released. The
  // converted value is then moved into the engine call, leaving this local empty.
  Value converted = value_from_python(value);
  Status set;
  {
    ReleasedInterpreterLock unlocked;
    // A missing node or an unstorable value comes back as a failed Status rather than throwing
    // inside the unlocked block.
    set = handle.access()->set_node_property(id, name, std::move(converted), tx);
  }
  check(set);
}

void set_edge_property(const DatabaseHandle& handle, std::optional<TxId> tx, nb::handle edge_id, nb::handle key,
                       nb::handle value) {
  const EdgeId id(id_argument(edge_id, "edge_id"));
  const std::string_view name = text_argument(key, "key");
  // Converted under the interpreter lock for the same reason as in set_node_property.
  Value converted = value_from_python(value);
  Status set;
  {
    ReleasedInterpreterLock unlocked;
    set = handle.access()->set_edge_property(id, name, std::move(converted), tx);
  }
  check(set);
}

bool remove_node_property(const DatabaseHandle& handle, std::optional<TxId> tx, nb::handle node_id, nb::handle key) {
  const NodeId id(id_argument(node_id, "node_id"));
  const std::string_view name = text_argument(key, "key");
  Result<std::optional<Value>> removed;
  {
    ReleasedInterpreterLock unlocked;
    removed = handle.access()->remove_node_property(id, name, tx);
  }
  // The engine returns the removed value when there was one. Only its presence is reported to
  // Python, and the value itself is discarded.
  return value_or_raise(std::move(removed)).has_value();
}

bool remove_edge_property(const DatabaseHandle& handle, std::optional<TxId> tx, nb::handle edge_id, nb::handle key) {
  const EdgeId id(id_argument(edge_id, "edge_id"));
  const std::string_view name = text_argument(key, "key");
  Result<std::optional<Value>> removed;
  {
    ReleasedInterpreterLock unlocked;
    removed = handle.access()->remove_edge_property(id, name, tx);
  }
  // True only when a value was actually removed. A missing key gives false, and engine errors
  // raise.
  return value_or_raise(std::move(removed)).has_value();
}

namespace {

// The whole body runs without the interpreter lock. The lock is retaken by the guard's destructor
// after the count has been computed. This is fine because only a plain size_t crosses back to
// Python.
size_t node_count(const VelmoraDB& self) {
  ReleasedInterpreterLock unlocked;
  return self.handle()->access()->node_count();
}

size_t edge_count(const VelmoraDB& self) {
  ReleasedInterpreterLock unlocked;
  return self.handle()->access()->edge_count();
}

// Turns each entry into name -> {"count", "properties"}, where properties maps each key to a list
// of kind names. Example: one entry "Person" with count 3 and key "name" holding strings gives
// {"Person": {"count": 3, "properties": {"name": ["String"]}}}. A later entry with the same name
// would replace an earlier one.
nb::dict schema_entries(const std::vector<SchemaEntry>& entries) {
  nb::dict result;
  for (const SchemaEntry& entry : entries) {
    nb::dict properties;
    for (const PropertyKinds& property : entry.properties) {
      nb::list kinds;
      // Each kind is added once per element of property.kinds, in that order, as its tag_name
      // text.
      for (ValueTag kind : property.kinds) kinds.append(nb::str(tag_name(kind).data(), tag_name(kind).size()));
      properties[nb::str(property.key.data(), property.key.size())] = kinds;
    }
    nb::dict summary;
    summary["count"] = entry.count;
    summary["properties"] = properties;
    result[nb::str(entry.name.data(), entry.name.size())] = summary;
  }
  return result;
}

// `db.schema()`: one pass over the graph without the interpreter lock.
nb::dict database_schema(const VelmoraDB& self) {
  GraphSchema schema;
  {
    ReleasedInterpreterLock unlocked;
    auto database = self.handle()->access();
    const LpgStore& store = *database->store();
    // The description is computed against the store's current view while the database access is
    // held. Only the finished GraphSchema leaves the unlocked block.
    schema = describe_schema(store, store.current_view());
  }
  nb::dict result;
  result["node_count"] = schema.node_count;
  result["edge_count"] = schema.edge_count;
  // Labels and edge types share the same nested shape, built by schema_entries with the
  // interpreter lock held again.
  result["labels"] = schema_entries(schema.labels);
  result["edge_types"] = schema_entries(schema.edge_types);
  return result;
}

void checkpoint_database(const VelmoraDB& self) {
  Status written;
  {
    ReleasedInterpreterLock unlocked;
    // Failures such as an in-memory or closed database come back as a Status. They raise only
    // after the lock is retaken.
    written = self.handle()->access()->checkpoint();
  }
  check(written);
}

void close_database(const VelmoraDB& self) {
  Status closed;
  {
    ReleasedInterpreterLock unlocked;
    // close runs with the interpreter lock released, since on disk it writes a checkpoint. Its
    // Status is checked afterwards.
    closed = self.handle()->access()->close();
  }
  check(closed);
}

constexpr const char* kVelmoraDbDoc =
    "An embedded graph database.\n"
    "\n"
    "``VelmoraDB()`` opens a database in memory. Nodes carry labels and\n"
    "properties; edges connect a source node to a target node and carry one\n"
    "type and properties. Property values are None, bool, int, float, str,\n"
    "bytes, datetime, and lists and dicts (with str keys) of these.\n"
    "\n"
    "The object is a context manager: leaving a ``with`` block closes the\n"
    "database. Methods may be called from several threads at once.";

}  // namespace

DatabaseHandle::~DatabaseHandle() {
  // Closing a database on a directory writes to disk, and freeing a large
  // graph takes a while. While the interpreter shuts down, the lock is kept:
  // no other Python thread may run then anyway.
  if (holds_interpreter_lock() && !interpreter_finalizing()) {
    ReleasedInterpreterLock unlocked;
    // Resetting here runs the close and the freeing while other threads can run. When the
    // condition fails, database_ is still destroyed, but later, by the ordinary member destruction
    // after this body, with the interpreter lock in whatever state the thread has it.
    database_.reset();
  }
}

VelmoraDB::~VelmoraDB() {
  // The handle is dropped before log events are delivered, so events emitted while it is torn down
  // are delivered by the call below as well.
  handle_.reset();
  deliver_log_events();
}

void init_database(nb::module_& module) {
  using Deliver = nb::call_guard<DeliverLogEvents>;
  // Registration of the class. Deliver is attached to calls that reach the engine. query,
  // algorithms, as_networkx, as_quentis, __enter__, __repr__ and _repr_html_ carry no such guard.
  // Arguments declared with .none() let None through to the conversion helpers, which then decide
  // whether it is acceptable. The direct graph lambdas dereference self.handle() and pass no
  // transaction.
  nb::class_<VelmoraDB>(module, "VelmoraDB", kVelmoraDbDoc)
      .def(
          "__init__",
          [](VelmoraDB* self, nb::handle path, nb::handle synchronous) {
            // The config is built before construction. If it raises, the storage nanobind provided
            // for self is left unconstructed and no database is opened.
            DatabaseConfig config = config_for(path, synchronous);
            // Placement new constructs the object in the storage nanobind allocated for it, using
            // the database that open_database returned or raised for.
            new (self) VelmoraDB(open_database(std::move(config)));
          },
          nb::arg("path").none() = nb::none(), nb::kw_only(), nb::arg("synchronous").none() = "normal", Deliver(),
          nb::sig("def __init__(self, path: str | os.PathLike[str] | None = None, *, "
                  "synchronous: typing.Literal['normal', 'full'] = 'normal') -> None"),
          "Opens a database: in memory when ``path`` is None, otherwise on that\n"
          "directory (a str or a ``pathlib.Path``), which is created when it is\n"
          "missing and holds the graph from then on.\n"
          "\n"
          "On disk, every write is in the log when its call returns, so killing\n"
          "the process loses nothing written. ``synchronous`` says when the log\n"
          "is forced to disk, which decides what a power failure may take:\n"
          "``'normal'`` in batches, at most 100 ms apart (the last batch may be\n"
          "lost), ``'full'`` at every commit (nothing is lost, each commit waits\n"
          "for the disk). A directory is open in one database at a time: opening\n"
          "it again, in this process or another, raises RuntimeError naming it\n"
          "until that database is closed. Raises RuntimeError when the database\n"
          "cannot be opened, ValueError for another ``synchronous``.")
      .def_static(
          "open",
          [](nb::handle path, nb::handle synchronous) {
            // Unlike __init__, there is no in-memory branch: a None path goes to path_argument
            // instead of choosing memory. The two arguments of on_path are evaluated in an
            // unspecified order, so which error raises first when both are bad is not fixed.
            DatabaseConfig config = DatabaseConfig::on_path(path_argument(path), durability_argument(synchronous));
            // take_ownership hands the heap object to Python. When the Python object is collected
            // it is deleted, running ~VelmoraDB.
            return nb::cast(new VelmoraDB(open_database(std::move(config))), nb::rv_policy::take_ownership);
          },
          nb::arg("path").none(), nb::kw_only(), nb::arg("synchronous").none() = "normal", Deliver(),
          nb::sig("def open(path: str | os.PathLike[str], *, "
                  "synchronous: typing.Literal['normal', 'full'] = 'normal') -> VelmoraDB"),
          "Opens the database on the directory ``path``, like ``VelmoraDB(path)``.")
      .def("create_node", [](const VelmoraDB& self, nb::handle labels, nb::handle properties) { return create_node(*self.handle(), std::nullopt, labels, properties); }, nb::arg("labels").none(), nb::arg("properties").none() = nb::none(), Deliver(),
           nb::sig("def create_node(self, labels: collections.abc.Sequence[str], "
                   "properties: dict[str, typing.Any] | None = None) -> Node"),
           "Creates a node with the given labels and properties and returns it as\n"
           "stored. Raises ValueError when a property value cannot be stored.")
      .def("create_edge", [](const VelmoraDB& self, nb::handle source_id, nb::handle target_id, nb::handle edge_type, nb::handle properties) { return create_edge(*self.handle(), std::nullopt, source_id, target_id, edge_type, properties); }, nb::arg("source_id").none(), nb::arg("target_id").none(), nb::arg("edge_type").none(),
           nb::arg("properties").none() = nb::none(), Deliver(),
           nb::sig("def create_edge(self, source_id: int, target_id: int, edge_type: str, "
                   "properties: dict[str, typing.Any] | None = None) -> Edge"),
           "Creates an edge of type ``edge_type`` from ``source_id`` to\n"
           "``target_id`` and returns it as stored. Raises RuntimeError naming the\n"
           "node when the source or the target does not exist, and ValueError when\n"
           "a property value cannot be stored; nothing is stored then.")
      .def("get_node", [](const VelmoraDB& self, nb::handle id) { return get_node(*self.handle(), std::nullopt, id); }, nb::arg("id").none(), Deliver(), nb::sig("def get_node(self, id: int) -> Node | None"),
           "The node with this id, or None when there is none.")
      .def("get_edge", [](const VelmoraDB& self, nb::handle id) { return get_edge(*self.handle(), std::nullopt, id); }, nb::arg("id").none(), Deliver(), nb::sig("def get_edge(self, id: int) -> Edge | None"),
           "The edge with this id, or None when there is none.")
      .def("delete_node", [](const VelmoraDB& self, nb::handle id) { return delete_node(*self.handle(), std::nullopt, id); }, nb::arg("id").none(), Deliver(), nb::sig("def delete_node(self, id: int) -> bool"),
           "Deletes the node and its edges, in one step; True when the node\n"
           "existed.")
      .def("delete_edge", [](const VelmoraDB& self, nb::handle id) { return delete_edge(*self.handle(), std::nullopt, id); }, nb::arg("id").none(), Deliver(), nb::sig("def delete_edge(self, id: int) -> bool"),
           "Deletes the edge; True when it existed.")
      .def("set_node_property", [](const VelmoraDB& self, nb::handle node_id, nb::handle key, nb::handle value) { set_node_property(*self.handle(), std::nullopt, node_id, key, value); }, nb::arg("node_id").none(), nb::arg("key").none(), nb::arg("value").none(), Deliver(),
           nb::sig("def set_node_property(self, node_id: int, key: str, value: typing.Any) -> None"),
           "Sets the property ``key`` of the node to ``value``, replacing an\n"
           "earlier value. Raises RuntimeError naming the node when it does not\n"
           "exist, and ValueError when the value cannot be stored.")
      .def("set_edge_property", [](const VelmoraDB& self, nb::handle edge_id, nb::handle key, nb::handle value) { set_edge_property(*self.handle(), std::nullopt, edge_id, key, value); }, nb::arg("edge_id").none(), nb::arg("key").none(), nb::arg("value").none(), Deliver(),
           nb::sig("def set_edge_property(self, edge_id: int, key: str, value: typing.Any) -> None"),
           "Sets the property ``key`` of the edge to ``value``, replacing an\n"
           "earlier value. Raises RuntimeError naming the edge when it does not\n"
           "exist, and ValueError when the value cannot be stored.")
      .def("remove_node_property", [](const VelmoraDB& self, nb::handle node_id, nb::handle key) { return remove_node_property(*self.handle(), std::nullopt, node_id, key); }, nb::arg("node_id").none(), nb::arg("key").none(), Deliver(),
           nb::sig("def remove_node_property(self, node_id: int, key: str) -> bool"),
           "Removes the property ``key`` of the node; True when it existed.")
      .def("remove_edge_property", [](const VelmoraDB& self, nb::handle edge_id, nb::handle key) { return remove_edge_property(*self.handle(), std::nullopt, edge_id, key); }, nb::arg("edge_id").none(), nb::arg("key").none(), Deliver(),
           nb::sig("def remove_edge_property(self, edge_id: int, key: str) -> bool"),
           "Removes the property ``key`` of the edge; True when it existed.")
      .def("create_index", [](const VelmoraDB& self, nb::handle label, nb::handle key, bool unique) { create_index(*self.handle(), label, key, unique); }, nb::arg("label").none(), nb::arg("key").none(), nb::arg("unique") = false, Deliver(),
           nb::sig("def create_index(self, label: str, key: str, unique: bool = False) -> None"),
           "Indexes the nodes labelled ``label`` by their property ``key``, so that\n"
           "queries looking them up by value (``{key: v}``, ``n.key = v``,\n"
           "``n.key IN [...]``) need not scan the label. A unique index also refuses\n"
           "any write that would give two such nodes equal values. Raises\n"
           "RuntimeError when the index exists already, a name is empty, or a\n"
           "unique index would start with duplicates (one is named).")
      .def("drop_index", [](const VelmoraDB& self, nb::handle label, nb::handle key) { drop_index(*self.handle(), label, key); }, nb::arg("label").none(), nb::arg("key").none(), Deliver(),
           nb::sig("def drop_index(self, label: str, key: str) -> None"),
           "Drops the index on ``label`` and ``key``. Raises RuntimeError when\n"
           "there is none.")
      .def("indexes", [](const VelmoraDB& self) { return list_indexes(*self.handle()); }, Deliver(),
           nb::sig("def indexes(self) -> list[dict[str, typing.Any]]"),
           "The property indexes, oldest first, each as a dict with ``label``,\n"
           "``key`` and ``unique``.")
      .def_prop_ro("node_count", &node_count, Deliver(), "The number of nodes.")
      .def_prop_ro("edge_count", &edge_count, Deliver(), "The number of edges.")
      .def("stats", &database_stats, Deliver(), nb::sig("def stats(self) -> DbStats"),
           "The counts of nodes, edges, labels ever used and distinct property\n"
           "keys.")
      .def("execute", &execute_query, nb::arg("query").none(), nb::arg("params").none() = nb::none(), nb::kw_only(),
           nb::arg("timeout").none() = nb::none(), Deliver(),
           nb::sig("def execute(self, query: str, params: dict[str, typing.Any] | None = None, *, "
                   "timeout: float | None = None) -> QueryResult"),
           "Runs one GQL statement, with the parameters ``params`` (names without\n"
           "the ``$``), and returns its rows. A statement that fails changes\n"
           "nothing; it raises RuntimeError, whose message for a query error shows\n"
           "the place in the text. Raises ValueError when a parameter value cannot\n"
           "be converted.\n"
           "\n"
           "A statement still running after ``timeout`` seconds is stopped and\n"
           "undone, and raises TimeoutError. Ctrl-C stops it the same way and\n"
           "raises KeyboardInterrupt.")
      .def(
          "execute_async",
          [](const VelmoraDB& self, nb::handle query, nb::handle params, nb::handle timeout) {
            // Unlike the direct calls, which dereference the handle for the length of the call,
            // this passes the handle object itself. begin_transaction is given the handle in the
            // same way.
            return execute_async(self.handle(), std::nullopt, query, params, timeout);
          },
          nb::arg("query").none(), nb::arg("params").none() = nb::none(), nb::kw_only(),
          nb::arg("timeout").none() = nb::none(), Deliver(),
          nb::sig("def execute_async(self, query: str, params: dict[str, typing.Any] | None = None, *, "
                  "timeout: float | None = None) -> asyncio.Future[AsyncQueryResult]"),
          "Runs one GQL statement like ``execute``, on a worker thread, and\n"
          "returns at once an asyncio future of the running event loop that\n"
          "completes with an ``AsyncQueryResult`` (or the error). Parameter\n"
          "values and ``timeout`` are checked at once: a bad one raises before\n"
          "anything is scheduled. Without a running event loop, raises asyncio's\n"
          "RuntimeError. A statement still running ``timeout`` seconds after it\n"
          "started on its worker is stopped and undone, and the future raises\n"
          "TimeoutError.")
      .def(
          "begin_transaction", [](const VelmoraDB& self) { return begin_transaction(self.handle()); }, Deliver(),
          nb::sig("def begin_transaction(self) -> Transaction"),
          "Begins an explicit transaction (snapshot isolation): its queries and\n"
          "direct graph operations see the graph as it was when it began plus\n"
          "its own changes, which become visible to others at ``commit``. Use it\n"
          "as a context manager to commit at the end of a ``with`` block.")
      .def(
          "query", [](const VelmoraDB&, nb::handle query) { return query_builder(query); }, nb::arg("query").none(),
          nb::sig("def query(self, query: str) -> QueryBuilder"),
          "A builder holding the query text and parameters; nothing runs.")
      .def_prop_ro("algorithms", &algorithms_of, nb::sig("def algorithms(self) -> Algorithms"),
                   "The graph algorithms on this database: a new ``Algorithms`` object on\n"
                   "every read, sharing the database.")
      .def("as_networkx", &networkx_adapter_of, nb::arg("directed").none() = true,
           nb::sig("def as_networkx(self, directed: bool = True) -> NetworkXAdapter"),
           "The graph as a NetworkX-style view (``directed=False``: an undirected one)\n"
           "sharing this database.")
      .def("as_quentis", &quentis_adapter_of, nb::sig("def as_quentis(self) -> QuentisAdapter"),
           "The graph algorithms under operations-research names, sharing this\n"
           "database.")
      .def("checkpoint", &checkpoint_database, Deliver(), nb::sig("def checkpoint(self) -> None"),
           "Writes a checkpoint now: a snapshot of the whole graph into the\n"
           "database's directory, after which the log it covers is deleted.\n"
           "Checkpoints also happen on their own, at close and whenever the log\n"
           "has grown by 64 MiB; writes go on while one is written. Raises\n"
           "RuntimeError for a database in memory or a closed one.")
      .def("close", &close_database, Deliver(), nb::sig("def close(self) -> None"),
           "Closes the database. Closing again does nothing. Raises RuntimeError\n"
           "when closing fails.\n"
           "\n"
           "A database on disk writes a checkpoint (a snapshot of the graph that\n"
           "replaces its log) and releases its directory. Afterwards its graph can\n"
           "still be read, but writes raise RuntimeError (\"Database is closed\").\n"
           "A database in memory keeps working after close.")
      .def(
          "__enter__", [](nb::handle self) { return nb::borrow(self); }, nb::sig("def __enter__(self) -> VelmoraDB"),
          "Returns the database itself.")
      .def(
          "__exit__",
          [](const VelmoraDB& self, nb::handle, nb::handle, nb::handle) {
            // A failing close raises from __exit__ through check. Otherwise False is returned, so
            // an exception from the with block still propagates.
            close_database(self);
            return false;
          },
          nb::arg("_exc_type").none(), nb::arg("_exc_val").none(), nb::arg("_exc_tb").none(), Deliver(),
          nb::sig("def __exit__(self, _exc_type: type[BaseException] | None, _exc_val: BaseException | None, "
                  "_exc_tb: types.TracebackType | None) -> bool"),
          "Closes the database and returns False, so that an exception raised in\n"
          "the block propagates.")
      .def("import_nodes", &import_nodes, nb::arg("labels").none(), nb::arg("data").none(),
           nb::arg("key").none() = nb::none(), nb::kw_only(), nb::arg("progress") = false, Deliver(),
           nb::sig("def import_nodes(self, labels: str | collections.abc.Sequence[str], data: typing.Any, "
                   "key: str | None = None, *, progress: bool = False) -> range"),
           "Creates a node with ``labels`` for every row of ``data`` and returns\n"
           "the range of their ids, in row order. ``data`` is anything offering\n"
           "``__arrow_c_stream__`` or ``__arrow_c_array__`` (pyarrow tables and\n"
           "record batches, polars DataFrames), a pandas DataFrame, a list of\n"
           "dicts, or the path of a CSV or Parquet file. Every column becomes a\n"
           "property of that name; a null cell gives no property.\n"
           "\n"
           "With ``key``, that column's values (never null, never repeated) are\n"
           "remembered as the keys of the new nodes under each of their labels,\n"
           "for ``import_edges`` to name endpoints by. The import is one atomic\n"
           "write: on an error (ValueError naming the row and column) nothing is\n"
           "stored. With ``progress``, shows a progress bar when tqdm is installed.")
      .def("import_edges", &import_edges, nb::arg("edge_type").none(), nb::arg("data").none(), nb::kw_only(),
           nb::arg("source").none() = "source", nb::arg("target").none() = "target",
           nb::arg("label").none() = nb::none(), nb::arg("source_label").none() = nb::none(),
           nb::arg("target_label").none() = nb::none(), nb::arg("progress") = false, Deliver(),
           nb::sig("def import_edges(self, edge_type: str, data: typing.Any, *, source: str = 'source', "
                   "target: str = 'target', label: str | None = None, source_label: str | None = None, "
                   "target_label: str | None = None, progress: bool = False) -> range"),
           "Creates an edge of ``edge_type`` for every row of ``data`` (as for\n"
           "``import_nodes``) and returns the range of their ids, in row order.\n"
           "The columns ``source`` and ``target`` name the endpoints: node ids,\n"
           "or with ``label`` (``source_label``, ``target_label`` for one end)\n"
           "the keys that ``import_nodes`` remembered for that label. Every other\n"
           "column becomes a property of the edges. The import is one atomic\n"
           "write: on an error (ValueError naming the row and column, for an\n"
           "unknown key or node among others) nothing is stored.")
      .def("__repr__", [](const VelmoraDB&) { return "VelmoraDB()"; }, nb::sig("def __repr__(self) -> str"))
      .def("schema", &database_schema, Deliver(), nb::sig("def schema(self) -> dict[str, typing.Any]"),
           "What the graph holds: ``node_count``, ``edge_count``, and under\n"
           "``labels`` and ``edge_types`` a dict from each name to its ``count``\n"
           "and its ``properties``: each property key with the kinds of value\n"
           "stored under it (``Int64``, ``String``, ...). A node counts under each\n"
           "of its labels.")
      .def(
          "_repr_html_",
          [](nb::handle self) { return nb::module_::import_("velmora._display").attr("database_html")(self); },
          nb::sig("def _repr_html_(self) -> str"), "The counts, labels and edge types as HTML.");
}

}  // namespace velmora::python
