"""NetworkXAdapter: every member with a NetworkX counterpart answers what
NetworkX answers on to_networkx() of the same view, on random graphs with
parallel edges, self-loops, isolated and deleted nodes; round trips keep
labels, types and properties."""

import random
import warnings
from collections import Counter

import networkx as nx
import pytest

import velmora

SEEDS = range(16)


def random_database(seed):
    generator = random.Random(seed)
    db = velmora.VelmoraDB()
    count = generator.randint(1, 12)
    ids = [db.create_node(["N", f"L{i % 3}"], {"rank": i, "name": f"n{i}"}).id for i in range(count)]
    for node in ids[1:]:
        if generator.random() < 0.15:
            db.delete_node(node)
            ids.remove(node)
    for _ in range(generator.randint(0, 3 * count)):
        source, target = generator.choice(ids), generator.choice(ids)
        db.create_edge(source, target, generator.choice(["A", "B"]), {"w": generator.randint(1, 5)})
    return db, ids


def close(actual, expected, tolerance=1e-9):
    assert set(actual) == set(expected)
    for key, value in expected.items():
        assert actual[key] == pytest.approx(value, abs=tolerance), key


@pytest.fixture(params=SEEDS)
def seed(request):
    return request.param


@pytest.mark.parametrize("directed", [True, False])
def test_members_answer_as_networkx_does(seed, directed):
    db, ids = random_database(seed)
    adapter = db.as_networkx(directed=directed)
    graph = adapter.to_networkx(multigraph=True)
    assert isinstance(graph, nx.MultiDiGraph if directed else nx.MultiGraph)
    assert sorted(adapter.nodes()) == sorted(graph.nodes)
    assert Counter(frozenset(edge) if not directed else edge for edge in adapter.edges()) == Counter(
        frozenset((u, v)) if not directed else (u, v) for u, v in graph.edges()
    )
    assert adapter.number_of_nodes == graph.number_of_nodes()
    assert adapter.number_of_edges == graph.number_of_edges()
    assert adapter.is_directed is directed is graph.is_directed()
    for node in ids + [10_000]:
        assert adapter.has_node(node) is graph.has_node(node)
        if node not in graph:
            assert adapter.neighbors(node) == [] and adapter.degree(node) == 0
            continue
        assert adapter.degree(node) == graph.degree(node)
        # One entry per edge: NetworkX lists each neighbour once, with the
        # parallel edges under it.
        assert Counter(adapter.neighbors(node)) == {other: len(graph[node][other]) for other in graph[node]}
        if directed:
            assert adapter.in_degree(node) == graph.in_degree(node)
            assert adapter.out_degree(node) == graph.out_degree(node)
        for other in ids:
            assert adapter.has_edge(node, other) is graph.has_edge(node, other)

    close(adapter.pagerank(alpha=0.85, max_iter=500, tol=1e-12), nx.pagerank(graph, alpha=0.85, max_iter=500, tol=1e-12, weight=None))
    for normalized in (True, False):
        close(adapter.betweenness_centrality(normalized=normalized),
              nx.betweenness_centrality(graph, normalized=normalized))
    for improved in (True, False):
        close(adapter.closeness_centrality(wf_improved=improved), nx.closeness_centrality(graph, wf_improved=improved))
    components = nx.weakly_connected_components(graph) if directed else nx.connected_components(graph)
    assert sorted(map(sorted, adapter.connected_components())) == sorted(map(sorted, components))

    for source in ids[:3]:
        for weight in (None, "w"):
            lengths = nx.single_source_dijkstra_path_length(graph, source, weight=weight)
            close(adapter.shortest_path_length(source, weight=weight), lengths)
            paths = adapter.shortest_path(source, weight=weight)
            assert set(paths) == set(lengths)
            for target, path in paths.items():
                assert path[0] == source and path[-1] == target
                hops = [min(data.get(weight, 1) if weight else 1 for data in graph[u][v].values())
                        for u, v in zip(path, path[1:])]
                assert sum(hops) == pytest.approx(lengths[target])
            for target in ids[-3:]:
                if target in lengths:
                    assert adapter.shortest_path_length(source, target, weight) == pytest.approx(lengths[target])
                else:
                    with pytest.raises(ValueError, match="^No path found$"):
                        adapter.shortest_path(source, target, weight)


def test_undirected_view_answers_as_an_undirected_graph():
    db = velmora.VelmoraDB()
    for _ in range(4):
        db.create_node([])
    db.create_edge(1, 2, "E")
    db.create_edge(2, 3, "E")
    db.create_edge(3, 3, "E")
    undirected, directed = db.as_networkx(directed=False), db.as_networkx()
    assert undirected.degree(2) == directed.degree(2) == 2
    assert undirected.degree(3) == 3  # a self-loop counts twice
    assert undirected.has_edge(2, 1) and not directed.has_edge(2, 1)
    assert sorted(undirected.neighbors(2)) == [1, 3] and directed.neighbors(2) == [3]
    assert repr(undirected) == "NetworkXAdapter(directed=false, nodes=4, edges=3)"
    assert repr(velmora.VelmoraDB().as_networkx()) == "NetworkXAdapter(directed=true, nodes=0, edges=0)"


