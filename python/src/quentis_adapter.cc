/*
 * Exposes the graph algorithms of one database to Python as the QuentisAdapter class. Each bound
 * method converts its Python arguments (node ids, optional property names, numeric options) and
 * checks them. It then runs one GraphAlgorithms call on the adapter's database through on(), and
 * turns the engine result into Python dicts, lists or tuples with the shared converters. Methods
 * that accept an algorithm name compare it exactly and raise ValueError for any other text. The
 * adapter holds nothing but a shared database handle, so it keeps no results between calls and
 * every method runs its algorithm afresh.
 */
#include "python/src/quentis_adapter.h"

#include <Python.h>

#include <optional>
#include <string>
#include <utility>

#include "python/src/algorithms.h"
#include "python/src/interpreter_lock.h"
#include "python/src/log_bridge.h"

namespace velmora::python {
namespace {

// Hands `work` to on_database with the adapter's database. Every method below passes a lambda
// taking the algorithms and a cancellation pointer, and on() returns whatever that lambda returns;
// the method then converts that value for Python.
template <typename Work>
auto on(const QuentisAdapter& self, Work&& work) {
  return on_database(*self.handle(), std::forward<Work>(work));
}

// Copies the converted text into an owned string, which the callers compare against algorithm
// names and splice into their error messages. Conversion errors name the argument 'method'.
std::string method_argument(nb::handle method) { return std::string(text_argument(method, "method")); }

// Converts both ids, the weight property and the method name before running anything, so a bad
// argument raises before any graph work. It then dispatches on the name, and each branch yields a
// (distance, path) tuple or None through weighted_path.
nb::object shortest_path_method(const QuentisAdapter& self, nb::handle source, nb::handle target, nb::handle weight,
                                nb::handle method) {
  const NodeId from(id_argument(source, "source"));
  const NodeId to(id_argument(target, "target"));
  // The weight property name, or its absence, is the only thing that shapes the snapshot options,
  // and the same options go to all three algorithms.
  const SnapshotOptions options = graph_options(property_argument(weight, "weight"));
  const std::string name = method_argument(method);
  if (name == "dijkstra") {
    return weighted_path(on(self, [&](const GraphAlgorithms& algorithms, Cancellation* c) {
      return algorithms.dijkstra_path(from, to, options, c);
    }));
  }
  if (name == "astar") {
    return weighted_path(on(self, [&](const GraphAlgorithms& algorithms, Cancellation* c) {
      return algorithms.astar(from, to, {}, options, c);
    }));
  }
  if (name == "bellman_ford") {
    // Bellman-Ford runs from the source alone and the target is picked out of its result
    // afterwards. A reported negative cycle therefore raises ValueError before the target is
    // looked at, whatever the target is.
    BellmanFordResult found = on(self, [&](const GraphAlgorithms& algorithms, Cancellation* c) {
      return algorithms.bellman_ford(from, options, c);
    });
    if (found.has_negative_cycle) raise_value_error(kNegativeCycleMessage);
    // path_to gives no path when the target has none, and that becomes None, as it does for the
    // other two methods.
    std::optional<std::vector<NodeId>> path = found.path_to(to);
    if (!path) return nb::none();
    // The target's distance is found by scanning every (node, distance) entry without stopping
    // early. With distances {1: 0.0, 5: 3.5} and target 5 the result is (3.5, path); if the target
    // has no entry, the distance stays 0.0.
    double distance = 0.0;
    for (const auto& [node, value] : found.distances) {
      if (node == to) distance = value;
    }
    return weighted_path(WeightedPath{distance, std::move(*path)});
  }
  // Names are matched exactly, so 'Dijkstra' or ' dijkstra' fall through to this ValueError.
  raise_value_error("Unknown method: " + name + ". Use 'dijkstra', 'bellman_ford', or 'astar'");
}

// Floyd-Warshall runs over the whole graph with the weight options; all_pairs_distances turns its
// table into the returned dict.
nb::dict all_pairs_shortest_paths_method(const QuentisAdapter& self, nb::handle weight) {
  const SnapshotOptions options = graph_options(property_argument(weight, "weight"));
  return all_pairs_distances(on(
      self, [&](const GraphAlgorithms& algorithms, Cancellation* c) { return algorithms.floyd_warshall(options, c); }));
}

// Source and sink are converted in that order, then the capacity name, which is the only option
// the flow run receives.
nb::dict max_flow_method(const QuentisAdapter& self, nb::handle source, nb::handle sink, nb::handle capacity) {
  const NodeId from(id_argument(source, "source"));
  const NodeId to(id_argument(sink, "sink"));
  const SnapshotOptions options = graph_options(property_argument(capacity, "capacity"));
  return max_flow_dict(on(
      self, [&](const GraphAlgorithms& algorithms, Cancellation* c) { return algorithms.max_flow(from, to, options, c); }));
}

// Both property names are converted, capacity first, before either is used, so a bad capacity
// argument is reported ahead of a bad cost. graph_options takes them in that same order.
nb::dict min_cost_max_flow_method(const QuentisAdapter& self, nb::handle source, nb::handle sink, nb::handle capacity,
                                  nb::handle cost) {
  const NodeId from(id_argument(source, "source"));
  const NodeId to(id_argument(sink, "sink"));
  std::optional<std::string> capacity_name = property_argument(capacity, "capacity");
  std::optional<std::string> cost_name = property_argument(cost, "cost");
  const SnapshotOptions options = graph_options(std::move(capacity_name), std::move(cost_name));
  return min_cost_flow_dict(on(self, [&](const GraphAlgorithms& algorithms, Cancellation* c) {
    return algorithms.min_cost_max_flow(from, to, options, c);
  }));
}

// Converts the weight before checking the method name. Both branches feed spanning_tree, so the
// two algorithms give the same result shape.
nb::dict minimum_spanning_tree_method(const QuentisAdapter& self, nb::handle weight, nb::handle method) {
  const SnapshotOptions options = graph_options(property_argument(weight, "weight"));
  const std::string name = method_argument(method);
  if (name == "kruskal") {
    return spanning_tree(
        on(self, [&](const GraphAlgorithms& algorithms, Cancellation* c) { return algorithms.kruskal(options, c); }));
  }
  if (name == "prim") {
    return spanning_tree(on(self, [&](const GraphAlgorithms& algorithms, Cancellation* c) {
      // prim gets std::nullopt as its first argument rather than any node chosen by the caller.
      return algorithms.prim(std::nullopt, options, c);
    }));
  }
  raise_value_error("Unknown method: " + name + ". Use 'kruskal' or 'prim'");
}

// Takes no options; node_dict turns the algorithm's per-node result into a dict keyed by node id.
nb::dict connected_components_method(const QuentisAdapter& self) {
  return node_dict(
      on(self, [](const GraphAlgorithms& algorithms, Cancellation* c) { return algorithms.connected_components(c); }));
}

// Same shape as connected_components, calling the strongly connected variant instead.
nb::dict strongly_connected_components_method(const QuentisAdapter& self) {
  return node_dict(on(self, [](const GraphAlgorithms& algorithms, Cancellation* c) {
    return algorithms.strongly_connected_components(c);
  }));
}

// An empty optional from topological_sort becomes None, while an engaged but empty order becomes
// an empty list.
nb::object topological_sort_method(const QuentisAdapter& self) {
  auto order =
      on(self, [](const GraphAlgorithms& algorithms, Cancellation* c) { return algorithms.topological_sort(c); });
  if (!order) return nb::none();
  return id_list(*order);
}

// Each argument is converted before any range check, so a wrongly typed value is reported before
// an out-of-range one. max_iter gets no check here beyond count_argument.
nb::dict pagerank_method(const QuentisAdapter& self, nb::handle damping, nb::handle max_iter, nb::handle tol) {
  PageRankOptions options;
  options.damping = float_argument(damping, "damping");
  options.max_iterations = count_argument(max_iter, "max_iter");
  options.tolerance = float_argument(tol, "tol");
  check_argument(check_unit_interval(options.damping, "damping"));
  check_argument(check_positive(options.tolerance, "tol"));
  return node_dict(on(self, [&](const GraphAlgorithms& algorithms, Cancellation* c) {
                     // Only the scores of the PageRank result reach Python; the empty braced
                     // argument is passed as it stands.
                     return algorithms.pagerank(options, {}, c);
                   }).scores);
}

// flag_argument converts `normalized`, which reaches the algorithm inside BetweennessOptions
// together with an empty braced second argument.
nb::dict betweenness_centrality_method(const QuentisAdapter& self, nb::handle normalized) {
  BetweennessOptions options;
  options.normalized = flag_argument(normalized, "normalized");
  return node_dict(on(self, [&](const GraphAlgorithms& algorithms, Cancellation* c) {
    return algorithms.betweenness_centrality(options, {}, c);
  }));
}

// The resolution goes to louvain with no range check here; louvain_dict builds the Python result
// from what louvain returns.
nb::dict louvain_method(const QuentisAdapter& self, nb::handle resolution) {
  const double gamma = float_argument(resolution, "resolution");
  return louvain_dict(
      on(self, [&](const GraphAlgorithms& algorithms, Cancellation* c) { return algorithms.louvain(gamma, c); }));
}

// Takes no options; the ids come back as a plain list.
nb::list articulation_points_method(const QuentisAdapter& self) {
  return id_list(
      on(self, [](const GraphAlgorithms& algorithms, Cancellation* c) { return algorithms.articulation_points(c); }));
}

// Takes no options; node_pairs turns each bridge into a Python tuple of two ids.
nb::list bridges_method(const QuentisAdapter& self) {
  return node_pairs(on(self, [](const GraphAlgorithms& algorithms, Cancellation* c) { return algorithms.bridges(c); }));
}

// Builds the stats dict from a single summary, so all four values describe the same run: node,
// edge and component counts, plus a density derived here.
nb::dict graph_stats_method(const QuentisAdapter& self) {
  const GraphSummary summary =
      on(self, [](const GraphAlgorithms& algorithms, Cancellation* c) { return algorithms.summary(c); });
  const double nodes = static_cast<double>(summary.node_count);
  // Density is edges over n(n-1), worked out in double so that large counts cannot overflow an
  // integer product. For example, 4 nodes and 6 edges give 6 / 12 = 0.5. With fewer than 2 nodes
  // the divisor would be 0, so 0.0 is returned instead.
  const double density =
      summary.node_count >= 2 ? static_cast<double>(summary.edge_count) / (nodes * (nodes - 1.0)) : 0.0;
  nb::dict result;
  result["nodes"] = summary.node_count;
  result["edges"] = summary.edge_count;
  result["density"] = density;
  result["components"] = summary.component_count;
  return result;
}

// Reads both counts under one database access taken with the interpreter lock released. The inner
// scope closes, ending the access and taking the lock back, before the text is built.
std::string repr_method(const QuentisAdapter& self) {
  size_t nodes = 0;
  size_t edges = 0;
  {
    ReleasedInterpreterLock unlocked;
    auto database = self.handle()->access();
    nodes = database->node_count();
    edges = database->edge_count();
  }
  return "QuentisAdapter(nodes=" + std::to_string(nodes) + ", edges=" + std::to_string(edges) + ")";
}

constexpr const char* kQuentisAdapterDoc =
    "Quentis-compatible adapter for Velmora.\n"
    "\n"
    "Provides Operations Research style graph algorithms with a Quentis-compatible API.\n"
    "\n"
    "Usage:\n"
    "```python\n"
    "db = velmora.VelmoraDB()\n"
    "# ... populate graph ...\n"
    "\n"
    "# Get Quentis adapter\n"
    "quentis = db.as_quentis()\n"
    "\n"
    "# Use Quentis-style algorithms\n"
    "distance, path = quentis.shortest_path(source=1, target=5)\n"
    "flow, edges = quentis.max_flow(source=1, sink=10)\n"
    "mst = quentis.minimum_spanning_tree()\n"
    "```";

}  // namespace

// Wraps a new adapter that shares the database's handle and moves it into a Python object, so the
// adapter keeps that database alive for as long as Python holds it.
nb::object quentis_adapter_of(const VelmoraDB& database) {
  return nb::cast(QuentisAdapter(database.handle()), nb::rv_policy::move);
}

// Every method, __repr__ included, runs under the DeliverLogEvents call guard. Each argument is
// declared .none(), so None reaches the converters, which decide whether to accept it, instead of
// being rejected by the binding. Defaults such as 'dijkstra' and 0.85 are Python values that pass
// through the same converters.
void init_quentis_adapter(nb::module_& module) {
  using Deliver = nb::call_guard<DeliverLogEvents>;
  nb::class_<QuentisAdapter>(module, "QuentisAdapter", kQuentisAdapterDoc)
      .def("shortest_path", &shortest_path_method, nb::arg("source").none(), nb::arg("target").none(),
           nb::arg("weight").none() = nb::none(), nb::arg("method").none() = "dijkstra", Deliver(),
           nb::sig("def shortest_path(self, source: int, target: int, weight: str | None = None, "
                   "method: str = 'dijkstra') -> tuple[float, list[int]] | None"),
           "Compute shortest path between two nodes.\n"
           "\n"
           "Args:\n"
           "    source: Source node ID\n"
           "    target: Target node ID\n"
           "    weight: Optional edge property name for weights (default: 1.0)\n"
           "    method: Algorithm: 'dijkstra', 'bellman_ford', or 'astar' (default: dijkstra)\n"
           "\n"
           "Returns:\n"
           "    Tuple of (distance, path) or None if no path exists.")
      .def("all_pairs_shortest_paths", &all_pairs_shortest_paths_method, nb::arg("weight").none() = nb::none(),
           Deliver(), nb::sig("def all_pairs_shortest_paths(self, weight: str | None = None) -> dict[tuple[int, int], float]"),
           "Compute all-pairs shortest paths.\n"
           "\n"
           "Args:\n"
           "    weight: Optional edge property name for weights (default: 1.0)\n"
           "\n"
           "Returns:\n"
           "    Dict mapping (source, target) to distance for every pair with a path.")
      .def("max_flow", &max_flow_method, nb::arg("source").none(), nb::arg("sink").none(),
           nb::arg("capacity").none() = nb::none(), Deliver(),
           nb::sig("def max_flow(self, source: int, sink: int, capacity: str | None = None) -> dict[str, typing.Any]"),
           "Compute maximum flow in a network.\n"
           "\n"
           "Uses the Edmonds-Karp algorithm (BFS-based Ford-Fulkerson).\n"
           "\n"
           "Args:\n"
           "    source: Source node ID\n"
           "    sink: Sink node ID\n"
           "    capacity: Optional edge property name for capacities (default: 1.0)\n"
           "\n"
           "Returns:\n"
           "    Dict with 'max_flow' (float) and 'flow_edges' (list of (src, dst, flow) tuples).")
      .def("min_cost_max_flow", &min_cost_max_flow_method, nb::arg("source").none(), nb::arg("sink").none(),
           nb::arg("capacity").none() = nb::none(), nb::arg("cost").none() = nb::none(), Deliver(),
           nb::sig("def min_cost_max_flow(self, source: int, sink: int, capacity: str | None = None, "
                   "cost: str | None = None) -> dict[str, typing.Any]"),
           "Compute minimum cost maximum flow.\n"
           "\n"
           "Args:\n"
           "    source: Source node ID\n"
           "    sink: Sink node ID\n"
           "    capacity: Optional edge property name for capacities (default: 1.0)\n"
           "    cost: Optional edge property name for costs (default: 0.0)\n"
           "\n"
           "Returns:\n"
           "    Dict with 'max_flow', 'total_cost' (floats) and 'flow_edges'\n"
           "    (list of (src, dst, flow, cost) tuples).")
      .def("minimum_spanning_tree", &minimum_spanning_tree_method, nb::arg("weight").none() = nb::none(),
           nb::arg("method").none() = "kruskal", Deliver(),
           nb::sig("def minimum_spanning_tree(self, weight: str | None = None, method: str = 'kruskal') "
                   "-> dict[str, typing.Any]"),
           "Compute minimum spanning tree.\n"
           "\n"
           "Args:\n"
           "    weight: Optional edge property name for weights (default: 1.0)\n"
           "    method: Algorithm: 'kruskal' or 'prim' (default: kruskal)\n"
           "\n"
           "Returns:\n"
           "    Dict with 'edges' (list of (src, dst, weight) tuples) and 'total_weight' (float).")
      .def("connected_components", &connected_components_method, Deliver(),
           nb::sig("def connected_components(self) -> dict[int, int]"),
           "Find connected components.\n"
           "\n"
           "Returns:\n"
           "    Dict mapping node ID to component ID.")
      .def("strongly_connected_components", &strongly_connected_components_method, Deliver(),
           nb::sig("def strongly_connected_components(self) -> dict[int, int]"),
           "Find strongly connected components.\n"
           "\n"
           "Returns:\n"
           "    Dict mapping node ID to SCC ID.")
      .def("topological_sort", &topological_sort_method, Deliver(),
           nb::sig("def topological_sort(self) -> list[int] | None"),
           "Topological sort of the graph.\n"
           "\n"
           "Returns:\n"
           "    List of node IDs in topological order, or None if graph has cycle.")
      .def("pagerank", &pagerank_method, nb::arg("damping").none() = 0.85, nb::arg("max_iter").none() = 100,
           nb::arg("tol").none() = 1e-6, Deliver(),
           nb::sig("def pagerank(self, damping: float = 0.85, max_iter: int = 100, tol: float = 1e-06) "
                   "-> dict[int, float]"),
           "Compute PageRank scores.\n"
           "\n"
           "Args:\n"
           "    damping: Damping factor, between 0 and 1 (default: 0.85)\n"
           "    max_iter: Maximum iterations (default: 100)\n"
           "    tol: Convergence tolerance, greater than 0 (default: 1e-6)\n"
           "\n"
           "Returns:\n"
           "    Dict mapping node ID to PageRank score.")
      .def("betweenness_centrality", &betweenness_centrality_method, nb::arg("normalized").none() = true, Deliver(),
           nb::sig("def betweenness_centrality(self, normalized: bool = True) -> dict[int, float]"),
           "Compute betweenness centrality.\n"
           "\n"
           "Args:\n"
           "    normalized: Whether to normalize by (n-1)(n-2) (default: True)\n"
           "\n"
           "Returns:\n"
           "    Dict mapping node ID to betweenness score.")
      .def("louvain", &louvain_method, nb::arg("resolution").none() = 1.0, Deliver(),
           nb::sig("def louvain(self, resolution: float = 1.0) -> dict[str, typing.Any]"),
           "Detect communities using Louvain algorithm.\n"
           "\n"
           "Args:\n"
           "    resolution: Resolution parameter, a finite number (default: 1.0)\n"
           "\n"
           "Returns:\n"
           "    Dict with 'communities' (node ID -> community number), 'modularity' (float)\n"
           "    and 'num_communities' (int).")
      .def("articulation_points", &articulation_points_method, Deliver(),
           nb::sig("def articulation_points(self) -> list[int]"),
           "Find articulation points (cut vertices).\n"
           "\n"
           "Returns:\n"
           "    List of node IDs whose removal disconnects the undirected graph.")
      .def("bridges", &bridges_method, Deliver(), nb::sig("def bridges(self) -> list[tuple[int, int]]"),
           "Find bridges (cut edges).\n"
           "\n"
           "Returns:\n"
           "    List of (source, target) tuples whose removal disconnects the undirected graph.")
      .def("graph_stats", &graph_stats_method, Deliver(), nb::sig("def graph_stats(self) -> dict[str, typing.Any]"),
           "Get graph statistics.\n"
           "\n"
           "Returns:\n"
           "    Dict with 'nodes', 'edges', 'density', and 'components' keys.")
      .def("__repr__", &repr_method, Deliver(), nb::sig("def __repr__(self) -> str"));
}

}  // namespace velmora::python
