#include "python/src/algorithms.h"

#include <Python.h>

#include <limits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "adapters/plugins/algorithms/centrality.h"
#include "adapters/plugins/algorithms/community.h"
#include "adapters/plugins/algorithms/components.h"
#include "adapters/plugins/algorithms/flow.h"
#include "adapters/plugins/algorithms/graph_snapshot.h"
#include "adapters/plugins/algorithms/mst.h"
#include "adapters/plugins/algorithms/shortest_path.h"
#include "adapters/plugins/algorithms/snapshot_cache.h"
#include "adapters/plugins/algorithms/structure.h"
#include "adapters/plugins/algorithms/traversal.h"
#include "python/src/conversions.h"
#include "python/src/interpreter_lock.h"
#include "python/src/log_bridge.h"

namespace velmora::python {
namespace {

// ---- Arguments ----
// Every argument is converted before the engine is reached, and a failure
// names the parameter.

std::optional<NodeId> optional_id_argument(nb::handle object, const char* argument) {
  if (object.is_none()) return std::nullopt;
  return NodeId(id_argument(object, argument));
}

// A property name, or None for no property (every edge takes the default).
std::optional<std::string> property_argument(nb::handle object, const char* argument) {
  if (object.is_none()) return std::nullopt;
  if (!PyUnicode_Check(object.ptr())) raise_argument_type_error(argument, "str or None", object);
  return std::string(text_argument(object, argument));
}

// Flags take a bool and nothing else: 1 or "yes" are refused.
bool flag_argument(nb::handle object, const char* argument) {
  if (!PyBool_Check(object.ptr())) raise_argument_type_error(argument, "bool", object);
  return object.ptr() == Py_True;
}

size_t count_argument(nb::handle object, const char* argument) {
  return static_cast<size_t>(id_argument(object, argument));
}

HeuristicTable heuristic_argument(nb::handle object) {
  HeuristicTable table;
  if (object.is_none()) return table;
  if (!PyDict_Check(object.ptr())) raise_argument_type_error("heuristic", "dict or None", object);
  table.reserve(static_cast<size_t>(PyDict_GET_SIZE(object.ptr())));
  Py_ssize_t position = 0;
  PyObject* borrowed_key = nullptr;
  PyObject* borrowed_value = nullptr;
  while (PyDict_Next(object.ptr(), &position, &borrowed_key, &borrowed_value)) {
    // Converting may run Python code that changes the dict.
    nb::object key = nb::borrow(borrowed_key);
    nb::object value = nb::borrow(borrowed_value);
    table[NodeId(id_argument(key, "heuristic"))] = float_argument(value, "heuristic");
  }
  return table;
}

SnapshotOptions weighted_by(std::optional<std::string> weight, std::optional<std::string> cost = std::nullopt) {
  SnapshotOptions options;
  options.weight = std::move(weight);
  options.cost = std::move(cost);
  return options;
}

// ---- Running ----

// Runs `compute` on a snapshot of the database's graph made with `options`,
// with the interpreter lock released: the snapshot is built under the store's
// read locks (or taken from the database's snapshot cache when the graph has
// not changed), then the algorithm runs on it without any store lock. Every
// engine lock is given up before the interpreter lock is taken back.
template <typename Compute>
auto on_snapshot(const Algorithms& self, const SnapshotOptions& options, Compute&& compute)
    -> std::invoke_result_t<Compute&, const GraphSnapshot&> {
  using Output = std::invoke_result_t<Compute&, const GraphSnapshot&>;
  std::optional<Output> output;
  std::optional<Error> error;
  {
    ReleasedInterpreterLock unlocked;
    DatabaseHandle& handle = *self.handle();
    auto database = handle.access();
    Result<std::shared_ptr<const GraphSnapshot>> snapshot =
        handle.snapshot_cache().get(*database->store(), options);
    if (snapshot) {
      output.emplace(compute(**snapshot));
    } else {
      error.emplace(snapshot.error());
    }
  }
  if (error) raise_error(*error);
  return std::move(*output);
}

// ---- Results ----
// Built with the C interface directly: results of large graphs hold hundreds
// of thousands of entries.

PyObject* checked(PyObject* object) {
  if (object == nullptr) throw nb::python_error();
  return object;
}

// PyLong_FromLong has a fast path for the small and medium values that ids,
// counts and numbers nearly always are; the unsigned conversions have none.
PyObject* python_integer(uint64_t value) {
  if (value <= static_cast<uint64_t>(std::numeric_limits<long>::max())) {
    return checked(PyLong_FromLong(static_cast<long>(value)));
  }
  return checked(PyLong_FromUnsignedLongLong(value));
}

PyObject* python_number(NodeId id) { return python_integer(id.value); }
PyObject* python_number(size_t count) { return python_integer(count); }
PyObject* python_number(double number) { return checked(PyFloat_FromDouble(number)); }

nb::dict new_dict(size_t expected_size) {
#if PY_VERSION_HEX < 0x030D0000
  // Sized once instead of growing step by step.
  return nb::steal<nb::dict>(checked(_PyDict_NewPresized(static_cast<Py_ssize_t>(expected_size))));
#else
  static_cast<void>(expected_size);
  return nb::steal<nb::dict>(checked(PyDict_New()));
#endif
}

// Stores key -> value in `dict`, taking over both references.
void put(const nb::dict& dict, PyObject* key, PyObject* value) {
  nb::object owned_key = nb::steal(key);
  nb::object owned_value = nb::steal(value);
  if (PyDict_SetItem(dict.ptr(), owned_key.ptr(), owned_value.ptr()) != 0) throw nb::python_error();
}

template <typename T>
nb::list python_list(std::span<const T> items) {
  nb::list list = nb::steal<nb::list>(checked(PyList_New(static_cast<Py_ssize_t>(items.size()))));
  for (size_t position = 0; position < items.size(); ++position) {
    PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(position), python_number(items[position]));
  }
  return list;
}

nb::list id_list(const std::vector<NodeId>& ids) { return python_list(std::span<const NodeId>(ids)); }

template <typename T>
nb::dict node_dict(const NodeMap<T>& entries) {
  nb::dict dict = new_dict(entries.size());
  for (const auto& [node, value] : entries) put(dict, python_number(node), python_number(value));
  return dict;
}

nb::list id_groups(const std::vector<std::vector<NodeId>>& groups) {
  nb::list list = nb::steal<nb::list>(checked(PyList_New(static_cast<Py_ssize_t>(groups.size()))));
  for (size_t position = 0; position < groups.size(); ++position) {
    PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(position), id_list(groups[position]).release().ptr());
  }
  return list;
}

