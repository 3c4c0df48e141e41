#include "python/src/backend_graph.h"

#include <Python.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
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

// Integers up to this size are exact as doubles; a larger one is not read.
constexpr double kLargestExactInteger = 9007199254740992.0;  // 2**53

// The numbers of one edge attribute, one per slot of the rows, and what the
// backend needs to know about them to answer as NetworkX does: whether every
// value could be read exactly (ints up to 2**53 and floats), whether all were
// ints (NetworkX then answers with ints) or all floats, and which troublesome
// values occur.
struct WeightColumn {
  std::vector<double> values;
  bool readable = true;
  bool integral = true;
  bool floating = true;
  bool has_nan = false;
  bool has_negative = false;
  bool has_infinite = false;

  // Reads one value (a new slot), borrowed.
  void add(PyObject* value) {
    double number = std::numeric_limits<double>::quiet_NaN();
    if (PyFloat_Check(value)) {
      number = PyFloat_AS_DOUBLE(value);
      integral = false;
    } else if (PyLong_Check(value)) {
      floating = false;
      int overflow = 0;
      const long long whole = PyLong_AsLongLongAndOverflow(value, &overflow);
      if (overflow != 0 || std::abs(static_cast<double>(whole)) > kLargestExactInteger) {
        readable = false;
      } else {
        number = static_cast<double>(whole);
      }
    } else {
      readable = false;
    }
    if (std::isnan(number)) {
      has_nan = has_nan || readable;
    } else {
      has_negative = has_negative || number < 0.0;
      has_infinite = has_infinite || std::isinf(number);
    }
    values.push_back(number);
  }
};

// One requested attribute while the adjacency is read.
struct WeightRequest {
  std::string key;
  nb::object name;
  nb::object default_value;
  WeightColumn column;
};

// Looks `name` up in an edge's attribute mapping: the value, or null when
// absent. Raises what the mapping raises for anything but a missing key.
nb::object attribute_of(PyObject* data, PyObject* name) {
  if (PyDict_Check(data)) {
    PyObject* found = PyDict_GetItemWithError(data, name);
    if (found == nullptr && PyErr_Occurred()) throw nb::python_error();
    return nb::borrow(found);
  }
  nb::object found = nb::steal(PyObject_GetItem(data, name));
  if (!found.is_valid()) {
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw nb::python_error();
    PyErr_Clear();
  }
  return found;
}

[[noreturn]] void raise_not_implemented(const char* message) { raise_exception(PyExc_NotImplementedError, message); }

// The position of a node key: by value for keys that are ints (exactly int)
// spread over a range at most a few times the node count, by identity for the
// key objects the graph holds, and through the graph's index dict otherwise.
class NodePositions {
 public:
  explicit NodePositions(const nb::list& nodes) {
    const Py_ssize_t count = PyList_GET_SIZE(nodes.ptr());
    long long low = 0;
    long long high = -1;
    bool all_ints = count > 0;
    for (Py_ssize_t position = 0; position < count && all_ints; ++position) {
      PyObject* key = PyList_GET_ITEM(nodes.ptr(), position);
      int overflow = 0;
      const long long value = PyLong_CheckExact(key) ? PyLong_AsLongLongAndOverflow(key, &overflow) : 0;
      if (!PyLong_CheckExact(key) || overflow != 0) {
        all_ints = false;
        break;
      }
      if (position == 0 || value < low) low = value;
      if (position == 0 || value > high) high = value;
    }
    const auto limit = static_cast<unsigned long long>(count) * 4 + 1024;
    if (all_ints && static_cast<unsigned long long>(high - low) < limit) {
      by_value_mode_ = true;
      low_ = low;
      by_value_.assign(static_cast<size_t>(high - low + 1), kNoVertex);
      for (Py_ssize_t position = 0; position < count; ++position) {
        const long long value = PyLong_AsLongLong(PyList_GET_ITEM(nodes.ptr(), position));
        by_value_[static_cast<size_t>(value - low)] = static_cast<VertexIndex>(position);
      }
      return;
    }
    by_identity_.reserve(static_cast<size_t>(count));
    for (Py_ssize_t position = 0; position < count; ++position) {
      by_identity_.emplace(PyList_GET_ITEM(nodes.ptr(), position), static_cast<VertexIndex>(position));
    }
  }

  // The key's position, or kNoVertex when it is not a node. `index` gives the
  // graph's index dict, for keys the fast ways cannot settle.
  template <typename Index>
  VertexIndex find(PyObject* key, Index&& index) const {
    if (by_value_mode_ && PyLong_CheckExact(key)) {
      // Every node key is an int: an int key equals a node key only by value.
      int overflow = 0;
      const long long value = PyLong_AsLongLongAndOverflow(key, &overflow);
      if (overflow != 0 || value < low_ || static_cast<unsigned long long>(value - low_) >= by_value_.size()) {
        return kNoVertex;
      }
      return by_value_[static_cast<size_t>(value - low_)];
    }
    if (!by_identity_.empty()) {
      if (auto found = by_identity_.find(key); found != by_identity_.end()) return found->second;
    }
    PyObject* number = PyDict_GetItemWithError(index().ptr(), key);
    if (number == nullptr) {
      if (PyErr_Occurred()) throw nb::python_error();
      return kNoVertex;
    }
    return static_cast<VertexIndex>(PyLong_AsSize_t(number));
  }

 private:
  bool by_value_mode_ = false;
  long long low_ = 0;
  std::vector<VertexIndex> by_value_;
  std::unordered_map<PyObject*, VertexIndex> by_identity_;
};

