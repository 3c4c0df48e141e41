"""velmora against Kùzu on random read queries over random graphs.

Each seed makes one graph (graphs.py) and a fixed run of queries
(queries.py); both systems answer every query and must agree. Environment:
VELMORA_DIFF_LONG=1 for many seeds and bigger graphs, VELMORA_DIFF_SEED=N
(and VELMORA_DIFF_QUERY=M) to replay one seed (one query).
"""

import os

import pytest

from . import compare, graphs, queries

LONG = os.environ.get("VELMORA_DIFF_LONG") == "1"
SEEDS = range(1000, 1150) if LONG else range(12)
QUERIES_PER_SEED = 100 if LONG else 40
GRAPH_SIZE = {"max_nodes": 150, "max_edges": 600} if LONG else {"max_nodes": 30, "max_edges": 70}
# Shrinking replays a query on many smaller graphs: on by default for the
# small graphs of the test command, off by default in the long mode.
SHRINK = os.environ.get("VELMORA_DIFF_SHRINK", "0" if LONG else "1") == "1"
if "VELMORA_DIFF_SEED" in os.environ:
    SEEDS = [int(os.environ["VELMORA_DIFF_SEED"])]
QUERY_NUMBERS = (
    [int(os.environ["VELMORA_DIFF_QUERY"])] if "VELMORA_DIFF_QUERY" in os.environ else range(QUERIES_PER_SEED)
)


def reproduce(seed, number):
    mode = "VELMORA_DIFF_LONG=1 " if LONG else ""
    return (
        f"{mode}VELMORA_DIFF_SEED={seed} VELMORA_DIFF_QUERY={number} "
        ".venv/bin/python -m pytest tests/python/differential/test_reads.py"
    )


@pytest.mark.parametrize("seed", SEEDS)
def test_reads_agree_with_kuzu(seed):
    graph = graphs.generate(seed, **GRAPH_SIZE)
    loaded = graphs.Loaded(graph)
    try:
        assert graphs.dump_velmora(loaded.db) == graphs.dump_kuzu(loaded.kuzu), "the graphs were loaded differently"
        failures, expected = [], []
        for number in QUERY_NUMBERS:
            query = queries.generate_query(seed, number)
            difference = compare.compare(loaded, query)
            if difference is None:
                continue
            known = queries.EXPECTED_TO_FAIL.get(query.template)
            shrunk = compare.shrink(graph, query) if SHRINK and not known and not failures else None
            text = compare.report(query, graph, number, difference, reproduce(seed, number), shrunk)
            (expected if known else failures).append(text)
    finally:
        loaded.close()
    for text in expected:
        print(f"expected to differ ({queries.EXPECTED_TO_FAIL}):\n{text}")
    assert not failures, "\n\n".join(failures)


# Counts of a filtered one-hop pattern from a scan, which velmora answers by
# walking the edges of the type (EdgeTypeScan) when the filter tests the
# edge's own properties: ends with and without labels, both directions,
# every comparison (the bounds of the integers included), an integer
# compared with a float literal, tests of the ends after the edge's.
EDGE_COUNTS = [
    (pattern, condition)
    for pattern in (
        "(a:Person)-[r:KNOWS]->(b:Person)",
        "(a:Person)-[r:KNOWS]->(b)",
        "(a)-[r:LIKES]->(b:Place)",
        "(a)-[r:OWNS]->(b)",
        "(a:Item)<-[r:OWNS]-(b:Person)",
        "(a)<-[r:KNOWS]-(b)",
    )
    for condition in (
        "r.since = 4",
        "4 = r.since",
        "r.since < 3",
        "3 >= r.since",
        "r.since > 6",
        "r.since <> 5",
        "r.since >= 9223372036854775807",
        "r.since > 9223372036854775807",
        "r.since < 0",
        "r.since <= 0",
        "r.weight = 2.5",
        "r.weight > 2",
        "r.tag = 'bob'",
        "r.since < 5 AND r.uid > 20",
        "r.since = 2 AND a.rank < 3 AND b.age > 20",
    )
]


@pytest.mark.parametrize("seed", SEEDS[:4])
def test_counts_over_the_edges_of_a_type_agree_with_kuzu(seed):
    loaded = graphs.Loaded(graphs.generate(seed, **GRAPH_SIZE))
    try:
        failures = []
        for pattern, condition in EDGE_COUNTS:
            text = f"MATCH {pattern} WHERE {condition} RETURN count(*) AS c0, count(r) AS c1"
            plan = [row["plan"].strip() for row in loaded.db.execute("EXPLAIN " + text)]
            assert any(step.startswith("EdgeTypeScan") for step in plan), (text, plan)
            query = queries.Query("edge count", text, text, {}, [queries.Column(), queries.Column()])
            difference = compare.compare(loaded, query)
            if difference is not None:
                failures.append(f"{text}: {difference}")
    finally:
        loaded.close()
    assert not failures, "\n".join(failures)
