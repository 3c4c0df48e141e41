"""The NetworkX functions that velmora runs.

Each takes NetworkX's parameters and answers as NetworkX does: the same
results and result types (generators where NetworkX yields, ints where its
arithmetic stays in ints), the same exceptions. Calls that velmora's engine
cannot answer exactly are declined by the check registered beside each
function (see ``BackendInterface.can_run``), or, when that shows only in the
converted graph (weights that are negative or not numbers), by raising
NotImplementedError, which sends NetworkX on to its own implementation.
"""

import math
import numbers
import os
from collections import Counter

import networkx as nx

from velmora.networkx_backend.graph import VelmoraGraph

# name -> (function, check). A check takes the call's arguments bound to
# NetworkX's signature and returns True, or a reason to decline.
BACKED = {}

# Calls run on velmora, by function name, counted while the environment
# variable VELMORA_NETWORKX_COUNT_CALLS is set (the NetworkX test-suite run
# reports them).
calls = Counter()
_counting = bool(os.environ.get("VELMORA_NETWORKX_COUNT_CALLS"))


def _backs(name, check=None):
    def register(function):
        if _counting:
            inner = function

            def function(*args, **kwargs):
                calls[name] += 1
                return inner(*args, **kwargs)

            function.__name__ = inner.__name__
            function.__doc__ = inner.__doc__
            function.__wrapped__ = inner
        BACKED[name] = (function, check or (lambda arguments: True))
        return function

    return register


# ---- Shared pieces ----


def _compact(G):
    if not isinstance(G, VelmoraGraph):
        raise TypeError(f"expected a VelmoraGraph, got {type(G).__name__}")
    return G._compact


def _position(G, node):
    """The node's position, or None when it is not in the graph."""
    try:
        return G._compact.position(node)
    except TypeError:
        return None


def _require_undirected(G):
    if G.is_directed():
        raise nx.NetworkXNotImplemented("not implemented for directed type")


def _require_directed(G):
    if not G.is_directed():
        raise nx.NetworkXNotImplemented("not implemented for undirected type")


def _is_real(value):
    return isinstance(value, numbers.Real) and not isinstance(value, bool)


def _is_int(value):
    return isinstance(value, numbers.Integral) and not isinstance(value, bool)


def _weight_name(weight):
    # A name, or None; a function of the edge is not something the engine
    # can evaluate.
    return weight is None or isinstance(weight, str)


def _distances_column(G, weight):
    """The column of a weight used as lengths: non-negative numbers only.

    NetworkX's distances are ints where every length on the path was an int;
    the engine's are ints or floats for the whole graph, so lengths that mix
    the two are declined.
    """
    key, info = G._weights(weight, 1)
    if info["has_negative"] or info["has_nan"]:
        raise NotImplementedError("negative or NaN edge lengths")
    if not info["integral"] and not info["floating"]:
        raise NotImplementedError("edge lengths that mix ints and floats")
    return key


def _lengths(compact, position, key):
    lengths = compact.dijkstra_lengths(position, key)
    # NetworkX starts the search at the int 0, whatever the lengths.
    lengths[compact.nodes[position]] = 0
    return lengths


def _generate(items):
    yield from items


# ---- Centrality ----


def _check_pagerank(arguments):
    if arguments["personalization"] is not None:
        return "personalization is not supported"
    if arguments["nstart"] is not None:
        return "nstart is not supported"
    if arguments["dangling"] is not None:
        return "dangling is not supported"
    if not _weight_name(arguments["weight"]):
        return "weight must be an attribute name or None"
    alpha, tol, max_iter = arguments["alpha"], arguments["tol"], arguments["max_iter"]
    if not _is_real(alpha) or not 0 <= alpha <= 1:
        return "alpha must be a number from 0 to 1"
    if not _is_real(tol) or not tol > 0:
        return "tol must be a positive number"
    if not _is_int(max_iter):
        return "max_iter must be an int"
    return True


@_backs("pagerank", _check_pagerank)
def pagerank(
    G, alpha=0.85, personalization=None, max_iter=100, tol=1.0e-6, nstart=None, weight="weight", dangling=None
):
    compact = _compact(G)
    if len(G) == 0:
        return {}
    if max_iter <= 0:
        raise nx.PowerIterationFailedConvergence(max_iter)
    key = G._weights(weight, 1)[0] if weight is not None else None
    ranks = compact.pagerank(float(alpha), max_iter, float(tol), key)
    if ranks is None:
        raise nx.PowerIterationFailedConvergence(max_iter)
    return ranks