// The graph: node keys in the graph's order, their positions, and the rows of
// the adjacency exactly as the NetworkX graph holds it (a directed graph's
// successors; an undirected graph's neighbours, every edge in the rows of both
// ends and a self-loop once; a multigraph's parallel edges one slot each, in
// key order). Weight columns come with the conversion or later from the kept
// edge attributes. One engine entry point per weight column is made on first
// use and kept.
class CompactGraph {
 public:
  nb::list nodes;
  std::optional<NodePositions> positions;
  // Per slot, the edge's attribute mapping when kept, and a multigraph's edge
  // key.
  nb::object edge_data = nb::none();
  nb::object edge_keys = nb::none();
  bool directed = true;
  bool multigraph = false;
  std::vector<size_t> offsets;
  std::vector<VertexIndex> targets;

  size_t node_count() const { return offsets.empty() ? 0 : offsets.size() - 1; }

  // Each node key's position, made on first use: many graphs never need it,
  // their int keys being found by value.
  const nb::dict& index() {
    if (!index_.is_valid()) {
      index_ = new_dict(PyList_GET_SIZE(nodes.ptr()));
      for (Py_ssize_t position = 0; position < PyList_GET_SIZE(nodes.ptr()); ++position) {
        nb::object number = nb::steal(python_integer(static_cast<uint64_t>(position)));
        if (PyDict_SetItem(index_.ptr(), PyList_GET_ITEM(nodes.ptr(), position), number.ptr()) != 0) {
          throw nb::python_error();
        }
      }
    }
    return index_;
  }

  // The key's position, or kNoVertex; raises TypeError for an unhashable key.
  VertexIndex position_of(PyObject* key) {
    return positions->find(key, [this]() -> const nb::dict& { return index(); });
  }

  const WeightColumn* column(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto found = columns_.find(name);
    return found == columns_.end() ? nullptr : found->second.get();
  }

  void add_column(const std::string& name, WeightColumn column) {
    std::lock_guard lock(mutex_);
    columns_[name] = std::make_shared<const WeightColumn>(std::move(column));
  }

  // The engine's algorithms over the rows, weighted by `weight` (every edge
  // 1.0 without one). Call without the interpreter lock.
  Result<std::shared_ptr<const GraphAlgorithms>> algorithms(const std::optional<std::string>& weight) const {
    std::lock_guard lock(mutex_);
    const std::string key = weight ? "w:" + *weight : std::string("-");
    if (auto found = made_.find(key); found != made_.end()) return found->second;
    SnapshotRows rows;
    const size_t count = node_count();
    rows.ids.reserve(count);
    for (size_t position = 0; position < count; ++position) rows.ids.push_back(NodeId(position));
    rows.offsets = offsets.empty() ? std::vector<size_t>{0} : offsets;
    rows.targets = targets;
    rows.undirected = !directed;
    if (weight) {
      auto found = columns_.find(*weight);
      if (found == columns_.end()) return failure(Error::invalid_value("no weight column " + *weight));
      rows.weights = found->second->values;
    }
    Result<GraphSnapshot> snapshot = GraphSnapshot::from_rows(std::move(rows));
    if (!snapshot) return failure(snapshot.error());
    auto made =
        std::make_shared<const GraphAlgorithms>(std::make_shared<const GraphSnapshot>(std::move(*snapshot)));
    made_[key] = made;
    return std::shared_ptr<const GraphAlgorithms>(made);
  }

 private:
  nb::dict index_ = nb::steal<nb::dict>(nb::handle());
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const WeightColumn>> columns_;
  mutable std::map<std::string, std::shared_ptr<const GraphAlgorithms>> made_;
};

// ---- Reading a NetworkX graph ----

