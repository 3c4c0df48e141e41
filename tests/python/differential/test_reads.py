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
