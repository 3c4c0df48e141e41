/*
 * Exposes the graph algorithms to Python as methods of an Algorithms class. Each method converts
 * its Python arguments with the argument helpers, which raise TypeError or ValueError on bad
 * input. It then runs the algorithm against the database handle through on(), whose work receives
 * a Cancellation, and turns the C++ result into Python lists, dicts and tuples. These containers
 * are built with the C API at their final size and filled in place, with every new reference held
 * by an nb::object so that an exception partway releases what was already made. init_algorithms
 * registers each method with its signature, defaults and docstring, each wrapped in the
 * DeliverLogEvents call guard.
 */
#include "python/src/algorithms.h"

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "python/src/log_bridge.h"

namespace velmora::python {

// ---- Shared helpers ----

void raise_algorithm_error(const Error& error) {
  // An InvalidValue error that carries a detail becomes a Python ValueError with that detail;
  // every other error is passed to raise_error.
  if (error.kind() == ErrorKind::InvalidValue && error.detail() != nullptr) raise_value_error(*error.detail());
  raise_error(error);
}

void check_argument(const Status& status) {
  // A failed status becomes a ValueError built from its error's detail text.
  if (!status) raise_value_error(*status.error().detail());
}

std::optional<NodeId> optional_id_argument(nb::handle object, const char* argument) {
  // None stands for an argument that was not given; any other object goes through id_argument.
  if (object.is_none()) return std::nullopt;
  return NodeId(id_argument(object, argument));
}

std::optional<std::string> property_argument(nb::handle object, const char* argument) {
  if (object.is_none()) return std::nullopt;
  // Only a str is accepted, so a number or bytes raises a TypeError that names the expected "str
  // or None".
  if (!PyUnicode_Check(object.ptr())) raise_argument_type_error(argument, "str or None", object);
  return std::string(text_argument(object, argument));
}

bool flag_argument(nb::handle object, const char* argument) {
  // PyBool_Check accepts only True and False, so 1 or 0 raise a TypeError instead of counting as
  // truth values.
  if (!PyBool_Check(object.ptr())) raise_argument_type_error(argument, "bool", object);
  return object.ptr() == Py_True;
}

size_t count_argument(nb::handle object, const char* argument) {
  // A count goes through the same integer conversion and checks as a node id before being cast to
  // size_t.
  return static_cast<size_t>(id_argument(object, argument));
}

SnapshotOptions graph_options(std::optional<std::string> weight, std::optional<std::string> cost, bool undirected) {
  SnapshotOptions options;
  options.weight = std::move(weight);
  options.cost = std::move(cost);
  options.undirected = undirected;
  return options;
}

PyObject* checked(PyObject* object) {
  // A null result from a C API constructor means a Python exception is already set; throwing
  // python_error carries it up to the binding layer.
  if (object == nullptr) throw nb::python_error();
  return object;
}

// PyLong_FromLong has a fast path for the small and medium values that ids,
// counts and numbers nearly always are; the unsigned conversions have none.
PyObject* python_integer(uint64_t value) {
  // Values up to LONG_MAX take the signed path. A larger value, such as 2^63 where long is 64
  // bits, takes the unsigned conversion.
  if (value <= static_cast<uint64_t>(std::numeric_limits<long>::max())) {
    return checked(PyLong_FromLong(static_cast<long>(value)));
  }
  return checked(PyLong_FromUnsignedLongLong(value));
}

namespace {

// These overloads let the generic builders below pick the Python type from the C++ type: ids and
// counts become int, and doubles become float.
PyObject* python_number(NodeId id) { return python_integer(id.value); }
PyObject* python_number(size_t count) { return python_integer(count); }
PyObject* python_number(double number) { return checked(PyFloat_FromDouble(number)); }

// Stores key -> value in `dict`, taking over both references.
void put(const nb::dict& dict, PyObject* key, PyObject* value) {
  // Both references are owned before SetItem is attempted, so they are released even if it fails;
  // PyDict_SetItem takes references of its own, so the dict keeps key and value after these
  // objects go.
  nb::object owned_key = nb::steal(key);
  nb::object owned_value = nb::steal(value);
  if (PyDict_SetItem(dict.ptr(), owned_key.ptr(), owned_value.ptr()) != 0) throw nb::python_error();
}

template <typename T>
nb::dict number_dict(const NodeMap<T>& entries) {
  // The dict is sized for the number of entries up front, and each pair is converted and stored in
  // turn.
  nb::dict dict = new_dict(entries.size());
  for (const auto& [node, value] : entries) put(dict, python_number(node), python_number(value));
  return dict;
}

// An nb::object item gives up its reference, which PyTuple_SET_ITEM then steals into the tuple.
PyObject* python_item(NodeId id) { return python_number(id); }
PyObject* python_item(double number) { return python_number(number); }
PyObject* python_item(nb::object object) { return object.release().ptr(); }

// A tuple of the items in order. The tuple is made first and filled item by
// item, so that nothing leaks when making an item fails.
template <typename... Items>
nb::object python_tuple(Items&&... items) {
  // A new tuple starts with empty slots, so destroying it after a failed item releases only the
  // items already placed.
  nb::object tuple = nb::steal(checked(PyTuple_New(sizeof...(Items))));
  Py_ssize_t position = 0;
  ((PyTuple_SET_ITEM(tuple.ptr(), position++, python_item(std::forward<Items>(items)))), ...);
  return tuple;
}

template <typename Item, typename Make>
nb::list python_list(const std::vector<Item>& items, Make&& make) {
  // Filled the same way as python_tuple: make returns an nb::object whose reference is released
  // into each slot.
  nb::list list = nb::steal<nb::list>(checked(PyList_New(static_cast<Py_ssize_t>(items.size()))));
  for (size_t position = 0; position < items.size(); ++position) {
    PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(position), make(items[position]).release().ptr());
  }
  return list;
}

// Raised when a flow algorithm returns no result, which these bindings report as an invalid source
// or sink.
[[noreturn]] void raise_invalid_flow_ends() { raise_value_error("Invalid source or sink node"); }

}  // namespace