std::unique_ptr<CompactGraph> from_adjacency(nb::handle adjacency, bool directed, bool multigraph,
                                             nb::handle weights, bool keep_edge_data) {
  if (!PyDict_Check(adjacency.ptr())) raise_not_implemented("the graph's adjacency is not a dict");
  auto graph = std::make_unique<CompactGraph>();
  graph->directed = directed;
  graph->multigraph = multigraph;

  std::vector<WeightRequest> requests;
  for (nb::handle entry : weights) {
    nb::object triple = nb::borrow(entry);
    WeightRequest& request = requests.emplace_back();
    request.key = nb::cast<std::string>(triple[0]);
    request.name = triple[1];
    request.default_value = triple[2];
    if (!PyUnicode_Check(request.name.ptr())) raise_not_implemented("edge attribute names must be str");
  }

  const Py_ssize_t node_count = PyDict_GET_SIZE(adjacency.ptr());
  if (static_cast<size_t>(node_count) >= kNoVertex) raise_not_implemented("the graph has too many nodes");
  graph->nodes = nb::steal<nb::list>(checked(PyList_New(node_count)));
  // Finding each edge's target through `index` costs a dict lookup per edge,
  // most of the time of reading a large graph. Node keys that are ints in a
  // narrow range are found by their value in a table instead; other keys by
  // identity when the edge holds the very key object of the node. Only what
  // neither finds goes through the dict, which also settles equal keys of
  // other types (1.0 for 1, True for 1).
  {
    Py_ssize_t position = 0;
    Py_ssize_t node_position = 0;
    PyObject* key = nullptr;
    PyObject* neighbours = nullptr;
    while (PyDict_Next(adjacency.ptr(), &position, &key, &neighbours)) {
      Py_INCREF(key);
      PyList_SET_ITEM(graph->nodes.ptr(), node_position, key);
      ++node_position;
    }
  }
  graph->positions.emplace(graph->nodes);

  nb::list data_list;
  nb::list key_list;
  graph->offsets.reserve(static_cast<size_t>(node_count) + 1);
  if (!multigraph) {
    // Every neighbour is one slot: the rows' size is known before reading them.
    size_t slots = 0;
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* neighbours = nullptr;
    while (PyDict_Next(adjacency.ptr(), &position, &key, &neighbours)) {
      if (PyDict_Check(neighbours)) slots += static_cast<size_t>(PyDict_GET_SIZE(neighbours));
    }
    graph->targets.reserve(slots);
    for (WeightRequest& request : requests) request.column.values.reserve(slots);
  }
  graph->offsets.push_back(0);
  // Reading an edge waits on memory three times: for its attribute dict, for
  // the dict's keys and for the value found there. Edges are read in batches,
  // each step for the whole batch at once after asking the processor to fetch
  // what the next step reads, so that the waits overlap.
  struct Pending {
    PyObject* target;
    PyObject* data;
    PyObject* edge_key;
  };
  constexpr size_t kBatch = 64;
  std::vector<Pending> pending;
  pending.reserve(kBatch);
  // Values found in attribute dicts are borrowed (the dicts hold them while
  // nothing runs that could change them), so that reading a weight writes
  // nothing to its object; values from other mappings are owned in `owned`.
  std::vector<PyObject*> values(kBatch * requests.size());
  std::vector<nb::object> owned;
  auto flush = [&] {
    const bool reads_data = !requests.empty();
    for (const Pending& slot : pending) {
      if (reads_data) __builtin_prefetch(slot.data);
      __builtin_prefetch(slot.target);
    }
    if (reads_data) {
      for (const Pending& slot : pending) {
        if (PyDict_CheckExact(slot.data)) __builtin_prefetch(reinterpret_cast<PyDictObject*>(slot.data)->ma_keys);
      }
    }
    for (size_t entry = 0; entry < pending.size(); ++entry) {
      const Pending& slot = pending[entry];
      const VertexIndex target = graph->position_of(slot.target);
      if (target == kNoVertex) raise_not_implemented("an edge leads to a node that is not in the graph");
      graph->targets.push_back(target);
      for (size_t request = 0; request < requests.size(); ++request) {
        PyObject*& value = values[entry * requests.size() + request];
        if (PyDict_Check(slot.data)) {
          value = PyDict_GetItemWithError(slot.data, requests[request].name.ptr());
          if (value == nullptr && PyErr_Occurred()) throw nb::python_error();
        } else {
          nb::object found = attribute_of(slot.data, requests[request].name.ptr());
          value = found.ptr();
          if (found.is_valid()) owned.push_back(std::move(found));
        }
        if (value != nullptr) __builtin_prefetch(value);
      }
      if (keep_edge_data && PyList_Append(data_list.ptr(), slot.data) != 0) throw nb::python_error();
      if (slot.edge_key != nullptr && PyList_Append(key_list.ptr(), slot.edge_key) != 0) throw nb::python_error();
    }
    for (size_t entry = 0; entry < pending.size(); ++entry) {
      for (size_t request = 0; request < requests.size(); ++request) {
        PyObject* value = values[entry * requests.size() + request];
        requests[request].column.add(value != nullptr ? value : requests[request].default_value.ptr());
      }
    }
    owned.clear();
    pending.clear();
  };
  // The rows hold borrowed references only while the adjacency is not
  // changed, which nothing here does.
  auto add_slot = [&](PyObject* target_key, PyObject* data, PyObject* edge_key) {
    pending.push_back({target_key, data, edge_key});
    if (pending.size() == kBatch) flush();
  };
  size_t slots = 0;
  Py_ssize_t adjacency_position = 0;
  PyObject* row_key = nullptr;
  PyObject* neighbours = nullptr;
  while (PyDict_Next(adjacency.ptr(), &adjacency_position, &row_key, &neighbours)) {
    if (!PyDict_Check(neighbours)) raise_not_implemented("the graph's adjacency is not a dict");
    Py_ssize_t position = 0;
    PyObject* neighbour = nullptr;
    PyObject* data = nullptr;
    while (PyDict_Next(neighbours, &position, &neighbour, &data)) {
      if (!multigraph) {
        add_slot(neighbour, data, nullptr);
        ++slots;
        continue;
      }
      if (!PyDict_Check(data)) raise_not_implemented("the multigraph's edge keys are not a dict");
      Py_ssize_t key_position = 0;
      PyObject* edge_key = nullptr;
      PyObject* edge_data = nullptr;
      while (PyDict_Next(data, &key_position, &edge_key, &edge_data)) {
        add_slot(neighbour, edge_data, edge_key);
        ++slots;
      }
    }
    graph->offsets.push_back(slots);
  }
  flush();
  if (keep_edge_data) graph->edge_data = data_list;
  if (multigraph) graph->edge_keys = key_list;
  for (WeightRequest& request : requests) {
    graph->add_column(request.key, std::move(request.column));
  }
  return graph;
}

void add_weights_method(CompactGraph& self, const std::string& key, nb::handle name, nb::handle default_value) {
  if (self.edge_data.is_none()) raise_not_implemented("the graph keeps no edge attributes");
  if (!PyUnicode_Check(name.ptr())) raise_not_implemented("edge attribute names must be str");
  WeightColumn column;
  column.values.reserve(self.targets.size());
  for (nb::handle data : self.edge_data) {
    nb::object value = attribute_of(data.ptr(), name.ptr());
    column.add(value.is_valid() ? value.ptr() : default_value.ptr());
  }
  self.add_column(key, std::move(column));
}

nb::object weight_info_method(const CompactGraph& self, const std::string& key) {
  const WeightColumn* column = self.column(key);
  if (column == nullptr) return nb::none();
  nb::dict info;
  info["readable"] = nb::bool_(column->readable);
  info["integral"] = nb::bool_(column->integral);
  info["floating"] = nb::bool_(column->floating);
  info["has_nan"] = nb::bool_(column->has_nan);
  info["has_negative"] = nb::bool_(column->has_negative);
  info["has_infinite"] = nb::bool_(column->has_infinite);
  return info;
}

// ---- Results keyed by the graph's own nodes ----

PyObject* key_of(const CompactGraph& graph, NodeId node) {
  PyObject* key = PyList_GET_ITEM(graph.nodes.ptr(), static_cast<Py_ssize_t>(node.value));
  Py_INCREF(key);
  return key;
}

// A number as NetworkX would give it: an int when every value it came from
// was an int.
PyObject* number_of(double value, bool integral) {
  if (integral && std::isfinite(value)) return checked(PyLong_FromDouble(value));
  return checked(PyFloat_FromDouble(value));
}

