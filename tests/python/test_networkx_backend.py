"""velmora as a NetworkX backend: every backed function against NetworkX itself.

NetworkX's own test suite runs with the backend in scripts/test_networkx_backend.sh;
these tests add random graphs of every kind (parallel edges, self-loops,
isolated nodes, keys that are not ints), the declined calls, and the graph
type.
"""

import math
import random
import types

import networkx as nx
import pytest

from velmora.networkx_backend import VelmoraGraph, backend_interface
from velmora.networkx_backend._info import get_info

# NetworkX notes every reuse of a graph it converted before.
pytestmark = pytest.mark.filterwarnings("ignore:Note. conversions to backend graphs:UserWarning")


def random_graph(kind, seed, nodes=14, edges=30, keys=int):
    generator = random.Random(seed)
    G = kind()
    G.add_nodes_from(keys(node) for node in range(nodes))
    for _ in range(edges):
        u, v = generator.randrange(nodes), generator.randrange(nodes - 2)  # the last two stay isolated
        G.add_edge(keys(u), keys(v), weight=generator.randint(1, 9), length=generator.uniform(0.5, 4.0))
    return G


def without_loops(G):
    H = G.copy()
    H.remove_edges_from(list(nx.selfloop_edges(H)))
    return H


KINDS = [nx.Graph, nx.DiGraph, nx.MultiGraph, nx.MultiDiGraph]
SEEDS = range(4)


def same(expected, found):
    """Equal answers: floats to 1e-9, generators and iterables of sets as sets."""
    if isinstance(expected, types.GeneratorType | type({}.values())):
        expected, found = list(expected), list(found)
    if isinstance(expected, dict):
        return expected.keys() == found.keys() and all(same(expected[key], found[key]) for key in expected)
    if isinstance(expected, float):
        return isinstance(found, float) and math.isclose(expected, found, rel_tol=1e-9, abs_tol=1e-12)
    if isinstance(expected, list) and expected and isinstance(expected[0], set):
        return sorted(map(sorted, map(list, expected)), key=str) == sorted(map(sorted, map(list, found)), key=str)
    return type(expected) is type(found) and expected == found


# (name, applies to directed graphs, to undirected ones, to multigraphs, call)
CALLS = [
    ("pagerank", True, True, True, lambda G, **b: nx.pagerank(G, **b)),
    ("pagerank unweighted", True, True, True, lambda G, **b: nx.pagerank(G, weight=None, alpha=0.7, **b)),
    ("betweenness", True, True, True, lambda G, **b: nx.betweenness_centrality(G, **b)),
    ("betweenness raw", True, True, True, lambda G, **b: nx.betweenness_centrality(G, normalized=False, **b)),
    ("closeness", True, True, True, lambda G, **b: nx.closeness_centrality(G, **b)),
    ("closeness plain", True, True, True, lambda G, **b: nx.closeness_centrality(G, wf_improved=False, **b)),
    ("degree", True, True, True, lambda G, **b: nx.degree_centrality(G, **b)),
    ("components", False, True, True, lambda G, **b: list(nx.connected_components(G, **b))),
    ("component count", False, True, True, lambda G, **b: nx.number_connected_components(G, **b)),
    ("strong components", True, False, True, lambda G, **b: list(nx.strongly_connected_components(G, **b))),
    ("weak components", True, False, True, lambda G, **b: list(nx.weakly_connected_components(G, **b))),
    ("is dag", True, True, True, lambda G, **b: nx.is_directed_acyclic_graph(G, **b)),
    ("articulation points", False, True, True, lambda G, **b: list(nx.articulation_points(G, **b))),
    ("bridges", False, True, True, lambda G, **b: list(nx.bridges(G, **b))),
    ("core number", True, True, False, lambda G, **b: nx.core_number(without_loops(G), **b)),
    ("k core", True, True, False, lambda G, **b: dict(nx.k_core(without_loops(G), **b).degree)),
    ("dijkstra lengths", True, True, True, lambda G, **b: nx.single_source_dijkstra_path_length(G, 0, **b)),
    (
        "dijkstra float lengths",
        True,
        True,
        True,
        lambda G, **b: nx.single_source_dijkstra_path_length(G, 0, weight="length", **b),
    ),
    ("bfs paths", True, True, True, lambda G, **b: nx.shortest_path(G, 0, **b)),
    ("bfs lengths", True, True, True, lambda G, **b: nx.shortest_path_length(G, 0, **b)),
    ("bfs pair path", False, True, True, lambda G, **b: nx.shortest_path(G, 0, 5, **b)),
    ("bfs pair length", True, True, True, lambda G, **b: nx.shortest_path_length(G, 0, 5, **b)),
    ("dijkstra paths", True, True, True, lambda G, **b: nx.shortest_path(G, 0, weight="length", **b)),
    ("dijkstra pair length", True, True, True, lambda G, **b: nx.shortest_path_length(G, 0, 5, weight="weight", **b)),
    ("bfs layers", True, True, True, lambda G, **b: list(nx.bfs_layers(G, [0, 3], **b))),
    ("spanning edges", False, True, True, lambda G, **b: list(nx.minimum_spanning_edges(G, **b))),
    ("spanning edges keyless", False, True, True, lambda G, **b: list(nx.minimum_spanning_edges(G, data=False, **b))),
    ("max flow", True, True, False, lambda G, **b: nx.maximum_flow_value(G, 0, 5, capacity="weight", **b)),
    ("louvain", True, True, True, lambda G, **b: nx.community.louvain_communities(G, seed=3, **b)),
    (
        "louvain unweighted",
        True,
        True,
        True,
        lambda G, **b: nx.community.louvain_communities(G, weight=None, resolution=0.5, seed=1, **b),
    ),
    ("louvain float", True, True, False, lambda G, **b: nx.community.louvain_communities(G, "length", seed=9, **b)),
    ("label propagation", False, True, True, lambda G, **b: list(nx.community.label_propagation_communities(G, **b))),
]