// Returns an empty dict, presized for expected_size entries where the Python release allows it.
nb::dict new_dict(size_t expected_size) {
#if PY_VERSION_HEX < 0x030D0000
  // Sized once instead of growing step by step.
  return nb::steal<nb::dict>(checked(_PyDict_NewPresized(static_cast<Py_ssize_t>(expected_size))));
#else
  // The size hint has no use on this branch; the cast only marks it as used.
  static_cast<void>(expected_size);
  return nb::steal<nb::dict>(checked(PyDict_New()));
#endif
}

// Builds a Python list of ints in id order, filling each slot in place.
nb::list id_list(std::span<const NodeId> ids) {
  nb::list list = nb::steal<nb::list>(checked(PyList_New(static_cast<Py_ssize_t>(ids.size()))));
  for (size_t position = 0; position < ids.size(); ++position) {
    PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(position), python_number(ids[position]));
  }
  return list;
}

nb::list id_groups(const std::vector<std::vector<NodeId>>& groups) {
  // Each inner vector becomes its own list of ids, in the same order.
  return python_list(groups, [](const std::vector<NodeId>& group) { return nb::object(id_list(group)); });
}

nb::dict node_dict(const NodeMap<double>& entries) { return number_dict(entries); }
nb::dict node_dict(const NodeMap<size_t>& entries) { return number_dict(entries); }

// Turns a per-node number into groups indexed by that number, growing the vector to the largest
// number seen. For example a: 0, b: 2, c: 0 gives [[a, c], [], [b]], with a and c in the map's
// iteration order and an empty group for any unused number.
std::vector<std::vector<NodeId>> group_by_number(const NodeMap<size_t>& numbers) {
  std::vector<std::vector<NodeId>> groups;
  for (const auto& [node, number] : numbers) {
    if (number >= groups.size()) groups.resize(number + 1);
    groups[number].push_back(node);
  }
  return groups;
}

nb::object weighted_path(const std::optional<WeightedPath>& path) {
  // No path maps to Python None.
  if (!path) return nb::none();
  // Otherwise the result is a (distance, [node ids]) tuple.
  return python_tuple(path->distance, nb::object(id_list(path->path)));
}

nb::dict spanning_tree(const SpanningTree& tree) {
  nb::dict result;
  // Each tree edge becomes a (source, target, weight) tuple.
  result["edges"] = python_list(tree.edges, [](const TreeEdge& edge) {
    return python_tuple(edge.source, edge.target, edge.weight);
  });
  // steal takes over the new float's reference, so it is not counted twice when the dict stores
  // it.
  result["total_weight"] = nb::steal(python_number(tree.total_weight));
  return result;
}

nb::dict all_pairs_distances(const AllPairsResult& pairs) {
  // The result holds at most count * count pairs, so the presizing is only a hint.
  const size_t count = pairs.nodes.size();
  nb::dict result = new_dict(count);
  for (size_t from = 0; from < count; ++from) {
    for (size_t to = 0; to < count; ++to) {
      // dist is a row-major count-by-count matrix: with 3 nodes, the distance from nodes[1] to
      // nodes[2] is at 1 * 3 + 2 = 5.
      const double distance = pairs.dist[from * count + to];
      // The negated comparison skips both infinity (no path) and NaN, keeping only finite
      // distances.
      if (!(distance < std::numeric_limits<double>::infinity())) continue;
      put(result, python_tuple(pairs.nodes[from], pairs.nodes[to]).release().ptr(), python_number(distance));
    }
  }
  return result;
}

nb::list node_pairs(const std::vector<std::pair<NodeId, NodeId>>& pairs) {
  // Each (first, second) pair becomes a two-int tuple.
  return python_list(pairs, [](const std::pair<NodeId, NodeId>& pair) { return python_tuple(pair.first, pair.second); });
}