void put(const nb::dict& dict, PyObject* key, PyObject* value) {
  nb::object owned_key = nb::steal(key);
  nb::object owned_value = nb::steal(value);
  if (PyDict_SetItem(dict.ptr(), owned_key.ptr(), owned_value.ptr()) != 0) throw nb::python_error();
}

nb::dict number_dict(const CompactGraph& graph, const NodeMap<double>& entries, bool integral = false) {
  nb::dict dict = new_dict(entries.size());
  for (const auto& [node, value] : entries) put(dict, key_of(graph, node), number_of(value, integral));
  return dict;
}

nb::dict count_dict(const CompactGraph& graph, const NodeMap<size_t>& entries) {
  nb::dict dict = new_dict(entries.size());
  for (const auto& [node, value] : entries) put(dict, key_of(graph, node), python_integer(value));
  return dict;
}

nb::list key_list(const CompactGraph& graph, const std::vector<NodeId>& nodes) {
  nb::list list = nb::steal<nb::list>(checked(PyList_New(static_cast<Py_ssize_t>(nodes.size()))));
  for (size_t position = 0; position < nodes.size(); ++position) {
    PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(position), key_of(graph, nodes[position]));
  }
  return list;
}

nb::object key_set(const CompactGraph& graph, const std::vector<NodeId>& nodes) {
  nb::object set = nb::steal(checked(PySet_New(nullptr)));
  for (NodeId node : nodes) {
    nb::object key = nb::steal(key_of(graph, node));
    if (PySet_Add(set.ptr(), key.ptr()) != 0) throw nb::python_error();
  }
  return set;
}

// Sets of nodes, one per number, in increasing number.
nb::list numbered_sets(const CompactGraph& graph, const NodeMap<size_t>& numbers) {
  const std::vector<std::vector<NodeId>> groups = group_by_number(numbers);
  nb::list sets = nb::steal<nb::list>(checked(PyList_New(static_cast<Py_ssize_t>(groups.size()))));
  for (size_t position = 0; position < groups.size(); ++position) {
    PyList_SET_ITEM(sets.ptr(), static_cast<Py_ssize_t>(position), key_set(graph, groups[position]).release().ptr());
  }
  return sets;
}

// Paths from the predecessors of a search, each the predecessor's path and
// one more node, in the order of `reached` (every entry's predecessor comes
// before it).
nb::dict path_dict(const CompactGraph& graph, NodeId source, const NodeMap<NodeId>& predecessors,
                   const std::vector<NodeId>& reached) {
  std::vector<NodeId> predecessor_of(graph.node_count(), NodeId::invalid());
  for (const auto& [node, predecessor] : predecessors) predecessor_of[node.value] = predecessor;
  std::vector<PyObject*> path_of(graph.node_count(), nullptr);
  nb::dict paths = new_dict(reached.size());
  for (NodeId node : reached) {
    nb::object path;
    if (node == source) {
      path = nb::steal(checked(PyList_New(0)));
    } else {
      PyObject* before = path_of[predecessor_of[node.value].value];
      path = nb::steal(checked(PyList_GetSlice(before, 0, PyList_GET_SIZE(before))));
    }
    nb::object key = nb::steal(key_of(graph, node));
    if (PyList_Append(path.ptr(), key.ptr()) != 0) throw nb::python_error();
    if (PyDict_SetItem(paths.ptr(), key.ptr(), path.ptr()) != 0) throw nb::python_error();
    path_of[node.value] = path.ptr();  // Kept alive by the dict.
  }
  return paths;
}

// Every edge once as (u, v, slot), in the order the graph lists its edges: by
// u, each u's row in order, and in an undirected graph only from the end that
// comes first (a self-loop once).
nb::list edge_list_method(const CompactGraph& self) {
  nb::list edges = nb::steal<nb::list>(checked(PyList_New(0)));
  for (size_t vertex = 0; vertex < self.node_count(); ++vertex) {
    for (size_t slot = self.offsets[vertex]; slot < self.offsets[vertex + 1]; ++slot) {
      const VertexIndex target = self.targets[slot];
      if (!self.directed && target < vertex) continue;
      nb::object edge = nb::steal(checked(PyTuple_New(3)));
      PyTuple_SET_ITEM(edge.ptr(), 0, key_of(self, NodeId(vertex)));
      PyTuple_SET_ITEM(edge.ptr(), 1, key_of(self, NodeId(target)));
      PyTuple_SET_ITEM(edge.ptr(), 2, python_integer(slot));
      if (PyList_Append(edges.ptr(), edge.ptr()) != 0) throw nb::python_error();
    }
  }
  return edges;
}

// ---- Running the engine ----

// Runs work(algorithms, cancellation) on the rows weighted by `weight`
// without the interpreter lock, and returns its value or raises its error.
template <typename Work>
auto compute(const CompactGraph& self, const std::optional<std::string>& weight, Work&& work) {
  using Output = std::invoke_result_t<Work&, const GraphAlgorithms&, Cancellation*>;
  return without_interpreter([&](Cancellation* cancellation) -> Output {
    Result<std::shared_ptr<const GraphAlgorithms>> algorithms = self.algorithms(weight);
    if (!algorithms) return Output(failure(algorithms.error()));
    return work(**algorithms, cancellation);
  });
}

const std::optional<std::string> kUnweighted;

NodeId position_argument(const CompactGraph& self, nb::handle position, const char* argument) {
  const uint64_t value = id_argument(position, argument);
  if (value >= self.node_count()) raise_value_error(std::string(argument) + " is not a node position");
  return NodeId(value);
}

// ---- Methods ----