def _check_betweenness(arguments):
    G, k = arguments["G"], arguments["k"]
    if k is not None and k != len(G):
        return "sampling k nodes is not supported"
    if arguments["weight"] is not None:
        return "weighted betweenness is not supported"
    if arguments["endpoints"]:
        return "endpoints=True is not supported"
    return True


@_backs("betweenness_centrality", _check_betweenness)
def betweenness_centrality(G, k=None, normalized=True, weight=None, endpoints=False, seed=None):
    return _compact(G).betweenness(bool(normalized))


def _check_closeness(arguments):
    if arguments["u"] is not None:
        return "closeness of a single node is not supported"
    if arguments["distance"] is not None:
        return "weighted distances are not supported"
    if arguments["sp"] is not None:
        return "precomputed paths are not supported"
    return True


@_backs("closeness_centrality", _check_closeness)
def closeness_centrality(G, u=None, distance=None, wf_improved=True, *, sp=None):
    return _compact(G).closeness(bool(wf_improved))


@_backs("degree_centrality")
def degree_centrality(G):
    return _compact(G).degree_centrality()


# ---- Components and structure ----


@_backs("connected_components")
def connected_components(G):
    _require_undirected(G)
    return _generate(_compact(G).connected_components())


@_backs("number_connected_components")
def number_connected_components(G):
    _require_undirected(G)
    return _compact(G).component_count()


@_backs("strongly_connected_components")
def strongly_connected_components(G):
    _require_directed(G)
    return _generate(_compact(G).strongly_connected_components())


@_backs("weakly_connected_components")
def weakly_connected_components(G):
    _require_directed(G)
    return _generate(_compact(G).connected_components())


class _MutationWatch:
    """Notices when the NetworkX graph a VelmoraGraph came from is changed.

    NetworkX clears a graph's ``__networkx_cache__`` whenever its methods
    change the graph; a key of our own in it disappears with the change.
    """

    _KEY = "velmora_mutation_watch"

    def __init__(self, G):
        self.graph = G._source() if G._source is not None else None
        self._cache = getattr(self.graph, "__networkx_cache__", None)
        self._token = object()
        if self._cache is not None:
            self._cache[self._KEY] = self._token

    def changed(self):
        return self._cache is not None and self._cache.get(self._KEY) is not self._token

    def close(self):
        if self._cache is not None and self._cache.get(self._KEY) is self._token:
            del self._cache[self._KEY]


def _topological_order(G):
    if not G.is_directed():
        raise nx.NetworkXError("Topological sort not defined on undirected graphs.")
    compact = _compact(G)
    generations, acyclic = compact.topological_generations()
    watch = _MutationWatch(G)
    try:
        for number, generation in enumerate(generations):
            for position, node in enumerate(generation):
                yield node
                if watch.changed():
                    yield from generation[position + 1 :]
                    yield from _generations_after_change(compact, generations, number, watch.graph)
                    return
    finally:
        watch.close()
    if not acyclic:
        raise nx.NetworkXUnfeasible("Graph contains a cycle or graph changed during iteration")


def _generations_after_change(compact, generations, number, G):
    """Goes on as NetworkX's generations do on a graph changed while they run.

    NetworkX takes the edges of a generation out before it hands the
    generation on, so generations 0 .. `number` were taken out of the graph
    as it was; the rest are found in the changed graph `G`, with NetworkX's
    errors when a node or an edge it counted on is gone.
    """
    taken_out = {node for generation in generations[: number + 1] for node in generation}
    ready = list(generations[number + 1]) if number + 1 < len(generations) else []
    settled = taken_out | set(ready)
    indegree_map = Counter()
    for u, v, _ in compact.edge_list():
        if v not in settled and u not in taken_out:
            indegree_map[v] += 1
    indegree_map = dict(indegree_map)
    multigraph = G.is_multigraph()
    while ready:
        this_generation = ready
        ready = []
        for node in this_generation:
            if node not in G:
                raise RuntimeError("Graph changed during iteration")
            for child in G.neighbors(node):
                try:
                    indegree_map[child] -= len(G[node][child]) if multigraph else 1
                except KeyError as err:
                    raise RuntimeError("Graph changed during iteration") from err
                if indegree_map[child] == 0:
                    ready.append(child)
                    del indegree_map[child]
        yield from this_generation
    if indegree_map:
        raise nx.NetworkXUnfeasible("Graph contains a cycle or graph changed during iteration")


@_backs("topological_sort")
def topological_sort(G):
    return _topological_order(G)


