"""Samples velmora's stack with perf while it runs one benchmark query.

Loads the graph of bench/queries.py into velmora, then runs each
chosen query (the titles of bench/queries.py containing one of the given
texts) over and over for a fixed number of seconds under `perf record` on
this process, one data file a query, so the samples hold the query and not
the loading. Use it with an extension module that carries symbols, such as one
built with RelWithDebInfo and frame pointers (see bench/PROFILE.md):

    .venv/bin/python bench/profile_queries.py --output /tmp/profile "edge property"
    perf report -i /tmp/profile/0.data --no-children --percent-limit 1 --stdio
"""

import argparse
import os
import random
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from queries import QUERIES, create_indexes, generate, load_velmora  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("titles", nargs="+", help="text contained in the titles of the queries to run")
    parser.add_argument("--output", required=True, help="directory for the perf data, one file a query")
    parser.add_argument("--people", type=int, default=100_000)
    parser.add_argument("--edges", type=int, default=1_000_000)
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--seconds", type=float, default=10.0, help="running time per query")
    parser.add_argument("--frequency", type=int, default=999, help="samples per second")
    parser.add_argument("--call-graph", default="fp", help="perf's --call-graph mode (fp or dwarf)")
    options = parser.parse_args()

    chosen = [query for query in QUERIES if any(text in query.title for text in options.titles)]
    if not chosen:
        raise SystemExit(f"no query title contains any of {options.titles}")
    persons, knows = generate(options.people, options.edges, options.seed)
    keys = random.Random(options.seed + 1).sample(range(options.people), 200)
    lookups = {"uid": [{"x": key} for key in keys], "name": [{"x": persons[key][1]} for key in keys]}
    db = load_velmora(persons, knows)
    del persons, knows

    os.makedirs(options.output, exist_ok=True)
    for number, query in enumerate(chosen):
        if query.indexed and not db.indexes():
            create_indexes(db)
        data = os.path.join(options.output, f"{number}.data")
        perf = subprocess.Popen(
            ["perf", "record", "-F", str(options.frequency), "--call-graph", options.call_graph,
             "-p", str(os.getpid()), "-o", data],
            stderr=subprocess.DEVNULL,
        )
        time.sleep(1.0)  # perf attaches
        runs, started = 0, time.perf_counter()
        while time.perf_counter() - started < options.seconds:
            for params in lookups[query.lookup] if query.lookup else [None]:
                (db.execute(query.gql, params) if params else db.execute(query.gql)).to_list()
            runs += 1
        elapsed = time.perf_counter() - started
        perf.send_signal(signal.SIGINT)
        perf.wait()
        per_run = elapsed / runs / (len(lookups[query.lookup]) if query.lookup else 1)
        print(f"{data}: {query.title}: {runs} runs, {per_run * 1e3:.4f} ms a query")
    db.close()


if __name__ == "__main__":
    main()