nb::dict degree_centrality_method(const CompactGraph& self) {
  // Every edge end counts: a directed graph's out- and in-degrees, an
  // undirected graph's row (where a self-loop is listed once) plus its
  // self-loops.
  const size_t count = self.node_count();
  std::vector<size_t> degree(count, 0);
  for (size_t vertex = 0; vertex < count; ++vertex) {
    for (size_t slot = self.offsets[vertex]; slot < self.offsets[vertex + 1]; ++slot) {
      const VertexIndex target = self.targets[slot];
      ++degree[vertex];
      if (self.directed || target == vertex) ++degree[target];
    }
  }
  const double scale = count > 1 ? 1.0 / static_cast<double>(count - 1) : 1.0;
  nb::dict result = new_dict(count);
  for (size_t vertex = 0; vertex < count; ++vertex) {
    const double value = count > 1 ? static_cast<double>(degree[vertex]) * scale : 1.0;
    put(result, key_of(self, NodeId(vertex)), count > 1 ? checked(PyFloat_FromDouble(value)) : python_integer(1));
  }
  return result;
}

nb::object pagerank_method(const CompactGraph& self, double alpha, size_t max_iter, double tol,
                           std::optional<std::string> weight) {
  PageRankOptions options;
  options.damping = alpha;
  options.max_iterations = max_iter;
  options.tolerance = tol;
  options.weighted = weight.has_value();
  options.convergence = PageRankConvergence::kTotalChange;
  PageRankResult ranks = compute(self, weight, [&](const GraphAlgorithms& algorithms, Cancellation* c) {
    return algorithms.pagerank(options, {}, c);
  });
  if (!ranks.converged) return nb::none();
  return number_dict(self, ranks.scores);
}

nb::dict betweenness_method(const CompactGraph& self, bool normalized) {
  BetweennessOptions options;
  options.normalized = normalized;
  options.distinct_neighbors = true;
  NodeMap<double> scores = compute(self, kUnweighted, [&](const GraphAlgorithms& algorithms, Cancellation* c) {
    return algorithms.betweenness_centrality(options, {}, c);
  });
  // Every pair of an undirected graph is searched from both ends.
  if (!normalized && !self.directed && self.node_count() > 2) {
    for (auto& entry : scores) entry.second *= 0.5;
  }
  return number_dict(self, scores);
}

nb::dict closeness_method(const CompactGraph& self, bool wf_improved) {
  ClosenessOptions options;
  options.wf_improved = wf_improved;
  options.incoming = self.directed;
  return number_dict(self, compute(self, kUnweighted, [&](const GraphAlgorithms& algorithms, Cancellation* c) {
                       return algorithms.closeness_centrality(options, {}, c);
                     }));
}

nb::list connected_components_method(const CompactGraph& self) {
  return numbered_sets(self, compute(self, kUnweighted, [](const GraphAlgorithms& algorithms, Cancellation* c) {
                         return algorithms.connected_components(c);
                       }));
}

size_t component_count_method(const CompactGraph& self) {
  return compute(self, kUnweighted,
                 [](const GraphAlgorithms& algorithms, Cancellation* c) { return algorithms.connected_component_count(c); });
}

nb::list strongly_connected_components_method(const CompactGraph& self) {
  return numbered_sets(self, compute(self, kUnweighted, [](const GraphAlgorithms& algorithms, Cancellation* c) {
                         return algorithms.strongly_connected_components(c);
                       }));
}

nb::tuple topological_generations_method(const CompactGraph& self) {
  TopologicalGenerations found = compute(
      self, kUnweighted, [](const GraphAlgorithms& algorithms, Cancellation* c) { return algorithms.topological_generations(c); });
  nb::list generations;
  for (const auto& generation : found.generations) generations.append(key_list(self, generation));
  return nb::make_tuple(generations, nb::bool_(found.acyclic));
}

bool is_dag_method(const CompactGraph& self) {
  return compute(self, kUnweighted, [](const GraphAlgorithms& algorithms, Cancellation* c) { return algorithms.is_dag(c); });
}

nb::list articulation_points_method(const CompactGraph& self) {
  return key_list(self, compute(self, kUnweighted, [](const GraphAlgorithms& algorithms, Cancellation* c) {
                    return algorithms.articulation_points_in_search_order(c);
                  }));
}

nb::list bridges_method(const CompactGraph& self, nb::handle root) {
  const std::optional<NodeId> from =
      root.is_none() ? std::nullopt : std::optional<NodeId>(position_argument(self, root, "root"));
  std::vector<std::pair<NodeId, NodeId>> found =
      compute(self, kUnweighted, [](const GraphAlgorithms& algorithms, Cancellation* c) { return algorithms.bridges(c); });
  // In the order the graph lists its edges: by the earlier end, then by the
  // other end's place in its row.
  struct Listed {
    NodeId first;
    size_t slot;
    NodeId second;
  };
  std::vector<Listed> listed;
  listed.reserve(found.size());
  for (const auto& [first, second] : found) {
    size_t slot = self.offsets[first.value];
    while (slot < self.offsets[first.value + 1] && self.targets[slot] != second.value) ++slot;
    listed.push_back({first, slot, second});
  }
  std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) { return a.slot < b.slot; });
  std::vector<uint8_t> in_component;
  if (from) {
    in_component.assign(self.node_count(), 0);
    NodeMap<NodeId> reached = compute(
        self, kUnweighted, [&](const GraphAlgorithms& algorithms, Cancellation* c) { return algorithms.bfs_parents(*from, c); });
    for (const auto& entry : reached) in_component[entry.first.value] = 1;
  }
  nb::list result;
  for (const Listed& bridge : listed) {
    if (from && !in_component[bridge.first.value]) continue;
    result.append(nb::steal(checked(PyTuple_Pack(2, nb::steal(key_of(self, bridge.first)).ptr(),
                                                  nb::steal(key_of(self, bridge.second)).ptr()))));
  }
  return result;
}

nb::dict core_numbers_method(const CompactGraph& self) {
  KCoreResult cores = compute(self, kUnweighted, [](const GraphAlgorithms& algorithms, Cancellation* c) {
    return algorithms.kcore(CoreDegree::kEdgeEnds, c);
  });
  return count_dict(self, cores.core_numbers);
}

