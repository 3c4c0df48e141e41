"""Loading and updating a graph through write statements, on velmora against
Kùzu and against velmora's direct API.

Generates the social graph of bench/queries.py (Person nodes with uid, name,
age and city; KNOWS edges with a since property) and loads it four ways:

- velmora UNWIND: `UNWIND $rows AS r INSERT (:Person {...})` in batches of
  rows, then, with an index on Person(uid),
  `UNWIND $rows AS r MATCH (a:Person {uid: r.src}), (b:Person {uid: r.dst})
  INSERT (a)-[:KNOWS {since: r.since}]->(b)` in batches;
- velmora direct API: create_node and create_edge per entity;
- Kùzu UNWIND: the same batches as Cypher (`UNWIND $rows AS r CREATE ...`,
  `UNWIND $rows AS r MATCH (a:Person {uid: r.src}), ... CREATE ...`), uid the
  primary key; its MATCH by a row's uid scans the label for every row, so its
  edge rate is measured on the first --kuzu-unwind-edges edges only;
- Kùzu COPY FROM of CSV files.

Then point updates: `MATCH (n:Person {uid: $u}) SET n.age = $a`, one
statement per update for a fixed list of random uids, on velmora (with the
uid index) and on Kùzu. Prints rates (nodes, edges or updates per second)
and the ratios velmora/Kùzu (above 1 means velmora is faster).

Run with bench/run_writes.sh, or with the project's .venv (kuzu is a test
dependency):
    .venv/bin/python bench/writes.py [--people N] [--edges N] [--batch N] [--updates N] [--seed N]
"""

import argparse
import csv
import os
import random
import sys
import tempfile
import time

import kuzu

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from queries import generate  # noqa: E402

import velmora  # noqa: E402

NODE_ROWS_GQL = "UNWIND $rows AS r INSERT (:Person {uid: r.uid, name: r.name, age: r.age, city: r.city})"
NODE_ROWS_CYPHER = "UNWIND $rows AS r CREATE (:Person {uid: r.uid, name: r.name, age: r.age, city: r.city})"
EDGE_ROWS_GQL = (
    "UNWIND $rows AS r MATCH (a:Person {uid: r.src}), (b:Person {uid: r.dst}) "
    "INSERT (a)-[:KNOWS {since: r.since}]->(b)"
)
EDGE_ROWS_CYPHER = (
    "UNWIND $rows AS r MATCH (a:Person {uid: r.src}), (b:Person {uid: r.dst}) "
    "CREATE (a)-[:KNOWS {since: r.since}]->(b)"
)
UPDATE_GQL = "MATCH (n:Person {uid: $u}) SET n.age = $a"
UPDATE_CYPHER = "MATCH (n:Person {uid: $u}) SET n.age = $a"


def batches(rows, size):
    return [rows[start : start + size] for start in range(0, len(rows), size)]


def node_rows(persons):
    return [{"uid": uid, "name": name, "age": age, "city": city} for uid, name, age, city in persons]


def edge_rows(knows):
    return [{"src": source, "dst": target, "since": since} for source, target, since in knows]


def timed(action):
    start = time.perf_counter()
    action()
    return time.perf_counter() - start


def velmora_unwind(persons, knows, batch):
    db = velmora.VelmoraDB()
    node_batches, edge_batches = batches(node_rows(persons), batch), batches(edge_rows(knows), batch)
    nodes = timed(lambda: [db.execute(NODE_ROWS_GQL, {"rows": rows}) for rows in node_batches])
    db.execute("CREATE INDEX ON :Person(uid)")
    created = []
    edges = timed(lambda: created.extend(db.execute(EDGE_ROWS_GQL, {"rows": rows}).summary["edges_created"]
                                         for rows in edge_batches))
    assert sum(created) == len(knows), (sum(created), len(knows))
    assert db.execute("MATCH ()-[r:KNOWS]->() RETURN count(r)").scalar() == len(knows)
    return db, nodes, edges


def velmora_direct(persons, knows):
    db = velmora.VelmoraDB()
    create_node, create_edge = db.create_node, db.create_edge
    ids = []
    nodes = timed(lambda: ids.extend(
        create_node(["Person"], {"uid": uid, "name": name, "age": age, "city": city}).id
        for uid, name, age, city in persons))

    def edges_of():
        for source, target, since in knows:
            create_edge(ids[source], ids[target], "KNOWS", {"since": since})

    return nodes, timed(edges_of)


def kuzu_connection(directory, name):
    database = kuzu.Database(os.path.join(directory, name), buffer_pool_size=4 << 30)
    connection = kuzu.Connection(database)
    connection.execute("CREATE NODE TABLE Person(uid INT64, name STRING, age INT64, city STRING, PRIMARY KEY (uid))")
    connection.execute("CREATE REL TABLE KNOWS(FROM Person TO Person, since INT64)")
    return database, connection


