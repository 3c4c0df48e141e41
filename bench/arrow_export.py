"""Query results out as Arrow: velmora's QueryResult.to_arrow() against Kùzu's
QueryResult.get_as_arrow().

Loads the benchmark social graph of bench/queries.py (100,000 Person nodes,
1,000,000 KNOWS edges by default) into velmora and Kùzu, runs one query whose
result has a row per edge and four columns (two texts, two integers), and
times only the conversion of the finished result into a pyarrow Table: the
best of a few runs on each side. Kùzu's result can be read once, so its query
runs again (untimed) before each conversion. Checks that both tables hold the
same data and prints the times and the ratio velmora/Kùzu (below 1 means
velmora is faster). velmora's to_pandas(), to_polars() and to_list() are
timed too, for comparison.

Run with bench/run_arrow_export.sh, or with the project's .venv and kuzu installed:
    .venv/bin/python bench/arrow_export.py [--people N] [--edges N] [--runs N] [--seed N]
"""

import argparse
import gc
import os
import sys
import tempfile
import time

import kuzu
import pyarrow
import pyarrow.compute as compute

import velmora

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from queries import generate, load_kuzu, load_velmora  # noqa: E402

GQL = "MATCH (a:Person)-[k:KNOWS]->(b:Person) RETURN a.name AS name, b.age AS age, k.since AS since, b.city AS city"
CYPHER = "MATCH (a:Person)-[k:KNOWS]->(b:Person) RETURN a.name AS name, b.age AS age, k.since AS since, b.city AS city"


def best_time(runs, prepare, work):
    """The best time of `work(prepare())` over `runs` runs, and its last answer."""
    best = float("inf")
    answer = None
    for _ in range(runs):
        argument = prepare()
        gc.collect()
        started = time.perf_counter()
        answer = work(argument)
        best = min(best, time.perf_counter() - started)
    return best, answer


def fingerprint(table):
    """What two tables of the same rows in any order agree on."""
    return (
        table.num_rows,
        compute.sum(table.column("age")).as_py(),
        compute.sum(table.column("since")).as_py(),
        sorted(compute.value_counts(table.column("city")).to_pylist(), key=lambda entry: entry["values"]),
        compute.count_distinct(table.column("name")).as_py(),
    )


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--people", type=int, default=100_000)
    parser.add_argument("--edges", type=int, default=1_000_000)
    parser.add_argument("--runs", type=int, default=5, help="runs per system; the best counts")
    parser.add_argument("--seed", type=int, default=7)
    options = parser.parse_args()

    print(f"velmora {velmora.__version__}, kuzu {kuzu.__version__}, pyarrow {pyarrow.__version__}")
    print(f"graph: {options.people:,} Person nodes, {options.edges:,} KNOWS edges, seed {options.seed}")
    persons, knows = generate(options.people, options.edges, options.seed)
    with tempfile.TemporaryDirectory(prefix="velmora-bench-") as directory:
        db = load_velmora(persons, knows)
        kuzu_database, connection = load_kuzu(persons, knows, directory, 0)
        del persons, knows

        result = db.execute(GQL)
        # The first conversion pays for pyarrow's own first-use set-up.
        db.execute("MATCH (a:Person) RETURN a.name LIMIT 1").to_arrow()
        print(f"result: {len(result):,} rows, {len(result.columns)} columns; best of {options.runs} runs")
        ours, our_table = best_time(options.runs, lambda: result, lambda finished: finished.to_arrow())
        theirs, their_table = best_time(
            options.runs, lambda: connection.execute(CYPHER), lambda finished: finished.get_as_arrow()
        )
        if fingerprint(our_table) != fingerprint(their_table):
            print("TABLES DIFFER")
            raise SystemExit(1)
        print(f"{'conversion':<28}{'ms':>10}")
        print(f"{'velmora to_arrow()':<28}{ours * 1e3:>10.1f}")
        print(f"{'kuzu get_as_arrow()':<28}{theirs * 1e3:>10.1f}")
        print(f"velmora/kuzu: {ours / theirs:.2f}x")
        for title, work in [
            ("velmora to_pandas()", lambda finished: finished.to_pandas()),
            ("velmora to_polars()", lambda finished: finished.to_polars()),
            ("velmora to_list()", lambda finished: finished.to_list()),
        ]:
            seconds, _ = best_time(max(1, options.runs // 2), lambda: result, work)
            print(f"{title:<28}{seconds * 1e3:>10.1f}")
        connection.close()
        kuzu_database.close()
    db.close()
    print("both tables hold the same rows")


if __name__ == "__main__":
    main()