@_backs("is_directed_acyclic_graph")
def is_directed_acyclic_graph(G):
    return G.is_directed() and _compact(G).is_dag()


@_backs("articulation_points")
def articulation_points(G):
    _require_undirected(G)
    return _generate(_compact(G).articulation_points())


def _check_bridges(arguments):
    root = arguments["root"]
    if root is not None and root not in arguments["G"]:
        return "the root is not in the graph"
    return True


@_backs("bridges", _check_bridges)
def bridges(G, root=None):
    _require_undirected(G)
    compact = _compact(G)
    position = None if root is None else _position(G, root)
    return _generate(compact.bridges(position))


def _core_numbers(G):
    if G.is_multigraph():
        raise nx.NetworkXNotImplemented("not implemented for multigraph type")
    compact = _compact(G)
    if compact.self_loop_count:
        raise nx.NetworkXNotImplemented(
            "Input graph has self loops which is not permitted; "
            "Consider using G.remove_edges_from(nx.selfloop_edges(G))."
        )
    return compact.core_numbers()


@_backs("core_number")
def core_number(G):
    return _core_numbers(G)


def _check_k_core(arguments):
    if arguments["core_number"] is not None:
        return "precomputed core numbers are not supported"
    return True


def _subgraph(G, nodes):
    """The NetworkX graph that G.subgraph(nodes).copy() gives on the original."""
    compact = _compact(G)
    keep = set(nodes)
    H = G._graph_class()
    H.graph.update(G.graph)
    node_data = G._node_data
    for position, node in enumerate(compact.nodes):
        if node in keep:
            H.add_node(node, **(node_data[position] if node_data is not None else {}))
    _add_edges(G, H, ((u, v, slot) for u, v, slot in compact.edge_list() if u in keep and v in keep))
    return H


def _add_edges(G, H, edges):
    compact = _compact(G)
    data = compact.edge_data
    keys = compact.edge_keys
    multigraph = compact.multigraph
    for u, v, slot in edges:
        attrs = data[slot] if data is not None else {}
        if multigraph and keys is not None:
            H.add_edge(u, v, key=keys[slot], **attrs)
        else:
            H.add_edge(u, v, **attrs)


@_backs("k_core", _check_k_core)
def k_core(G, k=None, core_number=None):
    cores = _core_numbers(G)
    if k is None:
        k = max(cores.values())
    return _subgraph(G, (node for node, core in cores.items() if core >= k))


# ---- Shortest paths and traversal ----


def _check_single_source_dijkstra(arguments):
    if arguments["cutoff"] is not None:
        return "cutoff is not supported"
    if not isinstance(arguments["weight"], str | None):
        return "weight must be an attribute name or None"
    return True


@_backs("single_source_dijkstra_path_length", _check_single_source_dijkstra)
def single_source_dijkstra_path_length(G, source, cutoff=None, weight="weight"):
    compact = _compact(G)
    position = _position(G, source)
    if position is None:
        raise nx.NodeNotFound(f"Node {source} not found in graph")
    return _lengths(compact, position, None if weight is None else _distances_column(G, weight))


def _check_shortest_path(arguments, paths):
    source, target, weight, method = (
        arguments["source"],
        arguments["target"],
        arguments["weight"],
        arguments["method"],
    )
    if method not in ("dijkstra", "bellman-ford"):
        return True  # NetworkX's ValueError is raised by the function.
    if source is None:
        return "paths from every node are not supported"
    if paths and target is not None and weight is None and arguments["G"].is_directed():
        # The search from the target's side follows predecessors in the order
        # their edges were added, which the compact graph does not keep.
        return "the bidirectional search's choice among equal paths is not reproduced on directed graphs"
    if not _weight_name(weight):
        return "weight must be an attribute name or None"
    if weight is not None:
        if method != "dijkstra":
            return "Bellman-Ford's search is not supported"
        if paths and target is not None:
            return "the bidirectional Dijkstra search's choice among equal paths is not reproduced"
    return True


