"""db.algorithms against NetworkX on small random graphs, wherever the two
define the same thing. The graphs are directed and have parallel edges,
self-loops, isolated nodes, deleted nodes (so ids have gaps) and "w"
properties that are ints, floats, strings or missing; NetworkX gets each
edge's weight as velmora reads it (a number, 1.0 otherwise)."""

import math
import random

import networkx as nx
import pytest
from networkx.algorithms.link_analysis import pagerank_alg

import velmora

SEEDS = range(24)


class RandomGraph:
    def __init__(self, seed, self_loops=True, parallel=True, weights=(1, 9)):
        generator = random.Random(seed)
        self.db = velmora.VelmoraDB()
        self.nx = nx.MultiDiGraph()
        count = generator.randint(0, 14)
        ids = [self.db.create_node(["N"]).id for _ in range(count)]
        # Deleted before any edge touches them: gaps in the ids.
        kept = [node for node in ids if generator.random() > 0.15 or not self.db.delete_node(node)]
        self.nx.add_nodes_from(kept)
        self.nodes = kept
        pairs = set()
        for _ in range(generator.randint(0, 3 * len(kept)) if kept else 0):
            source, target = generator.choice(kept), generator.choice(kept)
            if source == target and not self_loops:
                continue
            if not parallel and ((source, target) in pairs or (target, source) in pairs):
                continue
            pairs.add((source, target))
            kind = generator.randrange(4)
            low, high = weights
            if kind == 0:
                properties, weight = {"w": generator.randint(low, high)}, None
            elif kind == 1:
                properties, weight = {"w": generator.uniform(low, high)}, None
            elif kind == 2:
                properties, weight = {"w": "7"}, 1.0
            else:
                properties, weight = None, 1.0
            if weight is None:
                weight = float(properties["w"])
            self.db.create_edge(source, target, "E", properties)
            self.nx.add_edge(source, target, w=weight)
        self.algorithms = self.db.algorithms

    def simple_directed(self):
        """Parallel edges collapse into one with the lightest weight."""
        graph = nx.DiGraph()
        graph.add_nodes_from(self.nx)
        for source, target, weight in self.nx.edges(data="w"):
            if not graph.has_edge(source, target) or weight < graph[source][target]["w"]:
                graph.add_edge(source, target, w=weight)
        return graph

    def simple_undirected(self):
        graph = nx.Graph()
        graph.add_nodes_from(self.nx)
        for source, target, weight in self.nx.edges(data="w"):
            if source == target:
                continue
            if not graph.has_edge(source, target) or weight < graph[source][target]["w"]:
                graph.add_edge(source, target, w=weight)
        return graph


def as_partition(groups):
    return sorted(sorted(group) for group in groups)


def components_of(numbers):
    groups = {}
    for node, number in numbers.items():
        groups.setdefault(number, []).append(node)
    return as_partition(groups.values())


def assert_close_maps(actual, expected):
    assert set(actual) == set(expected)
    for key, value in expected.items():
        assert actual[key] == pytest.approx(value, rel=1e-9, abs=1e-9), key


@pytest.fixture(params=SEEDS)
def seed(request):
    return request.param


def test_traversals_and_shortest_paths(seed):
    g = RandomGraph(seed)
    for start in g.nodes[:4]:
        layers = g.algorithms.bfs_layers(start)
        assert [sorted(layer) for layer in layers] == [sorted(layer) for layer in nx.bfs_layers(g.nx, [start])]
        assert g.algorithms.bfs(start) == [node for layer in layers for node in layer]
        expected = nx.single_source_dijkstra_path_length(g.nx, start, weight="w")
        assert_close_maps(g.algorithms.dijkstra(start, weight="w"), expected)
        bellman_ford = g.algorithms.bellman_ford(start, weight="w")
        assert bellman_ford["has_negative_cycle"] is False
        assert_close_maps(bellman_ford["distances"], expected)
        for target in g.nodes[:4]:
            found = g.algorithms.dijkstra(start, target, "w")
            if target in expected:
                assert found[0] == pytest.approx(expected[target])
                path = found[1]
                assert path[0] == start and path[-1] == target
                assert sum(g.simple_directed()[u][v]["w"] for u, v in zip(path, path[1:])) == pytest.approx(found[0])
                assert g.algorithms.astar(start, target, weight="w")[0] == pytest.approx(found[0])
            else:
                assert found is None
    expected_pairs = {
        (source, target): distance
        for source, row in nx.floyd_warshall(g.nx, weight="w").items()
        for target, distance in row.items()
        if distance < math.inf
    }
    assert_close_maps(g.algorithms.floyd_warshall("w"), expected_pairs)


def test_bellman_ford_with_negative_weights(seed):
    # Edges only go from lower to higher ids: no cycle, negative or not.
    g = RandomGraph(seed, self_loops=False, weights=(-5, 5))
    dag = nx.DiGraph()
    dag.add_nodes_from(g.nodes)
    db = velmora.VelmoraDB()
    for _ in range(max(g.nodes, default=-1) + 1):
        db.create_node([])
    for source, target, weight in g.nx.edges(data="w"):
        low, high = min(source, target), max(source, target)
        db.create_edge(low, high, "E", {"w": weight})
        if not dag.has_edge(low, high) or weight < dag[low][high]["w"]:
            dag.add_edge(low, high, w=weight)
    for start in g.nodes[:3]:
        found = db.algorithms.bellman_ford(start, "w")
        assert found["has_negative_cycle"] is False
        expected = nx.single_source_bellman_ford_path_length(dag, start, weight="w")
        assert_close_maps(found["distances"], expected)


