import gc
import re
import subprocess
import sys
import threading

import pytest

import velmora


def graph(count, edges=(), weights=None):
    """A database with nodes 1..count (node 0 is created and deleted, so that
    the numbers below are node ids) and the given edges; `weights` gives the
    "w" property of the edges in the same order."""
    db = velmora.VelmoraDB()
    db.delete_node(db.create_node([]).id)
    for _ in range(count):
        db.create_node([])
    for position, (source, target) in enumerate(edges):
        properties = None if weights is None else {"w": weights[position]}
        db.create_edge(source, target, "E", properties)
    return db


CHAIN = [(1, 2), (2, 3)]
TRIANGLE = [(1, 2), (2, 3), (3, 1)]
TWO_TRIANGLES = [(1, 2), (2, 3), (3, 1), (4, 5), (5, 6), (6, 4), (3, 4)]


def partition(groups):
    return sorted(sorted(group) for group in groups)


def test_the_class_and_the_property():
    db = graph(1)
    assert velmora.Algorithms.__module__ == "velmora"
    assert velmora.Algorithms.__doc__ == (
        "Python algorithms interface.\n\nProvides access to all Velmora graph algorithms through a unified API.\n"
        "Accessible via `db.algorithms` property."
    )
    assert isinstance(db.algorithms, velmora.Algorithms)
    assert db.algorithms is not db.algorithms
    with pytest.raises(TypeError):
        velmora.Algorithms()


def test_algorithms_keep_the_database_alive():
    db = graph(3, CHAIN)
    algorithms = db.algorithms
    del db
    gc.collect()
    assert algorithms.bfs(1) == [1, 2, 3]


def test_traversals():
    db = graph(3, CHAIN)
    algorithms = db.algorithms
    assert algorithms.bfs(1) == [1, 2, 3]
    assert algorithms.bfs(3) == [3]
    assert algorithms.bfs_layers(1) == [[1], [2], [3]]
    assert algorithms.dfs(1) == [3, 2, 1]
    for method in (algorithms.bfs, algorithms.bfs_layers, algorithms.dfs):
        assert method(999) == []
    assert graph(2, [(1, 2), (2, 1)]).algorithms.dfs(1) == [2, 1]
    order = graph(3, [(1, 2), (3, 2)]).algorithms.dfs_all()
    assert sorted(order) == [1, 2, 3]
    assert order.index(2) < order.index(1)


def test_shortest_paths():
    single = graph(1).algorithms
    assert single.dijkstra(1) == {1: 0.0}
    assert single.dijkstra(1, 1) == (0.0, [1])
    assert graph(2).algorithms.dijkstra(1, 2) is None
    assert single.dijkstra(999) == {}
    assert single.astar(999, 1) is None

    weighted = graph(3, [(1, 2), (2, 3), (1, 3)], weights=[1.0, 1, 5.0]).algorithms
    assert weighted.dijkstra(1, 3, "w") == (2.0, [1, 2, 3])
    assert weighted.dijkstra(1, 3) == (1.0, [1, 3])
    assert weighted.dijkstra(1, weight="w") == {1: 0.0, 2: 1.0, 3: 2.0}
    assert weighted.astar(1, 3, weight="w") == (2.0, [1, 2, 3])
    assert weighted.astar(1, 3, heuristic={2: 0.0, 3: 0}, weight="w") == (2.0, [1, 2, 3])
    assert weighted.astar(3, 1) is None

    found = weighted.bellman_ford(1, "w")
    assert found == {"distances": {1: 0.0, 2: 1.0, 3: 2.0}, "predecessors": {2: 1, 3: 2}, "has_negative_cycle": False}
    assert weighted.bellman_ford(999) == {"distances": {}, "predecessors": {}, "has_negative_cycle": False}
    negative = graph(3, [(1, 2), (2, 3), (3, 2)], weights=[1, -2, 1]).algorithms
    assert negative.bellman_ford(1, "w")["has_negative_cycle"] is True

    assert graph(3, CHAIN).algorithms.floyd_warshall() == {
        (1, 1): 0.0, (1, 2): 1.0, (1, 3): 2.0, (2, 2): 0.0, (2, 3): 1.0, (3, 3): 0.0,
    }


