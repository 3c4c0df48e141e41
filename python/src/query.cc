/*
 * Binds query execution and its results to Python. execute_query converts the text and an optional
 * parameter dict while it holds the interpreter lock, then runs the query with the lock released
 * under an InterruptibleCall. It wraps the engine result in a PythonQueryResult, which keeps the
 * engine rows and converts only the rows, nodes or edges a caller asks for. That wrapper shares
 * its result with Arrow exports and reads nodes and edges back from the database by id, each list
 * at most once. QueryBuilder and DbStats only hold values; init_query registers all three classes
 * and then takes the latter two out of the module namespace while keeping them alive.
 */
#include "python/src/query.h"

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/common/text_format.h"
#include "python/src/arrow_export.h"
#include "python/src/conversions.h"
#include "python/src/interpreter_lock.h"
#include "python/src/interrupt.h"
#include "python/src/graph.h"
#include "python/src/log_bridge.h"

namespace velmora::python {

// Keys each count by the name at the same index in WriteSummary::kNames, so the two must list the
// summary's fields in the same order.
nb::dict summary_dict(const WriteSummary& summary) {
  nb::dict counts;
  const std::vector<int64_t> values = summary.counts();
  for (size_t index = 0; index < values.size(); ++index) counts[WriteSummary::kNames[index]] = values[index];
  return counts;
}

namespace {

// The rows of one finished query, as Python sees them. The rows stay engine
// values and are converted to Python objects only when they are read, so that
// running a query with a large result costs no more than the query itself.
class PythonQueryResult {
 public:
  // The result moves into a shared const object first. columns_ and rows_ are references into it,
  // which holds only because result_ is declared, and so initialised, before them and lives as
  // long as this object.
  PythonQueryResult(QueryResult result, std::shared_ptr<DatabaseHandle> database, std::optional<TxId> tx)
      : result_(std::make_shared<const QueryResult>(std::move(result))),
        columns_(result_->columns),
        rows_(result_->rows),
        database_(std::move(database)),
        transaction_(tx) {
    // Records by index which columns hold nodes and which hold edges. The loop stops at the
    // shorter of the type list and the column list, so any extra types are ignored.
    for (size_t column = 0; column < result_->column_types.size() && column < columns_.size(); ++column) {
      const LogicalTypeId type = result_->column_types[column].id();
      if (type == LogicalTypeId::Node) node_columns_.push_back(column);
      if (type == LogicalTypeId::Edge) edge_columns_.push_back(column);
    }
  }
  // Not copyable: a copy's references would point into the source's result, and the iteration flag
  // and once flags cannot be copied. Instances come only from query_result_object.
  PythonQueryResult(const PythonQueryResult&) = delete;
  PythonQueryResult& operator=(const PythonQueryResult&) = delete;

  // Builds a new list on every access, so changing that list in Python leaves the result
  // untouched.
  nb::list columns() const {
    nb::list names;
    for (const std::string& name : columns_) names.append(nb::str(name.data(), name.size()));
    return names;
  }

  size_t size() const { return rows_.size(); }

  nb::dict summary() const { return summary_dict(result_->summary); }

  // A negative index counts from the end. With 3 rows, -1 becomes 2, while -4 becomes -1 and
  // raises IndexError. Reading by index leaves the iteration position where it is.
  nb::dict row(int64_t index) const {
    const auto count = static_cast<int64_t>(rows_.size());
    if (index < 0) index += count;
    if (index < 0 || index >= count) raise_exception(PyExc_IndexError, "Row index out of range");
    return row_dict(rows_[static_cast<size_t>(index)], column_keys());
  }

