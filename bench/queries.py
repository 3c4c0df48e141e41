"""Graph queries on velmora against Kùzu and against NetworkX code.

Generates one social graph from a seed (Person nodes with uid, name, age and
city; KNOWS edges with a since property, no self-loops and no repeated
pairs), loads it into velmora (direct API), into Kùzu (COPY FROM CSV, uid the
primary key) and into a NetworkX DiGraph keyed by uid, then runs each query
on all three: GQL on velmora, Cypher on Kùzu, plain Python over the NetworkX
graph. Every system must give the same answer. Prints the best time of a few
runs per query and system, and the ratios velmora/Kùzu (below 1 means
velmora is faster) and NetworkX/velmora (how many times velmora is faster
than the NetworkX code). Loading is timed but not compared.

Point lookups run one parameterised query per key for a fixed list of random
keys and report the time per lookup. By uid, Kùzu answers from its primary
key index; by name, it scans. Velmora runs both lookups first without
indexes (a scan of the label) and again, last, with indexes on Person(uid) and
Person(name), followed by a range of uids and a prefix of names that read
those indexes in order. Finally the cost of index maintenance: creating Person nodes by
direct writes into an empty database without and with those two indexes.

Memory: each system loads the graph in a process of its own (this script
with --memory SYSTEM), which reports the growth of its resident set from just
before loading to just after (with a garbage collection on both sides),
divided by the number of edges. The generated Python lists stay alive in both
readings, so the difference is the loaded graph (for Kùzu, the pages its
buffer pool holds after COPY).

Run with bench/run_queries.sh, or with the project's .venv (kuzu is a test
dependency):
    .venv/bin/python bench/queries.py [--people N] [--edges N] [--runs N] [--seed N] [--no-memory]
        [--no-writes | --writes-only] [--only TITLE-TEXT]...
"""

import argparse
import collections
import csv
import dataclasses
import gc
import os
import random
import subprocess
import sys
import tempfile
import time

import kuzu
import networkx

import velmora

CITIES = [f"city-{index}" for index in range(20)]


def generate(people, edges, seed):
    generator = random.Random(seed)
    persons = [(index, f"p{index}", generator.randint(18, 90), generator.choice(CITIES)) for index in range(people)]
    pairs = set()
    while len(pairs) < edges:
        source, target = generator.randrange(people), generator.randrange(people)
        if source != target:
            pairs.add((source, target))
    knows = [(source, target, generator.randint(1990, 2024)) for source, target in sorted(pairs)]
    return persons, knows


# ---- Loading ----


def load_velmora(persons, knows):
    db = velmora.VelmoraDB()
    create_node, create_edge = db.create_node, db.create_edge
    ids = [
        create_node(["Person"], {"uid": uid, "name": name, "age": age, "city": city}).id
        for uid, name, age, city in persons
    ]
    for source, target, since in knows:
        create_edge(ids[source], ids[target], "KNOWS", {"since": since})
    return db


def load_kuzu(persons, knows, directory, threads):
    person_file = os.path.join(directory, "person.csv")
    knows_file = os.path.join(directory, "knows.csv")
    with open(person_file, "w", newline="") as out:
        csv.writer(out).writerows(persons)
    with open(knows_file, "w", newline="") as out:
        csv.writer(out).writerows(knows)
    database = kuzu.Database(os.path.join(directory, "kuzu"), buffer_pool_size=4 << 30)
    connection = kuzu.Connection(database, num_threads=threads)
    connection.execute("CREATE NODE TABLE Person(uid INT64, name STRING, age INT64, city STRING, PRIMARY KEY (uid))")
    connection.execute("CREATE REL TABLE KNOWS(FROM Person TO Person, since INT64)")
    connection.execute(f"COPY Person FROM '{person_file}' (header=false)")
    connection.execute(f"COPY KNOWS FROM '{knows_file}' (header=false)")
    return database, connection


def load_networkx(persons, knows):
    graph = networkx.DiGraph()
    graph.add_nodes_from((index, {"name": name, "age": age, "city": city}) for index, name, age, city in persons)
    graph.add_edges_from((source, target, {"since": since}) for source, target, since in knows)
    return graph