nb::list bfs_layers_method(const CompactGraph& self, nb::handle starts) {
  std::vector<NodeId> from;
  for (nb::handle start : starts) from.push_back(position_argument(self, start, "sources"));
  std::vector<std::vector<NodeId>> layers = compute(self, kUnweighted, [&](const GraphAlgorithms& algorithms, Cancellation* c) {
    return algorithms.bfs_layers_from(from, c);
  });
  nb::list result;
  for (const auto& layer : layers) result.append(key_list(self, layer));
  return result;
}

NodeMap<NodeId> bfs_parents_of(const CompactGraph& self, NodeId source) {
  return compute(self, kUnweighted,
                 [&](const GraphAlgorithms& algorithms, Cancellation* c) { return algorithms.bfs_parents(source, c); });
}

nb::dict bfs_lengths_method(const CompactGraph& self, nb::handle source) {
  const NodeId from = position_argument(self, source, "source");
  const NodeMap<NodeId> parents = bfs_parents_of(self, from);
  std::vector<size_t> length(self.node_count(), 0);
  nb::dict result = new_dict(parents.size());
  for (const auto& [node, parent] : parents) {
    if (node != from) length[node.value] = length[parent.value] + 1;
    put(result, key_of(self, node), python_integer(length[node.value]));
  }
  return result;
}

nb::dict bfs_paths_method(const CompactGraph& self, nb::handle source) {
  const NodeId from = position_argument(self, source, "source");
  const NodeMap<NodeId> parents = bfs_parents_of(self, from);
  std::vector<NodeId> reached;
  reached.reserve(parents.size());
  for (const auto& entry : parents) reached.push_back(entry.first);
  return path_dict(self, from, parents, reached);
}

nb::object bidirectional_path_method(const CompactGraph& self, nb::handle source, nb::handle target) {
  const NodeId from = position_argument(self, source, "source");
  const NodeId to = position_argument(self, target, "target");
  std::optional<std::vector<NodeId>> path = compute(self, kUnweighted, [&](const GraphAlgorithms& algorithms, Cancellation* c) {
    return algorithms.bidirectional_shortest_path(from, to, c);
  });
  if (!path) return nb::none();
  return key_list(self, *path);
}

bool integral_weights(const CompactGraph& self, const std::optional<std::string>& weight) {
  if (!weight) return true;
  const WeightColumn* column = self.column(*weight);
  return column != nullptr && column->integral;
}

ShortestPathTree dijkstra_of(const CompactGraph& self, NodeId source, const std::optional<std::string>& weight) {
  return compute(self, weight,
                 [&](const GraphAlgorithms& algorithms, Cancellation* c) { return algorithms.dijkstra(source, {}, c); });
}

nb::dict dijkstra_lengths_method(const CompactGraph& self, nb::handle source, std::optional<std::string> weight) {
  const NodeId from = position_argument(self, source, "source");
  return number_dict(self, dijkstra_of(self, from, weight).distances, integral_weights(self, weight));
}

