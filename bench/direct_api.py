"""The direct graph API against NetworkX doing the same work.

Times, in one run, creating nodes with three properties, creating edges with
one property and reading nodes by id, first with velmora and then with a
NetworkX DiGraph (labels and edge types become plain attributes there), and
prints the operations per second of both and their ratio. Inputs (names,
endpoints, ids to read) are made before the clocks start; each loop runs inside
a function so that both sides pay the same interpreter overhead.

Run with bench/run_direct_api.sh, or with the project's .venv:
    .venv/bin/python bench/direct_api.py [--nodes N] [--edges N] [--reads N]
"""

import argparse
import gc
import random
import time

import networkx

import velmora


def velmora_nodes(db, names):
    create_node = db.create_node
    for index, name in enumerate(names):
        create_node(["Person"], {"name": name, "age": index % 90, "score": index * 0.5})


def velmora_edges(db, endpoints):
    create_edge = db.create_edge
    for source, target in endpoints:
        create_edge(source, target, "KNOWS", {"weight": 1.5})


def velmora_reads(db, ids):
    get_node = db.get_node
    for node_id in ids:
        get_node(node_id)


def networkx_nodes(graph, names):
    add_node = graph.add_node
    for index, name in enumerate(names):
        add_node(index, label="Person", name=name, age=index % 90, score=index * 0.5)


def networkx_edges(graph, endpoints):
    add_edge = graph.add_edge
    for source, target in endpoints:
        add_edge(source, target, type="KNOWS", weight=1.5)


def networkx_reads(graph, ids):
    nodes = graph.nodes
    for node_id in ids:
        nodes[node_id]


def timed(work, *arguments):
    gc.collect()
    started = time.perf_counter()
    work(*arguments)
    return time.perf_counter() - started


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nodes", type=int, default=200_000)
    parser.add_argument("--edges", type=int, default=1_000_000)
    parser.add_argument("--reads", type=int, default=1_000_000)
    parser.add_argument("--seed", type=int, default=7)
    options = parser.parse_args()

    generator = random.Random(options.seed)
    names = [f"person-{index}" for index in range(options.nodes)]
    endpoints = [(generator.randrange(options.nodes), generator.randrange(options.nodes)) for _ in range(options.edges)]
    ids = [generator.randrange(options.nodes) for _ in range(options.reads)]

    db = velmora.VelmoraDB()
    graph = networkx.DiGraph()
    phases = [
        ("create nodes (3 properties)", options.nodes, (velmora_nodes, db, names), (networkx_nodes, graph, names)),
        ("create edges (1 property)", options.edges, (velmora_edges, db, endpoints), (networkx_edges, graph, endpoints)),
        ("read nodes by id", options.reads, (velmora_reads, db, ids), (networkx_reads, graph, ids)),
    ]

    print(f"velmora {velmora.__version__}, networkx {networkx.__version__}")
    print(f"{'operation':<30}{'count':>10}{'velmora ops/s':>16}{'networkx ops/s':>16}{'velmora/networkx':>18}")
    for title, count, ours, theirs in phases:
        our_rate = count / timed(*ours)
        their_rate = count / timed(*theirs)
        print(f"{title:<30}{count:>10,}{our_rate:>16,.0f}{their_rate:>16,.0f}{our_rate / their_rate:>17.2f}x")
    assert db.node_count == graph.number_of_nodes()
    db.close()


if __name__ == "__main__":
    main()
