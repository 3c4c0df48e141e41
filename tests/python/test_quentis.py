"""QuentisAdapter: the edge cases as one table, and agreement with
db.algorithms where the two overlap."""

import pytest

import velmora


def graph(count, edges=(), weights=None):
    """Nodes 1..count (node 0 created and deleted) and the given edges with
    their "w" property."""
    db = velmora.VelmoraDB()
    db.delete_node(db.create_node([]).id)
    for _ in range(count):
        db.create_node([])
    for position, (source, target) in enumerate(edges):
        db.create_edge(source, target, "E", None if weights is None else {"w": weights[position]})
    return db


CHAIN = graph(3, [(1, 2), (2, 3)])
NEGATIVE = graph(3, [(1, 2), (2, 3), (3, 2)], weights=[1, -3, 1])


@pytest.mark.parametrize(
    ("db", "call", "expected"),
    [
        (CHAIN, lambda q: q.shortest_path(1, 3), (2.0, [1, 2, 3])),
        (CHAIN, lambda q: q.shortest_path(1, 3, method="bellman_ford"), (2.0, [1, 2, 3])),
        (CHAIN, lambda q: q.shortest_path(1, 3, method="astar"), (2.0, [1, 2, 3])),
        (CHAIN, lambda q: q.shortest_path(3, 1), None),
        (CHAIN, lambda q: q.shortest_path(1, 99, method="bellman_ford"), None),
        (CHAIN, lambda q: q.shortest_path(1, 3, method="Dijkstra"),
         ValueError("Unknown method: Dijkstra. Use 'dijkstra', 'bellman_ford', or 'astar'")),
        (NEGATIVE, lambda q: q.shortest_path(1, 3, "w", "bellman_ford"), ValueError("Graph contains negative cycle")),
        # The label searches refuse the same cycle instead of answering wrongly.
        (NEGATIVE, lambda q: q.shortest_path(1, 3, "w"), ValueError("Graph contains negative cycle")),
        (CHAIN, lambda q: q.minimum_spanning_tree(method="boruvka"),
         ValueError("Unknown method: boruvka. Use 'kruskal' or 'prim'")),
        (CHAIN, lambda q: q.max_flow(1, 999), ValueError("Invalid source or sink node")),
        (CHAIN, lambda q: q.min_cost_max_flow(999, 1), ValueError("Invalid source or sink node")),
        (graph(0), lambda q: q.graph_stats(), {"nodes": 0, "edges": 0, "density": 0.0, "components": 0}),
        (graph(2, [(1, 2)]), lambda q: q.graph_stats(), {"nodes": 2, "edges": 1, "density": 0.5, "components": 1}),
        (graph(2, [(1, 2), (2, 1)]), lambda q: len(set(q.strongly_connected_components().values())), 1),
        (graph(0), lambda q: repr(q), "QuentisAdapter(nodes=0, edges=0)"),
        (CHAIN, lambda q: q.topological_sort(), [1, 2, 3]),
        (graph(2, [(1, 2), (2, 1)]), lambda q: q.topological_sort(), None),
        (CHAIN, lambda q: q.pagerank(damping=2), ValueError("damping must be between 0 and 1, got 2")),
        (CHAIN, lambda q: q.pagerank(tol=-1), ValueError("tol must be greater than 0, got -1")),
    ],
)
def test_edge_cases(db, call, expected):
    quentis = db.as_quentis()
    if isinstance(expected, Exception):
        with pytest.raises(type(expected), match="^" + __import__("re").escape(str(expected)) + "$"):
            call(quentis)
    else:
        assert call(quentis) == expected


def test_results_equal_db_algorithms_where_they_overlap():
    db = graph(6, [(1, 2), (2, 3), (3, 1), (4, 5), (5, 6), (6, 4), (3, 4), (1, 6)], weights=[1, 2, 3, 1, 2, 3, 4, 5])
    quentis, algorithms = db.as_quentis(), db.algorithms
    assert quentis.all_pairs_shortest_paths("w") == algorithms.floyd_warshall("w")
    assert quentis.max_flow(1, 5, "w") == algorithms.max_flow(1, 5, "w")
    assert quentis.min_cost_max_flow(1, 5, "w", "w") == algorithms.min_cost_max_flow(1, 5, "w", "w")
    assert quentis.minimum_spanning_tree("w") == algorithms.kruskal("w")
    assert quentis.minimum_spanning_tree("w", "prim") == algorithms.prim("w")
    assert quentis.connected_components() == algorithms.connected_components()
    assert sorted(sorted(n for n, c in quentis.strongly_connected_components().items() if c == number)
                  for number in set(quentis.strongly_connected_components().values())) == sorted(
        map(sorted, algorithms.strongly_connected_components()))
    assert quentis.topological_sort() == algorithms.topological_sort()
    assert quentis.pagerank(0.9, 50, 1e-8) == algorithms.pagerank(0.9, 50, 1e-8)
    assert quentis.betweenness_centrality(False) == algorithms.betweenness_centrality(False)
    assert quentis.louvain(0.5) == algorithms.louvain(0.5)
    assert sorted(quentis.articulation_points()) == sorted(algorithms.articulation_points())
    assert quentis.bridges() == algorithms.bridges()
    distance, path = algorithms.dijkstra(1, 5, "w")
    assert quentis.shortest_path(1, 5, "w") == (distance, path)
    assert quentis.shortest_path(1, 5, "w", "bellman_ford")[0] == distance
    assert quentis.shortest_path(1, 5, "w", "astar")[0] == distance
    stats = quentis.graph_stats()
    assert stats == {"nodes": 6, "edges": 8, "density": 8 / 30, "components": algorithms.connected_component_count()}
    assert list(stats) == ["nodes", "edges", "density", "components"]


def test_class_and_docstrings():
    assert velmora.QuentisAdapter.__module__ == "velmora"
    assert velmora.QuentisAdapter.__doc__.startswith("Quentis-compatible adapter for Velmora.\n\n")
    assert isinstance(velmora.VelmoraDB().as_quentis(), velmora.QuentisAdapter)
    with pytest.raises(TypeError):
        velmora.QuentisAdapter()
    summaries = {
        "shortest_path": "Compute shortest path between two nodes.",
        "all_pairs_shortest_paths": "Compute all-pairs shortest paths.",
        "max_flow": "Compute maximum flow in a network.\n\nUses the Edmonds-Karp algorithm (BFS-based Ford-Fulkerson).",
        "graph_stats": "Get graph statistics.",
        "louvain": "Detect communities using Louvain algorithm.",
    }
    for name, summary in summaries.items():
        text = getattr(velmora.QuentisAdapter, name).__doc__.partition("\n\n")[2]
        assert text.startswith(summary)
    assert "Dict mapping node ID to SCC ID." in velmora.QuentisAdapter.strongly_connected_components.__doc__
    names = ["VelmoraDB", "Node", "Edge", "QueryResult", "Value", "Algorithms", "NetworkXAdapter", "QuentisAdapter"]
    registered = [name for name in vars(velmora._velmora) if name in names]
    assert registered == names