def kuzu_unwind(persons, knows, batch, directory):
    """Kùzu's UNWIND of all the nodes and of the first `len(knows)` edges."""
    database, connection = kuzu_connection(directory, "unwind")
    node_batches, edge_batches = batches(node_rows(persons), batch), batches(edge_rows(knows), batch)
    nodes = timed(lambda: [connection.execute(NODE_ROWS_CYPHER, {"rows": rows}) for rows in node_batches])
    edges = timed(lambda: [connection.execute(EDGE_ROWS_CYPHER, {"rows": rows}) for rows in edge_batches])
    count = connection.execute("MATCH ()-[r:KNOWS]->() RETURN count(r)").get_next()[0]
    assert count == len(knows), (count, len(knows))
    return database, connection, nodes, edges


def kuzu_copy(persons, knows, directory):
    person_file = os.path.join(directory, "person.csv")
    knows_file = os.path.join(directory, "knows.csv")
    with open(person_file, "w", newline="") as out:
        csv.writer(out).writerows(persons)
    with open(knows_file, "w", newline="") as out:
        csv.writer(out).writerows(knows)
    database, connection = kuzu_connection(directory, "copy")
    nodes = timed(lambda: connection.execute(f"COPY Person FROM '{person_file}' (header=false)"))
    edges = timed(lambda: connection.execute(f"COPY KNOWS FROM '{knows_file}' (header=false)"))
    return nodes, edges


def point_updates(run, keys):
    return timed(lambda: [run(key, age) for key, age in keys])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--people", type=int, default=100_000)
    parser.add_argument("--edges", type=int, default=1_000_000)
    parser.add_argument("--batch", type=int, default=10_000)
    parser.add_argument("--updates", type=int, default=2_000)
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument(
        "--kuzu-unwind-edges", type=int, default=500,
        help="edges Kùzu loads through UNWIND (its MATCH by uid scans the label per row, so its rate is measured "
        "on these first edges only, after all the nodes)")
    args = parser.parse_args()
    persons, knows = generate(args.people, args.edges, args.seed)
    generator = random.Random(args.seed + 1)
    keys = [(generator.randrange(args.people), generator.randint(18, 90)) for _ in range(args.updates)]
    print(f"{args.people} people, {args.edges} edges, batches of {args.batch} rows, {args.updates} point updates")

    db, ours_nodes, ours_edges = velmora_unwind(persons, knows, args.batch)
    ours_updates = point_updates(lambda key, age: db.execute(UPDATE_GQL, {"u": key, "a": age}), keys)
    direct_nodes, direct_edges = velmora_direct(persons, knows)
    with tempfile.TemporaryDirectory() as directory:
        kuzu_edges = knows[: args.kuzu_unwind_edges]
        _database, connection, their_nodes, their_edges = kuzu_unwind(
            persons, kuzu_edges, min(args.batch, max(1, len(kuzu_edges))), directory)
        their_updates = point_updates(lambda key, age: connection.execute(UPDATE_CYPHER, {"u": key, "a": age}), keys)
        copy_nodes, copy_edges = kuzu_copy(persons, knows, directory)

    def rate(count, seconds):
        return count / seconds if seconds > 0 else float("inf")

    # Kùzu's UNWIND loaded fewer edges: its time is scaled to all of them.
    their_edges *= args.edges / max(1, len(kuzu_edges))
    rows = [
        ("nodes/s", args.people, ours_nodes, direct_nodes, their_nodes, copy_nodes),
        ("edges/s", args.edges, ours_edges, direct_edges, their_edges, copy_edges),
    ]
    print(f"{'':10} {'velmora UNWIND':>15} {'velmora direct':>15} {'Kùzu UNWIND':>15} {'Kùzu COPY':>15} "
          f"{'UNWIND/direct':>14} {'vs Kùzu UNWIND':>15} {'vs Kùzu COPY':>13}")
    for name, count, ours, direct, theirs, copy in rows:
        print(f"{name:10} {rate(count, ours):15,.0f} {rate(count, direct):15,.0f} {rate(count, theirs):15,.0f} "
              f"{rate(count, copy):15,.0f} {direct / ours:14.2f} {theirs / ours:15.2f} {copy / ours:13.2f}")
    print(f"{'updates/s':10} {rate(args.updates, ours_updates):15,.0f} {'':>15} {rate(args.updates, their_updates):15,.0f}"
          f" {'':>15} {'':>14} {their_updates / ours_updates:15.2f}")
    print("ratios: velmora's rate over the other's (above 1: velmora is faster); "
          f"Kùzu's UNWIND edge rate measured on its first {len(kuzu_edges)} edges")


if __name__ == "__main__":
    main()
