"""Bulk import from Arrow tables: velmora's import_nodes and import_edges
against Kùzu's COPY FROM and NetworkX's from_pandas_edgelist.

Generates the benchmark social graph of bench/queries.py (100,000 Person
nodes with name, age and city; 1,000,000 KNOWS edges with a since property)
as two pyarrow tables, the edges naming their endpoints by the people's names
(string keys). Times, best of a few runs, each into a fresh database:
- velmora: import_nodes(key="name") then import_edges(label="Person");
- Kùzu: COPY Person FROM the people table then COPY KNOWS FROM the edge
  table (Kùzu scans the pyarrow tables itself), into a new on-disk database;
- NetworkX: from_pandas_edgelist of the edge table as a pandas DataFrame into
  a DiGraph (edges only: NetworkX has no node import to compare).
Checks that velmora and Kùzu hold the same number of edges and the same sum
of `since`. Prints the times, velmora's edge rate, and the ratios
velmora/Kùzu (below 1 means velmora is faster) and NetworkX/velmora (how
many times velmora is faster) for the edges and for the whole import.

Run with bench/run_bulk_import.sh, or with the project's .venv and kuzu installed:
    .venv/bin/python bench/bulk_import.py [--people N] [--edges N] [--runs N] [--seed N]
"""

import argparse
import gc
import os
import sys
import tempfile
import time

import kuzu
import networkx
import pyarrow

import velmora

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from queries import generate  # noqa: E402


def tables(people, edges, seed):
    persons, knows = generate(people, edges, seed)
    names = [name for _, name, _, _ in persons]
    nodes = pyarrow.table(
        {
            "name": names,
            "age": pyarrow.array([age for _, _, age, _ in persons], pyarrow.int64()),
            "city": [city for _, _, _, city in persons],
        }
    )
    relationships = pyarrow.table(
        {
            "from": [names[source] for source, _, _ in knows],
            "to": [names[target] for _, target, _ in knows],
            "since": pyarrow.array([since for _, _, since in knows], pyarrow.int64()),
        }
    )
    return nodes, relationships


def velmora_import(nodes, relationships, clock=time.perf_counter):
    db = velmora.VelmoraDB()
    started = clock()
    db.import_nodes("Person", nodes, key="name")
    middle = clock()
    db.import_edges("KNOWS", relationships, source="from", target="to", label="Person")
    finished = clock()
    return db, middle - started, finished - middle


def kuzu_import(nodes, relationships, directory, threads):
    path = os.path.join(tempfile.mkdtemp(dir=directory), "kuzu")
    database = kuzu.Database(path, buffer_pool_size=4 << 30)
    connection = kuzu.Connection(database, num_threads=threads)
    connection.execute("CREATE NODE TABLE Person(name STRING, age INT64, city STRING, PRIMARY KEY (name))")
    connection.execute("CREATE REL TABLE KNOWS(FROM Person TO Person, since INT64)")
    # Kùzu finds the tables by the names of the caller's variables.
    started = time.perf_counter()
    connection.execute("COPY Person FROM nodes")
    middle = time.perf_counter()
    connection.execute("COPY KNOWS FROM relationships")
    finished = time.perf_counter()
    return (database, connection), middle - started, finished - middle


def networkx_import(frame):
    started = time.perf_counter()
    graph = networkx.from_pandas_edgelist(frame, "from", "to", edge_attr="since", create_using=networkx.DiGraph)
    return graph, time.perf_counter() - started


def best(runs, work):
    """The best (nodes, edges) times of `runs` runs of `work`, and its last answer."""
    best_nodes = best_edges = float("inf")
    answer = None
    for _ in range(runs):
        answer = None
        gc.collect()
        answer, nodes, edges = work()
        best_nodes, best_edges = min(best_nodes, nodes), min(best_edges, edges)
    return answer, best_nodes, best_edges


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--people", type=int, default=100_000)
    parser.add_argument("--edges", type=int, default=1_000_000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seed", type=int, default=42)
    parser.add_argument("--threads", type=int, default=os.cpu_count() or 1, help="Kùzu's threads")
    arguments = parser.parse_args()

    nodes, relationships = tables(arguments.people, arguments.edges, arguments.seed)
    print(f"{nodes.num_rows:,} people, {relationships.num_rows:,} edges with string keys; best of {arguments.runs}")

    db, velmora_nodes, velmora_edges = best(arguments.runs, lambda: velmora_import(nodes, relationships))
    # The import runs on the calling thread: its processor time is what it
    # would take on a machine with nothing else to do.
    _, cpu_nodes, cpu_edges = best(arguments.runs, lambda: velmora_import(nodes, relationships, time.process_time))
    with tempfile.TemporaryDirectory() as directory:
        kuzu_answer, kuzu_nodes, kuzu_edges = best(
            arguments.runs, lambda: kuzu_import(nodes, relationships, directory, arguments.threads)
        )
        _, connection = kuzu_answer
        kuzu_check = connection.execute("MATCH ()-[k:KNOWS]->() RETURN count(k), sum(k.since)").get_next()
        del kuzu_answer, connection
    frame = relationships.to_pandas()
    graph, networkx_edges = None, float("inf")
    for _ in range(arguments.runs):
        graph = None
        gc.collect()
        graph, seconds = networkx_import(frame)
        networkx_edges = min(networkx_edges, seconds)

    velmora_check = db.execute("MATCH ()-[k:KNOWS]->() RETURN count(k) AS n, sum(k.since) AS s").to_list()[0]
    assert [velmora_check["n"], velmora_check["s"]] == list(kuzu_check), (velmora_check, kuzu_check)
    assert graph.number_of_edges() == relationships.num_rows

    edges = relationships.num_rows
    print(f"{'':10} {'nodes':>10} {'edges':>10} {'total':>10}")
    for name, node_seconds, edge_seconds in [
        ("velmora", velmora_nodes, velmora_edges),
        ("kuzu", kuzu_nodes, kuzu_edges),
    ]:
        print(
            f"{name:10} {node_seconds * 1000:8.0f}ms {edge_seconds * 1000:8.0f}ms "
            f"{(node_seconds + edge_seconds) * 1000:8.0f}ms"
        )
    print(f"{'networkx':10} {'':>10} {networkx_edges * 1000:8.0f}ms")
    print(f"velmora processor time: nodes {cpu_nodes * 1000:.0f}ms, edges {cpu_edges * 1000:.0f}ms")
    print(
        f"velmora edges per second: {edges / velmora_edges:,.0f} elapsed, {edges / cpu_edges:,.0f} of processor time "
        f"(goal 2,000,000)"
    )
    print(
        f"velmora/kuzu: edges {velmora_edges / kuzu_edges:.2f}, "
        f"total {(velmora_nodes + velmora_edges) / (kuzu_nodes + kuzu_edges):.2f} (below 1: velmora faster)"
    )
    print(f"networkx/velmora: edges {networkx_edges / velmora_edges:.2f} (above 1: velmora faster)")


if __name__ == "__main__":
    main()