nb::dict dijkstra_paths_method(const CompactGraph& self, nb::handle source, std::optional<std::string> weight) {
  const NodeId from = position_argument(self, source, "source");
  const ShortestPathTree tree = dijkstra_of(self, from, weight);
  // Paths are built in order of distance, so that every predecessor's path
  // exists before it is extended.
  std::vector<std::pair<double, NodeId>> by_distance;
  by_distance.reserve(tree.distances.size());
  for (const auto& [node, distance] : tree.distances) by_distance.emplace_back(distance, node);
  std::stable_sort(by_distance.begin(), by_distance.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<NodeId> reached;
  reached.reserve(by_distance.size());
  // The source first, whatever zero-length edges tie with it.
  reached.push_back(from);
  for (const auto& entry : by_distance) {
    if (entry.second != from) reached.push_back(entry.second);
  }
  // With zero-length edges a predecessor can tie with the node it leads to;
  // order the ties by the tree itself.
  std::vector<NodeId> predecessor_of(self.node_count(), NodeId::invalid());
  for (const auto& [node, predecessor] : tree.predecessors) predecessor_of[node.value] = predecessor;
  std::vector<uint8_t> placed(self.node_count(), 0);
  std::vector<NodeId> ordered;
  ordered.reserve(reached.size());
  std::vector<NodeId> chain;
  for (NodeId node : reached) {
    chain.clear();
    for (NodeId walk = node; !placed[walk.value]; walk = predecessor_of[walk.value]) {
      chain.push_back(walk);
      if (walk == from) break;
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      placed[it->value] = 1;
      ordered.push_back(*it);
    }
  }
  return path_dict(self, from, tree.predecessors, ordered);
}

nb::object dijkstra_pair_method(const CompactGraph& self, nb::handle source, nb::handle target,
                                std::optional<std::string> weight) {
  const NodeId from = position_argument(self, source, "source");
  const NodeId to = position_argument(self, target, "target");
  std::optional<WeightedPath> found = compute(self, weight, [&](const GraphAlgorithms& algorithms, Cancellation* c) {
    return algorithms.dijkstra_path(from, to, {}, c);
  });
  if (!found) return nb::none();
  nb::object length = nb::steal(number_of(found->distance, integral_weights(self, weight)));
  return nb::make_tuple(length, key_list(self, found->path));
}

nb::list kruskal_method(const CompactGraph& self, std::optional<std::string> weight, bool ignore_nan) {
  SpanningTree tree =
      compute(self, weight, [&](const GraphAlgorithms& algorithms, Cancellation* c) { return algorithms.kruskal({}, c); });
  nb::list edges;
  for (const TreeEdge& edge : tree.edges) {
    // NaN weights sort last, so edges of NaN weight are accepted only after
    // every number; leaving them out is skipping them.
    if (ignore_nan && std::isnan(edge.weight)) continue;
    edges.append(nb::make_tuple(nb::steal(key_of(self, edge.source)), nb::steal(key_of(self, edge.target)),
                                nb::steal(python_integer(edge.edge.value))));
  }
  return edges;
}

// The first edge of NaN weight in the order the graph lists its edges, as
// (u, v, slot); None when there is none.
nb::object first_nan_edge_method(const CompactGraph& self, const std::string& weight) {
  const WeightColumn* column = self.column(weight);
  if (column == nullptr) return nb::none();
  for (size_t vertex = 0; vertex < self.node_count(); ++vertex) {
    for (size_t slot = self.offsets[vertex]; slot < self.offsets[vertex + 1]; ++slot) {
      if (!self.directed && self.targets[slot] < vertex) continue;
      if (std::isnan(column->values[slot])) {
        return nb::make_tuple(nb::steal(key_of(self, NodeId(vertex))), nb::steal(key_of(self, NodeId(self.targets[slot]))),
                              nb::steal(python_integer(slot)));
      }
    }
  }
  return nb::none();
}

// The value of a maximum flow, or None when a path of infinite capacity joins
// source and sink.
nb::object max_flow_value_method(const CompactGraph& self, nb::handle source, nb::handle sink,
                                 std::optional<std::string> capacity) {
  const NodeId from = position_argument(self, source, "source");
  const NodeId to = position_argument(self, sink, "sink");
  InterruptibleCall call;
  Result<std::optional<MaxFlowResult>> found = Result<std::optional<MaxFlowResult>>(std::nullopt);
  {
    ReleasedInterpreterLock unlocked;
    Result<std::shared_ptr<const GraphAlgorithms>> algorithms = self.algorithms(capacity);
    found = algorithms ? (*algorithms)->max_flow(from, to, {}, call.get())
                       : Result<std::optional<MaxFlowResult>>(failure(algorithms.error()));
  }
  call.raise_if_signalled();
  if (!found) {
    // The flow refuses only unbounded networks with InvalidValue.
    if (found.error().kind() == ErrorKind::InvalidValue) return nb::none();
    raise_error(found.error());
  }
  if (!*found) raise_value_error("Invalid source or sink node");
  return nb::steal(number_of((*found)->max_flow, integral_weights(self, capacity)));
}

// The Louvain method's levels on one graph, driven from Python so that each
// level's visiting order comes from the caller's random state.
struct LouvainRun {
  LouvainLevels levels;
  nb::list nodes;
};

LouvainRun* louvain_method(const CompactGraph& self, std::optional<std::string> weight, double resolution,
                           std::optional<double> total_weight) {
  LouvainLevels levels = compute(self, weight, [&](const GraphAlgorithms& algorithms, Cancellation*) {
    return algorithms.louvain_levels(resolution, total_weight);
  });
  return new LouvainRun{std::move(levels), self.nodes};
}

bool move_nodes_method(LouvainRun& self, nb::handle order) {
  std::vector<VertexIndex> positions;
  std::vector<uint8_t> listed(self.levels.node_count(), 0);
  for (nb::handle entry : order) {
    const uint64_t position = id_argument(entry, "order");
    if (position >= listed.size() || listed[position]) raise_value_error("order must list every node once");
    listed[position] = 1;
    positions.push_back(static_cast<VertexIndex>(position));
  }
  if (positions.size() != listed.size()) raise_value_error("order must list every node once");
  return without_interpreter([&](Cancellation* cancellation) -> Result<bool> {
    StopCheck stop(cancellation);
    return self.levels.move_nodes(positions, stop);
  });
}

double louvain_modularity_method(const LouvainRun& self) {
  ReleasedInterpreterLock unlocked;
  return self.levels.modularity();
}

void aggregate_method(LouvainRun& self) {
  ReleasedInterpreterLock unlocked;
  self.levels.aggregate();
}

nb::list louvain_communities_method(const LouvainRun& self) {
  const std::vector<std::vector<VertexIndex>> groups = self.levels.communities();
  nb::list sets;
  for (const auto& group : groups) {
    nb::object set = nb::steal(checked(PySet_New(nullptr)));
    for (VertexIndex vertex : group) {
      if (PySet_Add(set.ptr(), PyList_GET_ITEM(self.nodes.ptr(), static_cast<Py_ssize_t>(vertex))) != 0) {
        throw nb::python_error();
      }
    }
    sets.append(set);
  }
  return sets;
}

nb::list coloring_method(const CompactGraph& self) {
  NodeMap<size_t> colors = compute(
      self, kUnweighted, [](const GraphAlgorithms& algorithms, Cancellation* c) { return algorithms.largest_first_coloring(c); });
  nb::list result;
  for (const auto& [node, color] : colors) {
    result.append(nb::make_tuple(nb::steal(key_of(self, node)), nb::steal(python_integer(color))));
  }
  return result;
}

nb::list semi_synchronous_labels_method(const CompactGraph& self, nb::handle order) {
  std::vector<NodeId> nodes;
  for (nb::handle entry : order) nodes.push_back(position_argument(self, entry, "order"));
  NodeMap<NodeId> labels = compute(self, kUnweighted, [&](const GraphAlgorithms& algorithms, Cancellation* c) {
    return algorithms.semi_synchronous_label_propagation(nodes, c);
  });
  nb::list result = nb::steal<nb::list>(checked(PyList_New(static_cast<Py_ssize_t>(labels.size()))));
  for (size_t position = 0; position < labels.size(); ++position) {
    PyList_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(position), python_integer(labels[position].second.value));
  }
  return result;
}

constexpr const char* kCompactGraphDoc =
    "A NetworkX graph read into compressed rows for velmora's algorithms.\n"
    "\n"
    "Made by the NetworkX backend (``velmora.networkx_backend``); methods take\n"
    "nodes by their position in ``nodes`` and answer with the graph's own keys.";

}  // namespace