PyObject* python_item(NodeId id) { return python_number(id); }
PyObject* python_item(size_t count) { return python_number(count); }
PyObject* python_item(double number) { return python_number(number); }
PyObject* python_item(nb::object object) { return object.release().ptr(); }

// A tuple of the items in order. The tuple is made first and filled item by
// item, so that nothing leaks when making an item fails.
template <typename... Items>
nb::object python_tuple(Items&&... items) {
  nb::object tuple = nb::steal(checked(PyTuple_New(sizeof...(Items))));
  Py_ssize_t position = 0;
  ((PyTuple_SET_ITEM(tuple.ptr(), position++, python_item(std::forward<Items>(items)))), ...);
  return tuple;
}

nb::object weighted_path(std::optional<WeightedPath> path) {
  if (!path) return nb::none();
  return python_tuple(path->distance, nb::object(id_list(path->path)));
}

nb::dict spanning_tree(const SpanningTree& tree) {
  nb::list edges = nb::steal<nb::list>(checked(PyList_New(static_cast<Py_ssize_t>(tree.edges.size()))));
  for (size_t position = 0; position < tree.edges.size(); ++position) {
    const TreeEdge& edge = tree.edges[position];
    PyList_SET_ITEM(edges.ptr(), static_cast<Py_ssize_t>(position),
                    python_tuple(edge.source, edge.target, edge.weight)
                        .release()
                        .ptr());
  }
  nb::dict result;
  result["edges"] = edges;
  result["total_weight"] = nb::steal(python_number(tree.total_weight));
  return result;
}

[[noreturn]] void raise_invalid_flow_ends() { raise_value_error("Invalid source or sink node"); }

// ---- Traversals ----

nb::list bfs_method(const Algorithms& self, nb::handle start) {
  const NodeId from(id_argument(start, "start"));
  return id_list(on_snapshot(self, {}, [&](const GraphSnapshot& graph) { return bfs(graph, from); }));
}

