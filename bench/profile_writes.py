"""Where the time of loading edges through UNWIND goes, stage by stage.

Loads the Person nodes of bench/queries.py through UNWIND, indexes uid, and
then runs the edge batches of bench/writes.py through three statements that
each do a little more than the one before:

- `UNWIND $rows AS r RETURN count(r)`: converting the Python rows and
  producing the UNWIND rows;
- `... MATCH (a:Person {uid: r.src}), (b:Person {uid: r.dst}) RETURN count(a)`:
  the two index lookups per row besides;
- `... INSERT (a)-[:KNOWS {since: r.since}]->(b)`: the whole load, which
  creates the edges and commits them.

The differences between their times are the shares of each stage. With
--perf DIRECTORY, perf samples the process while each stage runs, one data
file a stage (see bench/PROFILE.md for an extension with symbols):

    python bench/profile_writes.py --perf /tmp/writes
    perf report -i /tmp/writes/insert.data --no-children --percent-limit 1 --stdio
"""

import argparse
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from queries import generate  # noqa: E402
from writes import EDGE_ROWS_GQL, NODE_ROWS_GQL, batches, edge_rows, node_rows  # noqa: E402

import velmora  # noqa: E402

STAGES = [
    ("unwind", "UNWIND $rows AS r RETURN count(r)"),
    ("lookup", "UNWIND $rows AS r MATCH (a:Person {uid: r.src}), (b:Person {uid: r.dst}) RETURN count(a)"),
    ("insert", EDGE_ROWS_GQL),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--people", type=int, default=100_000)
    parser.add_argument("--edges", type=int, default=1_000_000)
    parser.add_argument("--batch", type=int, default=10_000)
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--only", action="append", choices=[name for name, _ in STAGES], help="stages to run")
    parser.add_argument("--repeat", type=int, default=1,
                        help="runs of the stages that write nothing (unwind, lookup); the best counts")
    parser.add_argument("--perf", metavar="DIRECTORY", help="record a perf profile of each stage there")
    parser.add_argument("--frequency", type=int, default=999, help="perf samples per second")
    parser.add_argument("--call-graph", default="fp", help="perf's --call-graph mode (fp or dwarf)")
    options = parser.parse_args()

    persons, knows = generate(options.people, options.edges, options.seed)
    db = velmora.VelmoraDB()
    for rows in batches(node_rows(persons), options.batch):
        db.execute(NODE_ROWS_GQL, {"rows": rows})
    db.execute("CREATE INDEX ON :Person(uid)")
    edge_batches = batches(edge_rows(knows), options.batch)
    del persons, knows
    print(f"{options.people} people, {options.edges} edges, batches of {options.batch} rows; "
          f"load average {' '.join(f'{load:.2f}' for load in os.getloadavg())}")

    if options.perf:
        os.makedirs(options.perf, exist_ok=True)
    previous = 0.0
    for name, statement in STAGES:
        if options.only and name not in options.only:
            continue
        perf = None
        if options.perf:
            perf = subprocess.Popen(
                ["perf", "record", "-F", str(options.frequency), "--call-graph", options.call_graph,
                 "-p", str(os.getpid()), "-o", os.path.join(options.perf, f"{name}.data")],
                stderr=subprocess.DEVNULL,
            )
            time.sleep(1.0)  # perf attaches
        wall = cpu = float("inf")
        for _ in range(1 if name == "insert" else options.repeat):
            started_wall, started_cpu = time.perf_counter(), time.process_time()
            for rows in edge_batches:
                db.execute(statement, {"rows": rows})
            wall = min(wall, time.perf_counter() - started_wall)
            cpu = min(cpu, time.process_time() - started_cpu)
        if perf:
            perf.send_signal(signal.SIGINT)
            perf.wait()
        per_edge = cpu / options.edges * 1e6
        print(f"{name:7} {wall:7.3f} s wall {cpu:7.3f} s cpu  {per_edge:6.3f} us cpu an edge "
              f"(+{per_edge - previous:6.3f})  {options.edges / cpu:12,.0f} edges/s cpu")
        previous = per_edge
    count = db.execute("MATCH ()-[r:KNOWS]->() RETURN count(r)").scalar()
    print(f"KNOWS edges after the stages: {count}")


if __name__ == "__main__":
    main()