void init_backend_graph(nb::module_& module) {
  using Deliver = nb::call_guard<DeliverLogEvents>;
  nb::class_<LouvainRun>(module, "_LouvainLevels",
                         "The levels of the Louvain method on a compact graph, one call per step.")
      .def_prop_ro("node_count", [](const LouvainRun& self) { return self.levels.node_count(); },
                   "The nodes of the current level.")
      .def_prop_ro("has_edges", [](const LouvainRun& self) { return self.levels.has_edges(); })
      .def("move_nodes", &move_nodes_method, nb::arg("order"), Deliver(),
           "One level of moves visiting the nodes in `order`; True when a node moved.")
      .def("modularity", &louvain_modularity_method, "The modularity of the current level's communities.")
      .def("aggregate", &aggregate_method, "Makes the communities the nodes of the next level.")
      .def("communities", &louvain_communities_method, "The current communities as sets of node keys.");
  nb::class_<CompactGraph>(module, "_CompactGraph", kCompactGraphDoc)
      .def_static(
          "from_adjacency",
          [](nb::handle adjacency, bool directed, bool multigraph, nb::handle weights, bool keep_edge_data) {
            return from_adjacency(adjacency, directed, multigraph, weights, keep_edge_data).release();
          },
          nb::arg("adjacency"), nb::arg("directed"), nb::arg("multigraph"), nb::arg("weights"),
          nb::arg("keep_edge_data"), nb::rv_policy::take_ownership,
          "Reads a NetworkX graph's adjacency (``G._adj``) with edge attributes as\n"
          "weight columns, given as (key, attribute name, default) triples; with\n"
          "``keep_edge_data`` every edge's attribute mapping is kept too (a\n"
          "multigraph's edge keys always are). Raises NotImplementedError for what it cannot read.")
      .def_ro("nodes", &CompactGraph::nodes, "The node keys in the graph's order.")
      .def_prop_ro("index", [](CompactGraph& self) { return self.index(); }, "Each node key's position.")
      .def(
          "position",
          [](CompactGraph& self, nb::handle key) -> nb::object {
            const VertexIndex found = self.position_of(key.ptr());
            if (found == kNoVertex) return nb::none();
            return nb::steal(python_integer(found));
          },
          nb::arg("key"), "The node's position, or None; TypeError for an unhashable key.")
      .def_ro("edge_data", &CompactGraph::edge_data, "Each slot's edge attributes, when kept.")
      .def_ro("edge_keys", &CompactGraph::edge_keys, "Each slot's multigraph edge key.")
      .def_ro("directed", &CompactGraph::directed)
      .def_ro("multigraph", &CompactGraph::multigraph)
      .def_prop_ro("slot_count", [](const CompactGraph& self) { return self.targets.size(); })
      .def_prop_ro(
          "self_loop_count",
          [](const CompactGraph& self) {
            size_t count = 0;
            for (size_t vertex = 0; vertex < self.node_count(); ++vertex) {
              for (size_t slot = self.offsets[vertex]; slot < self.offsets[vertex + 1]; ++slot) {
                count += self.targets[slot] == vertex;
              }
            }
            return count;
          },
          "The number of self-loops.")
      .def("add_weights", &add_weights_method, nb::arg("key"), nb::arg("name"), nb::arg("default"),
           "Reads one more weight column, named `key`, from the kept edge attributes.")
      .def("weight_info", &weight_info_method, nb::arg("key"),
           "What the weight column holds, or None when there is none by that key.")
      .def("edge_list", &edge_list_method, "Every edge once as (u, v, slot), in the graph's edge order.")
      .def("degree_centrality", &degree_centrality_method, Deliver())
      .def("pagerank", &pagerank_method, nb::arg("alpha"), nb::arg("max_iter"), nb::arg("tol"),
           nb::arg("weight").none(), Deliver(), "Scores, or None when the iteration did not converge.")
      .def("betweenness", &betweenness_method, nb::arg("normalized"), Deliver())
      .def("closeness", &closeness_method, nb::arg("wf_improved"), Deliver())
      .def("connected_components", &connected_components_method, Deliver())
      .def("component_count", &component_count_method, Deliver())
      .def("strongly_connected_components", &strongly_connected_components_method, Deliver())
      .def("topological_generations", &topological_generations_method, Deliver())
      .def("is_dag", &is_dag_method, Deliver())
      .def("articulation_points", &articulation_points_method, Deliver())
      .def("bridges", &bridges_method, nb::arg("root").none(), Deliver())
      .def("core_numbers", &core_numbers_method, Deliver())
      .def("bfs_layers", &bfs_layers_method, nb::arg("starts"), Deliver())
      .def("bfs_lengths", &bfs_lengths_method, nb::arg("source"), Deliver())
      .def("bfs_paths", &bfs_paths_method, nb::arg("source"), Deliver())
      .def("bidirectional_path", &bidirectional_path_method, nb::arg("source"), nb::arg("target"), Deliver())
      .def("dijkstra_lengths", &dijkstra_lengths_method, nb::arg("source"), nb::arg("weight").none(), Deliver())
      .def("dijkstra_paths", &dijkstra_paths_method, nb::arg("source"), nb::arg("weight").none(), Deliver())
      .def("dijkstra_pair", &dijkstra_pair_method, nb::arg("source"), nb::arg("target"), nb::arg("weight").none(),
           Deliver())
      .def("kruskal", &kruskal_method, nb::arg("weight").none(), nb::arg("ignore_nan"), Deliver())
      .def("first_nan_edge", &first_nan_edge_method, nb::arg("weight"))
      .def("louvain", &louvain_method, nb::arg("weight").none(), nb::arg("resolution"), nb::arg("total_weight").none(),
           nb::rv_policy::take_ownership, Deliver(), "Starts the Louvain method's levels.")
      .def("coloring", &coloring_method, Deliver(), "The largest-first greedy colouring as (node, colour), in order.")
      .def("semi_synchronous_labels", &semi_synchronous_labels_method, nb::arg("order"), Deliver(),
           "Each node's final label (a node position), visiting the nodes in `order`.")
      .def("max_flow_value", &max_flow_value_method, nb::arg("source"), nb::arg("sink"), nb::arg("capacity").none(),
           Deliver());
}

}  // namespace velmora::python