nb::list bfs_layers_method(const Algorithms& self, nb::handle start) {
  const NodeId from(id_argument(start, "start"));
  return id_groups(on_snapshot(self, {}, [&](const GraphSnapshot& graph) { return bfs_layers(graph, from); }));
}

nb::list dfs_method(const Algorithms& self, nb::handle start) {
  const NodeId from(id_argument(start, "start"));
  return id_list(on_snapshot(self, {}, [&](const GraphSnapshot& graph) { return dfs(graph, from); }));
}

nb::list dfs_all_method(const Algorithms& self) {
  return id_list(on_snapshot(self, {}, [](const GraphSnapshot& graph) { return dfs_all(graph); }));
}

// ---- Components and structure ----

nb::dict connected_components_method(const Algorithms& self) {
  return node_dict(on_snapshot(self, {}, [](const GraphSnapshot& graph) { return connected_components(graph); }));
}

size_t connected_component_count_method(const Algorithms& self) {
  return on_snapshot(self, {}, [](const GraphSnapshot& graph) { return connected_component_count(graph); });
}

nb::list strongly_connected_components_method(const Algorithms& self) {
  // Grouped by component number before the interpreter lock is taken back.
  auto groups = on_snapshot(self, {}, [](const GraphSnapshot& graph) {
    const NodeMap<size_t> numbers = strongly_connected_components(graph);
    std::vector<std::vector<NodeId>> components;
    for (const auto& [node, component] : numbers) {
      if (component >= components.size()) components.resize(component + 1);
      components[component].push_back(node);
    }
    return components;
  });
  return id_groups(groups);
}

nb::object topological_sort_method(const Algorithms& self) {
  auto order = on_snapshot(self, {}, [](const GraphSnapshot& graph) { return topological_sort(graph); });
  if (!order) return nb::none();
  return id_list(*order);
}

bool is_dag_method(const Algorithms& self) {
  return on_snapshot(self, {}, [](const GraphSnapshot& graph) { return is_dag(graph); });
}

nb::list articulation_points_method(const Algorithms& self) {
  return id_list(on_snapshot(self, {}, [](const GraphSnapshot& graph) { return articulation_points(graph); }));
}

nb::list bridges_method(const Algorithms& self) {
  auto pairs = on_snapshot(self, {}, [](const GraphSnapshot& graph) { return bridges(graph); });
  nb::list list = nb::steal<nb::list>(checked(PyList_New(static_cast<Py_ssize_t>(pairs.size()))));
  for (size_t position = 0; position < pairs.size(); ++position) {
    PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(position),
                    python_tuple(pairs[position].first, pairs[position].second)
                        .release()
                        .ptr());
  }
  return list;
}

nb::object kcore_method(const Algorithms& self, nb::handle k) {
  const std::optional<size_t> level =
      k.is_none() ? std::nullopt : std::optional<size_t>(count_argument(k, "k"));
  KCoreResult cores = on_snapshot(self, {}, [](const GraphSnapshot& graph) { return kcore_decomposition(graph); });
  if (level) return id_list(cores.k_core(*level));
  nb::dict result = node_dict(cores.core_numbers);
  result["max_core"] = nb::steal(python_number(cores.max_core));
  return result;
}

// ---- Shortest paths ----

nb::object dijkstra_method(const Algorithms& self, nb::handle source, nb::handle target, nb::handle weight) {
  const NodeId from(id_argument(source, "source"));
  const std::optional<NodeId> to = optional_id_argument(target, "target");
  const SnapshotOptions options = weighted_by(property_argument(weight, "weight"));
  if (to) {
    return weighted_path(
        on_snapshot(self, options, [&](const GraphSnapshot& graph) { return dijkstra_path(graph, from, *to); }));
  }
  return node_dict(
      on_snapshot(self, options, [&](const GraphSnapshot& graph) { return dijkstra(graph, from).distances; }));
}

nb::object astar_method(const Algorithms& self, nb::handle source, nb::handle target, nb::handle heuristic,
                        nb::handle weight) {
  const NodeId from(id_argument(source, "source"));
  const NodeId to(id_argument(target, "target"));
  const HeuristicTable table = heuristic_argument(heuristic);
  const SnapshotOptions options = weighted_by(property_argument(weight, "weight"));
  return weighted_path(
      on_snapshot(self, options, [&](const GraphSnapshot& graph) { return astar(graph, from, to, table); }));
}