// Packs a maximum-flow result into a dict with the total flow and one (source, target, flow) tuple
// per edge.
nb::dict max_flow_dict(const std::optional<MaxFlowResult>& found) {
  if (!found) raise_invalid_flow_ends();
  nb::dict result;
  result["max_flow"] = nb::steal(python_number(found->max_flow));
  result["flow_edges"] = python_list(found->flow_edges, [](const FlowEdge& edge) {
    return python_tuple(edge.source, edge.target, edge.flow);
  });
  return result;
}

// Like max_flow_dict, with the total cost added and the cost appended to each edge tuple.
nb::dict min_cost_flow_dict(const std::optional<MinCostFlowResult>& found) {
  if (!found) raise_invalid_flow_ends();
  nb::dict result;
  result["max_flow"] = nb::steal(python_number(found->max_flow));
  result["total_cost"] = nb::steal(python_number(found->total_cost));
  result["flow_edges"] = python_list(found->flow_edges, [](const CostFlowEdge& edge) {
    return python_tuple(edge.source, edge.target, edge.flow, edge.cost);
  });
  return result;
}

// Packs the community per node, the modularity and the community count into one dict.
nb::dict louvain_dict(const LouvainResult& found) {
  nb::dict result;
  result["communities"] = node_dict(found.communities);
  result["modularity"] = nb::steal(python_number(found.modularity));
  result["num_communities"] = nb::steal(python_number(found.num_communities));
  return result;
}