def test_components_and_structure():
    empty = graph(0).algorithms
    assert empty.connected_components() == {}
    assert empty.connected_component_count() == 0
    assert empty.strongly_connected_components() == []
    assert empty.topological_sort() == []
    assert empty.is_dag() is True
    assert empty.articulation_points() == []
    assert empty.bridges() == []
    assert empty.kcore() == {"max_core": 0}

    joined = graph(3, [(1, 2), (3, 2)]).algorithms
    assert joined.connected_components() == {1: 0, 2: 0, 3: 0}
    assert joined.connected_component_count() == 1
    assert partition(joined.strongly_connected_components()) == [[1], [2], [3]]
    order = joined.topological_sort()
    assert sorted(order) == [1, 2, 3] and order.index(2) == 2

    cycle = graph(4, TRIANGLE).algorithms
    assert partition(cycle.strongly_connected_components()) == [[1, 2, 3], [4]]
    assert cycle.connected_component_count() == 2
    assert cycle.topological_sort() is None
    assert cycle.is_dag() is False
    assert graph(1, [(1, 1)]).algorithms.is_dag() is False

    chain = graph(3, CHAIN).algorithms
    assert chain.articulation_points() == [2]
    assert chain.bridges() == [(1, 2), (2, 3)] or chain.bridges() == [(2, 3), (1, 2)]
    assert graph(3, TRIANGLE).algorithms.articulation_points() == []
    assert graph(3, TRIANGLE).algorithms.bridges() == []
    # Removing one edge of an antiparallel pair or of parallel edges
    # disconnects nothing.
    assert graph(2, [(1, 2), (2, 1)]).algorithms.bridges() == []
    assert graph(3, [(1, 2), (1, 2), (2, 3)]).algorithms.bridges() == [(2, 3)]


def test_kcore():
    assert graph(3, TRIANGLE).algorithms.kcore() == {1: 2, 2: 2, 3: 2, "max_core": 2}
    pendant = graph(5, TRIANGLE + [(4, 1)]).algorithms
    assert pendant.kcore() == {1: 2, 2: 2, 3: 2, 4: 1, 5: 0, "max_core": 2}
    assert sorted(pendant.kcore(2)) == [1, 2, 3]
    assert sorted(pendant.kcore(k=0)) == [1, 2, 3, 4, 5]
    assert pendant.kcore(3) == []


def test_degree_centrality():
    single_edge = graph(2, [(1, 2)]).algorithms
    assert single_edge.degree_centrality() == {
        1: {"in_degree": 0, "out_degree": 1, "total_degree": 1},
        2: {"in_degree": 1, "out_degree": 0, "total_degree": 1},
    }
    assert single_edge.degree_centrality(normalized=True) == {1: 1.0, 2: 1.0}
    assert graph(1).algorithms.degree_centrality(True) == {1: 0.0}
    # A self-loop counts at both ends; a deleted node is not listed, and its
    # edges went with it.
    db = graph(3, [(1, 1), (1, 3)])
    db.delete_node(3)
    assert db.algorithms.degree_centrality() == {
        1: {"in_degree": 1, "out_degree": 1, "total_degree": 2},
        2: {"in_degree": 0, "out_degree": 0, "total_degree": 0},
    }


def test_centrality_scores():
    assert graph(0).algorithms.pagerank() == {}
    assert graph(1).algorithms.pagerank() == {1: 1.0}
    ranks = graph(2, [(1, 2)]).algorithms.pagerank()
    assert ranks[2] > ranks[1] and sum(ranks.values()) == pytest.approx(1.0)
    assert graph(4, CHAIN).algorithms.pagerank(max_iterations=0) == {node: 0.25 for node in (1, 2, 3, 4)}

    chain = graph(3, CHAIN).algorithms
    assert chain.betweenness_centrality(normalized=False) == {1: 0.0, 2: 1.0, 3: 0.0}
    # Normalised by the (n-1)(n-2) ordered pairs of other nodes.
    assert chain.betweenness_centrality() == {1: 0.0, 2: 0.5, 3: 0.0}
    assert graph(2, [(1, 2)]).algorithms.betweenness_centrality() == {1: 0.0, 2: 0.0}

    assert chain.closeness_centrality() == {1: pytest.approx(2 / 3), 2: 1.0, 3: 0.0}
    assert chain.closeness_centrality(wf_improved=True) == {1: pytest.approx(2 / 3), 2: 0.5, 3: 0.0}
    assert graph(1).algorithms.closeness_centrality() == {1: 0.0}
    assert graph(0).algorithms.closeness_centrality() == {}