  // Iteration moves the position forward; it is the one member that changes
  // the object, so it holds the object exclusively while it works.
  nb::object next() {
    // exchange returns the previous value of the flag. A call that arrives while another is still
    // converting a row therefore gets RuntimeError instead of sharing the position. The Release
    // guard clears the flag on every exit, an exception included.
    if (iterating_.exchange(true, std::memory_order_acquire)) raise_exception(PyExc_RuntimeError, "Already borrowed");
    struct Release {
      std::atomic<bool>& flag;
      ~Release() { flag.store(false, std::memory_order_release); }
    } release{iterating_};
    // The end of every iteration comes here: StopIteration is set and no
    // object returned, which the binding passes on as the raised exception,
    // rather than thrown as a C++ exception, whose unwinding costs more than
    // a small query.
    if (position_ >= rows_.size()) {
      PyErr_SetNone(PyExc_StopIteration);
      return nb::object();
    }
    // The position moves only after the row has been converted, so a row whose conversion raises
    // is tried again by the next call.
    nb::dict row = row_dict(rows_[position_], column_keys());
    ++position_;
    return row;
  }

  // Converts the column names once and reuses them for every row; the iteration position is not
  // touched.
  nb::list to_list() const {
    const std::vector<nb::str> keys = column_keys();
    nb::list list;
    for (const std::vector<Value>& row : rows_) list.append(row_dict(row, keys));
    return list;
  }

  // The row check comes first, so an empty result that also has no columns reports 'No rows in
  // result'.
  nb::object scalar() const {
    if (rows_.empty()) raise_value_error("No rows in result");
    if (columns_.empty() || rows_.front().empty()) raise_value_error("No columns in result");
    return value_to_python(rows_.front().front());
  }

  // The first call reads the nodes with the interpreter lock released. call_once makes concurrent
  // first callers wait while the read runs once, and later calls reuse the stored nodes even after
  // the database changes. collect_nodes must not touch Python objects, since it runs without the
  // lock. The Python Node objects are built afresh once the lock is back.
  nb::list nodes() {
    {
      ReleasedInterpreterLock unlocked;
      std::call_once(nodes_collected_, [this] { nodes_ = collect_nodes(); });
    }
    nb::list list;
    for (const Node& node : nodes_) list.append(node_object(node));
    return list;
  }

  // Same pattern as nodes(), with its own once flag and storage, so asking for edges never
  // triggers a node read.
  nb::list edges() {
    {
      ReleasedInterpreterLock unlocked;
      std::call_once(edges_collected_, [this] { edges_ = collect_edges(); });
    }
    nb::list list;
    for (const Edge& edge : edges_) list.append(edge_object(edge));
    return list;
  }

  const std::shared_ptr<const QueryResult>& engine_result() const { return result_; }

  // Each name goes through append_quoted, and names are separated by ', '; the row count is the
  // number of rows held.
  std::string repr() const {
    std::string text = "QueryResult(columns=[";
    for (size_t column = 0; column < columns_.size(); ++column) {
      if (column > 0) text += ", ";
      append_quoted(text, columns_[column]);
    }
    text += "], rows=" + std::to_string(rows_.size()) + ")";
    return text;
  }

 private:
  // Makes new Python str keys on each call, so callers build them once and share them across all
  // the rows they convert.
  std::vector<nb::str> column_keys() const {
    std::vector<nb::str> keys;
    keys.reserve(columns_.size());
    for (const std::string& name : columns_) keys.emplace_back(name.data(), name.size());
    return keys;
  }

  // Pairs each column name with the row's value, up to the shorter of the two.
  static nb::dict row_dict(const std::vector<Value>& row, const std::vector<nb::str>& keys) {
    nb::dict dict;
    const size_t width = std::min(row.size(), keys.size());
    for (size_t column = 0; column < width; ++column) {
      nb::object value = value_to_python(row[column]);
      // PyDict_SetItem is called directly with the prebuilt keys. A non-zero return means Python
      // has set an error, which is rethrown. Duplicate column names collapse into one key that
      // holds the later column's value.
      if (PyDict_SetItem(dict.ptr(), keys[column].ptr(), value.ptr()) != 0) throw nb::python_error();
    }
    return dict;
  }

  // The identifiers held by `columns`, row by row and left to right within a
  // row, each once, in order of first appearance. Null cells (rows an OPTIONAL
  // MATCH did not extend) hold no identifier.
  std::vector<uint64_t> distinct_ids(const std::vector<size_t>& columns) const {
    // Cells past the end of a short row are skipped as well. With node columns 0 and 1 and rows
    // (7, 9) and (9, 3), the ids come out as 7, 9, 3.
    std::vector<uint64_t> ids;
    std::unordered_set<uint64_t> seen;
    for (const std::vector<Value>& row : rows_) {
      for (size_t column : columns) {
        if (column >= row.size() || row[column].tag() != ValueTag::Int64) continue;
        const auto id = static_cast<uint64_t>(row[column].as_int64());
        if (seen.insert(id).second) ids.push_back(id);
      }
    }
    return ids;
  }

