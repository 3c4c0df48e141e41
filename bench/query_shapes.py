"""Large query texts on velmora against Kùzu: how the time to answer grows
with the size of the query.

Each shape (a path of hops with a label and a property map on every node,
comma-separated patterns, patterns with a label and a property map, a flat
chain of ANDs) is run at a series of sizes on a one-node graph whose node has
an edge to itself, so that every pattern matches exactly once. Both systems
must answer 1. Prints the best time of a few runs per size and system, the
ratio velmora/Kùzu (below 1 means velmora is faster), and for each system how
much the time grew from the previous size (a shape whose work is linear in the
query's size grows by about the size ratio, 2).

Run with bench/run_query_shapes.sh, or with the project's .venv and kuzu:
    .venv/bin/python bench/query_shapes.py [--runs N]
"""

import argparse
import gc
import tempfile
import time

import kuzu

import velmora

SHAPES = {
    "labelled hops": ([50, 100, 200, 400], lambda n: "MATCH (a:L0)" + "-[:T]->(:L0 {x: 1})" * n + " RETURN count(*)"),
    "comma patterns": (
        [125, 250, 500, 1000],
        lambda n: "MATCH " + ", ".join(f"(n{i}:L0)" for i in range(n)) + " RETURN count(*)",
    ),
    "patterns with maps": (
        [125, 250, 500, 1000],
        lambda n: "MATCH " + ", ".join(f"(n{i}:L0 {{x: 1}})" for i in range(n)) + " RETURN count(*)",
    ),
    "AND chain": (
        [1000, 2000, 4000, 8000],
        lambda n: "MATCH (n:L0) WHERE " + " AND ".join(["n.x = 1"] * n) + " RETURN count(*)",
    ),
}


def best_of(runs, function):
    best = float("inf")
    for _ in range(runs):
        gc.collect()
        start = time.perf_counter()
        answer = function()
        best = min(best, time.perf_counter() - start)
    return best, answer


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=3)
    arguments = parser.parse_args()

    db = velmora.VelmoraDB()
    node = db.create_node(["L0"], {"x": 1})
    db.create_edge(node.id, node.id, "T")

    directory = tempfile.mkdtemp()
    kuzu_db = kuzu.Database(directory + "/db")
    connection = kuzu.Connection(kuzu_db)
    connection.execute("CREATE NODE TABLE L0(id INT64, x INT64, PRIMARY KEY(id))")
    connection.execute("CREATE REL TABLE T(FROM L0 TO L0)")
    connection.execute("CREATE (:L0 {id: 0, x: 1})")
    connection.execute("MATCH (a:L0), (b:L0) CREATE (a)-[:T]->(b)")

    def ask_velmora(query):
        return db.execute(query).scalar()

    def ask_kuzu(query):
        result = connection.execute(query)
        return result.get_next()[0]

    print(f"{'shape':20} {'size':>6} {'velmora s':>10} {'grew':>6} {'kuzu s':>10} {'grew':>6} {'v/k':>7}")
    for shape, (sizes, make) in SHAPES.items():
        previous = None
        for size in sizes:
            query = make(size)
            velmora_time, velmora_answer = best_of(arguments.runs, lambda: ask_velmora(query))
            try:
                kuzu_time, kuzu_answer = best_of(arguments.runs, lambda: ask_kuzu(query))
            except RuntimeError as error:
                kuzu_time, kuzu_answer = float("nan"), f"error: {str(error)[:40]}"
            if velmora_answer != 1 or (kuzu_answer != 1 and not isinstance(kuzu_answer, str)):
                raise SystemExit(f"{shape} {size}: velmora {velmora_answer}, kuzu {kuzu_answer}")
            grew_velmora = f"{velmora_time / previous[0]:6.2f}" if previous else "      "
            grew_kuzu = f"{kuzu_time / previous[1]:6.2f}" if previous else "      "
            print(
                f"{shape:20} {size:6} {velmora_time:10.4f} {grew_velmora} {kuzu_time:10.4f} {grew_kuzu} "
                f"{velmora_time / kuzu_time:7.2f}"
            )
            previous = (velmora_time, kuzu_time)


if __name__ == "__main__":
    main()
