"""db.algorithms against NetworkX and igraph on the same graphs.

Generates a random directed graph (100,000 nodes and 1,000,000 edges by
default, no self-loops, a float "weight" on every edge), loads it into velmora,
a NetworkX DiGraph and an igraph Graph, and times PageRank, BFS, weakly and
strongly connected components, Dijkstra from one source, k-core and Louvain on
it; betweenness runs on a smaller graph (5,000 nodes by default). Loading is
not timed.

velmora builds a compact snapshot of the graph on the first algorithm call and
keeps it while the graph does not change, so each velmora row shows the first
call (snapshot included) and the best of the repeated calls (snapshot kept).
Ratios use the repeated calls: "nx / velmora" is how many times faster velmora
is than NetworkX, "velmora / igraph" how many times igraph's time velmora takes.
NetworkX runs once per algorithm (it is slow), igraph and velmora take the best
of several runs. Every call builds its full Python result (dicts or lists).

k-core and Louvain treat the graph as undirected in all three libraries; they
get an undirected simple copy in NetworkX and igraph, made before the clocks
start. velmora's Louvain does the local-moving level only; NetworkX is held to
that one level too (max_level=1; all levels take it about ten minutes here),
while igraph has no such limit and also aggregates communities into further
levels.

Run with bench/run_algorithms.sh, or with the project's .venv after installing
igraph and scipy:
    .venv/bin/python bench/algorithms.py [--nodes N] [--edges N] [--betweenness-nodes N]
"""

import argparse
import gc
import random
import time

import igraph
import networkx

import velmora


def timed(work, repeat):
    best = None
    result = None
    for _ in range(repeat):
        gc.collect()
        started = time.perf_counter()
        result = work()
        elapsed = time.perf_counter() - started
        best = elapsed if best is None else min(best, elapsed)
    return best, result


def random_edges(generator, nodes, edges):
    endpoints = []
    while len(endpoints) < edges:
        source, target = generator.randrange(nodes), generator.randrange(nodes)
        if source != target:
            endpoints.append((source, target))
    weights = [generator.uniform(1.0, 10.0) for _ in endpoints]
    return endpoints, weights


class Graphs:
    """The same graph in the three libraries."""

    def __init__(self, nodes, endpoints, weights, undirected_copies):
        self.db = velmora.VelmoraDB()
        create_node, create_edge = self.db.create_node, self.db.create_edge
        for _ in range(nodes):
            create_node([])
        for (source, target), weight in zip(endpoints, weights):
            create_edge(source, target, "E", {"weight": weight})
        self.algorithms = self.db.algorithms

        self.nx = networkx.DiGraph()
        self.nx.add_nodes_from(range(nodes))
        self.nx.add_weighted_edges_from((source, target, weight) for (source, target), weight in zip(endpoints, weights))

        self.ig = igraph.Graph(n=nodes, edges=endpoints, directed=True)
        self.ig.es["weight"] = weights

        if undirected_copies:
            self.nx_undirected = self.nx.to_undirected()
            self.ig_undirected = self.ig.as_undirected(mode="collapse")


def cases(graphs, source):
    algorithms, nx_graph, ig_graph = graphs.algorithms, graphs.nx, graphs.ig
    return [
        (
            "PageRank",
            lambda: algorithms.pagerank(),
            lambda: networkx.pagerank(nx_graph, weight=None),
            lambda: ig_graph.pagerank(),
        ),
        (
            "BFS",
            lambda: algorithms.bfs(source),
            lambda: [source] + [target for _, target in networkx.bfs_edges(nx_graph, source)],
            lambda: ig_graph.bfs(source)[0],
        ),
        (
            "Weakly connected components",
            lambda: algorithms.connected_components(),
            lambda: list(networkx.weakly_connected_components(nx_graph)),
            lambda: list(ig_graph.connected_components(mode="weak")),
        ),
        (
            "Strongly connected components",
            lambda: algorithms.strongly_connected_components(),
            lambda: list(networkx.strongly_connected_components(nx_graph)),
            lambda: list(ig_graph.connected_components(mode="strong")),
        ),
        (
            "Dijkstra (one source)",
            lambda: algorithms.dijkstra(source, weight="weight"),
            lambda: networkx.single_source_dijkstra_path_length(nx_graph, source, weight="weight"),
            lambda: ig_graph.distances(source=[source], weights="weight")[0],
        ),
        (
            "k-core",
            lambda: algorithms.kcore(),
            lambda: networkx.core_number(graphs.nx_undirected),
            lambda: graphs.ig_undirected.coreness(),
        ),
        (
            "Louvain",
            lambda: algorithms.louvain(),
            lambda: networkx.community.louvain_communities(graphs.nx_undirected, seed=1, max_level=1),
            lambda: graphs.ig_undirected.community_multilevel(),
        ),
    ]