  // Reads the nodes of the node columns as the database holds them now;
  // nodes deleted since the query ran are left out.
  std::vector<Node> collect_nodes() const {
    std::vector<Node> nodes;
    const std::vector<uint64_t> ids = distinct_ids(node_columns_);
    // With no ids, no database access is taken at all. Lookups use the result's transaction, which
    // is none for a plain execute.
    if (ids.empty()) return nodes;
    auto database = database_->access();
    for (uint64_t id : ids) {
      if (std::optional<Node> node = database->get_node(NodeId(id), transaction_)) nodes.push_back(std::move(*node));
    }
    return nodes;
  }

  // Mirrors collect_nodes for the edge columns, with the same deduplication, order and skipping of
  // missing ids.
  std::vector<Edge> collect_edges() const {
    std::vector<Edge> edges;
    const std::vector<uint64_t> ids = distinct_ids(edge_columns_);
    if (ids.empty()) return edges;
    auto database = database_->access();
    for (uint64_t id : ids) {
      if (std::optional<Edge> edge = database->get_edge(EdgeId(id), transaction_)) edges.push_back(std::move(*edge));
    }
    return edges;
  }

  // The engine's rows, shared with the Arrow streams made from them.
  std::shared_ptr<const QueryResult> result_;
  // A reference into *result_, valid because result_ owns the result for this object's whole life.
  const std::vector<std::string>& columns_;
  std::vector<size_t> node_columns_;
  std::vector<size_t> edge_columns_;
  const std::vector<std::vector<Value>>& rows_;
  std::shared_ptr<DatabaseHandle> database_;
  std::optional<TxId> transaction_;
  // Advanced only by next() and never reset.
  size_t position_ = 0;
  std::atomic<bool> iterating_{false};
  // Each list is collected at most once per result. If a collection throws, call_once leaves its
  // flag unset, so the next call tries again.
  std::once_flag nodes_collected_;
  std::once_flag edges_collected_;
  std::vector<Node> nodes_;
  std::vector<Edge> edges_;
};

// A query's text and parameters, kept for later; it cannot run them itself.
class QueryBuilder {
 public:
  explicit QueryBuilder(std::string query) : query_(std::move(query)) {}

  const std::string& query() const { return query_; }
  // insert_or_assign makes a repeated name replace its earlier value rather than add a second
  // entry.
  void param(std::string name, Value value) { parameters_.insert_or_assign(std::move(name), std::move(value)); }

 private:
  std::string query_;
  Parameters parameters_;
};

// Counts copied out of the database by database_stats. Once made, they do not follow later
// changes.
struct DbStats {
  size_t node_count = 0;
  size_t edge_count = 0;
  size_t label_count = 0;
  size_t property_count = 0;

