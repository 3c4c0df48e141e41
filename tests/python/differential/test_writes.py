"""velmora against Kùzu on random sequences of write statements.

Each seed starts both systems on the same small random graph, applies the
same statements (writes.py) to both and compares the whole graphs after
every statement. VELMORA_DIFF_LONG=1 runs more and longer sequences;
VELMORA_DIFF_SEED=N replays one seed.
"""

import os
import random

import pytest

from . import compare, graphs, writes

LONG = os.environ.get("VELMORA_DIFF_LONG") == "1"
SEEDS = range(2000, 2100) if LONG else range(6)
STEPS = 40 if LONG else 12
if "VELMORA_DIFF_SEED" in os.environ:
    SEEDS = [int(os.environ["VELMORA_DIFF_SEED"])]


def run_statement(loaded, statement):
    """None when both systems accept the statement, else how they failed."""
    outcomes = []
    for run in (
        lambda: compare.velmora_rows(loaded.db, statement.velmora, statement.params),
        lambda: graphs.kuzu_rows(loaded.kuzu, statement.kuzu, statement.params),
    ):
        try:
            run()
            outcomes.append(None)
        except Exception as error:  # reported below
            outcomes.append(compare.first_line(error))
    if outcomes == [None, None]:
        return None
    return f"velmora: {outcomes[0] or 'ok'}\n  kuzu: {outcomes[1] or 'ok'}"


def describe(seed, statements, difference):
    mode = "VELMORA_DIFF_LONG=1 " if LONG else ""
    lines = [f"velmora and Kùzu differ after statement {len(statements)} of seed {seed}:"]
    for number, statement in enumerate(statements, start=1):
        params = f"  params {statement.params}" if statement.params else ""
        lines.append(f"  {number}. velmora: {statement.velmora}{params}")
        lines.append(f"     kuzu:    {statement.kuzu}")
    lines.append("  " + difference.replace("\n", "\n  "))
    lines.append(
        f"  reproduce: {mode}VELMORA_DIFF_SEED={seed} .venv/bin/python -m pytest tests/python/differential/test_writes.py"
    )
    return "\n".join(lines)


@pytest.mark.parametrize("seed", SEEDS)
def test_write_sequences_agree_with_kuzu(seed):
    rng = random.Random(f"writes/{seed}")
    loaded = graphs.Loaded(graphs.generate(seed, max_nodes=8, max_edges=12))
    try:
        theirs = graphs.dump_kuzu(loaded.kuzu)
        assert graphs.dump_velmora(loaded.db) == theirs, "the graphs were loaded differently"
        statements = []
        for _ in range(STEPS):
            statement = writes.next_statement(rng, writes.State.of(theirs))
            statements.append(statement)
            failure = run_statement(loaded, statement)
            assert failure is None, describe(seed, statements, failure)
            ours, theirs = graphs.dump_velmora(loaded.db), graphs.dump_kuzu(loaded.kuzu)
            difference = writes.dump_difference(ours, theirs)
            assert difference is None, describe(seed, statements, difference)
    finally:
        loaded.close()