def test_merging_parallel_edges_warns_and_multigraphs_keep_them():
    db = velmora.VelmoraDB()
    db.create_node(["Person"], {"name": "Ann"})
    db.create_node(["Person"])
    db.create_edge(0, 1, "KNOWS", {"since": 2020})
    db.create_edge(0, 1, "LIKES")
    db.create_edge(1, 0, "KNOWS")
    with pytest.warns(UserWarning, match=r"^to_networkx merged 1 edge .*multigraph=True"):
        directed = db.as_networkx().to_networkx()
    assert directed.number_of_edges() == 2
    with pytest.warns(UserWarning, match="merged 2 edges"):
        db.as_networkx(directed=False).to_networkx()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        multi = db.as_networkx().to_networkx(multigraph=True)
    assert sorted(multi.edges(keys=True, data="type")) == [(0, 1, 0, "KNOWS"), (0, 1, 1, "LIKES"), (1, 0, 2, "KNOWS")]
    assert multi.nodes[0] == {"labels": ["Person"], "name": "Ann"}


def snapshot_of(db):
    nodes = sorted((tuple(sorted(n.labels)), tuple(sorted(n.properties().items())))
                   for n in (db.get_node(i) for i in range(200)) if n is not None)
    return nodes


@pytest.mark.parametrize("multigraph", [False, True])
def test_round_trips_keep_labels_types_and_properties(seed, multigraph):
    db, _ = random_database(seed)
    adapter = db.as_networkx()
    graph = adapter.to_networkx(multigraph=multigraph) if multigraph else nx.DiGraph(adapter.to_networkx(True))
    back = velmora.NetworkXAdapter.from_networkx(graph)
    assert back.is_directed is True
    again = back.to_networkx(multigraph=True)
    assert sorted(map(lambda item: sorted(item[1].items(), key=str), again.nodes(data=True))) == sorted(
        map(lambda item: sorted(item[1].items(), key=str), graph.nodes(data=True))
    )
    original = Counter(tuple(sorted(data.items())) for _, _, data in graph.edges(data=True))
    assert Counter(tuple(sorted(data.items())) for _, _, data in again.edges(data=True)) == original


def test_from_networkx_reads_what_users_have():
    graph = nx.MultiGraph()
    graph.add_node("ann", labels=["Person"], age=34, blob=object())
    graph.add_node("bob")
    graph.add_edge("ann", "bob", type="KNOWS", weight=2)
    graph.add_edge("ann", "bob")
    graph.add_edge("ann", "carl")  # carl has no node entry of its own in NetworkX? it does: add_edge adds it
    with pytest.raises(TypeError):
        velmora.NetworkXAdapter.from_networkx(graph)
    adapter = velmora.NetworkXAdapter.from_networkx(graph, key_property="key")
    assert adapter.is_directed is False and adapter.number_of_edges == 3
    back = adapter.to_networkx(multigraph=True)
    by_key = {data["key"]: data for _, data in back.nodes(data=True)}
    assert by_key["ann"] == {"labels": ["Person"], "age": 34, "key": "ann"}
    assert by_key["bob"]["labels"] == ["Node"]
    assert sorted(data["type"] for _, _, data in back.edges(data=True)) == ["EDGE", "EDGE", "KNOWS"]

    db_graph = nx.DiGraph()
    db_graph.add_node(5)
    db_graph.add_edge(5, 5, type=7)
    imported = velmora.NetworkXAdapter.from_networkx(db_graph)
    assert imported.to_networkx().edges(data="type") is not None
    assert list(imported.to_networkx().edges(data="type")) == [(0, 0, "EDGE")]


def test_arguments_and_messages():
    db = velmora.VelmoraDB()
    db.create_node([])
    adapter = db.as_networkx()
    assert adapter.shortest_path(0, 0) == [0] and adapter.shortest_path_length(0, 0) == 0.0
    with pytest.raises(ValueError, match="^No path found$"):
        adapter.shortest_path(0, 99)
    with pytest.raises(ValueError, match="^alpha must be between 0 and 1, got 1.5$"):
        adapter.pagerank(alpha=1.5)
    with pytest.raises(ValueError, match="^tol must be greater than 0, got 0$"):
        adapter.pagerank(tol=0)
    with pytest.raises(TypeError):
        adapter.number_of_nodes()
    with pytest.raises(TypeError, match="'directed'"):
        db.as_networkx(directed=1)
    assert velmora.NetworkXAdapter.__doc__.startswith("NetworkX-compatible adapter for Velmora.\n\n")
    summaries = {
        "nodes": "Get list of all node IDs.",
        "to_networkx": "Convert to a NetworkX graph object.",
        "from_networkx": "Create a Velmora database from a NetworkX graph.",
        "pagerank": "Compute PageRank (NetworkX-compatible).",
        "degree": "Get degree of a node (in + out for directed, total for undirected).",
    }
    for name, summary in summaries.items():
        assert getattr(velmora.NetworkXAdapter, name).__doc__.split("\n\n")[1].startswith(summary)
    assert velmora.NetworkXAdapter.number_of_nodes.__doc__ == "Get number of nodes."