  std::string repr() const {
    return "DbStats(nodes=" + std::to_string(node_count) + ", edges=" + std::to_string(edge_count) +
           ", labels=" + std::to_string(label_count) + ", properties=" + std::to_string(property_count) + ")";
  }
};

constexpr const char* kQueryResultDoc =
    "The rows of a query, returned by ``VelmoraDB.execute``.\n"
    "\n"
    "``result[i]`` is row ``i`` as a dict from column name to value (a negative\n"
    "``i`` counts from the end); node and edge columns hold ids. Iterating\n"
    "yields each row once: the position is not reset, so a second loop yields\n"
    "nothing. ``nodes()`` and ``edges()`` give the nodes and edges of the node\n"
    "and edge columns, each once, read from the database the first time they\n"
    "are asked for.";

constexpr const char* kQueryBuilderDoc =
    "A query text with parameters, returned by ``VelmoraDB.query``. It holds\n"
    "them only; it does not run the query.";

constexpr const char* kDbStatsDoc =
    "Counts of a database, returned by ``VelmoraDB.stats``: nodes, edges, labels\n"
    "ever used and distinct property keys.";

// The Python halves of the exports and of the notebook display, which import
// pyarrow, pandas, polars and networkx only when they are called.
nb::object export_helper(const char* name) { return nb::module_::import_("velmora._export").attr(name); }
nb::object display_helper(const char* name) { return nb::module_::import_("velmora._display").attr(name); }

// Takes the classes named by `names` out of the module's namespace. A class
// lives only as long as a reference to it, so the module keeps them under one
// private name, which the package does not export.
void hide_from_module(nb::module_& module, std::initializer_list<const char*> names) {
  // Each class is given 'velmora' as its __module__ and gathered into a list before its attribute
  // is deleted. The final tuple on the module then keeps every class referenced once all the names
  // are gone.
  nb::list classes;
  for (const char* name : names) {
    nb::object cls = module.attr(name);
    cls.attr("__module__") = "velmora";
    classes.append(cls);
    nb::delattr(module, name);
  }
  module.attr("_unexported_classes") = nb::tuple(classes);
}

}  // namespace

// None gives no parameters, which execute_query treats differently from an empty dict; any other
// non-dict raises through raise_argument_type_error. Keys are checked with PyUnicode_Check, so str
// subclasses are accepted.
std::optional<Parameters> parameters_argument(nb::handle object, const char* argument) {
  PyObject* dict = object.ptr();
  if (dict == Py_None) return std::nullopt;
  if (!PyDict_Check(dict)) raise_argument_type_error(argument, "dict or None", dict);
  Parameters parameters;
  parameters.reserve(static_cast<size_t>(PyDict_GET_SIZE(dict)));
  Py_ssize_t position = 0;
  PyObject* borrowed_key = nullptr;
  PyObject* borrowed_value = nullptr;
  // PyDict_Next hands out borrowed references, one pair per entry, in the dict's order.
  while (PyDict_Next(dict, &position, &borrowed_key, &borrowed_value)) {
    // Converting a value may run Python code that changes the dict: hold the
    // key and value while they are in use.
    nb::object key = nb::borrow(borrowed_key);
    nb::object value = nb::borrow(borrowed_value);
    if (!PyUnicode_Check(key.ptr())) {
      raise_exception(PyExc_TypeError, std::string("argument '") + argument + "': keys must be str, got " +
                                           Py_TYPE(key.ptr())->tp_name);
    }
    std::string name(text_argument(key, argument));
    // A conversion error from value_from_python propagates and abandons the whole dict. Because
    // the parameters live in a local, nothing partly built escapes.
    parameters.insert_or_assign(std::move(name), value_from_python(value));
  }
  return parameters;
}

// The result is allocated here and handed to Python with take_ownership, so the Python object
// deletes it. The database handle it carries keeps the database alive for later nodes() and
// edges() calls.
nb::object query_result_object(QueryResult result, std::shared_ptr<DatabaseHandle> database,
                               std::optional<TxId> tx) {
  return nb::cast(new PythonQueryResult(std::move(result), std::move(database), tx), nb::rv_policy::take_ownership);
}

// Every Python argument is converted before the interpreter lock is released, since no Python
// object may be touched without it.
nb::object execute_query(const VelmoraDB& database, nb::handle query, nb::handle params, nb::handle timeout) {
  const std::string_view text = text_argument(query, "query");
  const std::optional<Parameters> parameters = parameters_argument(params, "params");
  InterruptibleCall call(timeout);
  Result<QueryResult> result;
  {
    ReleasedInterpreterLock unlocked;
    auto access = database.handle()->access();
    // An empty dict still goes through execute_with_params; only None uses execute.
    result = parameters ? access->execute_with_params(text, *parameters, call.get())
                        : access->execute(text, call.get());
  }
  // This is checked after the lock is back and before the engine result, so a signal raises first
  // even when the result also holds an error.
  call.raise_if_signalled();
  if (!result) raise_error(result.error());
  // Passes no transaction, so the result's later node and edge lookups run without one.
  return query_result_object(std::move(*result), database.handle(), std::nullopt);
}

// Takes only the text; parameters are added on the builder afterwards.
nb::object query_builder(nb::handle query) {
  return nb::cast(QueryBuilder(std::string(text_argument(query, "query"))), nb::rv_policy::move);
}

// All four counts come from one access taken with the lock released, and are copied into a DbStats
// that the Python object then owns.
nb::object database_stats(const VelmoraDB& database) {
  DbStats stats;
  {
    ReleasedInterpreterLock unlocked;
    auto access = database.handle()->access();
    stats.node_count = access->node_count();
    stats.edge_count = access->edge_count();
    stats.label_count = access->label_count();
    stats.property_count = access->property_key_count();
  }
  return nb::cast(stats, nb::rv_policy::move);
}

// The row and column methods convert on the spot. The export and display methods hand the result
// object to Python helper modules that are imported only when those methods are called.
void init_query(nb::module_& module) {
  nb::class_<PythonQueryResult>(module, "QueryResult", kQueryResultDoc)
      .def_prop_ro("columns", &PythonQueryResult::columns, nb::sig("def columns(self) -> list[str]"),
                   "A new list of the column names.")
      .def("__len__", &PythonQueryResult::size, nb::sig("def __len__(self) -> int"), "The number of rows.")
      .def_prop_ro("summary", &PythonQueryResult::summary, nb::sig("def summary(self) -> dict[str, int]"),
                   "A new dict of what the statement changed: ``nodes_created``,\n"
                   "``edges_created``, ``properties_set`` (set or removed),\n"
                   "``labels_added``, ``labels_removed``, ``nodes_deleted`` and\n"
                   "``edges_deleted``; all 0 for a statement that only reads.")
      .def("__getitem__", &PythonQueryResult::row, nb::arg("index"),
           nb::sig("def __getitem__(self, index: int) -> dict[str, typing.Any]"),
           "Row ``index`` as a dict; a negative index counts from the end. Raises\n"
           "IndexError when there is no such row.")
      .def(
          "__iter__", [](nb::handle self) { return nb::borrow(self); }, nb::sig("def __iter__(self) -> QueryResult"),
          "The result itself; iteration goes on from where it stopped.")
      .def("__next__", &PythonQueryResult::next, nb::sig("def __next__(self) -> dict[str, typing.Any]"),
           "The next row as a dict; raises StopIteration after the last row.")
      .def("to_list", &PythonQueryResult::to_list, nb::sig("def to_list(self) -> list[dict[str, typing.Any]]"),
           "A new list of all rows, each a dict, in order.")
      .def("scalar", &PythonQueryResult::scalar, nb::sig("def scalar(self) -> typing.Any"),
           "The first value of the first row. Raises ValueError when there is no\n"
           "row or no column.")
      .def("nodes", &PythonQueryResult::nodes, nb::call_guard<DeliverLogEvents>(),
           nb::sig("def nodes(self) -> list[Node]"),
           "A new list of the nodes of the node columns, each once, in order of\n"
           "first appearance. Nodes deleted since are left out.")
      .def("edges", &PythonQueryResult::edges, nb::call_guard<DeliverLogEvents>(),
           nb::sig("def edges(self) -> list[Edge]"),
           "A new list of the edges of the edge columns, each once, in order of\n"
           "first appearance. Edges deleted since are left out.")
      .def("__repr__", &PythonQueryResult::repr, nb::sig("def __repr__(self) -> str"))
      .def(
          "__arrow_c_stream__",
          [](const PythonQueryResult& self, nb::handle requested_schema) {
            // requested_schema is passed on together with the shared engine result, which the
            // capsule is made from.
            return arrow_stream_capsule(self.engine_result(), requested_schema);
          },
          nb::arg("requested_schema").none() = nb::none(),
          nb::sig("def __arrow_c_stream__(self, requested_schema: object | None = None) -> object"),
          "The rows as an Arrow C stream in a PyCapsule, so that pyarrow, polars,\n"
          "DuckDB and other Arrow readers take the result directly.\n"
          "``requested_schema`` is ignored: the result's own types are exported.")
      .def(
          "__arrow_c_schema__",
          [](const PythonQueryResult& self) { return arrow_schema_capsule(self.engine_result()); },
          nb::sig("def __arrow_c_schema__(self) -> object"), "The Arrow schema of the rows in a PyCapsule.")
      .def(
          "to_arrow", [](nb::handle self) { return export_helper("to_arrow")(self); },
          nb::sig("def to_arrow(self) -> typing.Any"),
          "The rows as a ``pyarrow.Table``. Needs pyarrow.")
      .def(
          "to_pandas",
          [](nb::handle self, bool progress) { return export_helper("to_pandas")(self, progress); },
          nb::arg("progress") = false, nb::sig("def to_pandas(self, progress: bool = False) -> typing.Any"),
          "The rows as a ``pandas.DataFrame``; integers and booleans take pandas'\n"
          "nullable types. With ``progress``, shows a progress bar when tqdm is\n"
          "installed. Needs pandas and pyarrow.")
      .def(
          "to_polars", [](nb::handle self) { return export_helper("to_polars")(self); },
          nb::sig("def to_polars(self) -> typing.Any"), "The rows as a ``polars.DataFrame``. Needs polars.")
      .def(
          "to_networkx", [](nb::handle self, bool progress) { return export_helper("to_networkx")(self, progress); },
          nb::kw_only(), nb::arg("progress") = false,
          nb::sig("def to_networkx(self, *, progress: bool = False) -> typing.Any"),
          "The nodes and edges of the node and edge columns as a\n"
          "``networkx.MultiDiGraph``: nodes carry ``labels`` and their properties,\n"
          "edges are keyed by id and carry ``type`` and their properties. Needs\n"
          "networkx. With ``progress``, shows a progress bar when tqdm is\n"
          "installed.")
      .def(
          "_repr_html_", [](nb::handle self) { return display_helper("query_result_html")(self); },
          nb::sig("def _repr_html_(self) -> str"),
          "An HTML table of the first rows, with the row count and column types.")
      .def(
          "_column_types",
          [](const PythonQueryResult& self) { return arrow_column_type_names(self.engine_result()); },
          nb::sig("def _column_types(self) -> list[str]"),
          "The names of the columns' types as they are exported to Arrow.");

  nb::class_<QueryBuilder>(module, "QueryBuilder", kQueryBuilderDoc)
      .def(
          "__init__",
          [](QueryBuilder* self, nb::handle query) {
            // nanobind gives __init__ uninitialised storage, so the builder is constructed in
            // place with placement new.
            new (self) QueryBuilder(std::string(text_argument(query, "query")));
          },
          nb::arg("query").none(), nb::sig("def __init__(self, query: str) -> None"),
          "A builder for the query text ``query``, without parameters.")
      .def_prop_ro(
          "query", [](const QueryBuilder& builder) { return builder.query(); }, nb::sig("def query(self) -> str"),
          "The query text.")
      .def(
          "param",
          [](QueryBuilder& builder, nb::handle name, nb::handle value) {
            // The name is converted before the value, so a bad name raises before the value is
            // looked at.
            std::string key(text_argument(name, "name"));
            builder.param(std::move(key), value_from_python(value));
          },
          nb::arg("name").none(), nb::arg("value").none(),
          nb::sig("def param(self, name: str, value: typing.Any) -> None"),
          "Sets the parameter ``name`` (without the ``$``), replacing an earlier\n"
          "value. Raises ValueError when the value cannot be converted.");

  nb::class_<DbStats>(module, "DbStats", kDbStatsDoc)
      .def_ro("node_count", &DbStats::node_count, "The number of nodes.")
      .def_ro("edge_count", &DbStats::edge_count, "The number of edges.")
      .def_ro("label_count", &DbStats::label_count, "The number of labels ever used.")
      .def_ro("property_count", &DbStats::property_count, "The number of distinct property keys.")
      .def("__repr__", &DbStats::repr, nb::sig("def __repr__(self) -> str"));

  // Runs last, after both classes are registered, so hide_from_module finds them as module
  // attributes.
  hide_from_module(module, {"QueryBuilder", "DbStats"});
}

}  // namespace velmora::python