def test_communities():
    assert graph(0).algorithms.louvain() == {"communities": {}, "modularity": 0.0, "num_communities": 0}
    found = graph(6, TWO_TRIANGLES).algorithms.louvain()
    assert found["num_communities"] == 2
    assert found["modularity"] == pytest.approx(5 / 14)
    communities = found["communities"]
    assert communities[1] == communities[2] == communities[3] != communities[4] == communities[5] == communities[6]
    edgeless = graph(3).algorithms.louvain(resolution=1.0)
    assert edgeless["modularity"] == 0.0 and edgeless["num_communities"] == 3
    assert graph(6, TWO_TRIANGLES).algorithms.louvain(resolution=0.0)["modularity"] >= 0.0

    two_triangles = graph(6, [(1, 2), (2, 3), (3, 1), (4, 5), (5, 6), (6, 4)]).algorithms
    for limit in (100, 0):
        labels = two_triangles.label_propagation(max_iterations=limit)
        assert partition([[n for n in labels if labels[n] == label] for label in set(labels.values())]) == [
            [1, 2, 3], [4, 5, 6],
        ]
    assert graph(3).algorithms.label_propagation() == {1: 0, 2: 1, 3: 2}


def test_spanning_trees():
    triangle = graph(3, TRIANGLE, weights=[1.0, 2.0, 3.0]).algorithms
    assert triangle.kruskal("w") == {"edges": [(1, 2, 1.0), (2, 3, 2.0)], "total_weight": 3.0}
    assert triangle.prim("w")["total_weight"] == 3.0
    assert graph(4, [(1, 2), (3, 4)]).algorithms.kruskal()["total_weight"] == 2.0
    assert graph(2).algorithms.kruskal() == {"edges": [], "total_weight": 0.0}
    assert graph(2, [(2, 1)], weights=[4]).algorithms.prim("w", 1) == {"edges": [(1, 2, 4.0)], "total_weight": 4.0}
    assert graph(2, [(2, 1)]).algorithms.prim(start=999) == {"edges": [], "total_weight": 0.0}


def test_flows():
    chain = graph(3, CHAIN, weights=[3.0, 2.0]).algorithms
    assert chain.max_flow(1, 3, "w") == {"max_flow": 2.0, "flow_edges": [(1, 2, 2.0), (2, 3, 2.0)]}
    assert chain.max_flow(1, 3)["max_flow"] == 1.0
    assert chain.max_flow(1, 1) == {"max_flow": 0.0, "flow_edges": []}
    assert chain.max_flow(3, 1) == {"max_flow": 0.0, "flow_edges": []}

    db = graph(4, [(1, 2), (2, 4), (1, 3), (3, 4)])
    for edge_id, cost in enumerate([1, 1, 5, 5]):
        db.set_edge_property(edge_id, "cost", cost)
    found = db.algorithms.min_cost_max_flow(1, 4, cost="cost")
    assert (found["max_flow"], found["total_cost"]) == (2.0, 12.0)
    assert sorted(found["flow_edges"]) == [(1, 2, 1.0, 1.0), (1, 3, 1.0, 5.0), (2, 4, 1.0, 1.0), (3, 4, 1.0, 5.0)]

    for call in (
        lambda: chain.max_flow(1, 999),
        lambda: chain.max_flow(999, 1),
        lambda: chain.min_cost_max_flow(1, 999),
    ):
        with pytest.raises(ValueError, match=r"^Invalid source or sink node$"):
            call()


def test_results_follow_every_write():
    db = graph(3, [(1, 2)])
    algorithms = db.algorithms
    assert algorithms.bfs(1) == [1, 2]
    edge = db.create_edge(2, 3, "E")
    assert algorithms.bfs(1) == [1, 2, 3]
    db.set_edge_property(edge.id, "w", 5)
    assert algorithms.dijkstra(1, 3, "w") == (6.0, [1, 2, 3])
    db.set_edge_property(edge.id, "w", 2.5)
    assert algorithms.dijkstra(1, 3, "w") == (3.5, [1, 2, 3])
    db.remove_edge_property(edge.id, "w")
    assert algorithms.dijkstra(1, 3, "w") == (2.0, [1, 2, 3])
    db.delete_edge(edge.id)
    assert algorithms.bfs(1) == [1, 2]
    db.delete_node(3)
    assert algorithms.connected_components() == {1: 0, 2: 0}
    db.create_edge(2, 1, "E")
    assert algorithms.bfs(2) == [2, 1]
    assert algorithms.connected_component_count() == 1