nb::dict bellman_ford_method(const Algorithms& self, nb::handle source, nb::handle weight) {
  const NodeId from(id_argument(source, "source"));
  const SnapshotOptions options = weighted_by(property_argument(weight, "weight"));
  BellmanFordResult found =
      on_snapshot(self, options, [&](const GraphSnapshot& graph) { return bellman_ford(graph, from); });
  nb::dict result;
  result["distances"] = node_dict(found.distances);
  result["predecessors"] = node_dict(found.predecessors);
  result["has_negative_cycle"] = nb::bool_(found.has_negative_cycle);
  return result;
}

nb::dict floyd_warshall_method(const Algorithms& self, nb::handle weight) {
  const SnapshotOptions options = weighted_by(property_argument(weight, "weight"));
  AllPairsResult pairs = on_snapshot(self, options, [](const GraphSnapshot& graph) { return floyd_warshall(graph); });
  const size_t count = pairs.nodes.size();
  nb::dict result = new_dict(count);
  for (size_t from = 0; from < count; ++from) {
    for (size_t to = 0; to < count; ++to) {
      const double distance = pairs.dist[from * count + to];
      if (!(distance < std::numeric_limits<double>::infinity())) continue;
      put(result, python_tuple(pairs.nodes[from], pairs.nodes[to]).release().ptr(),
          python_number(distance));
    }
  }
  return result;
}

// ---- Centrality ----

nb::dict degree_centrality_method(const Algorithms& self, nb::handle normalized) {
  const bool scaled = flag_argument(normalized, "normalized");
  if (scaled) {
    return node_dict(
        on_snapshot(self, {}, [](const GraphSnapshot& graph) { return degree_centrality_normalized(graph); }));
  }
  DegreeCentrality degrees = on_snapshot(self, {}, [](const GraphSnapshot& graph) { return degree_centrality(graph); });
  // All three lists start with the live nodes in enumeration order; in_degree
  // goes on with targets that are not live nodes, which are left out here.
  const size_t live_count = degrees.total_degree.size();
  if (degrees.in_degree.size() < live_count || degrees.out_degree.size() < live_count) {
    raise_error(Error::internal("degree lists do not cover every live node"));
  }
  nb::object in_key = nb::steal(checked(PyUnicode_InternFromString("in_degree")));
  nb::object out_key = nb::steal(checked(PyUnicode_InternFromString("out_degree")));
  nb::object total_key = nb::steal(checked(PyUnicode_InternFromString("total_degree")));
  nb::dict result = new_dict(live_count);
  for (size_t position = 0; position < live_count; ++position) {
    nb::dict entry = new_dict(3);
    put(entry, nb::borrow(in_key).release().ptr(), python_number(degrees.in_degree[position].second));
    put(entry, nb::borrow(out_key).release().ptr(), python_number(degrees.out_degree[position].second));
    put(entry, nb::borrow(total_key).release().ptr(), python_number(degrees.total_degree[position].second));
    put(result, python_number(degrees.total_degree[position].first), entry.release().ptr());
  }
  return result;
}

nb::dict pagerank_method(const Algorithms& self, nb::handle damping, nb::handle max_iterations, nb::handle tolerance) {
  const double damping_factor = float_argument(damping, "damping");
  const size_t rounds = count_argument(max_iterations, "max_iterations");
  const double limit = float_argument(tolerance, "tolerance");
  return node_dict(on_snapshot(
      self, {}, [&](const GraphSnapshot& graph) { return pagerank(graph, damping_factor, rounds, limit); }));
}

nb::dict betweenness_centrality_method(const Algorithms& self, nb::handle normalized) {
  const bool scaled = flag_argument(normalized, "normalized");
  return node_dict(
      on_snapshot(self, {}, [&](const GraphSnapshot& graph) { return betweenness_centrality(graph, scaled); }));
}

nb::dict closeness_centrality_method(const Algorithms& self, nb::handle wf_improved) {
  const bool improved = flag_argument(wf_improved, "wf_improved");
  return node_dict(
      on_snapshot(self, {}, [&](const GraphSnapshot& graph) { return closeness_centrality(graph, improved); }));
}

// ---- Communities ----

nb::dict label_propagation_method(const Algorithms& self, nb::handle max_iterations) {
  const size_t rounds = count_argument(max_iterations, "max_iterations");
  return node_dict(
      on_snapshot(self, {}, [&](const GraphSnapshot& graph) { return label_propagation(graph, rounds); }));
}

