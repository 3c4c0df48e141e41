"""Variable-length paths on velmora against Kùzu and NetworkX.

On the social graph of bench/queries.py (100,000 Person nodes and 1,000,000
KNOWS edges by default) times, from a few random start nodes:
  - the distinct people within three KNOWS hops (velmora visits each node once,
    as only the distinct nodes are counted), and
  - the length of a shortest KNOWS path to another random person (a
    breadth-first search from the start that stops at the target).
velmora runs every query twice: finding the start (and end) by a label scan,
then through a property index on Person(uid), as Kùzu finds them through its
primary key. Every system must give the same answers; NetworkX answers with
single_source_shortest_path_length and shortest_path_length. Prints the best
time of a few runs per query and system and the ratio velmora/Kùzu (below 1
means velmora is faster).

Run with bench/run_paths.sh, or with the project's .venv and kuzu installed:
    .venv/bin/python bench/paths.py [--people N] [--edges N] [--runs N] [--pairs N] [--seed N]
"""

import argparse
import os
import random
import tempfile

import kuzu
import networkx

import velmora
from queries import best_time, generate, load_kuzu, load_networkx, load_velmora, timed_load

REACH_GQL = "MATCH (a:Person {uid: $a})-[:KNOWS*1..3]->(b) RETURN count(DISTINCT b) AS k"
REACH_CYPHER = "MATCH (a:Person {uid: $a})-[:KNOWS*1..3]->(b:Person) RETURN count(DISTINCT b) AS k"
SHORTEST_GQL = (
    "MATCH (a:Person {uid: $a}), (b:Person {uid: $b}) "
    "MATCH p = ANY SHORTEST (a)-[:KNOWS*]->(b) RETURN length(p) AS k"
)
SHORTEST_CYPHER = (
    "MATCH p = (a:Person)-[:KNOWS* SHORTEST 1..30]->(b:Person) "
    "WHERE a.uid = $a AND b.uid = $b RETURN length(p) AS k"
)


def nx_reach(graph, start):
    reached = networkx.single_source_shortest_path_length(graph, start, cutoff=3)
    # A node counts when some path of one to three edges reaches it: the start
    # itself only over a cycle.
    count = len(reached) - 1
    if any(start in networkx.single_source_shortest_path_length(graph, friend, cutoff=2) for friend in graph.succ[start]):
        count += 1
    return [(count,)]


def nx_shortest(graph, start, end):
    try:
        return [(networkx.shortest_path_length(graph, start, end),)]
    except networkx.NetworkXNoPath:
        return []


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--people", type=int, default=100_000)
    parser.add_argument("--edges", type=int, default=1_000_000)
    parser.add_argument("--runs", type=int, default=3, help="runs per query and system; the best counts")
    parser.add_argument("--pairs", type=int, default=5, help="random start (and end) nodes")
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--kuzu-threads", type=int, default=0, help="threads of a Kùzu query; 0: all cores")
    options = parser.parse_args()

    print(f"velmora {velmora.__version__}, kuzu {kuzu.__version__}, networkx {networkx.__version__}")
    print(f"graph: {options.people:,} Person nodes, {options.edges:,} KNOWS edges, seed {options.seed}")
    threads = options.kuzu_threads or os.cpu_count()
    print(f"velmora runs a query on one thread, Kùzu on {threads}; times are the best of {options.runs} runs")
    persons, knows = generate(options.people, options.edges, options.seed)
    chooser = random.Random(options.seed + 1)
    pairs = [(chooser.randrange(options.people), chooser.randrange(options.people)) for _ in range(options.pairs)]
    print("loading:")
    with tempfile.TemporaryDirectory(prefix="velmora-bench-") as directory:
        db = timed_load("velmora", load_velmora, persons, knows)
        kuzu_database, connection = timed_load("kuzu", load_kuzu, persons, knows, directory, options.kuzu_threads)
        graph = timed_load("networkx", load_networkx, persons, knows)
        del persons, knows

        def ours(query, parameters):
            return [tuple(row.values()) for row in db.execute(query, parameters)]

        def theirs(query, parameters):
            result = connection.execute(query, parameters)
            rows = []
            while result.has_next():
                rows.append(tuple(result.get_next()))
            return rows

        print(f"{'query':<28}{'from':>8}{'to':>8}{'answer':>8}{'velmora ms':>12}{'kuzu ms':>10}{'networkx ms':>13}{'velmora/kuzu':>14}")
        mismatches = []
        totals = {}
        # Kùzu finds the start (and end) by its primary key; velmora first
        # scans for them, then looks them up in an index on Person(uid). Kùzu
        # and NetworkX run in the first round only.
        kuzu_times, plain_times = {}, {}
        for indexed in (False, True):
            if indexed:
                db.create_index("Person", "uid")
            for start, end in pairs:
                parameters = {"a": start, "b": end}
                for title, gql, cypher, plain in (
                    ("reach", REACH_GQL, REACH_CYPHER, lambda: nx_reach(graph, start)),
                    ("shortest", SHORTEST_GQL, SHORTEST_CYPHER, lambda: nx_shortest(graph, start, end)),
                ):
                    used = {name: value for name, value in parameters.items() if f"${name}" in gql}
                    our_time, our_answer = best_time(options.runs, ours, gql, used)
                    if not indexed:
                        kuzu_times[title, start, end] = best_time(options.runs, theirs, cypher, used)
                        plain_times[title, start, end] = best_time(1, plain)
                    kuzu_time, kuzu_answer = kuzu_times[title, start, end]
                    plain_time, plain_answer = plain_times[title, start, end]
                    name = title + (", uid indexed" if indexed else "")
                    if not our_answer == kuzu_answer == plain_answer:
                        mismatches.append(f"{name} {start}->{end}: velmora {our_answer}, kuzu {kuzu_answer}, networkx {plain_answer}")
                    total = totals.setdefault(name, [0.0, 0.0])
                    total[0] += our_time
                    total[1] += kuzu_time
                    answer = our_answer[0][0] if our_answer else "-"
                    print(
                        f"{name:<28}{start:>8}{end if title == 'shortest' else '':>8}{answer:>8}{our_time * 1e3:>12.2f}"
                        f"{kuzu_time * 1e3:>10.2f}{plain_time * 1e3:>13.1f}{our_time / kuzu_time:>13.2f}x"
                    )
        for name, (our_total, kuzu_total) in totals.items():
            print(f"{name}: velmora {our_total * 1e3:.1f} ms, kuzu {kuzu_total * 1e3:.1f} ms in all, "
                  f"velmora/kuzu {our_total / kuzu_total:.2f}x")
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
