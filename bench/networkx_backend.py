"""NetworkX functions run with backend="velmora" against plain NetworkX.

Generates a random directed graph (100,000 nodes and 1,000,000 edges by
default, no self-loops, a float "weight" on every edge) as a NetworkX DiGraph
and times PageRank, strongly connected components, Dijkstra's lengths from
one source and core numbers three ways:

- networkx: the plain NetworkX call;
- velmora, converted per call: ``nx.f(G, backend="velmora")`` with NetworkX's
  conversion cache off, so that every call reads G again (conversion
  included);
- velmora, converted once: the call on a ``VelmoraGraph`` made once before
  the clock starts (conversion excluded).

Every call builds its full Python result (generators are listed). NetworkX runs
once per function (it is slow), velmora takes the best of several runs. The
ratios say how many times faster the velmora calls are than NetworkX.

Run with bench/run_networkx_backend.sh, or with the project's .venv:
    .venv/bin/python bench/networkx_backend.py [--nodes N] [--edges N]
"""

import argparse
import gc
import random
import time

import networkx as nx

from velmora.networkx_backend import VelmoraGraph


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


def random_graph(nodes, edges, seed):
    generator = random.Random(seed)
    pairs = set()
    while len(pairs) < edges:
        source, target = generator.randrange(nodes), generator.randrange(nodes)
        if source != target:
            pairs.add((source, target))
    G = nx.DiGraph()
    G.add_nodes_from(range(nodes))
    G.add_edges_from((source, target, {"weight": generator.uniform(1.0, 10.0)}) for source, target in pairs)
    return G


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nodes", type=int, default=100_000)
    parser.add_argument("--edges", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=3)
    options = parser.parse_args()

    G = random_graph(options.nodes, options.edges, seed=7)
    print(f"graph: {G.number_of_nodes():,} nodes, {G.number_of_edges():,} edges (DiGraph)")
    nx.config.cache_converted_graphs = False
    started = time.perf_counter()
    converted = VelmoraGraph.from_networkx(G, {"weight": 1})
    print(f"VelmoraGraph.from_networkx with one weight: {time.perf_counter() - started:.3f} s")

    source = 0
    cases = [
        ("pagerank", lambda graph, **backend: nx.pagerank(graph, **backend)),
        (
            "strongly_connected_components",
            lambda graph, **backend: list(nx.strongly_connected_components(graph, **backend)),
        ),
        (
            "single_source_dijkstra_path_length",
            lambda graph, **backend: nx.single_source_dijkstra_path_length(graph, source, **backend),
        ),
        ("core_number", lambda graph, **backend: nx.core_number(graph, **backend)),
    ]
    header = f"{'function':36} {'networkx':>10} {'velmora+conv':>13} {'velmora':>10} {'nx/(v+conv)':>12} {'nx/v':>8}"
    print(header)
    print("-" * len(header))
    for name, call in cases:
        networkx_time, expected = timed(lambda: call(G), 1)
        per_call_time, per_call = timed(lambda: call(G, backend="velmora"), options.repeat)
        once_time, once = timed(lambda: call(converted), options.repeat)
        same = _same(expected, per_call) and _same(expected, once)
        print(
            f"{name:36} {networkx_time:10.3f} {per_call_time:13.3f} {once_time:10.3f} "
            f"{networkx_time / per_call_time:12.1f} {networkx_time / once_time:8.1f}"
            + ("" if same else "  RESULTS DIFFER")
        )


def _same(expected, found):
    if isinstance(expected, dict):
        if expected.keys() != found.keys():
            return False
        return all(abs(expected[key] - found[key]) <= 1e-9 * max(1.0, abs(expected[key])) for key in expected)
    return sorted(map(sorted, expected)) == sorted(map(sorted, found))


if __name__ == "__main__":
    main()