# ---- The queries ----
# Each query has its GQL text, its Cypher text, and a NetworkX function of the
# graph and the parameters. The answers are compared as lists of row tuples.


def nx_filtered_count(graph, _params=None):
    return [(sum(1 for _, data in graph.nodes(data=True) if data["age"] > 30 and data["city"] == "city-3"),)]


def nx_one_hop(graph, _params=None):
    nodes = graph.nodes
    count = 0
    for person, data in nodes(data=True):
        if data["age"] < 30:
            count += sum(1 for friend in graph.succ[person] if nodes[friend]["city"] == "city-1")
    return [(count,)]


def nx_two_hop(graph, _params=None):
    # Every node named p42, as the query asks: names are not unique keys.
    starts = [node for node, name in graph.nodes(data="name") if name == "p42"]
    return [(sum(len(graph.succ[friend]) for start in starts for friend in graph.succ[start]),)]


def nx_group_by(graph, _params=None):
    nodes = graph.nodes
    counts = collections.Counter(nodes[target]["city"] for _, target in graph.edges())
    ranked = sorted(counts.items(), key=lambda item: (-item[1], item[0]))
    return ranked[:5]


def nx_optional(graph, _params=None):
    nodes = graph.nodes
    rows = matched = 0
    for person, data in nodes(data=True):
        if data["age"] > 80:
            found = sum(1 for friend in graph.succ[person] if nodes[friend]["city"] == "city-0")
            matched += found
            rows += max(found, 1)
    return [(rows, matched)]


def nx_exists(graph, _params=None):
    nodes = graph.nodes
    count = sum(
        1
        for person, data in nodes(data=True)
        if data["age"] < 20 and any(nodes[friend]["age"] > 85 for friend in graph.succ[person])
    )
    return [(count,)]


def nx_age_over_60(graph, _params=None):
    return [(sum(1 for _, age in graph.nodes(data="age") if age > 60),)]


def nx_city_counts(graph, _params=None):
    counts = collections.Counter(city for _, city in graph.nodes(data="city"))
    return sorted(counts.items(), key=lambda item: (-item[1], item[0]))[:5]


def nx_since_2001(graph, _params=None):
    return [(sum(1 for _, _, since in graph.edges(data="since") if since == 2001),)]


def nx_oldest(graph, _params=None):
    ranked = sorted(graph.nodes(data="age"), key=lambda item: (-item[1], item[0]))
    return [(uid,) for uid, _ in ranked[:10]]


def nx_lookup_uid(graph, params):
    return [(graph.nodes[params["x"]]["name"],)] if params["x"] in graph else []


def nx_uid_range(graph, _params=None):
    return [(sum(1 for uid in graph.nodes if 5000 <= uid < 5100),)]


def nx_name_prefix(graph, _params=None):
    return [(sum(1 for _, name in graph.nodes(data="name") if name.startswith("p4242")),)]


def nx_lookup_name(graph, params):
    return [(uid,) for uid, name in graph.nodes(data="name") if name == params["x"]]


@dataclasses.dataclass
class Query:
    title: str
    gql: str
    cypher: str
    networkx: object  # a function (graph, params) -> rows
    lookup: str | None = None  # "uid" or "name": one run per key of the lookup list
    indexed: bool = False  # run after velmora has indexes on Person(uid) and Person(name)