def betweenness_case(graphs):
    return (
        "Betweenness",
        lambda: graphs.algorithms.betweenness_centrality(),
        lambda: networkx.betweenness_centrality(graphs.nx),
        lambda: graphs.ig.betweenness(),
    )


def run_case(name, velmora_work, nx_work, ig_work, repeat, rows):
    # A write drops the kept snapshot, so that the first call pays for a new one.
    db = rows["db"]
    edge = db.create_edge(0, 0, "E")
    db.delete_edge(edge.id)
    first, _ = timed(velmora_work, 1)
    repeated, _ = timed(velmora_work, repeat)
    ig_time, _ = timed(ig_work, repeat)
    nx_time, _ = timed(nx_work, 1)
    rows["table"].append((name, first, repeated, nx_time, ig_time))
    print(
        f"{name:<30} {first * 1e3:9.1f} {repeated * 1e3:9.1f} {nx_time * 1e3:11.1f} {ig_time * 1e3:9.1f}"
        f" {nx_time / repeated:10.1f}x {repeated / ig_time:10.2f}x",
        flush=True,
    )


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nodes", type=int, default=100_000)
    parser.add_argument("--edges", type=int, default=1_000_000)
    parser.add_argument("--betweenness-nodes", type=int, default=5_000)
    parser.add_argument("--betweenness-edges", type=int, default=10_000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--seed", type=int, default=7)
    options = parser.parse_args()

    generator = random.Random(options.seed)
    print(f"velmora {velmora.__version__}, networkx {networkx.__version__}, igraph {igraph.__version__}")
    print(f"loading {options.nodes:,} nodes and {options.edges:,} edges into each library ...", flush=True)
    started = time.perf_counter()
    large = Graphs(options.nodes, *random_edges(generator, options.nodes, options.edges), undirected_copies=True)
    print(f"loaded in {time.perf_counter() - started:.1f} s", flush=True)
    small = Graphs(
        options.betweenness_nodes,
        *random_edges(generator, options.betweenness_nodes, options.betweenness_edges),
        undirected_copies=False,
    )
    source = 0

    print()
    print(f"{'times in ms':<30} {'velmora':>9} {'velmora':>9} {'NetworkX':>11} {'igraph':>9} {'nx /':>11} {'velmora /':>11}")
    print(f"{'':<30} {'first':>9} {'repeated':>9} {'':>11} {'':>9} {'velmora':>11} {'igraph':>11}")
    rows = {"db": large.db, "table": []}
    for name, velmora_work, nx_work, ig_work in cases(large, source):
        run_case(name, velmora_work, nx_work, ig_work, options.repeat, rows)
    rows["db"] = small.db
    name, velmora_work, nx_work, ig_work = betweenness_case(small)
    run_case(
        f"{name} ({options.betweenness_nodes:,} nodes)", velmora_work, nx_work, ig_work, max(1, options.repeat // 2), rows
    )

    slow = [name for name, _, repeated, nx_time, ig_time in rows["table"] if nx_time / repeated < 20 or repeated > 2 * ig_time]
    print()
    print("goal (at least 20x NetworkX, at most 2x igraph):", "met everywhere" if not slow else "missed by " + ", ".join(slow))


if __name__ == "__main__":
    main()
