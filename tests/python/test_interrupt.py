"""Long statements stop on Ctrl-C and at their timeout, and leave nothing behind."""

import math
import subprocess
import sys
import threading

import pytest

import velmora

# About 10**12 rows: no run of the test suite would ever see it finish.
ENDLESS = "MATCH (a), (b), (c), (d) RETURN count(*)"


@pytest.fixture
def db():
    database = velmora.VelmoraDB()
    for index in range(1000):
        database.create_node(["N"], {"i": index})
    return database


# ---- Ctrl-C ----
# Each case runs in a fresh interpreter that sends itself SIGINT while the
# main thread is inside execute.

SIGINT_SCRIPT = """
import os, signal, threading, time, velmora
# A shell starts background jobs with SIGINT ignored, and Python then keeps it
# ignored; a terminal's Ctrl-C reaches Python's own handler.
signal.signal(signal.SIGINT, signal.default_int_handler)
db = velmora.VelmoraDB()
for i in range(1000):
    db.create_node(["N"], {{"i": i}})
calls = []
{setup}
started = time.monotonic()
threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()
try:
    db.execute({query!r}, timeout={timeout})
    outcome = "finished"
except BaseException as error:
    outcome = f"{{type(error).__name__}}: {{error}}"
elapsed = time.monotonic() - started
print(outcome)
print("handler calls:", len(calls))
print("signalled during the call:", elapsed >= 0.29)
print("nodes:", db.node_count, db.execute("MATCH (n:N) RETURN count(*) AS c").scalar())
"""

SIGINT_CASES = {
    "default handler": ("", ENDLESS, "KeyboardInterrupt: "),
    "handler that raises": (
        "def handler(*_):\n    calls.append(1)\n    raise ValueError('from the handler')\n"
        "signal.signal(signal.SIGINT, handler)",
        ENDLESS,
        "ValueError: from the handler",
    ),
    # A handler that does not raise runs once and lets the statement go on,
    # here until its timeout.
    "handler that returns": (
        "signal.signal(signal.SIGINT, lambda *_: calls.append(1))",
        ENDLESS,
        "TimeoutError: Timed out after 2 s",
    ),
}


@pytest.mark.parametrize("case", SIGINT_CASES)
def test_ctrl_c_during_a_query(case):
    setup, query, outcome = SIGINT_CASES[case]
    timeout = 2 if case == "handler that returns" else None
    script = SIGINT_SCRIPT.format(setup=setup, query=query, timeout=timeout)
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert run.stderr == ""
    assert run.stdout.splitlines() == [
        outcome,
        f"handler calls: {0 if case == 'default handler' else 1}",
        "signalled during the call: True",
        "nodes: 1000 1000",
    ]


# ---- Timeouts ----


def test_timeout_stops_a_long_query_with_a_timeout_error(db):
    with pytest.raises(TimeoutError, match=r"^Timed out after 0\.2 s$"):
        db.execute(ENDLESS, timeout=0.2)
    assert db.execute("MATCH (n:N) WHERE n.i < 10 RETURN count(*)").scalar() == 10


def test_timeout_zero_stops_before_the_first_row(db):
    with pytest.raises(TimeoutError, match=r"^Timed out after 0 s$"):
        db.execute("MATCH (n) RETURN n", timeout=0)


def test_a_statement_that_ends_in_time_is_not_affected(db):
    assert db.execute("MATCH (n) RETURN count(*)", {}, timeout=60).scalar() == 1000
    assert db.execute("MATCH (n) WHERE n.i = $i RETURN n.i", {"i": 5}, timeout=math.inf).scalar() == 5


def test_a_timed_out_delete_deletes_nothing():
    db = velmora.VelmoraDB()
    for _ in range(100_000):
        db.create_node(["N"])
    # Deleting takes about a hundred chunks; the deadline passes during the
    # first ones.
    with pytest.raises(TimeoutError):
        db.execute("DELETE n", timeout=0.001)
    assert db.node_count == 100_000
    assert db.execute("MATCH (n:N) RETURN count(*)").scalar() == 100_000


def test_timeout_applies_on_other_threads(db):
    raised = []

    def run():
        try:
            db.execute(ENDLESS, timeout=0.1)
        except TimeoutError as error:
            raised.append(str(error))

    worker = threading.Thread(target=run)
    worker.start()
    worker.join()
    assert raised == ["Timed out after 0.1 s"]


@pytest.mark.parametrize(
    "timeout, exception, message",
    [
        (-1, ValueError, "argument 'timeout': expected a non-negative number of seconds or None, got -1"),
        (math.nan, ValueError, "argument 'timeout': expected a non-negative number of seconds or None, got nan"),
        ("1", TypeError, "argument 'timeout': expected float or None, got str"),
        (True, TypeError, "argument 'timeout': expected float or None, got bool"),
    ],
)
def test_bad_timeouts_are_refused(db, timeout, exception, message):
    with pytest.raises(exception) as raised:
        db.execute("MATCH (n) RETURN n", timeout=timeout)
    assert str(raised.value) == message


def test_timeout_is_keyword_only(db):
    with pytest.raises(TypeError):
        db.execute("MATCH (n) RETURN n", None, 1.0)
