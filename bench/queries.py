"""Six graph queries on velmora against Kùzu and against NetworkX code.

Generates one social graph from a seed (Person nodes with name, age and city;
KNOWS edges with a since property, no self-loops and no repeated pairs),
loads it into velmora (direct API), into Kùzu (COPY FROM CSV) and into a
NetworkX DiGraph, then runs each query on all three: GQL on velmora, Cypher
on Kùzu, plain Python over the NetworkX graph. Every system must give the same
answer. Prints the best time of a few runs per query and system, and the
ratios velmora/Kùzu (below 1 means velmora is faster) and NetworkX/velmora
(how many times velmora is faster than the NetworkX code). Loading is timed
but not compared.

Run with bench/run_queries.sh, or with the project's .venv and kuzu installed:
    .venv/bin/python bench/queries.py [--people N] [--edges N] [--runs N] [--seed N]
"""

import argparse
import collections
import csv
import gc
import os
import random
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
    ids = [create_node(["Person"], {"name": name, "age": age, "city": city}).id for _, name, age, city in persons]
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
    connection.execute("CREATE NODE TABLE Person(id INT64, name STRING, age INT64, city STRING, PRIMARY KEY (id))")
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
# Each query has its GQL text, its Cypher text, and a NetworkX function. The
# answers are compared as lists of row tuples.


def nx_filtered_count(graph):
    return [(sum(1 for _, data in graph.nodes(data=True) if data["age"] > 30 and data["city"] == "city-3"),)]


def nx_one_hop(graph):
    nodes = graph.nodes
    count = 0
    for person, data in nodes(data=True):
        if data["age"] < 30:
            count += sum(1 for friend in graph.succ[person] if nodes[friend]["city"] == "city-1")
    return [(count,)]


def nx_two_hop(graph):
    # Every node named p42, as the query asks: names are not unique keys.
    starts = [node for node, name in graph.nodes(data="name") if name == "p42"]
    return [(sum(len(graph.succ[friend]) for start in starts for friend in graph.succ[start]),)]


def nx_group_by(graph):
    nodes = graph.nodes
    counts = collections.Counter(nodes[target]["city"] for _, target in graph.edges())
    ranked = sorted(counts.items(), key=lambda item: (-item[1], item[0]))
    return ranked[:5]


def nx_optional(graph):
    nodes = graph.nodes
    rows = matched = 0
    for person, data in nodes(data=True):
        if data["age"] > 80:
            found = sum(1 for friend in graph.succ[person] if nodes[friend]["city"] == "city-0")
            matched += found
            rows += max(found, 1)
    return [(rows, matched)]


def nx_exists(graph):
    nodes = graph.nodes
    count = sum(
        1
        for person, data in nodes(data=True)
        if data["age"] < 20 and any(nodes[friend]["age"] > 85 for friend in graph.succ[person])
    )
    return [(count,)]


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
]


def run_velmora(db, query):
    return [tuple(row.values()) for row in db.execute(query)]


def run_kuzu(connection, query):
    result = connection.execute(query)
    rows = []
    while result.has_next():
        rows.append(tuple(result.get_next()))
    return rows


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
    options = parser.parse_args()

    print(f"velmora {velmora.__version__}, kuzu {kuzu.__version__}, networkx {networkx.__version__}")
    print(f"graph: {options.people:,} Person nodes, {options.edges:,} KNOWS edges, seed {options.seed}")
    threads = options.kuzu_threads or os.cpu_count()
    print(f"velmora runs a query on one thread, Kùzu on {threads}; times are the best of {options.runs} runs")
    persons, knows = generate(options.people, options.edges, options.seed)
    print("loading:")
    with tempfile.TemporaryDirectory(prefix="velmora-bench-") as directory:
        db = timed_load("velmora", load_velmora, persons, knows)
        kuzu_database, connection = timed_load("kuzu", load_kuzu, persons, knows, directory, options.kuzu_threads)
        graph = timed_load("networkx", load_networkx, persons, knows)
        del persons, knows

        header = f"{'query':<38}{'velmora ms':>12}{'kuzu ms':>12}{'networkx ms':>13}{'velmora/kuzu':>14}{'networkx/velmora':>18}"
        print(header)
        mismatches = []
        for title, gql, cypher, networkx_code in QUERIES:
            ours, our_answer = best_time(options.runs, run_velmora, db, gql)
            theirs, kuzu_answer = best_time(options.runs, run_kuzu, connection, cypher)
            plain, networkx_answer = best_time(max(1, options.runs // 2), networkx_code, graph)
            if not our_answer == kuzu_answer == networkx_answer:
                mismatches.append(f"{title}: velmora {our_answer}, kuzu {kuzu_answer}, networkx {networkx_answer}")
            print(
                f"{title:<38}{ours * 1e3:>12.2f}{theirs * 1e3:>12.2f}{plain * 1e3:>13.1f}"
                f"{ours / theirs:>13.2f}x{plain / ours:>17.1f}x"
            )
        connection.close()
        kuzu_database.close()
    db.close()
    for mismatch in mismatches:
        print("ANSWERS DIFFER:", mismatch)
    if mismatches:
        raise SystemExit(1)
    print("all answers agree")


if __name__ == "__main__":
    main()