nb::dict louvain_method(const Algorithms& self, nb::handle resolution) {
  const double gamma = float_argument(resolution, "resolution");
  LouvainResult found = on_snapshot(self, {}, [&](const GraphSnapshot& graph) { return louvain(graph, gamma); });
  nb::dict result;
  result["communities"] = node_dict(found.communities);
  result["modularity"] = nb::steal(python_number(found.modularity));
  result["num_communities"] = nb::steal(python_number(found.num_communities));
  return result;
}

// ---- Spanning trees and flows ----

nb::dict kruskal_method(const Algorithms& self, nb::handle weight) {
  const SnapshotOptions options = weighted_by(property_argument(weight, "weight"));
  return spanning_tree(on_snapshot(self, options, [](const GraphSnapshot& graph) { return kruskal(graph); }));
}

nb::dict prim_method(const Algorithms& self, nb::handle weight, nb::handle start) {
  const SnapshotOptions options = weighted_by(property_argument(weight, "weight"));
  const std::optional<NodeId> from = optional_id_argument(start, "start");
  return spanning_tree(on_snapshot(self, options, [&](const GraphSnapshot& graph) { return prim(graph, from); }));
}

nb::dict max_flow_method(const Algorithms& self, nb::handle source, nb::handle sink, nb::handle capacity) {
  const NodeId from(id_argument(source, "source"));
  const NodeId to(id_argument(sink, "sink"));
  const SnapshotOptions options = weighted_by(property_argument(capacity, "capacity"));
  std::optional<MaxFlowResult> found =
      on_snapshot(self, options, [&](const GraphSnapshot& graph) { return max_flow(graph, from, to); });
  if (!found) raise_invalid_flow_ends();
  nb::list edges = nb::steal<nb::list>(checked(PyList_New(static_cast<Py_ssize_t>(found->flow_edges.size()))));
  for (size_t position = 0; position < found->flow_edges.size(); ++position) {
    const FlowEdge& edge = found->flow_edges[position];
    PyList_SET_ITEM(edges.ptr(), static_cast<Py_ssize_t>(position),
                    python_tuple(edge.source, edge.target, edge.flow)
                        .release()
                        .ptr());
  }
  nb::dict result;
  result["max_flow"] = nb::steal(python_number(found->max_flow));
  result["flow_edges"] = edges;
  return result;
}

nb::dict min_cost_max_flow_method(const Algorithms& self, nb::handle source, nb::handle sink, nb::handle capacity,
                                  nb::handle cost) {
  const NodeId from(id_argument(source, "source"));
  const NodeId to(id_argument(sink, "sink"));
  std::optional<std::string> capacity_name = property_argument(capacity, "capacity");
  std::optional<std::string> cost_name = property_argument(cost, "cost");
  const SnapshotOptions options = weighted_by(std::move(capacity_name), std::move(cost_name));
  std::optional<MinCostFlowResult> found =
      on_snapshot(self, options, [&](const GraphSnapshot& graph) { return min_cost_max_flow(graph, from, to); });
  if (!found) raise_invalid_flow_ends();
  nb::list edges = nb::steal<nb::list>(checked(PyList_New(static_cast<Py_ssize_t>(found->flow_edges.size()))));
  for (size_t position = 0; position < found->flow_edges.size(); ++position) {
    const CostFlowEdge& edge = found->flow_edges[position];
    PyList_SET_ITEM(edges.ptr(), static_cast<Py_ssize_t>(position),
                    python_tuple(edge.source, edge.target, edge.flow,
                                  edge.cost)
                        .release()
                        .ptr());
  }
  nb::dict result;
  result["max_flow"] = nb::steal(python_number(found->max_flow));
  result["total_cost"] = nb::steal(python_number(found->total_cost));
  result["flow_edges"] = edges;
  return result;
}

// ---- Docstrings ----

constexpr const char* kAlgorithmsDoc =
    "Python algorithms interface.\n"
    "\n"
    "Provides access to all Velmora graph algorithms through a unified API.\n"
    "Accessible via `db.algorithms` property.";

}  // namespace

nb::object algorithms_of(const VelmoraDB& database) {
  return nb::cast(Algorithms(database.handle()), nb::rv_policy::move);
}

void init_algorithms(nb::module_& module) {
  using Deliver = nb::call_guard<DeliverLogEvents>;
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