def test_calls_run_alongside_writes_from_other_threads():
    db = graph(2, [(1, 2)])
    algorithms = db.algorithms
    errors = []

    def write():
        for _ in range(200):
            node = db.create_node([])
            db.create_edge(1, node.id, "E")

    def read():
        try:
            for _ in range(50):
                assert algorithms.bfs(1)[0] == 1
                algorithms.pagerank()
        except Exception as error:  # noqa: BLE001 - reported below
            errors.append(error)

    threads = [threading.Thread(target=write)] + [threading.Thread(target=read) for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == []
    assert len(algorithms.bfs(1)) == 202


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


def test_arguments_positional_keyword_and_index_objects():
    algorithms = graph(3, CHAIN, weights=[1, 2]).algorithms
    assert algorithms.bfs(Index(1)) == [1, 2, 3]
    assert algorithms.dijkstra(1, 3, "w") == algorithms.dijkstra(source=1, target=3, weight="w") == (3.0, [1, 2, 3])
    assert algorithms.pagerank(0.85, 100, 1e-6) == algorithms.pagerank(damping=0.85, max_iterations=100, tolerance=1e-6)
    assert algorithms.pagerank(damping=1, tolerance=1) == algorithms.pagerank(1.0, 100, 1.0)
    assert algorithms.prim("w", 2) == algorithms.prim(weight="w", start=2)
    assert algorithms.max_flow(1, 3, "w") == algorithms.max_flow(source=1, sink=3, capacity="w")
    assert algorithms.min_cost_max_flow(1, 3, "w", "w")["total_cost"] == 3.0
    assert algorithms.kcore(Index(1)) == algorithms.kcore(k=1)
    assert algorithms.louvain(1) == algorithms.louvain(resolution=1.0)


@pytest.mark.parametrize(
    ("call", "error", "parameter"),
    [
        (lambda a: a.bfs("1"), TypeError, "start"),
        (lambda a: a.bfs(-1), OverflowError, "start"),
        (lambda a: a.bfs(2**64), OverflowError, "start"),
        (lambda a: a.dfs(None), TypeError, "start"),
        (lambda a: a.dijkstra(1.0), TypeError, "source"),
        (lambda a: a.dijkstra(1, "2"), TypeError, "target"),
        (lambda a: a.dijkstra(1, weight=3), TypeError, "weight"),
        (lambda a: a.astar(1, 2, heuristic=[1]), TypeError, "heuristic"),
        (lambda a: a.astar(1, 2, heuristic={"a": 1.0}), TypeError, "heuristic"),
        (lambda a: a.astar(1, 2, heuristic={1: "far"}), TypeError, "heuristic"),
        (lambda a: a.astar(1, 2, heuristic={-1: 1.0}), OverflowError, "heuristic"),
        (lambda a: a.bellman_ford(1, b"w"), TypeError, "weight"),
        (lambda a: a.floyd_warshall(weight=1), TypeError, "weight"),
        (lambda a: a.degree_centrality(normalized=1), TypeError, "normalized"),
        (lambda a: a.degree_centrality(None), TypeError, "normalized"),
        (lambda a: a.pagerank(damping="x"), TypeError, "damping"),
        (lambda a: a.pagerank(damping=2**2000), OverflowError, "damping"),
        (lambda a: a.pagerank(max_iterations=-1), OverflowError, "max_iterations"),
        (lambda a: a.pagerank(max_iterations=1.5), TypeError, "max_iterations"),
        (lambda a: a.pagerank(tolerance=None), TypeError, "tolerance"),
        (lambda a: a.betweenness_centrality(normalized=0), TypeError, "normalized"),
        (lambda a: a.closeness_centrality(wf_improved="yes"), TypeError, "wf_improved"),
        (lambda a: a.label_propagation(max_iterations=-5), OverflowError, "max_iterations"),
        (lambda a: a.louvain(resolution="high"), TypeError, "resolution"),
        (lambda a: a.kruskal(weight=["w"]), TypeError, "weight"),
        (lambda a: a.prim(start="1"), TypeError, "start"),
        (lambda a: a.max_flow("1", 2), TypeError, "source"),
        (lambda a: a.max_flow(1, None), TypeError, "sink"),
        (lambda a: a.max_flow(1, 2, capacity=1), TypeError, "capacity"),
        (lambda a: a.min_cost_max_flow(1, 2, cost=1), TypeError, "cost"),
        (lambda a: a.kcore(k=-1), OverflowError, "k"),
        (lambda a: a.kcore(k=1.0), TypeError, "k"),
    ],
)
def test_argument_errors_name_the_parameter(call, error, parameter):
    algorithms = graph(2, [(1, 2)]).algorithms
    with pytest.raises(error, match=f"'{parameter}'"):
        call(algorithms)


def test_live_nodes_and_the_edges_between_them_are_the_whole_graph():
    # 0 -> 1 -> 2 -> 3 and 0 -> 4, then 2 and 4 deleted: no algorithm walks
    # through them, and all agree with each other and with queries.
    db = velmora.VelmoraDB()
    for _ in range(5):
        db.create_node(["N"])
    for source, target in [(0, 1), (1, 2), (2, 3), (0, 4)]:
        db.create_edge(source, target, "E", {"w": 1})
    db.delete_node(2)
    db.delete_node(4)
    algorithms = db.algorithms
    assert algorithms.bfs(0) == [0, 1]
    assert algorithms.dijkstra(0, weight="w") == {0: 0.0, 1: 1.0}
    assert algorithms.dijkstra(0, 3, "w") is None and algorithms.dijkstra(0, 2) is None
    assert algorithms.astar(0, 3) is None
    assert algorithms.prim("w")["total_weight"] == algorithms.kruskal("w")["total_weight"] == 1.0
    assert algorithms.floyd_warshall() == {(0, 0): 0.0, (0, 1): 1.0, (1, 1): 0.0, (3, 3): 0.0}
    reached = db.execute("MATCH (a)-[]->(b) RETURN id(a) AS a, id(b) AS b").to_list()
    assert reached == [{"a": 0, "b": 1}]


def test_a_negative_cycle_is_refused_alike_by_every_search():
    negative = graph(4, [(1, 2), (2, 3), (3, 2), (3, 4)], weights=[1, -3, 1, 1]).algorithms
    for call in (
        lambda: negative.dijkstra(1, weight="w"),
        lambda: negative.dijkstra(1, 4, "w"),
        lambda: negative.astar(1, 4, weight="w"),
    ):
        with pytest.raises(ValueError, match=r"^Graph contains negative cycle$"):
            call()
    assert negative.bellman_ford(1, "w")["has_negative_cycle"] is True
    assert negative.dijkstra(4, weight="w") == {4: 0.0}


@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda a: a.pagerank(damping=1.5), "damping must be between 0 and 1, got 1.5"),
        (lambda a: a.pagerank(damping=-0.1), "damping must be between 0 and 1, got -0.1"),
        (lambda a: a.pagerank(damping=float("nan")), "damping must be between 0 and 1, got NaN"),
        (lambda a: a.pagerank(tolerance=0), "tolerance must be greater than 0, got 0"),
        (lambda a: a.pagerank(tolerance=-1e-9, max_iterations=10**12), "tolerance must be greater than 0, got"),
        (lambda a: a.louvain(resolution=float("inf")), "resolution must be a finite number, got inf"),
    ],
)
def test_arguments_out_of_range_are_refused(call, message):
    algorithms = graph(2, [(1, 2)]).algorithms
    with pytest.raises(ValueError, match="^" + re.escape(message)):
        call(algorithms)