def _shortest(G, source, target, weight, method, paths):
    if method not in ("dijkstra", "bellman-ford"):
        raise ValueError(f"method not supported: {method}")
    compact = _compact(G)
    if weight is None:
        if target is None:
            position = _position(G, source)
            if position is None:
                raise nx.NodeNotFound(f"Source {source} is not in G")
            return compact.bfs_paths(position) if paths else compact.bfs_lengths(position)
        from_position = _position(G, source)
        if from_position is None:
            raise nx.NodeNotFound(f"Source {source} is not in G")
        to_position = _position(G, target)
        if to_position is None:
            raise nx.NodeNotFound(f"Target {target} is not in G")
        path = compact.bidirectional_path(from_position, to_position)
        if path is None:
            raise nx.NetworkXNoPath(f"No path between {source} and {target}.")
        return path if paths else len(path) - 1
    position = _position(G, source)
    if position is None:
        raise nx.NodeNotFound(f"Node {source} not found in graph")
    if target is not None and source == target:
        return 0
    key = _distances_column(G, weight)
    if target is None:
        return compact.dijkstra_paths(position, key) if paths else _lengths(compact, position, key)
    target_position = _position(G, target)
    found = None if target_position is None else compact.dijkstra_pair(position, target_position, key)
    if found is None:
        raise nx.NetworkXNoPath(f"Node {target} not reachable from {source}")
    return found[0]


@_backs("shortest_path", lambda arguments: _check_shortest_path(arguments, paths=True))
def shortest_path(G, source=None, target=None, weight=None, method="dijkstra"):
    return _shortest(G, source, target, weight, method, paths=True)


@_backs("shortest_path_length", lambda arguments: _check_shortest_path(arguments, paths=False))
def shortest_path_length(G, source=None, target=None, weight=None, method="dijkstra"):
    return _shortest(G, source, target, weight, method, paths=False)


def _layers(G, sources):
    compact = _compact(G)
    if sources in G:
        sources = [sources]
    # The first layer in the order of the set of sources, as NetworkX has it.
    starts = list(set(sources))
    positions = []
    for source in starts:
        position = _position(G, source)
        if position is None:
            raise nx.NetworkXError(f"The node {source} is not in the graph.")
        positions.append(position)
    yield from compact.bfs_layers(positions)


@_backs("bfs_layers")
def bfs_layers(G, sources):
    return _layers(G, sources)


# ---- Spanning trees and flows ----


def _check_spanning(arguments):
    if arguments["algorithm"] != "kruskal":
        return "only Kruskal's algorithm is supported"
    if not isinstance(arguments["weight"], str):
        return "weight must be an attribute name"
    return True


def _spanning_edges(G, weight, ignore_nan):
    """(u, v, slot) of the minimum spanning forest, in the order accepted."""
    _require_undirected(G)
    compact = _compact(G)
    key, info = G._weights(weight, 1)
    if info["has_nan"] and not ignore_nan:
        u, v, slot = compact.first_nan_edge(key)
        if compact.edge_data is None:
            raise NotImplementedError("a NaN weight needs the edge's attributes to report it")
        data = compact.edge_data[slot]
        edge_key = compact.edge_keys[slot] if compact.multigraph else None
        raise ValueError(f"NaN found as an edge weight. Edge {(u, v, edge_key, data)}")
    return compact.kruskal(key, bool(ignore_nan))


@_backs("minimum_spanning_edges", _check_spanning)
def minimum_spanning_edges(G, algorithm="kruskal", weight="weight", keys=True, data=True, ignore_nan=False):
    edges = _spanning_edges(G, weight, ignore_nan)
    compact = _compact(G)
    edge_data = compact.edge_data
    edge_keys = compact.edge_keys
    if data and edge_data is None:
        raise NotImplementedError("the edges' attributes were not kept")

    def generate():
        for u, v, slot in edges:
            if compact.multigraph and keys:
                if data:
                    yield u, v, edge_keys[slot], edge_data[slot]
                else:
                    yield u, v, edge_keys[slot]
            elif data:
                yield u, v, edge_data[slot]
            else:
                yield u, v

    return generate()


@_backs("minimum_spanning_tree", _check_spanning)
def minimum_spanning_tree(G, weight="weight", algorithm="kruskal", ignore_nan=False):
    edges = _spanning_edges(G, weight, ignore_nan)
    compact = _compact(G)
    if compact.edge_data is None or G._node_data is None:
        raise NotImplementedError("the graph's attributes were not kept")
    T = G._graph_class()
    T.graph.update(G.graph)
    T.add_nodes_from(zip(compact.nodes, G._node_data))
    _add_edges(G, T, edges)
    return T


_FLOW_FUNCTIONS = {
    "boykov_kolmogorov",
    "dinitz",
    "edmonds_karp",
    "preflow_push",
    "shortest_augmenting_path",
}