def applicable(G, directed, undirected, multigraph):
    return (directed if G.is_directed() else undirected) and (multigraph or not G.is_multigraph())


@pytest.mark.parametrize("kind", KINDS, ids=lambda kind: kind.__name__)
@pytest.mark.parametrize("name, directed, undirected, multigraph, call", CALLS, ids=[case[0] for case in CALLS])
def test_answers_as_networkx(kind, name, directed, undirected, multigraph, call):
    for seed in SEEDS:
        G = random_graph(kind, seed)
        if not applicable(G, directed, undirected, multigraph):
            pytest.skip("NetworkX does not define this call on this kind of graph")
        try:
            expected = call(G)
        except nx.NetworkXException as error:
            with pytest.raises(type(error)):
                call(G, backend="velmora")
            continue
        assert same(expected, call(G, backend="velmora")), (name, kind.__name__, seed)


def test_answers_for_keys_that_are_not_ints():
    G = random_graph(nx.DiGraph, 5, keys=lambda node: f"n{node}")
    assert same(nx.pagerank(G), nx.pagerank(G, backend="velmora"))
    assert nx.shortest_path(G, "n0", backend="velmora") == nx.shortest_path(G, "n0")
    assert same(list(nx.topological_sort(nx.DiGraph([("b", "a"), ("c", "a")]), backend="velmora")), ["b", "c", "a"])


def test_results_keep_networkx_types():
    G = random_graph(nx.Graph, 1)
    lengths = nx.single_source_dijkstra_path_length(G, 0, backend="velmora")
    assert all(type(length) is int for length in lengths.values())
    assert isinstance(nx.connected_components(G, backend="velmora"), types.GeneratorType)
    assert type(nx.maximum_flow_value(G, 0, 5, capacity="weight", backend="velmora")) is int
    assert nx.degree_centrality(nx.Graph([(0, 0)]), backend="velmora") == {0: 1}


def test_graph_results_carry_every_attribute():
    G = random_graph(nx.Graph, 2)
    G.graph["name"] = "g"
    G.nodes[0]["colour"] = "red"
    for call in (
        lambda H, **b: nx.minimum_spanning_tree(H, weight="length", **b),
        lambda H, **b: nx.k_core(without_loops(H), 2, **b),
    ):
        expected, found = call(G), call(G, backend="velmora")
        assert type(found) is type(expected)
        assert (found.graph, dict(found.nodes(data=True))) == (expected.graph, dict(expected.nodes(data=True)))
        assert {frozenset(e[:2]): e[2] for e in found.edges(data=True)} == {
            frozenset(e[:2]): e[2] for e in expected.edges(data=True)
        }


@pytest.mark.parametrize(
    "call, exception",
    [
        (lambda G, **b: nx.shortest_path(nx.Graph(G), 0, "alone", **b), nx.NetworkXNoPath),
        (lambda G, **b: nx.shortest_path_length(G, 0, "alone", **b), nx.NetworkXNoPath),
        (lambda G, **b: nx.shortest_path_length(G, 0, "alone", weight="weight", **b), nx.NetworkXNoPath),
        (lambda G, **b: nx.shortest_path(G, 99, **b), nx.NodeNotFound),
        (lambda G, **b: nx.single_source_dijkstra_path_length(G, 99, **b), nx.NodeNotFound),
        (lambda G, **b: list(nx.bfs_layers(G, [99], **b)), nx.NetworkXError),
        (lambda G, **b: list(nx.topological_sort(G, **b)), nx.NetworkXUnfeasible),
        (lambda G, **b: nx.pagerank(G, max_iter=1, **b), nx.PowerIterationFailedConvergence),
        (lambda G, **b: nx.maximum_flow_value(G, 0, 5, **b), nx.NetworkXUnbounded),
        (lambda G, **b: nx.maximum_flow_value(G, 0, 0, **b), nx.NetworkXError),
        (lambda G, **b: list(nx.connected_components(G, **b)), nx.NetworkXNotImplemented),
        (lambda G, **b: nx.shortest_path(G, 0, method="astar", **b), ValueError),
        (lambda G, **b: nx.community.louvain_communities(G, max_level=0, **b), ValueError),
    ],
)
def test_raises_what_networkx_raises(call, exception):
    G = random_graph(nx.DiGraph, 0, edges=40)
    G.add_node("alone")
    with pytest.raises(exception):
        call(G)
    with pytest.raises(exception):
        call(G, backend="velmora")