def test_floyd_warshall_refuses_graphs_beyond_its_limit():
    db = velmora.VelmoraDB()
    for _ in range(4097):
        db.create_node([])
    with pytest.raises(ValueError, match="at most 4096 nodes.*single-source shortest paths"):
        db.algorithms.floyd_warshall()


SUMMARIES = {
    "bfs": "Breadth-first search from a starting node.",
    "bfs_layers": "BFS layers - returns nodes grouped by distance from start.",
    "dfs": "Depth-first search from a starting node.",
    "dfs_all": "DFS visiting all nodes in the graph.",
    "connected_components": "Find connected components (treating graph as undirected).",
    "connected_component_count": "Count the number of connected components.",
    "strongly_connected_components": "Find strongly connected components.",
    "topological_sort": "Topological sort of the graph.",
    "is_dag": "Check if the graph is a DAG.",
    "dijkstra": "Dijkstra's shortest path algorithm.",
    "astar": "A* shortest path algorithm.",
    "bellman_ford": "Bellman-Ford shortest path algorithm (handles negative weights).",
    "floyd_warshall": "Floyd-Warshall all-pairs shortest paths.",
    "degree_centrality": "Compute degree centrality for all nodes.",
    "pagerank": "Compute PageRank scores.",
    "betweenness_centrality": "Compute betweenness centrality using Brandes' algorithm.",
    "closeness_centrality": "Compute closeness centrality.",
    "label_propagation": "Detect communities using Label Propagation.",
    "louvain": "Detect communities using Louvain algorithm.",
    "kruskal": "Compute MST using Kruskal's algorithm.",
    "prim": "Compute MST using Prim's algorithm.",
    "max_flow": "Compute maximum flow using Edmonds-Karp.",
    "min_cost_max_flow": "Compute minimum cost maximum flow.",
    "articulation_points": "Find articulation points (cut vertices).",
    "bridges": "Find bridges (cut edges).",
    "kcore": "Compute k-core decomposition.",
}