def _check_max_flow(arguments):
    flow_func = arguments["flow_func"]
    if flow_func is not None and not (
        getattr(flow_func, "__module__", "").startswith("networkx.algorithms.flow")
        and getattr(flow_func, "__name__", None) in _FLOW_FUNCTIONS
    ):
        return "only NetworkX's own flow functions are supported"
    if arguments["kwargs"]:
        return "flow function keywords are not supported"
    if not isinstance(arguments["capacity"], str):
        return "capacity must be an attribute name"
    return True


@_backs("maximum_flow_value", _check_max_flow)
def maximum_flow_value(flowG, _s, _t, capacity="capacity", flow_func=None, **kwargs):
    # Every flow function finds a flow of the same value, the capacity of a
    # minimum cut; only its residual network and flow dict would differ.
    compact = _compact(flowG)
    source = _position(flowG, _s)
    if source is None:
        raise nx.NetworkXError(f"node {str(_s)} not in graph")
    sink = _position(flowG, _t)
    if sink is None:
        raise nx.NetworkXError(f"node {str(_t)} not in graph")
    if source == sink:
        raise nx.NetworkXError("source and sink are the same node")
    if compact.multigraph:
        raise nx.NetworkXError("MultiGraph and MultiDiGraph not supported (yet).")
    key, info = flowG._weights(capacity, math.inf)
    if info["has_nan"]:
        raise NotImplementedError("NaN capacities")
    value = compact.max_flow_value(source, sink, key)
    if value is None:
        raise nx.NetworkXUnbounded("Infinite capacity path, flow unbounded above.")
    return value


# ---- Communities ----


def _check_louvain(arguments):
    if not _weight_name(arguments["weight"]):
        return "weight must be an attribute name or None"
    resolution, threshold = arguments["resolution"], arguments["threshold"]
    if not _is_real(resolution) or not math.isfinite(resolution):
        return "resolution must be a finite number"
    if not _is_real(threshold):
        return "threshold must be a number"
    max_level = arguments["max_level"]
    if max_level is not None and not _is_int(max_level):
        return "max_level must be an int or None"
    return True


@_backs("louvain_communities", _check_louvain)
def louvain_communities(G, weight="weight", resolution=1, threshold=0.0000001, max_level=None, seed=None):
    # The levels run here one by one, each in the order that NetworkX's own
    # code shuffles with the same random state, so that the same seed gives
    # the same communities and leaves the random state where NetworkX would.
    compact = _compact(G)
    seed = nx.utils.create_py_random_state(seed)
    if max_level is not None and max_level <= 0:
        raise ValueError("max_level argument must be a positive integer or None")
    nodes = compact.nodes
    if len(nodes) == 0:
        return []
    key = None
    if weight is not None:
        key, info = G._weights(weight, 1)
        if info["integral"] is False and info["floating"] is False:
            raise NotImplementedError("weights that mix ints and floats")
    # The total weight as NetworkX sums it from the graph itself, when that is
    # still at hand; otherwise the engine sums it in the same way as far as
    # the compact graph allows.
    source = G._source() if G._source is not None else None
    total_weight = None
    if weight is not None and source is not None:
        total_weight = float(source.size(weight=weight))
    levels = compact.louvain(key, float(resolution), total_weight)
    if not levels.has_edges:
        return [{node} for node in nodes]
    modularity = levels.modularity()
    if not math.isfinite(modularity):
        # NetworkX divides by the total weight, and fails when it is zero.
        raise NotImplementedError("edge weights that add up to zero")
    order = list(range(levels.node_count))
    seed.shuffle(order)
    levels.move_nodes(order)
    done = 1
    while True:
        communities = levels.communities()
        if max_level is not None and done >= max_level:
            return communities
        new_modularity = levels.modularity()
        if new_modularity - modularity <= threshold:
            return communities
        modularity = new_modularity
        levels.aggregate()
        order = list(range(levels.node_count))
        seed.shuffle(order)
        improvement = levels.move_nodes(order)
        done += 1
        if not improvement:
            return communities


@_backs("label_propagation_communities")
def label_propagation_communities(G):
    # NetworkX visits each colour class of a greedy colouring in the order of
    # a set of its nodes; the same sets give the same order here.
    _require_undirected(G)
    compact = _compact(G)
    coloring = {}
    for node, color in compact.coloring():
        if color in coloring:
            coloring[color].add(node)
        else:
            coloring[color] = {node}
    position = compact.position
    order = [position(node) for nodes in coloring.values() for node in nodes]
    labels = compact.semi_synchronous_labels(order)
    clusters = {}
    for node, label in zip(compact.nodes, labels):
        if label in clusters:
            clusters[label].add(node)
        else:
            clusters[label] = {node}
    return clusters.values()