@pytest.mark.parametrize(
    "name, call",
    [
        ("pagerank", lambda G, **b: nx.pagerank(G, personalization={0: 1}, **b)),
        ("pagerank", lambda G, **b: nx.pagerank(G, alpha=1.5, **b)),
        ("betweenness_centrality", lambda G, **b: nx.betweenness_centrality(G, k=3, seed=1, **b)),
        ("betweenness_centrality", lambda G, **b: nx.betweenness_centrality(G, weight="weight", **b)),
        ("betweenness_centrality", lambda G, **b: nx.betweenness_centrality(G, endpoints=True, **b)),
        ("closeness_centrality", lambda G, **b: nx.closeness_centrality(G, u=0, **b)),
        ("closeness_centrality", lambda G, **b: nx.closeness_centrality(G, distance="weight", **b)),
        ("single_source_dijkstra_path_length", lambda G, **b: nx.single_source_dijkstra_path_length(G, 0, 3, **b)),
        (
            "single_source_dijkstra_path_length",
            lambda G, **b: nx.single_source_dijkstra_path_length(G, 0, weight=lambda u, v, d: 1, **b),
        ),
        ("shortest_path", lambda G, **b: nx.shortest_path(G, target=3, **b)),
        ("shortest_path", lambda G, **b: nx.shortest_path(G, 0, 3, weight="weight", **b)),
        ("shortest_path", lambda G, **b: nx.shortest_path(nx.DiGraph(G), 0, 3, **b)),
        ("shortest_path_length", lambda G, **b: nx.shortest_path_length(G, 0, method="bellman-ford", weight="w", **b)),
        ("minimum_spanning_tree", lambda G, **b: nx.minimum_spanning_tree(G, algorithm="prim", **b)),
        ("k_core", lambda G, **b: nx.k_core(G, core_number={n: 1 for n in G}, **b)),
        ("maximum_flow_value", lambda G, **b: nx.maximum_flow_value(G, 0, 5, flow_func=lambda *a, **k: None, **b)),
    ],
)
def test_declines_what_it_cannot_answer_exactly(name, call):
    G = random_graph(nx.Graph, 0)
    with pytest.raises(NotImplementedError, match="for the given arguments"):
        call(G, backend="velmora")


def test_declines_negative_lengths_after_reading_them():
    G = nx.DiGraph([(0, 1, {"weight": -1}), (1, 2, {"weight": 2})])
    with pytest.raises(NotImplementedError):
        nx.single_source_dijkstra_path_length(G, 0, backend="velmora")


def test_registered_with_networkx():
    assert "velmora" in nx.utils.backends.backends
    functions = get_info()["functions"]
    from velmora.networkx_backend.algorithms import BACKED

    assert set(functions) == set(BACKED)
    for name in BACKED:
        assert hasattr(backend_interface, name)
        assert "velmora" in nx.utils.backends._registered_algorithms[name].backends


def test_a_converted_graph_runs_many_calls_and_converts_back():
    G = random_graph(nx.MultiDiGraph, 3)
    G.graph["name"] = "g"
    converted = VelmoraGraph.from_networkx(G, {"weight": 1}, preserve_attrs=True)
    assert (len(converted), converted.number_of_edges()) == (len(G), G.number_of_edges())
    assert converted.is_directed() and converted.is_multigraph() and 0 in converted and 99 not in converted
    assert same(nx.pagerank(G), nx.pagerank(converted))
    assert same(nx.pagerank(G, weight="length"), nx.pagerank(converted, weight="length"))
    back = converted.to_networkx()
    assert type(back) is nx.MultiDiGraph and back.graph == G.graph
    assert sorted(back.edges(keys=True, data=True)) == sorted(G.edges(keys=True, data=True))


def test_an_attribute_not_converted_is_declined():
    converted = VelmoraGraph.from_networkx(random_graph(nx.Graph, 0), {"weight": 1})
    with pytest.raises(NotImplementedError):
        nx.pagerank(converted, weight="length")


def test_weights_that_are_not_numbers_are_declined():
    G = nx.Graph([(0, 1, {"weight": "heavy"}), (1, 2, {"weight": 2})])
    with pytest.raises(NotImplementedError):
        nx.single_source_dijkstra_path_length(G, 0, backend="velmora")