PARAMETERS = {
    "bfs": "(self, start: int)",
    "dijkstra": "(self, source: int, target: int | None = None, weight: str | None = None)",
    "astar": "(self, source: int, target: int, heuristic: dict[int, float] | None = None, weight: str | None = None)",
    "degree_centrality": "(self, normalized: bool = False)",
    "pagerank": "(self, damping: float = 0.85, max_iterations: int = 100, tolerance: float = 1e-06)",
    "betweenness_centrality": "(self, normalized: bool = True)",
    "closeness_centrality": "(self, wf_improved: bool = False)",
    "label_propagation": "(self, max_iterations: int = 100)",
    "louvain": "(self, resolution: float = 1.0)",
    "prim": "(self, weight: str | None = None, start: int | None = None)",
    "min_cost_max_flow": "(self, source: int, sink: int, capacity: str | None = None, cost: str | None = None)",
    "kcore": "(self, k: int | None = None)",
}


def test_methods_and_docstrings():
    methods = [name for name in vars(velmora.Algorithms) if not name.startswith("_")]
    assert sorted(methods) == sorted(SUMMARIES)
    for name, summary in SUMMARIES.items():
        signature, _, text = getattr(velmora.Algorithms, name).__doc__.partition("\n\n")
        assert signature.startswith(f"{name}(self")
        assert text.splitlines()[0] == summary
        assert "Returns:" in text
        if name in PARAMETERS:
            assert signature.startswith(name + PARAMETERS[name] + " -> ")
    notes = {
        "label_propagation": "max_iterations: Maximum iterations (default: 100, 0 for unlimited)",
        "degree_centrality": "normalized: If True, normalize by (n-1) (default: False)",
        "closeness_centrality": "wf_improved: Use Wasserman-Faust formula (default: False)",
        "min_cost_max_flow": "cost: Edge property name for costs (default: 0.0)",
    }
    for name, note in notes.items():
        assert f"\n    {note}\n" in getattr(velmora.Algorithms, name).__doc__


INTERRUPTED_RUN = """
import os, signal, sys, threading, time
import velmora
# A shell starts background jobs with SIGINT ignored, and Python then keeps it
# ignored; a terminal's Ctrl-C reaches Python's own handler.
signal.signal(signal.SIGINT, signal.default_int_handler)
db = velmora.VelmoraDB()
count = 4000
for _ in range(count):
    db.create_node([])
for node in range(count):
    db.create_edge(node, (node + 1) % count, "E")
threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()
try:
    db.algorithms.floyd_warshall()
    print("finished")
except KeyboardInterrupt:
    print("interrupted")
print(db.algorithms.bfs(0)[:3])
"""


def test_ctrl_c_stops_a_long_algorithm():
    # All pairs of 4,000 nodes on a cycle take about a minute; Ctrl-C after
    # 0.3 s ends the call with KeyboardInterrupt and the database stays usable.
    done = subprocess.run([sys.executable, "-c", INTERRUPTED_RUN], capture_output=True, text=True, timeout=60)
    assert done.stdout.split("\n")[:2] == ["interrupted", "[0, 1, 2]"], done.stderr