def test_pagerank(seed):
    g = RandomGraph(seed)
    expected = pagerank_alg._pagerank_python(g.nx, alpha=0.85, max_iter=1000, tol=1e-13, weight=None)
    actual = g.algorithms.pagerank(damping=0.85, max_iterations=1000, tolerance=1e-14)
    assert set(actual) == set(expected)
    for node, score in expected.items():
        assert actual[node] == pytest.approx(score, abs=1e-8)


def test_betweenness_and_closeness(seed):
    # NetworkX counts parallel edges once in its path counts, velmora each.
    g = RandomGraph(seed, parallel=False)
    for normalized in (False, True):
        expected = nx.betweenness_centrality(g.nx, normalized=normalized)
        assert_close_maps(g.algorithms.betweenness_centrality(normalized=normalized), expected)
    if len(g.nodes) > 1:
        # NetworkX measures distances towards a node, velmora from it.
        reversed_graph = g.nx.reverse()
        for improved in (False, True):
            expected = nx.closeness_centrality(reversed_graph, wf_improved=improved)
            assert_close_maps(g.algorithms.closeness_centrality(wf_improved=improved), expected)


def test_components_and_structure(seed):
    g = RandomGraph(seed)
    assert components_of(g.algorithms.connected_components()) == as_partition(nx.weakly_connected_components(g.nx))
    assert g.algorithms.connected_component_count() == nx.number_weakly_connected_components(g.nx)
    assert as_partition(g.algorithms.strongly_connected_components()) == as_partition(
        nx.strongly_connected_components(g.nx)
    )
    order = g.algorithms.topological_sort()
    assert g.algorithms.is_dag() is nx.is_directed_acyclic_graph(g.nx)
    if nx.is_directed_acyclic_graph(g.nx):
        assert sorted(order) == sorted(g.nodes)
        position = {node: index for index, node in enumerate(order)}
        assert all(position[source] < position[target] for source, target in g.nx.edges())
    else:
        assert order is None

    undirected = g.simple_undirected()
    assert sorted(g.algorithms.articulation_points()) == sorted(nx.articulation_points(undirected))
    # Bridges of the undirected multigraph: an antiparallel pair is two edges.
    multigraph = nx.MultiGraph()
    multigraph.add_nodes_from(g.nx)
    multigraph.add_edges_from((source, target) for source, target in g.nx.edges() if source != target)
    found = g.algorithms.bridges()
    assert len(found) == len(set(found))
    assert {frozenset(pair) for pair in found} == {frozenset(pair) for pair in nx.bridges(multigraph)}


def test_core_numbers(seed):
    # NetworkX refuses self-loops here.
    g = RandomGraph(seed, self_loops=False)
    cores = g.algorithms.kcore()
    max_core = cores.pop("max_core")
    expected = nx.core_number(g.simple_undirected())
    assert cores == expected
    assert max_core == max(expected.values(), default=0)


def test_flows(seed):
    g = RandomGraph(seed, parallel=False, weights=(0, 6))
    capacities = g.simple_directed()
    for source in g.nodes[:3]:
        for sink in g.nodes[-3:]:
            if source == sink:
                continue
            flow = g.algorithms.max_flow(source, sink, "w")
            assert flow["max_flow"] == pytest.approx(nx.maximum_flow_value(capacities, source, sink, capacity="w"))
            assert all(amount > 1e-9 for _, _, amount in flow["flow_edges"])


def test_min_cost_flow(seed):
    # Integer capacities and costs keep NetworkX's network simplex exact.
    generator = random.Random(seed)
    g = RandomGraph(seed, self_loops=False, parallel=False)
    network = nx.DiGraph()
    network.add_nodes_from(g.nodes)
    edge_ids = [edge for edge in range(4 * len(g.nodes) * len(g.nodes) + 1) if g.db.get_edge(edge) is not None]
    for edge_id in edge_ids:
        edge = g.db.get_edge(edge_id)
        capacity, cost = generator.randint(1, 5), generator.randint(0, 6)
        g.db.set_edge_property(edge_id, "cap", capacity)
        g.db.set_edge_property(edge_id, "cost", cost)
        network.add_edge(edge.source_id, edge.target_id, cap=capacity, cost=cost)
    for source in g.nodes[:2]:
        for sink in g.nodes[-2:]:
            if source == sink:
                continue
            found = g.algorithms.min_cost_max_flow(source, sink, "cap", "cost")
            flow = nx.max_flow_min_cost(network, source, sink, capacity="cap", weight="cost")
            assert found["max_flow"] == pytest.approx(nx.maximum_flow_value(network, source, sink, capacity="cap"))
            assert found["total_cost"] == pytest.approx(nx.cost_of_flow(network, flow, weight="cost"))


def test_spanning_tree_weight(seed):
    g = RandomGraph(seed, weights=(-3, 9))
    expected = nx.minimum_spanning_tree(g.simple_undirected(), weight="w").size(weight="w")
    kruskal = g.algorithms.kruskal("w")
    assert kruskal["total_weight"] == pytest.approx(expected)
    assert len(kruskal["edges"]) == len(g.nodes) - nx.number_connected_components(g.simple_undirected())
    if g.nodes and nx.is_connected(g.simple_undirected()):
        assert g.algorithms.prim("w")["total_weight"] == pytest.approx(expected)
