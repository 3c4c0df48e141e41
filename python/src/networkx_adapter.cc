/*
 * Exposes an engine database to Python as a NetworkX-style `NetworkXAdapter` with graph queries,
 * algorithms and conversions to and from `networkx` graphs. Most methods convert their Python
 * arguments, run a lambda over `GraphAlgorithms` through `on()` against the adapter's shared
 * database handle, and turn the result back into Python lists and dicts. The adapter's directed
 * flag decides how algorithms see edges and which `networkx` class an export builds.
 * `from_networkx` first reads the whole Python graph into plain C++ records while it holds the
 * interpreter lock, then fills a new in-memory database after releasing it. Every method that
 * reaches the engine carries the `DeliverLogEvents` guard, so events it queued reach `logging`
 * before it returns.
 */
#include "python/src/networkx_adapter.h"

#include <Python.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "python/src/algorithms.h"
#include "python/src/interpreter_lock.h"
#include "python/src/log_bridge.h"

namespace velmora::python {
namespace {

// Runs `work` against the adapter's database handle; each lambda passed here takes the algorithms
// object and a `Cancellation*`, which only the long-running algorithms use.
template <typename Work>
auto on(const NetworkXAdapter& self, Work&& work) {
  return on_database(*self.handle(), std::forward<Work>(work));
}

// The third argument is true exactly when the adapter is undirected, and `weight` names the edge
// property to weigh by, with no value meaning none.
SnapshotOptions view_of(const NetworkXAdapter& self, std::optional<std::string> weight = std::nullopt) {
  return graph_options(std::move(weight), std::nullopt, !self.directed());
}

// ---- The graph ----

nb::list nodes_method(const NetworkXAdapter& self) {
  // Ids come back in the order the algorithms layer lists them, with no sorting added here.
  return id_list(on(self, [](const GraphAlgorithms& algorithms, Cancellation*) { return algorithms.nodes(); }));
}

nb::list edges_method(const NetworkXAdapter& self) {
  // Each edge gives one pair, so parallel edges give repeated pairs, and an undirected adapter
  // still reports each pair in its stored direction.
  return node_pairs(on(self, [](const GraphAlgorithms& algorithms, Cancellation*) { return algorithms.edges(); }));
}

// The id is converted before the engine is reached, so a bad argument raises without touching the
// database.
nb::list neighbors_method(const NetworkXAdapter& self, nb::handle node_id) {
  const NodeId node(id_argument(node_id, "node_id"));
  const bool undirected = !self.directed();
  // `node` and `undirected` are captured by reference, which works because `on()` runs the lambda
  // before this function returns.
  return id_list(on(self, [&](const GraphAlgorithms& algorithms, Cancellation*) {
    return algorithms.neighbors(node, undirected);
  }));
}

// Shared by the three degree methods; each call reads the degree afresh from the database.
NodeDegree degree_of(const NetworkXAdapter& self, nb::handle node_id) {
  const NodeId node(id_argument(node_id, "node_id"));
  return on(self, [&](const GraphAlgorithms& algorithms, Cancellation*) { return algorithms.degree(node); });
}

// Edges whose target is the node.
size_t in_degree_method(const NetworkXAdapter& self, nb::handle node_id) { return degree_of(self, node_id).in_degree; }
// Edges whose source is the node.
size_t out_degree_method(const NetworkXAdapter& self, nb::handle node_id) {
  return degree_of(self, node_id).out_degree;
}
size_t degree_method(const NetworkXAdapter& self, nb::handle node_id) {
  // Every edge end at the node, a self-loop twice, in either view.
  const NodeDegree degree = degree_of(self, node_id);
  // For example, a node with two incoming edges and one outgoing edge gives 3, whatever the
  // adapter's directed flag.
  return degree.in_degree + degree.out_degree;
}

// With `undirected` set, an edge stored as target to source also counts.
bool has_edge_method(const NetworkXAdapter& self, nb::handle source, nb::handle target) {
  const NodeId from(id_argument(source, "source"));
  const NodeId to(id_argument(target, "target"));
  const bool undirected = !self.directed();
  return on(self,
            [&](const GraphAlgorithms& algorithms, Cancellation*) { return algorithms.has_edge(from, to, undirected); });
}

// Only the node's id is checked; labels and properties play no part.
bool has_node_method(const NetworkXAdapter& self, nb::handle node_id) {
  const NodeId node(id_argument(node_id, "node_id"));
  return on(self, [&](const GraphAlgorithms& algorithms, Cancellation*) { return algorithms.has_node(node); });
}

// Asks the database directly for its count, with the interpreter lock released for the call,
// instead of going through a snapshot.
size_t number_of_nodes(const NetworkXAdapter& self) {
  ReleasedInterpreterLock unlocked;
  return self.handle()->access()->node_count();
}

// Builds or reuses the algorithms snapshot and takes its edge count, so the value can differ from
// the database's own edge count.
size_t number_of_edges(const NetworkXAdapter& self) {
  // The edges between live nodes: the ones edges() lists.
  return on(self, [](const GraphAlgorithms& algorithms, Cancellation*) -> Result<size_t> {
    // A failed snapshot becomes a failed result, which `on()` handles like any other engine
    // failure.
    Result<std::shared_ptr<const GraphSnapshot>> graph = algorithms.snapshot();
    if (!graph) return failure(graph.error());
    return (*graph)->edge_count();
  });
}

// ---- Algorithms ----

nb::dict pagerank_method(const NetworkXAdapter& self, nb::handle alpha, nb::handle max_iter, nb::handle tol) {
  // Fields not set below keep the defaults of `PageRankOptions`.
  PageRankOptions options;
  options.damping = float_argument(alpha, "alpha");
  options.max_iterations = count_argument(max_iter, "max_iter");
  options.tolerance = float_argument(tol, "tol");
  // Stops on the total change over all nodes; with 1000 nodes and `tol` 1e-6 the run ends once the
  // scores change by less than 1e-3 in total.
  options.convergence = PageRankConvergence::kTotalChange;
  // Both checks run before any engine work, so an out-of-range alpha or a non-positive tol raises
  // without touching the database.
  check_argument(check_unit_interval(options.damping, "alpha"));
  check_argument(check_positive(options.tolerance, "tol"));
  const SnapshotOptions view = view_of(self);
  // Only the `scores` member of the result is returned to Python.
  return node_dict(on(self, [&](const GraphAlgorithms& algorithms, Cancellation* c) {
                     return algorithms.pagerank(options, view, c);
                   }).scores);
}

// `normalized` is read once and used both for the engine options and for the halving below.
nb::dict betweenness_centrality_method(const NetworkXAdapter& self, nb::handle normalized) {
  BetweennessOptions options;
  options.normalized = flag_argument(normalized, "normalized");
  // Set for every call.
  options.distinct_neighbors = true;
  const SnapshotOptions view = view_of(self);
  NodeMap<double> scores = on(self, [&](const GraphAlgorithms& algorithms, Cancellation* c) {
    return algorithms.betweenness_centrality(options, view, c);
  });
  // An undirected graph counts each pair of ends once, not once each way.
  if (!self.directed() && !options.normalized && scores.size() > 2) {
    // For three nodes in a line, a raw middle score of 2.0 becomes 1.0; with two nodes or fewer,
    // or when normalized, scores are left as the engine gave them.
    for (auto& [node, score] : scores) score *= 0.5;
  }
  return node_dict(scores);
}

// `wf_improved` passes straight through to the engine options.
nb::dict closeness_centrality_method(const NetworkXAdapter& self, nb::handle wf_improved) {
  ClosenessOptions options;
  options.wf_improved = flag_argument(wf_improved, "wf_improved");
  // Distances towards each node, as NetworkX measures them in directed graphs.
  options.incoming = self.directed();
  // The view carries no weight property, so every edge is treated alike.
  const SnapshotOptions view = view_of(self);
  return node_dict(on(self, [&](const GraphAlgorithms& algorithms, Cancellation* c) {
    return algorithms.closeness_centrality(options, view, c);
  }));
}

// The engine's per-node component numbers are regrouped into one list of node ids per component.
nb::list connected_components_method(const NetworkXAdapter& self) {
  return id_groups(group_by_number(
      on(self, [](const GraphAlgorithms& algorithms, Cancellation* c) { return algorithms.connected_components(c); })));
}

// Marked `[[noreturn]]` so the callers can dereference `found` straight after calling it.
[[noreturn]] void raise_no_path() { raise_value_error("No path found"); }

// Returns a list of ids when `target` is given, otherwise a dict keyed by every node the search
// reached.
nb::object shortest_path_method(const NetworkXAdapter& self, nb::handle source, nb::handle target,
                                nb::handle weight) {
  const NodeId from(id_argument(source, "source"));
  const std::optional<NodeId> to = optional_id_argument(target, "target");
  // A missing weight makes the view unweighted; the docstrings state that each edge then weighs
  // 1.0.
  const SnapshotOptions view = view_of(self, property_argument(weight, "weight"));
  if (to) {
    std::optional<WeightedPath> found = on(self, [&](const GraphAlgorithms& algorithms, Cancellation* c) {
      return algorithms.dijkstra_path(from, *to, view, c);
    });
    // An unreachable target arrives as an empty optional and raises ValueError instead of
    // returning an empty list.
    if (!found) raise_no_path();
    return id_list(found->path);
  }
  ShortestPathTree tree =
      on(self, [&](const GraphAlgorithms& algorithms, Cancellation* c) { return algorithms.dijkstra(from, view, c); });
  // Sized from the distance map, which holds one entry per reached node, as `paths` does.
  nb::dict paths = new_dict(tree.distances.size());
  for (const auto& [node, path] : tree.paths(from)) {
    // `python_integer` returns a new reference, which `steal` takes over so it is released with
    // `key`.
    nb::object key = nb::steal(python_integer(node.value));
    // `PyDict_SetItem` does not steal its arguments; the temporary list from `id_list` is released
    // at the end of the statement, and a failed insert becomes a Python exception.
    if (PyDict_SetItem(paths.ptr(), key.ptr(), id_list(path).ptr()) != 0) throw nb::python_error();
  }
  return paths;
}

// Mirrors `shortest_path_method` but returns distances in place of the node lists.
nb::object shortest_path_length_method(const NetworkXAdapter& self, nb::handle source, nb::handle target,
                                       nb::handle weight) {
  const NodeId from(id_argument(source, "source"));
  const std::optional<NodeId> to = optional_id_argument(target, "target");
  const SnapshotOptions view = view_of(self, property_argument(weight, "weight"));
  if (to) {
    std::optional<WeightedPath> found = on(self, [&](const GraphAlgorithms& algorithms, Cancellation* c) {
      return algorithms.dijkstra_path(from, *to, view, c);
    });
    if (!found) raise_no_path();
    // The distance is always returned as a Python float, even when the weights are whole numbers.
    return nb::float_(found->distance);
  }
  // Without a target the whole distance map is returned, including the source at its own distance.
  return node_dict(
      on(self, [&](const GraphAlgorithms& algorithms, Cancellation* c) { return algorithms.dijkstra(from, view, c); })
          .distances);
}

// ---- Conversion to NetworkX ----

nb::dict attributes(const char* first_key, nb::object first_value, const std::vector<MapEntry>& properties) {
  // The fixed entry goes in first, so a property with the same name, such as a node property
  // called `labels`, overwrites it.
  nb::dict attrs;
  attrs[first_key] = first_value;
  for (const auto& [key, value] : properties) attrs[nb::str(key.view().data(), key.view().size())] = value_to_python(value);
  return attrs;
}

// Builds a fresh `networkx` graph, which the caller then owns; nothing links it back to the
// database afterwards.
nb::object to_networkx_method(const NetworkXAdapter& self, nb::handle multigraph) {
  const bool keep_every_edge = flag_argument(multigraph, "multigraph");
  // Imported before any engine work, so a missing `networkx` raises ImportError without exporting
  // anything.
  nb::module_ networkx = nb::module_::import_("networkx");
  const char* kind = self.directed() ? (keep_every_edge ? "MultiDiGraph" : "DiGraph")
                                     : (keep_every_edge ? "MultiGraph" : "Graph");
  nb::object graph = networkx.attr(kind)();
  // The export runs without the interpreter lock; every Python object is built afterwards, once
  // the lock is held again.
  GraphExport exported = without_interpreter([&](Cancellation*) { return self.handle()->access()->algorithms().export_graph(); });

  // `checked` turns a failed `PyList_New` into an exception before `steal` takes the reference.
  nb::list nodes = nb::steal<nb::list>(checked(PyList_New(0)));
  for (const Node& node : exported.nodes) {
    nb::list labels;
    for (const SharedString& label : node.labels) labels.append(nb::str(label.data(), label.size()));
    // Each node becomes an (id, attributes) pair, the form `add_nodes_from` accepts.
    nodes.append(nb::make_tuple(nb::steal(python_integer(node.id.value)), attributes("labels", labels, node.properties)));
  }
  graph.attr("add_nodes_from")(nodes);

  nb::list edges = nb::steal<nb::list>(checked(PyList_New(0)));
  // Node pairs seen, to count the edges a simple graph merges.
  std::unordered_map<uint64_t, std::vector<uint64_t>> seen_pairs;
  // Counts only the merges for the warning; the merged edges are still handed to `networkx`, which
  // combines them.
  size_t merged = 0;
  for (const Edge& edge : exported.edges) {
    nb::object source = nb::steal(python_integer(edge.source.value));
    nb::object target = nb::steal(python_integer(edge.target.value));
    nb::dict attrs = attributes("type", nb::str(edge.type.data(), edge.type.size()), edge.properties);
    if (keep_every_edge) {
      // A multigraph entry carries the edge id as its key, so parallel edges stay apart.
      edges.append(nb::make_tuple(source, target, nb::steal(python_integer(edge.id.value)), attrs));
      continue;
    }
    uint64_t first = edge.source.value;
    uint64_t second = edge.target.value;
    // Undirected pairs are ordered smallest id first, so edges 3-1 and 1-3 both give (1, 3) and
    // the second counts as merged; a directed adapter keeps them apart.
    if (!self.directed() && second < first) std::swap(first, second);
    // `operator[]` adds an empty partner list the first time an id is seen.
    std::vector<uint64_t>& partners = seen_pairs[first];
    if (std::find(partners.begin(), partners.end(), second) != partners.end()) {
      ++merged;
    } else {
      partners.push_back(second);
    }
    edges.append(nb::make_tuple(source, target, attrs));
  }
  // One call adds all edges, so the nodes must already be in the graph for their attributes to
  // stay.
  graph.attr("add_edges_from")(edges);
  if (merged > 0) {
    const std::string message =
        "to_networkx merged " + std::to_string(merged) + " edge" + (merged == 1 ? "" : "s") +
        " into other edges between the same nodes (a " + kind +
        " keeps one edge per node pair and merges their attributes); use to_networkx(multigraph=True) to keep "
        "every edge";
    // `PyErr_WarnEx` fails when a warnings filter turns the warning into an error; that error is
    // raised instead of returning the graph.
    if (PyErr_WarnEx(PyExc_UserWarning, message.c_str(), 1) != 0) throw nb::python_error();
  }
  return graph;
}

// ---- Conversion from NetworkX ----

struct ImportedNode {
  // Label strings taken from the `labels` attribute, or the fallback when that attribute is
  // unusable.
  std::vector<std::string> labels;
  // Properties taken from the node's attribute dict, plus the key property when one is named.
  std::vector<PropertyAssignment> properties;
};

// An edge whose ends are positions in the imported node list rather than database ids, which do
// not exist until the nodes are created.
struct ImportedEdge {
  size_t source;
  size_t target;
  std::string type;
  std::vector<PropertyAssignment> properties;
};

// attrs[key] when attrs is a mapping that has it; nothing for any failure.
std::optional<nb::object> lookup(nb::handle attrs, const char* key) {
  // Any error, a missing key or an object that is not a mapping, is cleared so callers only see
  // the empty result.
  PyObject* found = PyObject_GetItem(attrs.ptr(), nb::str(key).ptr());
  if (found == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  return nb::steal(found);
}

std::vector<std::string> labels_of(nb::handle attrs) {
  // Used when `labels` is missing, a str or bytes object, not a sequence, holds a non-str item or
  // fails to encode; an empty sequence instead gives no labels.
  const std::vector<std::string> fallback = {"Node"};
  std::optional<nb::object> labels = lookup(attrs, "labels");
  if (!labels) return fallback;
  PyObject* sequence = labels->ptr();
  // str and bytes count as sequences in Python, so they are rejected here; otherwise a label
  // string would split into characters.
  if (PyUnicode_Check(sequence) || PyBytes_Check(sequence) || !PySequence_Check(sequence)) return fallback;
  // `PySequence_Fast` gives a list or tuple view, so the items can be read by position without
  // further calls into Python.
  nb::object fast = nb::steal(PySequence_Fast(sequence, ""));
  if (!fast.is_valid()) {
    PyErr_Clear();
    return fallback;
  }
  std::vector<std::string> result;
  for (Py_ssize_t position = 0; position < PySequence_Fast_GET_SIZE(fast.ptr()); ++position) {
    PyObject* item = PySequence_Fast_GET_ITEM(fast.ptr(), position);
    // A single non-str item discards every label read so far and falls back.
    if (!PyUnicode_Check(item)) return fallback;
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(item, &size);
    if (text == nullptr) {
      PyErr_Clear();
      return fallback;
    }
    result.emplace_back(text, static_cast<size_t>(size));
  }
  return result;
}

// The dict entries with str keys other than `skipped` whose values convert;
// the rest are left out without error.
std::vector<PropertyAssignment> properties_of(nb::handle attrs, const char* skipped) {
  // A non-dict attribute object gives no properties instead of raising.
  std::vector<PropertyAssignment> properties;
  if (!PyDict_Check(attrs.ptr())) return properties;
  Py_ssize_t position = 0;
  PyObject* borrowed_key = nullptr;
  PyObject* borrowed_value = nullptr;
  // `PyDict_Next` hands out borrowed references; the loop must not change the dict it walks.
  while (PyDict_Next(attrs.ptr(), &position, &borrowed_key, &borrowed_value)) {
    if (!PyUnicode_Check(borrowed_key)) continue;
    // Owned references keep the key and value alive while the conversion below runs Python code.
    nb::object key = nb::borrow(borrowed_key);
    nb::object value = nb::borrow(borrowed_value);
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(key.ptr(), &size);
    if (text == nullptr) {
      PyErr_Clear();
      continue;
    }
    std::string name(text, static_cast<size_t>(size));
    // Skips the attribute that is read separately: `labels` for nodes, `type` for edges.
    if (name == skipped) continue;
    try {
      // A value that fails to convert is dropped silently, so an import can lose attributes
      // without any warning.
      properties.emplace_back(std::move(name), value_from_python(value));
    } catch (nb::python_error&) {
      // A value no property can hold is left out.
    }
  }
  return properties;
}

// The node key as a signed 64-bit integer; anything else raises TypeError,
// one out of range OverflowError.
int64_t integer_key(nb::handle key) {
  // bool is an int subclass with `__index__`, so it is rejected explicitly to keep True and False
  // from becoming keys 1 and 0.
  if (PyBool_Check(key.ptr()) || !PyIndex_Check(key.ptr())) {
    raise_exception(PyExc_TypeError, std::string("node keys must be int without key_property, got ") +
                                         Py_TYPE(key.ptr())->tp_name + " (pass key_property= to import any key)");
  }
  // Accepts any object with `__index__`, such as a NumPy integer, by turning it into an exact
  // Python int first.
  nb::object number = nb::steal(PyNumber_Index(key.ptr()));
  if (!number.is_valid()) throw nb::python_error();
  const long long value = PyLong_AsLongLong(number.ptr());
  // -1 is a valid key, so only a pending error, an overflow past 64 bits here, marks failure.
  if (value == -1 && PyErr_Occurred()) throw nb::python_error();
  return value;
}

nb::tuple item_tuple(nb::handle item) {
  // Only real tuples are accepted; lists or other sequences from a custom graph raise TypeError.
  if (!PyTuple_Check(item.ptr())) raise_argument_type_error("g", "items that are tuples", item);
  return nb::borrow<nb::tuple>(item);
}

// Works on any object with `is_directed`, `nodes(data=True)` and `edges(data=True)` shaped like
// NetworkX's, not only `networkx` graphs.
nb::object from_networkx_method(nb::handle g, nb::handle key_property) {
  const std::optional<std::string> key_name = property_argument(key_property, "key_property");
  // The flag is read once and stored on the new adapter; later changes to `g` have no effect.
  const bool directed = nb::cast<bool>(g.attr("is_directed")());

  // Everything is read from the graph first; the database is filled after,
  // without the interpreter lock.
  std::vector<ImportedNode> nodes;
  // Maps each integer key to its node's position in `nodes`.
  std::unordered_map<int64_t, size_t> by_integer;
  // A Python dict, so any hashable key matches by Python's own equality and hashing.
  nb::dict by_key;
  nb::object node_items = g.attr("nodes")(nb::arg("data") = true);
  for (nb::handle item : node_items) {
    nb::tuple pair = item_tuple(item);
    // Only the first two tuple items are read; any further items are ignored.
    if (pair.size() < 2) raise_argument_type_error("g", "(node, attributes) tuples", item);
    nb::handle key = pair[0];
    nb::handle attrs = pair[1];
    ImportedNode node;
    node.labels = labels_of(attrs);
    if (key_name) {
      node.properties = properties_of(attrs, "labels");
      // Removes any attribute named like the key property, so the node's key always wins; with
      // key_property "name", node "alice" with attribute name "x" stores name "alice".
      std::erase_if(node.properties, [&](const PropertyAssignment& property) { return property.first == *key_name; });
      Value stored;
      try {
        stored = value_from_python(key);
      } catch (nb::python_error&) {
        // A key no property can hold, such as a tuple, is stored as its `str()` text instead.
        stored = Value::string(nb::cast<std::string>(nb::str(key)));
      }
      node.properties.emplace_back(*key_name, std::move(stored));
      // A repeated key would overwrite the earlier position; NetworkX node keys are unique, so
      // this does not happen for its graphs.
      by_key[key] = nb::int_(nodes.size());
    } else {
      // `integer_key` raises TypeError or OverflowError here, which ends the whole import before
      // any database exists.
      by_integer[integer_key(key)] = nodes.size();
      node.properties = properties_of(attrs, "labels");
    }
    nodes.push_back(std::move(node));
  }

  // Filled only with edges whose both ends were found among the imported nodes.
  std::vector<ImportedEdge> edges;
  // By keyword: the first positional parameter of NetworkX's edge views
  // selects nodes, not data.
  nb::object edge_items = g.attr("edges")(nb::arg("data") = true);
  for (nb::handle item : edge_items) {
    nb::tuple triple = item_tuple(item);
    // Extra items such as multigraph keys are allowed; the attribute dict is taken from the last
    // position.
    if (triple.size() < 3) raise_argument_type_error("g", "(source, target, attributes) tuples", item);
    std::optional<size_t> source;
    std::optional<size_t> target;
    if (key_name) {
      // Borrowed references that are null when the key is absent; the positions they hold are
      // Python ints created above.
      PyObject* found_source = PyDict_GetItemWithError(by_key.ptr(), triple[0].ptr());
      PyObject* found_target = PyDict_GetItemWithError(by_key.ptr(), triple[1].ptr());
      if (PyErr_Occurred()) throw nb::python_error();
      if (found_source) source = nb::cast<size_t>(nb::handle(found_source));
      if (found_target) target = nb::cast<size_t>(nb::handle(found_target));
    } else {
      // Raises for non-integer ends, even ones that would just be skipped as unknown.
      const int64_t source_key = integer_key(triple[0]);
      const int64_t target_key = integer_key(triple[1]);
      if (auto found = by_integer.find(source_key); found != by_integer.end()) source = found->second;
      if (auto found = by_integer.find(target_key); found != by_integer.end()) target = found->second;
    }
    // An edge naming a node missing from the node view is skipped without error.
    if (!source || !target) continue;
    nb::handle attrs = triple[triple.size() - 1];
    // `type` is excluded from the properties because it becomes the edge type, which is `EDGE`
    // unless a str `type` attribute replaces it.
    ImportedEdge edge{*source, *target, "EDGE", properties_of(attrs, "type")};
    if (std::optional<nb::object> type = lookup(attrs, "type"); type && PyUnicode_Check(type->ptr())) {
      Py_ssize_t size = 0;
      // A str that cannot be encoded keeps the `EDGE` default after clearing the error.
      if (const char* text = PyUnicode_AsUTF8AndSize(type->ptr(), &size)) {
        edge.type.assign(text, static_cast<size_t>(size));
      } else {
        PyErr_Clear();
      }
    }
    edges.push_back(std::move(edge));
  }

  // Both stay declared outside the block so the results outlive the released lock; raising waits
  // until the lock is held again.
  std::shared_ptr<Database> database;
  Status imported;
  {
    // Releases the interpreter lock only for the engine work below; no Python object is touched
    // inside this block.
    ReleasedInterpreterLock unlocked;
    Result<std::shared_ptr<Database>> opened = Database::open(DatabaseConfig::in_memory());
    if (opened) {
      database = std::move(*opened);
      std::vector<NodeId> ids;
      ids.reserve(nodes.size());
      for (const ImportedNode& node : nodes) {
        // Nodes are created in list order, so `ids[i]` is the database id of `nodes[i]`, which the
        // edge loop relies on.
        Result<NodeId> created = database->create_node_with_properties(node.labels, node.properties);
        if (!created) {
          imported = failure(created.error());
          // The first failure stops node creation, and the edge loop then does not run.
          break;
        }
        ids.push_back(*created);
      }
      // The loop runs only while `imported` still tests true, so it ends after the first failed
      // edge.
      for (size_t position = 0; imported && position < edges.size(); ++position) {
        const ImportedEdge& edge = edges[position];
        Result<EdgeId> created =
            database->create_edge_with_properties(ids[edge.source], ids[edge.target], edge.type, edge.properties);
        if (!created) imported = failure(created.error());
      }
    }
  }
  // Checked first, since a failed open leaves `imported` untouched.
  if (!database) raise_error(Error::internal("could not open an in-memory database"));
  // After a failure the partly filled database is released here and nothing is returned.
  if (!imported) raise_error(imported.error());
  // The new adapter holds the only handle to the in-memory database.
  return nb::cast(NetworkXAdapter(std::make_shared<DatabaseHandle>(std::move(database)), directed),
                  nb::rv_policy::move);
}

// Both counts come from the database itself, not from a snapshot, and are read under one
// `access()` with the interpreter lock released.
std::string repr_method(const NetworkXAdapter& self) {
  size_t nodes = 0;
  size_t edges = 0;
  {
    ReleasedInterpreterLock unlocked;
    auto database = self.handle()->access();
    nodes = database->node_count();
    edges = database->edge_count();
  }
  // Produces text such as `NetworkXAdapter(directed=true, nodes=3, edges=2)`.
  return std::string("NetworkXAdapter(directed=") + (self.directed() ? "true" : "false") +
         ", nodes=" + std::to_string(nodes) + ", edges=" + std::to_string(edges) + ")";
}

// Becomes the class docstring shown by Python's `help()`.
constexpr const char* kNetworkXAdapterDoc =
    "NetworkX-compatible adapter for Velmora.\n"
    "\n"
    "Provides a view of a Velmora graph that can be used with NetworkX\n"
    "algorithms or converted to a NetworkX graph.\n"
    "\n"
    "Usage:\n"
    "```python\n"
    "db = velmora.VelmoraDB()\n"
    "# ... populate graph ...\n"
    "\n"
    "# Get NetworkX adapter\n"
    "nx_adapter = db.as_networkx()\n"
    "\n"
    "# Use with NetworkX (requires networkx installed)\n"
    "import networkx as nx\n"
    "G = nx_adapter.to_networkx()  # Convert to NetworkX graph\n"
    "pr = nx.pagerank(G)\n"
    "\n"
    "# Or use native Velmora algorithms with NetworkX-style API\n"
    "pr = nx_adapter.pagerank()\n"
    "```";

}  // namespace

// Shares the database's handle rather than copying data, so the adapter sees later changes made
// through the database.
nb::object networkx_adapter_of(const VelmoraDB& database, nb::handle directed) {
  // `rv_policy::move` moves the temporary adapter into the new Python object.
  return nb::cast(NetworkXAdapter(database.handle(), flag_argument(directed, "directed")), nb::rv_policy::move);
}

// Registers the class and binds each method to the free functions above.
void init_networkx_adapter(nb::module_& module) {
  using Deliver = nb::call_guard<DeliverLogEvents>;
  // `.none()` on the arguments lets None through to the converters, which then decide how to
  // handle it, and `Deliver()` attaches the log-delivery guard to every method that reaches the
  // engine; `is_directed` only reads the stored flag and has no guard.
  nb::class_<NetworkXAdapter>(module, "NetworkXAdapter", kNetworkXAdapterDoc)
      .def("nodes", &nodes_method, Deliver(), nb::sig("def nodes(self) -> list[int]"),
           "Get list of all node IDs.\n"
           "\n"
           "Returns:\n"
           "    List of node ids in the database's order")
      .def("edges", &edges_method, Deliver(), nb::sig("def edges(self) -> list[tuple[int, int]]"),
           "Get list of all edges as (source, target) tuples.\n"
           "\n"
           "Returns:\n"
           "    One (source, target) tuple per edge, in the edge's stored direction;\n"
           "    parallel edges give repeated tuples")
      .def("neighbors", &neighbors_method, nb::arg("node_id").none(), Deliver(),
           nb::sig("def neighbors(self, node_id: int) -> list[int]"),
           "Get neighbors of a node.\n"
           "\n"
           "Args:\n"
           "    node_id: Node id\n"
           "\n"
           "Returns:\n"
           "    One node id per edge: the targets of the node's edges (undirected: the other\n"
           "    ends of all its edges); empty for an unknown node")
      .def("in_degree", &in_degree_method, nb::arg("node_id").none(), Deliver(),
           nb::sig("def in_degree(self, node_id: int) -> int"),
           "Get in-degree of a node.\n"
           "\n"
           "Args:\n"
           "    node_id: Node id\n"
           "\n"
           "Returns:\n"
           "    Number of edges pointing to the node (0 for an unknown node)")
      .def("out_degree", &out_degree_method, nb::arg("node_id").none(), Deliver(),
           nb::sig("def out_degree(self, node_id: int) -> int"),
           "Get out-degree of a node.\n"
           "\n"
           "Args:\n"
           "    node_id: Node id\n"
           "\n"
           "Returns:\n"
           "    Number of edges leaving the node (0 for an unknown node)")
      .def("degree", &degree_method, nb::arg("node_id").none(), Deliver(),
           nb::sig("def degree(self, node_id: int) -> int"),
           "Get degree of a node (in + out for directed, total for undirected).\n"
           "\n"
           "Args:\n"
           "    node_id: Node id\n"
           "\n"
           "Returns:\n"
           "    Number of edge ends at the node; a self-loop counts twice")
      .def("has_edge", &has_edge_method, nb::arg("source").none(), nb::arg("target").none(), Deliver(),
           nb::sig("def has_edge(self, source: int, target: int) -> bool"),
           "Check if an edge exists.\n"
           "\n"
           "Args:\n"
           "    source: Source node id\n"
           "    target: Target node id\n"
           "\n"
           "Returns:\n"
           "    True if an edge leads from source to target (undirected: joins them either way)")
      .def("has_node", &has_node_method, nb::arg("node_id").none(), Deliver(),
           nb::sig("def has_node(self, node_id: int) -> bool"),
           "Check if a node exists.\n"
           "\n"
           "Args:\n"
           "    node_id: Node id\n"
           "\n"
           "Returns:\n"
           "    True if the node exists")
      .def("to_networkx", &to_networkx_method, nb::arg("multigraph").none() = false, Deliver(),
           nb::sig("def to_networkx(self, multigraph: bool = False) -> typing.Any"),
           "Convert to a NetworkX graph object.\n"
           "\n"
           "Requires networkx to be installed.\n"
           "\n"
           "Args:\n"
           "    multigraph: Build a MultiDiGraph (MultiGraph) with every edge, keyed by its\n"
           "        edge id, instead of a DiGraph (Graph), which keeps one edge per node pair\n"
           "        and warns when it merges edges (default: False)\n"
           "\n"
           "Returns:\n"
           "    A new NetworkX graph; node attributes 'labels' and the properties, edge\n"
           "    attributes 'type' and the properties")
      .def_static("from_networkx", &from_networkx_method, nb::arg("g").none(), nb::arg("key_property").none() = nb::none(),
                  Deliver(),
                  nb::sig("def from_networkx(g: typing.Any, key_property: str | None = None) -> NetworkXAdapter"),
                  "Create a Velmora database from a NetworkX graph.\n"
                  "\n"
                  "Args:\n"
                  "    G: NetworkX graph object\n"
                  "    key_property: Node property to store each node's key in; with it any\n"
                  "        hashable key is accepted, without it keys must be integers (default: None)\n"
                  "\n"
                  "Returns:\n"
                  "    New PyNetworkXAdapter wrapping the imported graph")
      .def("pagerank", &pagerank_method, nb::arg("alpha").none() = 0.85, nb::arg("max_iter").none() = 100,
           nb::arg("tol").none() = 1e-6, Deliver(),
           nb::sig("def pagerank(self, alpha: float = 0.85, max_iter: int = 100, tol: float = 1e-06) -> dict[int, float]"),
           "Compute PageRank (NetworkX-compatible).\n"
           "\n"
           "Args:\n"
           "    alpha: Damping factor, between 0 and 1 (default: 0.85)\n"
           "    max_iter: Maximum iterations (default: 100)\n"
           "    tol: Convergence tolerance, greater than 0; the iteration stops once the\n"
           "        scores change by less than n * tol in total (default: 1e-6)\n"
           "\n"
           "Returns:\n"
           "    Dict mapping node id to PageRank score")
      .def("betweenness_centrality", &betweenness_centrality_method, nb::arg("normalized").none() = true, Deliver(),
           nb::sig("def betweenness_centrality(self, normalized: bool = True) -> dict[int, float]"),
           "Compute betweenness centrality (NetworkX-compatible).\n"
           "\n"
           "Args:\n"
           "    normalized: If True, divide by (n-1)(n-2) (default: True)\n"
           "\n"
           "Returns:\n"
           "    Dict mapping node id to betweenness score")
      .def("closeness_centrality", &closeness_centrality_method, nb::arg("wf_improved").none() = false, Deliver(),
           nb::sig("def closeness_centrality(self, wf_improved: bool = False) -> dict[int, float]"),
           "Compute closeness centrality (NetworkX-compatible).\n"
           "\n"
           "Args:\n"
           "    wf_improved: Use Wasserman-Faust formula (default: False)\n"
           "\n"
           "Returns:\n"
           "    Dict mapping node id to closeness score; directed graphs measure the\n"
           "    distances towards each node")
      .def("connected_components", &connected_components_method, Deliver(),
           nb::sig("def connected_components(self) -> list[list[int]]"),
           "Find connected components (NetworkX-compatible).\n"
           "\n"
           "Returns:\n"
           "    List of components, each a list of node ids (edges taken both ways)")
      .def("shortest_path", &shortest_path_method, nb::arg("source").none(), nb::arg("target").none() = nb::none(),
           nb::arg("weight").none() = nb::none(), Deliver(),
           nb::sig("def shortest_path(self, source: int, target: int | None = None, weight: str | None = None) "
                   "-> list[int] | dict[int, list[int]]"),
           "Compute shortest path using Dijkstra (NetworkX-compatible).\n"
           "\n"
           "Args:\n"
           "    source: Source node id\n"
           "    target: Target node id (default: None, every reachable node)\n"
           "    weight: Edge property name for weights (default: None, every edge weighs 1.0)\n"
           "\n"
           "Returns:\n"
           "    With target: list of node ids from source to target.\n"
           "    Without target: dict mapping each reachable node id to its path\n"
           "\n"
           "Raises:\n"
           "    ValueError: 'No path found' when target is given and not reachable")
      .def("shortest_path_length", &shortest_path_length_method, nb::arg("source").none(),
           nb::arg("target").none() = nb::none(), nb::arg("weight").none() = nb::none(), Deliver(),
           nb::sig("def shortest_path_length(self, source: int, target: int | None = None, weight: str | None = None) "
                   "-> float | dict[int, float]"),
           "Compute shortest path length (NetworkX-compatible).\n"
           "\n"
           "Args:\n"
           "    source: Source node id\n"
           "    target: Target node id (default: None, every reachable node)\n"
           "    weight: Edge property name for weights (default: None, every edge weighs 1.0)\n"
           "\n"
           "Returns:\n"
           "    With target: the distance. Without target: dict mapping each reachable node\n"
           "    id to its distance\n"
           "\n"
           "Raises:\n"
           "    ValueError: 'No path found' when target is given and not reachable")
      .def_prop_ro("number_of_nodes", &number_of_nodes, Deliver(), "Get number of nodes.")
      .def_prop_ro("number_of_edges", &number_of_edges, Deliver(), "Get number of edges.")
      .def_prop_ro("is_directed", &NetworkXAdapter::directed, "Check if graph is directed.")
      .def("__repr__", &repr_method, Deliver(), nb::sig("def __repr__(self) -> str"));
}

}  // namespace velmora::python
