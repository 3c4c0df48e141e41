"""Memory and speed under churn: resident memory and the time of a one-hop
query before and after a million create-then-delete cycles of one edge
between two nodes, and before and after 100,000 short transactions.

Run with the project's .venv:
    .venv/bin/python bench/churn.py [--cycles N] [--transactions N]
"""

import argparse
import resource
import time

import velmora

ONE_HOP = "MATCH (a)-[e:LINK]->(b) RETURN count(e)"


def resident_mb():
    with open("/proc/self/statm") as statm:
        pages = int(statm.read().split()[1])
    return pages * resource.getpagesize() / 2**20


def one_hop_ms(db, runs=20):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        db.execute(ONE_HOP)
        best = min(best, time.perf_counter() - start)
    return best * 1e3


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cycles", type=int, default=1_000_000)
    parser.add_argument("--transactions", type=int, default=100_000)
    options = parser.parse_args()
    db = velmora.VelmoraDB()
    a = db.create_node(["N"]).id
    b = db.create_node(["N"], {"n": 0}).id
    db.create_edge(a, b, "LINK")

    print(f"{'':34}{'resident MB':>12}{'one-hop ms':>12}")
    print(f"{'start':34}{resident_mb():12.1f}{one_hop_ms(db):12.3f}")
    create_edge, delete_edge = db.create_edge, db.delete_edge
    start = time.perf_counter()
    for _ in range(options.cycles):
        delete_edge(create_edge(a, b, "LINK").id)
    cycles_s = time.perf_counter() - start
    print(f"{f'after {options.cycles:,} edge cycles':34}{resident_mb():12.1f}{one_hop_ms(db):12.3f}"
          f"   ({options.cycles / cycles_s:,.0f} cycles/s)")
    start = time.perf_counter()
    for round in range(options.transactions):
        with db.begin_transaction() as tx:
            tx.set_node_property(b, "n", round)
            scratch = tx.create_node(["Scratch"])
            tx.create_edge(a, scratch.id, "LINK")
            tx.delete_node(scratch.id)
    transactions_s = time.perf_counter() - start
    print(f"{f'after {options.transactions:,} transactions':34}{resident_mb():12.1f}{one_hop_ms(db):12.3f}"
          f"   ({options.transactions / transactions_s:,.0f} transactions/s)")
    assert db.execute(ONE_HOP).scalar() == 1 and db.node_count == 2


if __name__ == "__main__":
    main()
