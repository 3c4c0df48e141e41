"""Databases on disk: write rate against memory, checkpoint time and size,
and reopening a graph of 1,000,000 edges with properties against NetworkX
loading a pickle of the same graph and Kùzu reopening its directory.

    .venv/bin/python bench/persistence.py [--nodes 100000] [--edges 1000000] [--writes 50000]

Prints each time and the ratios. Run through bench/run_persistence.sh, which
installs Kùzu when it is missing.
"""

import argparse
import gc
import os
import pickle
import random
import shutil
import tempfile
import time

import velmora


def directory_size(path):
    return sum(os.path.getsize(os.path.join(path, name)) for name in os.listdir(path))


def timed(work):
    gc.collect()
    start = time.perf_counter()
    result = work()
    return time.perf_counter() - start, result


def write_rate(db, count):
    """Direct writes per second: a node with two properties, then an edge to
    the previous node with one."""

    def work():
        previous = db.create_node(["W"], {"i": 0, "name": "first"}).id
        for index in range(1, count):
            node = db.create_node(["W"], {"i": index, "name": "n"}).id
            db.create_edge(previous, node, "NEXT", {"i": index})
            previous = node

    seconds, _ = timed(work)
    return (2 * count - 1) / seconds


def edges_of(nodes, edges, seed=7):
    rng = random.Random(seed)
    return [(rng.randrange(nodes), rng.randrange(nodes)) for _ in range(edges)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nodes", type=int, default=100_000)
    parser.add_argument("--edges", type=int, default=1_000_000)
    parser.add_argument("--writes", type=int, default=50_000)
    arguments = parser.parse_args()
    scratch = tempfile.mkdtemp(prefix="velmora-persistence-bench-")
    try:
        run(arguments, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def run(arguments, scratch):
    print(f"direct writes ({2 * arguments.writes - 1} operations, each a commit):")
    memory_rate = write_rate(velmora.VelmoraDB(), arguments.writes)
    rates = {"in memory": memory_rate}
    for mode in ("normal", "full"):
        path = os.path.join(scratch, f"writes-{mode}")
        with velmora.VelmoraDB(path, synchronous=mode) as db:
            rates[f"on disk, synchronous={mode!r}"] = write_rate(db, arguments.writes)
    for name, rate in rates.items():
        print(f"  {name:32} {rate:12,.0f} ops/s   {rate / memory_rate:5.2f} x in memory")

    pairs = edges_of(arguments.nodes, arguments.edges)
    path = os.path.join(scratch, "graph")
    print(f"\ngraph of {arguments.nodes:,} nodes and {arguments.edges:,} edges, a property on each:")
    db = velmora.VelmoraDB(path)
    build, _ = timed(
        lambda: [db.create_node(["N"], {"v": index}) for index in range(arguments.nodes)]
        and [db.create_edge(s, t, "E", {"w": float(i)}) for i, (s, t) in enumerate(pairs)]
    )
    print(f"  built through the direct API in {build:.2f} s")
    checkpoint, _ = timed(db.checkpoint)
    snapshot = [name for name in os.listdir(path) if name.endswith(".snap")]
    snapshot_size = os.path.getsize(os.path.join(path, snapshot[0]))
    print(f"  checkpoint: {checkpoint:.3f} s, snapshot {snapshot_size / 2**20:.1f} MiB")
    db.close()
    del db
    reopen, db = timed(lambda: velmora.VelmoraDB(path))
    assert db.edge_count == arguments.edges, db.edge_count
    db.close()
    del db
    print(f"  velmora reopen: {reopen:.3f} s (whole graph in memory)")

    import networkx

    graph = networkx.MultiDiGraph()
    graph.add_nodes_from((index, {"v": index}) for index in range(arguments.nodes))
    graph.add_edges_from((s, t, {"w": float(i)}) for i, (s, t) in enumerate(pairs))
    pickled = os.path.join(scratch, "graph.pickle")
    with open(pickled, "wb") as out:
        pickle.dump(graph, out, protocol=pickle.HIGHEST_PROTOCOL)
    del graph

    def load_pickle():
        with open(pickled, "rb") as source:
            return pickle.load(source)

    networkx_load, graph = timed(load_pickle)
    assert graph.number_of_edges() == arguments.edges
    del graph
    print(f"  NetworkX pickle load: {networkx_load:.3f} s ({os.path.getsize(pickled) / 2**20:.1f} MiB)")

    try:
        import kuzu
    except ImportError:
        kuzu = None
        print("  Kùzu: not installed (bench/run_persistence.sh installs it)")
    if kuzu is not None:
        kuzu_path = os.path.join(scratch, "kuzu")
        nodes_csv = os.path.join(scratch, "nodes.csv")
        edges_csv = os.path.join(scratch, "edges.csv")
        with open(nodes_csv, "w") as out:
            out.writelines(f"{index},{index}\n" for index in range(arguments.nodes))
        with open(edges_csv, "w") as out:
            out.writelines(f"{s},{t},{float(i)}\n" for i, (s, t) in enumerate(pairs))
        database = kuzu.Database(kuzu_path)
        connection = kuzu.Connection(database)
        connection.execute("CREATE NODE TABLE N(id INT64, v INT64, PRIMARY KEY (id))")
        connection.execute("CREATE REL TABLE E(FROM N TO N, w DOUBLE)")
        connection.execute(f"COPY N FROM '{nodes_csv}'")
        connection.execute(f"COPY E FROM '{edges_csv}'")
        connection.close()
        database.close()
        del connection, database

        def kuzu_open():
            database = kuzu.Database(kuzu_path)
            return database, kuzu.Connection(database)

        kuzu_reopen, (database, connection) = timed(kuzu_open)
        scan, rows = timed(lambda: connection.execute("MATCH ()-[e:E]->() RETURN count(*), sum(e.w)").get_all())
        assert rows[0][0] == arguments.edges
        connection.close()
        database.close()
        print(f"  Kùzu reopen: {kuzu_reopen:.3f} s, then a first scan of every edge's property: {scan:.3f} s")

    print("\nratios (velmora reopen time / peer):")
    print(f"  vs NetworkX pickle load:  {reopen / networkx_load:5.2f}")
    if kuzu is not None:
        print(f"  vs Kùzu reopen:           {reopen / kuzu_reopen:5.2f}")
        print(f"  vs Kùzu reopen + scan:    {reopen / (kuzu_reopen + scan):5.2f}")
    normal = rates["on disk, synchronous='normal'"]
    print(f"  direct writes on disk / in memory (synchronous='normal'): {normal / memory_rate:5.2f}")


if __name__ == "__main__":
    main()