namespace {

// Converts a dict of node id to estimate into a HeuristicTable. None gives an empty table, and
// anything that is neither None nor a dict raises a TypeError.
HeuristicTable heuristic_argument(nb::handle object) {
  HeuristicTable table;
  if (object.is_none()) return table;
  if (!PyDict_Check(object.ptr())) raise_argument_type_error("heuristic", "dict or None", object);
  // The table is sized once from the dict's length before the entries are read.
  table.reserve(static_cast<size_t>(PyDict_GET_SIZE(object.ptr())));
  Py_ssize_t position = 0;
  PyObject* borrowed_key = nullptr;
  PyObject* borrowed_value = nullptr;
  while (PyDict_Next(object.ptr(), &position, &borrowed_key, &borrowed_value)) {
    // Converting may run Python code that changes the dict.
    nb::object key = nb::borrow(borrowed_key);
    nb::object value = nb::borrow(borrowed_value);
    // Both the key and the value are checked under the name heuristic, so a bad entry raises with
    // that argument name.
    table[NodeId(id_argument(key, "heuristic"))] = float_argument(value, "heuristic");
  }
  return table;
}

// ---- The methods of Algorithms ----

template <typename Work>
auto on(const Algorithms& self, Work&& work) {
  // Runs the work against the database behind this Algorithms' handle; every method below passes a
  // lambda that takes the algorithms and a Cancellation pointer and forwards that pointer to the
  // algorithm.
  return on_database(*self.handle(), std::forward<Work>(work));
}

nb::list bfs_method(const Algorithms& self, nb::handle start) {
  // Arguments are converted before on() is called, so a bad argument raises before the algorithm
  // runs.
  const NodeId from(id_argument(start, "start"));
  return id_list(on(self, [&](const GraphAlgorithms& algorithms, Cancellation* c) { return algorithms.bfs(from, c); }));
}

nb::list bfs_layers_method(const Algorithms& self, nb::handle start) {
  const NodeId from(id_argument(start, "start"));
  // Layer i of the result holds the ids that are i hops from the start.
  return id_groups(
      on(self, [&](const GraphAlgorithms& algorithms, Cancellation* c) { return algorithms.bfs_layers(from, c); }));
}

nb::list dfs_method(const Algorithms& self, nb::handle start) {
  const NodeId from(id_argument(start, "start"));
  return id_list(on(self, [&](const GraphAlgorithms& algorithms, Cancellation* c) { return algorithms.dfs(from, c); }));
}

nb::list dfs_all_method(const Algorithms& self) {
  // Takes no start, so the traversal covers every node.
  return id_list(on(self, [](const GraphAlgorithms& algorithms, Cancellation* c) { return algorithms.dfs_all(c); }));
}

nb::dict connected_components_method(const Algorithms& self) {
  // The result maps each node id to its component number.
  return node_dict(on(
      self, [](const GraphAlgorithms& algorithms, Cancellation* c) { return algorithms.connected_components(c); }));
}

size_t connected_component_count_method(const Algorithms& self) {
  // The size_t count is returned as is and converted to a Python int by the binding.
  return on(self,
            [](const GraphAlgorithms& algorithms, Cancellation* c) { return algorithms.connected_component_count(c); });
}

nb::list strongly_connected_components_method(const Algorithms& self) {
  // Component numbers come back per node, and group_by_number turns them into one list of ids per
  // component.
  return id_groups(group_by_number(on(self, [](const GraphAlgorithms& algorithms, Cancellation* c) {
    return algorithms.strongly_connected_components(c);
  })));
}

nb::object topological_sort_method(const Algorithms& self) {
  auto order =
      on(self, [](const GraphAlgorithms& algorithms, Cancellation* c) { return algorithms.topological_sort(c); });
  // A graph with no topological order, reported as an empty optional, maps to None.
  if (!order) return nb::none();
  return id_list(*order);
}

bool is_dag_method(const Algorithms& self) {
  // The bool from the algorithm becomes a Python bool.
  return on(self, [](const GraphAlgorithms& algorithms, Cancellation* c) { return algorithms.is_dag(c); });
}

nb::list articulation_points_method(const Algorithms& self) {
  return id_list(
      on(self, [](const GraphAlgorithms& algorithms, Cancellation* c) { return algorithms.articulation_points(c); }));
}

nb::list bridges_method(const Algorithms& self) {
  // Each bridge comes back as a pair of node ids and becomes a two-int tuple.
  return node_pairs(on(self, [](const GraphAlgorithms& algorithms, Cancellation* c) { return algorithms.bridges(c); }));
}

nb::object kcore_method(const Algorithms& self, nb::handle k) {
  // k is converted before the decomposition runs, so a bad k raises first.
  const std::optional<size_t> level = k.is_none() ? std::nullopt : std::optional<size_t>(count_argument(k, "k"));
  // The whole decomposition is computed whether or not k is given; k only chooses which view of it
  // is returned.
  KCoreResult cores = on(self, [](const GraphAlgorithms& algorithms, Cancellation* c) { return algorithms.kcore(c); });
  if (level) return id_list(cores.k_core(*level));
  // Without k, the dict holds node ids mapped to core numbers plus a string key max_core, so its
  // keys mix ints and one str.
  nb::dict result = node_dict(cores.core_numbers);
  result["max_core"] = nb::steal(python_number(cores.max_core));
  return result;
}

nb::object dijkstra_method(const Algorithms& self, nb::handle source, nb::handle target, nb::handle weight) {
  const NodeId from(id_argument(source, "source"));
  const std::optional<NodeId> to = optional_id_argument(target, "target");
  // Only the weight property is set; cost and undirected keep graph_options' defaults.
  const SnapshotOptions options = graph_options(property_argument(weight, "weight"));
  // A target gives a single (distance, path) tuple or None; without one, only the distance map of
  // the full result is returned.
  if (to) {
    return weighted_path(on(self, [&](const GraphAlgorithms& algorithms, Cancellation* c) {
      return algorithms.dijkstra_path(from, *to, options, c);
    }));
  }
  return node_dict(on(self, [&](const GraphAlgorithms& algorithms, Cancellation* c) {
                     return algorithms.dijkstra(from, options, c);
                   }).distances);
}

nb::object astar_method(const Algorithms& self, nb::handle source, nb::handle target, nb::handle heuristic,
                        nb::handle weight) {
  const NodeId from(id_argument(source, "source"));
  const NodeId to(id_argument(target, "target"));
  // The heuristic is converted before the algorithm runs, so a malformed heuristic dict raises
  // without doing any work.
  const HeuristicTable table = heuristic_argument(heuristic);
  const SnapshotOptions options = graph_options(property_argument(weight, "weight"));
  return weighted_path(on(self, [&](const GraphAlgorithms& algorithms, Cancellation* c) {
    return algorithms.astar(from, to, table, options, c);
  }));
}

nb::dict bellman_ford_method(const Algorithms& self, nb::handle source, nb::handle weight) {
  const NodeId from(id_argument(source, "source"));
  const SnapshotOptions options = graph_options(property_argument(weight, "weight"));
  BellmanFordResult found = on(self, [&](const GraphAlgorithms& algorithms, Cancellation* c) {
    return algorithms.bellman_ford(from, options, c);
  });
  nb::dict result;
  result["distances"] = node_dict(found.distances);
  // Predecessors are node id to node id, both converted as ints.
  nb::dict predecessors = new_dict(found.predecessors.size());
  for (const auto& [node, predecessor] : found.predecessors) {
    put(predecessors, python_number(node), python_number(predecessor));
  }
  result["predecessors"] = predecessors;
  // has_negative_cycle becomes a Python bool.
  result["has_negative_cycle"] = nb::bool_(found.has_negative_cycle);
  return result;
}

nb::dict floyd_warshall_method(const Algorithms& self, nb::handle weight) {
  const SnapshotOptions options = graph_options(property_argument(weight, "weight"));
  // Distances come back as a flat matrix and become a dict keyed by (source, target) tuples, with
  // pairs that have no path left out.
  return all_pairs_distances(on(
      self, [&](const GraphAlgorithms& algorithms, Cancellation* c) { return algorithms.floyd_warshall(options, c); }));
}

nb::dict degree_centrality_method(const Algorithms& self, nb::handle normalized) {
  const bool scaled = flag_argument(normalized, "normalized");
  // normalized=True returns one float per node; otherwise each node gets a dict of its three
  // degree counts.
  if (scaled) {
    return node_dict(on(self, [](const GraphAlgorithms& algorithms, Cancellation* c) {
      return algorithms.degree_centrality_normalized(c);
    }));
  }
  DegreeCentrality degrees =
      on(self, [](const GraphAlgorithms& algorithms, Cancellation* c) { return algorithms.degree_centrality(c); });
  // The three key strings are interned once per call and shared by every per-node dict; borrow
  // adds the reference that each put then takes over.
  nb::object in_key = nb::steal(checked(PyUnicode_InternFromString("in_degree")));
  nb::object out_key = nb::steal(checked(PyUnicode_InternFromString("out_degree")));
  nb::object total_key = nb::steal(checked(PyUnicode_InternFromString("total_degree")));
  // The three degree vectors are read by position, so entry i of in_degree, out_degree and
  // total_degree is taken as the same node, whose id is read from total_degree.
  const size_t count = degrees.total_degree.size();
  nb::dict result = new_dict(count);
  for (size_t position = 0; position < count; ++position) {
    nb::dict entry = new_dict(3);
    put(entry, nb::borrow(in_key).release().ptr(), python_number(degrees.in_degree[position].second));
    put(entry, nb::borrow(out_key).release().ptr(), python_number(degrees.out_degree[position].second));
    put(entry, nb::borrow(total_key).release().ptr(), python_number(degrees.total_degree[position].second));
    // The per-node dict's reference is released to put, which stores it under the node's id.
    put(result, python_number(degrees.total_degree[position].first), entry.release().ptr());
  }
  return result;
}

nb::dict pagerank_method(const Algorithms& self, nb::handle damping, nb::handle max_iterations, nb::handle tolerance) {
  PageRankOptions options;
  // Each option is converted with the checks for its type; max_iterations goes through
  // count_argument.
  options.damping = float_argument(damping, "damping");
  options.max_iterations = count_argument(max_iterations, "max_iterations");
  options.tolerance = float_argument(tolerance, "tolerance");
  return node_dict(on(self, [&](const GraphAlgorithms& algorithms, Cancellation* c) {
                     return algorithms.pagerank(options, {}, c);
                   }).scores);
}

nb::dict betweenness_centrality_method(const Algorithms& self, nb::handle normalized) {
  BetweennessOptions options;
  // The normalized flag is read strictly as a bool before the computation runs.
  options.normalized = flag_argument(normalized, "normalized");
  return node_dict(on(self, [&](const GraphAlgorithms& algorithms, Cancellation* c) {
    return algorithms.betweenness_centrality(options, {}, c);
  }));
}

nb::dict closeness_centrality_method(const Algorithms& self, nb::handle wf_improved) {
  ClosenessOptions options;
  // wf_improved is read strictly as a bool, like every flag here.
  options.wf_improved = flag_argument(wf_improved, "wf_improved");
  return node_dict(on(self, [&](const GraphAlgorithms& algorithms, Cancellation* c) {
    return algorithms.closeness_centrality(options, {}, c);
  }));
}

nb::dict label_propagation_method(const Algorithms& self, nb::handle max_iterations) {
  // The iteration limit is a count, converted like an id.
  const size_t rounds = count_argument(max_iterations, "max_iterations");
  return node_dict(on(self, [&](const GraphAlgorithms& algorithms, Cancellation* c) {
    return algorithms.label_propagation(rounds, c);
  }));
}

nb::dict louvain_method(const Algorithms& self, nb::handle resolution) {
  // resolution is converted as a float and passed to louvain unchanged.
  const double gamma = float_argument(resolution, "resolution");
  return louvain_dict(
      on(self, [&](const GraphAlgorithms& algorithms, Cancellation* c) { return algorithms.louvain(gamma, c); }));
}

nb::dict kruskal_method(const Algorithms& self, nb::handle weight) {
  // Kruskal and Prim both return their tree through spanning_tree: a list of edge tuples and the
  // total weight.
  const SnapshotOptions options = graph_options(property_argument(weight, "weight"));
  return spanning_tree(
      on(self, [&](const GraphAlgorithms& algorithms, Cancellation* c) { return algorithms.kruskal(options, c); }));
}

nb::dict prim_method(const Algorithms& self, nb::handle weight, nb::handle start) {
  const SnapshotOptions options = graph_options(property_argument(weight, "weight"));
  // None leaves the starting node unset.
  const std::optional<NodeId> from = optional_id_argument(start, "start");
  return spanning_tree(
      on(self, [&](const GraphAlgorithms& algorithms, Cancellation* c) { return algorithms.prim(from, options, c); }));
}

nb::dict max_flow_method(const Algorithms& self, nb::handle source, nb::handle sink, nb::handle capacity) {
  const NodeId from(id_argument(source, "source"));
  const NodeId to(id_argument(sink, "sink"));
  // The capacity property name is passed through the same option slot that the path algorithms use
  // for weights.
  const SnapshotOptions options = graph_options(property_argument(capacity, "capacity"));
  return max_flow_dict(on(
      self, [&](const GraphAlgorithms& algorithms, Cancellation* c) { return algorithms.max_flow(from, to, options, c); }));
}

nb::dict min_cost_max_flow_method(const Algorithms& self, nb::handle source, nb::handle sink, nb::handle capacity,
                                  nb::handle cost) {
  const NodeId from(id_argument(source, "source"));
  const NodeId to(id_argument(sink, "sink"));
  std::optional<std::string> capacity_name = property_argument(capacity, "capacity");
  std::optional<std::string> cost_name = property_argument(cost, "cost");
  // The capacity name fills the weight slot and the cost name fills the cost slot.
  const SnapshotOptions options = graph_options(std::move(capacity_name), std::move(cost_name));
  return min_cost_flow_dict(on(self, [&](const GraphAlgorithms& algorithms, Cancellation* c) {
    return algorithms.min_cost_max_flow(from, to, options, c);
  }));
}

constexpr const char* kAlgorithmsDoc =
    "Python algorithms interface.\n"
    "\n"
    "Provides access to all Velmora graph algorithms through a unified API.\n"
    "Accessible via `db.algorithms` property.";

}  // namespace