QUERIES = [
    (
        "filtered count",
        "MATCH (p:Person) WHERE p.age > 30 AND p.city = 'city-3' RETURN count(*) AS k",
        "MATCH (p:Person) WHERE p.age > 30 AND p.city = 'city-3' RETURN count(*) AS k",
        nx_filtered_count,
    ),
    (
        "one-hop expand, filter on both ends",
        "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.age < 30 AND b.city = 'city-1' RETURN count(*) AS k",
        "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.age < 30 AND b.city = 'city-1' RETURN count(*) AS k",
        nx_one_hop,
    ),
    (
        "two-hop count from one node",
        "MATCH (a:Person {name: 'p42'})-[:KNOWS]->(b)-[:KNOWS]->(c) RETURN count(*) AS k",
        "MATCH (a:Person {name: 'p42'})-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person) RETURN count(*) AS k",
        nx_two_hop,
    ),
    (
        "group-by count, ORDER BY, LIMIT",
        "MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN b.city AS city, count(*) AS k ORDER BY k DESC, city LIMIT 5",
        "MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN b.city AS city, count(*) AS k ORDER BY k DESC, city LIMIT 5",
        nx_group_by,
    ),
    (
        "OPTIONAL MATCH",
        "MATCH (p:Person) WITH p WHERE p.age > 80 OPTIONAL MATCH (p)-[:KNOWS]->(f:Person {city: 'city-0'}) "
        "RETURN count(*) AS rows, count(f) AS matched",
        "MATCH (p:Person) WHERE p.age > 80 OPTIONAL MATCH (p)-[:KNOWS]->(f:Person {city: 'city-0'}) "
        "RETURN count(*) AS rows, count(f) AS matched",
        nx_optional,
    ),
    (
        "EXISTS",
        "MATCH (p:Person) WHERE p.age < 20 AND EXISTS { MATCH (p)-[:KNOWS]->(f:Person) WHERE f.age > 85 } "
        "RETURN count(*) AS k",
        "MATCH (p:Person) WHERE p.age < 20 AND EXISTS { MATCH (p)-[:KNOWS]->(f:Person) WHERE f.age > 85 } "
        "RETURN count(*) AS k",
        nx_exists,
    ),
    (
        "label scan, filter, count",
        "MATCH (n:Person) WHERE n.age > 60 RETURN count(n) AS k",
        "MATCH (n:Person) WHERE n.age > 60 RETURN count(n) AS k",
        nx_age_over_60,
    ),
    (
        "group by a property, top 5",
        "MATCH (n:Person) RETURN n.city AS city, count(n) AS k ORDER BY k DESC, city LIMIT 5",
        "MATCH (n:Person) RETURN n.city AS city, count(n) AS k ORDER BY k DESC, city LIMIT 5",
        nx_city_counts,
    ),
    (
        "filter on an edge property",
        "MATCH (a:Person)-[r:KNOWS]->(b:Person) WHERE r.since = 2001 RETURN count(r) AS k",
        "MATCH (a:Person)-[r:KNOWS]->(b:Person) WHERE r.since = 2001 RETURN count(r) AS k",
        nx_since_2001,
    ),
    (
        "ORDER BY two keys, LIMIT 10",
        "MATCH (n:Person) RETURN n.uid AS uid ORDER BY n.age DESC, n.uid LIMIT 10",
        "MATCH (n:Person) RETURN n.uid AS uid ORDER BY n.age DESC, n.uid LIMIT 10",
        nx_oldest,
    ),
]
QUERIES = [Query(*query) for query in QUERIES] + [
    Query(
        "point lookup by uid (per lookup)",
        "MATCH (a:Person {uid: $x}) RETURN a.name AS name",
        "MATCH (a:Person {uid: $x}) RETURN a.name AS name",
        nx_lookup_uid,
        lookup="uid",
    ),
    Query(
        "point lookup by name (per lookup)",
        "MATCH (a:Person {name: $x}) RETURN a.uid AS uid",
        "MATCH (a:Person {name: $x}) RETURN a.uid AS uid",
        nx_lookup_name,
        lookup="name",
    ),
    Query(
        "point lookup by uid, indexed",
        "MATCH (a:Person {uid: $x}) RETURN a.name AS name",
        "MATCH (a:Person {uid: $x}) RETURN a.name AS name",
        nx_lookup_uid,
        lookup="uid",
        indexed=True,
    ),
    Query(
        "point lookup by name, indexed",
        "MATCH (a:Person {name: $x}) RETURN a.uid AS uid",
        "MATCH (a:Person {name: $x}) RETURN a.uid AS uid",
        nx_lookup_name,
        lookup="name",
        indexed=True,
    ),
    Query(
        "range of uid, indexed",
        "MATCH (n:Person) WHERE n.uid >= 5000 AND n.uid < 5100 RETURN count(n) AS k",
        "MATCH (n:Person) WHERE n.uid >= 5000 AND n.uid < 5100 RETURN count(n) AS k",
        nx_uid_range,
        indexed=True,
    ),
    Query(
        "prefix of name, indexed",
        "MATCH (n:Person) WHERE n.name STARTS WITH 'p4242' RETURN count(n) AS k",
        "MATCH (n:Person) WHERE n.name STARTS WITH 'p4242' RETURN count(n) AS k",
        nx_name_prefix,
        indexed=True,
    ),
]


