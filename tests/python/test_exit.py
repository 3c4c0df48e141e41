"""The interpreter exits cleanly while daemon threads are still inside velmora.

Python ends such threads when they ask for the interpreter lock during
shutdown; that must never abort the process or print anything, whatever the
thread was doing. Each case runs in many fresh interpreters at once, because
the moment of exit relative to the thread's work differs from run to run.
"""

import subprocess
import sys

import pytest

import velmora


def clean(outcome):
    status, errors = outcome
    return status == 0 and errors == ""


RUNS = 20

PROLOGUE = """
import threading, time, velmora
db = velmora.VelmoraDB()
for i in range(300):
    db.create_node(["N"], {"i": i})
for i in range(299):
    db.create_edge(i, i + 1, "E", {"w": 1.5})

def loop(step):
    def run():
        while True:
            step()
    threading.Thread(target=run, daemon=True).start()
"""

# Each loops in one or more daemon threads while the main thread exits.
CASES = {
    "create_node": "loop(lambda: db.create_node(['N'], {'x': 1}))",
    "execute": "loop(lambda: db.execute('MATCH (a:N)-[:E]->(b) RETURN count(*)'))",
    "pagerank": "loop(lambda: db.algorithms.pagerank())",
    # Still computing, without the interpreter lock, when the process ends.
    "long query": "loop(lambda: db.execute('MATCH (a), (b), (c) RETURN count(*)'))",
    "point reads": "loop(lambda: db.get_node(7)); loop(lambda: db.get_edge(3))",
    # The last share of a database goes with a QueryResult or an Algorithms.
    "last share dropped": (
        "def drop():\n"
        "    other = velmora.VelmoraDB()\n"
        "    other.create_node(['N'])\n"
        "    result, algorithms = other.execute('MATCH (n) RETURN n'), other.algorithms\n"
        "    del other\n"
        "    del result, algorithms\n"
        "loop(drop)"
    ),
    "log events": "loop(lambda: velmora._velmora._emit_log_event('velmora.test', 'info', 'still here'))",
    "several at once": (
        "loop(lambda: db.create_node(['N'])); loop(lambda: db.execute('MATCH (n:N) RETURN count(n)'));"
        "loop(lambda: db.algorithms.bfs(0)); loop(lambda: db.set_node_property(1, 'p', 2))"
    ),
}


@pytest.mark.parametrize("case", CASES)
def test_exit_with_daemon_threads_inside_velmora_is_clean(case):
    script = PROLOGUE + CASES[case] + "\ntime.sleep(0.05)\n"
    runs = [
        subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        for _ in range(RUNS)
    ]
    outcomes = [(run.wait(timeout=120), run.stderr.read().decode()) for run in runs]
    for run in runs:
        run.stdout.close()
        run.stderr.close()
    failures = [outcome for outcome in outcomes if not clean(outcome)]
    assert not failures, f"{len(failures)} of {RUNS} runs failed; first: {failures[0]}"