// Wraps a new Algorithms that shares the database's handle, moved into a Python object.
nb::object algorithms_of(const VelmoraDB& database) {
  return nb::cast(Algorithms(database.handle()), nb::rv_policy::move);
}

void init_algorithms(nb::module_& module) {
  using Deliver = nb::call_guard<DeliverLogEvents>;
  // Every argument is declared none(), so None reaches the method bodies; the conversion helpers
  // decide whether each argument accepts it, and default values go through the same helpers as
  // passed ones.
  nb::class_<Algorithms>(module, "Algorithms", kAlgorithmsDoc)
      .def("bfs", &bfs_method, nb::arg("start").none(), Deliver(), nb::sig("def bfs(self, start: int) -> list[int]"),
           "Breadth-first search from a starting node.\n"
           "\n"
           "Args:\n"
           "    start: Node id to start from\n"
           "\n"
           "Returns:\n"
           "    List of node ids in the order they were visited; empty if start does not exist")
      .def("bfs_layers", &bfs_layers_method, nb::arg("start").none(), Deliver(),
           nb::sig("def bfs_layers(self, start: int) -> list[list[int]]"),
           "BFS layers - returns nodes grouped by distance from start.\n"
           "\n"
           "Args:\n"
           "    start: Node id to start from\n"
           "\n"
           "Returns:\n"
           "    List of layers, layer i holding the node ids i hops from start; empty if start does not exist")
      .def("dfs", &dfs_method, nb::arg("start").none(), Deliver(), nb::sig("def dfs(self, start: int) -> list[int]"),
           "Depth-first search from a starting node.\n"
           "\n"
           "Args:\n"
           "    start: Node id to start from\n"
           "\n"
           "Returns:\n"
           "    List of node ids in post-order (start last); empty if start does not exist")
      .def("dfs_all", &dfs_all_method, Deliver(), nb::sig("def dfs_all(self) -> list[int]"),
           "DFS visiting all nodes in the graph.\n"
           "\n"
           "Returns:\n"
           "    List of all node ids in post-order")
      .def("connected_components", &connected_components_method, Deliver(),
           nb::sig("def connected_components(self) -> dict[int, int]"),
           "Find connected components (treating graph as undirected).\n"
           "\n"
           "Returns:\n"
           "    Dict mapping node id to component number")
      .def("connected_component_count", &connected_component_count_method, Deliver(),
           nb::sig("def connected_component_count(self) -> int"),
           "Count the number of connected components.\n"
           "\n"
           "Returns:\n"
           "    Number of connected components (0 for an empty graph)")
      .def("strongly_connected_components", &strongly_connected_components_method, Deliver(),
           nb::sig("def strongly_connected_components(self) -> list[list[int]]"),
           "Find strongly connected components.\n"
           "\n"
           "Returns:\n"
           "    List of components, each a list of node ids")
      .def("topological_sort", &topological_sort_method, Deliver(),
           nb::sig("def topological_sort(self) -> list[int] | None"),
           "Topological sort of the graph.\n"
           "\n"
           "Returns:\n"
           "    List of node ids in topological order, or None if the graph has a cycle")
      .def("is_dag", &is_dag_method, Deliver(), nb::sig("def is_dag(self) -> bool"),
           "Check if the graph is a DAG.\n"
           "\n"
           "Returns:\n"
           "    True if a topological order exists, else False")
      .def("dijkstra", &dijkstra_method, nb::arg("source").none(), nb::arg("target").none() = nb::none(),
           nb::arg("weight").none() = nb::none(), Deliver(),
           nb::sig("def dijkstra(self, source: int, target: int | None = None, weight: str | None = None) "
                   "-> dict[int, float] | tuple[float, list[int]] | None"),
           "Dijkstra's shortest path algorithm.\n"
           "\n"
           "Args:\n"
           "    source: Source node id\n"
           "    target: Target node id (default: None, all reachable nodes)\n"
           "    weight: Edge property name for weights (default: None, every edge weighs 1.0)\n"
           "\n"
           "Returns:\n"
           "    Without target: dict mapping each reachable node id to its distance.\n"
           "    With target: tuple (distance, path), or None if target is unreachable")
      .def("astar", &astar_method, nb::arg("source").none(), nb::arg("target").none(),
           nb::arg("heuristic").none() = nb::none(), nb::arg("weight").none() = nb::none(), Deliver(),
           nb::sig("def astar(self, source: int, target: int, heuristic: dict[int, float] | None = None, "
                   "weight: str | None = None) -> tuple[float, list[int]] | None"),
           "A* shortest path algorithm.\n"
           "\n"
           "Args:\n"
           "    source: Source node id\n"
           "    target: Target node id\n"
           "    heuristic: Dict mapping node id to estimated distance to target (default: None, 0.0 everywhere)\n"
           "    weight: Edge property name for weights (default: None, every edge weighs 1.0)\n"
           "\n"
           "Returns:\n"
           "    Tuple (distance, path), or None if target is unreachable")
      .def("bellman_ford", &bellman_ford_method, nb::arg("source").none(), nb::arg("weight").none() = nb::none(),
           Deliver(), nb::sig("def bellman_ford(self, source: int, weight: str | None = None) -> dict[str, typing.Any]"),
           "Bellman-Ford shortest path algorithm (handles negative weights).\n"
           "\n"
           "Args:\n"
           "    source: Source node id\n"
           "    weight: Edge property name for weights (default: None, every edge weighs 1.0)\n"
           "\n"
           "Returns:\n"
           "    Dict with 'distances' (node id -> distance), 'predecessors' (node id -> node id)\n"
           "    and 'has_negative_cycle' (bool)")
      .def("floyd_warshall", &floyd_warshall_method, nb::arg("weight").none() = nb::none(), Deliver(),
           nb::sig("def floyd_warshall(self, weight: str | None = None) -> dict[tuple[int, int], float]"),
           "Floyd-Warshall all-pairs shortest paths.\n"
           "\n"
           "Args:\n"
           "    weight: Edge property name for weights (default: None, every edge weighs 1.0)\n"
           "\n"
           "Returns:\n"
           "    Dict mapping (source, target) to distance for every pair with a path")
      .def("degree_centrality", &degree_centrality_method, nb::arg("normalized").none() = false, Deliver(),
           nb::sig("def degree_centrality(self, normalized: bool = False) -> dict[int, typing.Any]"),
           "Compute degree centrality for all nodes.\n"
           "\n"
           "Args:\n"
           "    normalized: If True, normalize by (n-1) (default: False)\n"
           "\n"
           "Returns:\n"
           "    Dict mapping node id to a dict with 'in_degree', 'out_degree' and 'total_degree';\n"
           "    normalized: dict mapping node id to total degree / (n-1)")
      .def("pagerank", &pagerank_method, nb::arg("damping").none() = 0.85, nb::arg("max_iterations").none() = 100,
           nb::arg("tolerance").none() = 1e-6, Deliver(),
           nb::sig("def pagerank(self, damping: float = 0.85, max_iterations: int = 100, tolerance: float = 1e-06) "
                   "-> dict[int, float]"),
           "Compute PageRank scores.\n"
           "\n"
           "Args:\n"
           "    damping: Damping factor (default: 0.85)\n"
           "    max_iterations: Maximum iterations (default: 100)\n"
           "    tolerance: Convergence tolerance on the largest change of a score (default: 1e-6)\n"
           "\n"
           "Returns:\n"
           "    Dict mapping node id to PageRank score")
      .def("betweenness_centrality", &betweenness_centrality_method, nb::arg("normalized").none() = true, Deliver(),
           nb::sig("def betweenness_centrality(self, normalized: bool = True) -> dict[int, float]"),
           "Compute betweenness centrality using Brandes' algorithm.\n"
           "\n"
           "Args:\n"
           "    normalized: If True, divide by (n-1)(n-2) (default: True)\n"
           "\n"
           "Returns:\n"
           "    Dict mapping node id to betweenness score")
      .def("closeness_centrality", &closeness_centrality_method, nb::arg("wf_improved").none() = false, Deliver(),
           nb::sig("def closeness_centrality(self, wf_improved: bool = False) -> dict[int, float]"),
           "Compute closeness centrality.\n"
           "\n"
           "Args:\n"
           "    wf_improved: Use Wasserman-Faust formula (default: False)\n"
           "\n"
           "Returns:\n"
           "    Dict mapping node id to closeness score")
      .def("label_propagation", &label_propagation_method, nb::arg("max_iterations").none() = 100, Deliver(),
           nb::sig("def label_propagation(self, max_iterations: int = 100) -> dict[int, int]"),
           "Detect communities using Label Propagation.\n"
           "\n"
           "Args:\n"
           "    max_iterations: Maximum iterations (default: 100, 0 for unlimited)\n"
           "\n"
           "Returns:\n"
           "    Dict mapping node id to community label")
      .def("louvain", &louvain_method, nb::arg("resolution").none() = 1.0, Deliver(),
           nb::sig("def louvain(self, resolution: float = 1.0) -> dict[str, typing.Any]"),
           "Detect communities using Louvain algorithm.\n"
           "\n"
           "Args:\n"
           "    resolution: Resolution parameter (default: 1.0)\n"
           "\n"
           "Returns:\n"
           "    Dict with 'communities' (node id -> community number), 'modularity' (float)\n"
           "    and 'num_communities' (int)")
      .def("kruskal", &kruskal_method, nb::arg("weight").none() = nb::none(), Deliver(),
           nb::sig("def kruskal(self, weight: str | None = None) -> dict[str, typing.Any]"),
           "Compute MST using Kruskal's algorithm.\n"
           "\n"
           "Args:\n"
           "    weight: Edge property name for weights (default: None, every edge weighs 1.0)\n"
           "\n"
           "Returns:\n"
           "    Dict with 'edges' (list of (src, dst, weight) tuples) and 'total_weight' (float)")
      .def("prim", &prim_method, nb::arg("weight").none() = nb::none(), nb::arg("start").none() = nb::none(), Deliver(),
           nb::sig("def prim(self, weight: str | None = None, start: int | None = None) -> dict[str, typing.Any]"),
           "Compute MST using Prim's algorithm.\n"
           "\n"
           "Args:\n"
           "    weight: Edge property name for weights (default: None, every edge weighs 1.0)\n"
           "    start: Node id to grow the tree from (default: None, the first node)\n"
           "\n"
           "Returns:\n"
           "    Dict with 'edges' (list of (src, dst, weight) tuples) and 'total_weight' (float)")
      .def("max_flow", &max_flow_method, nb::arg("source").none(), nb::arg("sink").none(),
           nb::arg("capacity").none() = nb::none(), Deliver(),
           nb::sig("def max_flow(self, source: int, sink: int, capacity: str | None = None) -> dict[str, typing.Any]"),
           "Compute maximum flow using Edmonds-Karp.\n"
           "\n"
           "Args:\n"
           "    source: Source node id\n"
           "    sink: Sink node id\n"
           "    capacity: Edge property name for capacities (default: None, every edge carries 1.0)\n"
           "\n"
           "Returns:\n"
           "    Dict with 'max_flow' (float) and 'flow_edges' (list of (src, dst, flow) tuples)\n"
           "\n"
           "Raises:\n"
           "    ValueError: if source or sink does not exist")
      .def("min_cost_max_flow", &min_cost_max_flow_method, nb::arg("source").none(), nb::arg("sink").none(),
           nb::arg("capacity").none() = nb::none(), nb::arg("cost").none() = nb::none(), Deliver(),
           nb::sig("def min_cost_max_flow(self, source: int, sink: int, capacity: str | None = None, "
                   "cost: str | None = None) -> dict[str, typing.Any]"),
           "Compute minimum cost maximum flow.\n"
           "\n"
           "Args:\n"
           "    source: Source node id\n"
           "    sink: Sink node id\n"
           "    capacity: Edge property name for capacities (default: None, every edge carries 1.0)\n"
           "    cost: Edge property name for costs (default: 0.0)\n"
           "\n"
           "Returns:\n"
           "    Dict with 'max_flow' (float), 'total_cost' (float) and 'flow_edges'\n"
           "    (list of (src, dst, flow, cost) tuples)\n"
           "\n"
           "Raises:\n"
           "    ValueError: if source or sink does not exist")
      .def("articulation_points", &articulation_points_method, Deliver(),
           nb::sig("def articulation_points(self) -> list[int]"),
           "Find articulation points (cut vertices).\n"
           "\n"
           "Returns:\n"
           "    List of node ids whose removal disconnects the undirected graph")
      .def("bridges", &bridges_method, Deliver(), nb::sig("def bridges(self) -> list[tuple[int, int]]"),
           "Find bridges (cut edges).\n"
           "\n"
           "Returns:\n"
           "    List of (source, target) tuples whose removal disconnects the undirected graph")
      .def("kcore", &kcore_method, nb::arg("k").none() = nb::none(), Deliver(),
           nb::sig("def kcore(self, k: int | None = None) -> dict[int | str, int] | list[int]"),
           "Compute k-core decomposition.\n"
           "\n"
           "Args:\n"
           "    k: Core level (default: None)\n"
           "\n"
           "Returns:\n"
           "    Without k: dict mapping node id to core number, plus 'max_core' (int).\n"
           "    With k: list of node ids whose core number is at least k");
}

}  // namespace velmora::python