def create_indexes(db):
    db.create_index("Person", "uid")
    db.create_index("Person", "name")


def write_cost(people, runs):
    """Seconds to create `people` Person nodes by direct writes, without and
    with indexes on Person(uid) and Person(name), best of `runs` each."""
    rows = [{"uid": index, "name": f"p{index}", "age": 20 + index % 70, "city": CITIES[index % 20]} for index in range(people)]

    def load(indexed):
        db = velmora.VelmoraDB()
        if indexed:
            create_indexes(db)
        create_node = db.create_node
        for properties in rows:
            create_node(["Person"], properties)
        return db

    # The two kinds of run alternate, so that a change in the machine's load
    # weighs on both; a database is dropped outside the timed part.
    best = {False: float("inf"), True: float("inf")}
    for _ in range(runs):
        for indexed in (False, True):
            gc.collect()
            started = time.perf_counter()
            db = load(indexed)
            best[indexed] = min(best[indexed], time.perf_counter() - started)
            db.close()
            del db
    return best[False], best[True]


def report_write_cost(options):
    writes = min(options.people, 50_000)
    plain, indexed = write_cost(writes, max(1, options.runs // 2))
    print(
        f"creating {writes:,} Person nodes by direct writes: {plain:.3f} s without indexes, {indexed:.3f} s with "
        f"indexes on uid and name ({indexed / plain:.2f}x)"
    )


def run_velmora(db, query, params_list):
    if params_list is None:
        return [tuple(row.values()) for row in db.execute(query)]
    return [tuple(row.values()) for params in params_list for row in db.execute(query, params)]


def run_kuzu(connection, query, params_list):
    rows = []
    for params in [None] if params_list is None else params_list:
        result = connection.execute(query, params) if params else connection.execute(query)
        while result.has_next():
            rows.append(tuple(result.get_next()))
    return rows


def run_networkx(graph, function, params_list):
    if params_list is None:
        return function(graph)
    return [row for params in params_list for row in function(graph, params)]


# ---- Memory ----


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def measure_memory(system, options):
    """Bytes of resident memory per edge that loading the graph adds to this process."""
    persons, knows = generate(options.people, options.edges, options.seed)
    with tempfile.TemporaryDirectory(prefix="velmora-bench-") as directory:
        gc.collect()
        before = resident_bytes()
        if system == "velmora":
            loaded = load_velmora(persons, knows)
        elif system == "kuzu":
            loaded = load_kuzu(persons, knows, directory, options.kuzu_threads)
        else:
            loaded = load_networkx(persons, knows)
        gc.collect()
        after = resident_bytes()
        print((after - before) / len(knows))
        del loaded


def memory_per_edge(system, options):
    command = [
        sys.executable,
        __file__,
        "--memory",
        system,
        f"--people={options.people}",
        f"--edges={options.edges}",
        f"--seed={options.seed}",
    ]
    output = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    return float(output.split()[-1])


def best_time(runs, work, *arguments):
    """The shortest of `runs` timed calls, and the answer of the last one."""
    best, answer = float("inf"), None
    for _ in range(runs):
        gc.collect()
        started = time.perf_counter()
        answer = work(*arguments)
        best = min(best, time.perf_counter() - started)
    return best, answer


def timed_load(title, work, *arguments):
    gc.collect()
    started = time.perf_counter()
    loaded = work(*arguments)
    print(f"  {title:<10}{time.perf_counter() - started:8.2f} s")
    return loaded


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--people", type=int, default=100_000)
    parser.add_argument("--edges", type=int, default=1_000_000)
    parser.add_argument("--runs", type=int, default=5, help="runs per query and system; the best counts")
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--kuzu-threads", type=int, default=0, help="threads of a Kùzu query; 0: Kùzu's default (all cores)")
    parser.add_argument("--lookups", type=int, default=200, help="keys per point-lookup run")
    parser.add_argument("--no-memory", action="store_true", help="skip the memory measurement")
    parser.add_argument(
        "--only", action="append", metavar="TEXT", help="run only the queries whose title contains TEXT (repeatable)"
    )
    parser.add_argument("--no-writes", action="store_true", help="skip the cost of index maintenance")
    parser.add_argument("--memory", choices=("velmora", "kuzu", "networkx"), help=argparse.SUPPRESS)
    parser.add_argument("--writes-only", action="store_true", help="measure only the cost of index maintenance")
    options = parser.parse_args()
    if options.memory:
        measure_memory(options.memory, options)
        return
    if options.writes_only:
        report_write_cost(options)
        return

    print(f"velmora {velmora.__version__}, kuzu {kuzu.__version__}, networkx {networkx.__version__}")
    print(f"graph: {options.people:,} Person nodes, {options.edges:,} KNOWS edges, seed {options.seed}")
    threads = options.kuzu_threads or os.cpu_count()
    print(f"velmora runs a query on one thread, Kùzu on {threads}; times are the best of {options.runs} runs")
    print(f"machine load average before the run: {' '.join(f'{load:.2f}' for load in os.getloadavg())}")
    persons, knows = generate(options.people, options.edges, options.seed)
    keys = random.Random(options.seed + 1).sample(range(options.people), min(options.lookups, options.people))
    lookups = {
        "uid": [{"x": key} for key in keys],
        "name": [{"x": persons[key][1]} for key in keys],
    }
    print("loading:")
    with tempfile.TemporaryDirectory(prefix="velmora-bench-") as directory:
        db = timed_load("velmora", load_velmora, persons, knows)
        kuzu_database, connection = timed_load("kuzu", load_kuzu, persons, knows, directory, options.kuzu_threads)
        graph = timed_load("networkx", load_networkx, persons, knows)
        del persons, knows

        header = f"{'query':<38}{'velmora ms':>12}{'kuzu ms':>12}{'networkx ms':>13}{'velmora/kuzu':>14}{'networkx/velmora':>18}"
        print(header)
        mismatches = []
        per_lookup = {}
        chosen = [query for query in QUERIES if not options.only or any(text in query.title for text in options.only)]
        for query in chosen:
            if query.indexed and not db.indexes():
                gc.collect()
                started = time.perf_counter()
                create_indexes(db)
                print(f"  (indexes on Person(uid) and Person(name) created in {time.perf_counter() - started:.3f} s)")
            params_list = lookups[query.lookup] if query.lookup else None
            ours, our_answer = best_time(options.runs, run_velmora, db, query.gql, params_list)
            theirs, kuzu_answer = best_time(options.runs, run_kuzu, connection, query.cypher, params_list)
            plain, networkx_answer = best_time(
                max(1, options.runs // 2), run_networkx, graph, query.networkx, params_list
            )
            if not our_answer == kuzu_answer == networkx_answer:
                mismatches.append(f"{query.title}: velmora {our_answer}, kuzu {kuzu_answer}, networkx {networkx_answer}")
            per = len(params_list) if params_list else 1
            ours, theirs, plain = ours / per, theirs / per, plain / per
            if query.lookup:
                per_lookup[(query.lookup, query.indexed)] = ours
            print(
                f"{query.title:<38}{ours * 1e3:>12.4f}{theirs * 1e3:>12.4f}{plain * 1e3:>13.4f}"
                f"{ours / theirs:>13.2f}x{plain / ours:>17.1f}x"
            )
        connection.close()
        kuzu_database.close()
    db.close()
    for key in ("uid", "name"):
        if (key, False) in per_lookup and (key, True) in per_lookup:
            scan, indexed = per_lookup[(key, False)], per_lookup[(key, True)]
            print(f"point lookup by {key}: {indexed * 1e6:.1f} us with the index, {scan / indexed:.0f}x faster than without")
    if not options.no_writes:
        report_write_cost(options)
    if not options.no_memory:
        print("resident bytes per edge of the loaded graph (each system in a process of its own):")
        for system in ("velmora", "kuzu", "networkx"):
            print(f"  {system:<10}{memory_per_edge(system, options):10.1f}")
    for mismatch in mismatches:
        print("ANSWERS DIFFER:", mismatch)
    if mismatches:
        raise SystemExit(1)
    print("all answers agree")


if __name__ == "__main__":
    main()
