"""The isolation anomalies that snapshot isolation prevents, each as a schedule
of two transactions run step by step, and write skew, which it allows.

A schedule is a list of steps (who, action, argument, expected):
  read    key        value the transaction must read (direct API and query)
  write   (key, v)   -
  commit  -          True when the commit must succeed, False when refused
  rollback
  count   -          number of Item nodes the transaction must see
  insert  key        -
The items x and y start at the values of `start`; "db" reads outside
transactions at the latest state."""

import pytest

import velmora

ANOMALIES = {
    # T2 must not see T1's uncommitted write, nor see it appear mid-way.
    "dirty read": (
        {"x": 1},
        [
            ("T1", "write", ("x", 2), None),
            ("T2", "read", "x", 1),
            ("db", "read", "x", 1),
            ("T1", "commit", None, True),
            ("T2", "read", "x", 1),
            ("db", "read", "x", 2),
            ("T2", "commit", None, True),
        ],
    ),
    # Two uncommitted writes of one item: the second to commit is refused.
    "dirty write": (
        {"x": 1},
        [
            ("T1", "write", ("x", 2), None),
            ("T2", "write", ("x", 3), None),
            ("T1", "commit", None, True),
            ("T2", "commit", None, False),
            ("db", "read", "x", 2),
        ],
    ),
    # A writer that rolls back must not undo another's committed write.
    "dirty write undone by a rollback": (
        {"x": 1},
        [
            ("T1", "write", ("x", 2), None),
            ("T2", "write", ("x", 3), None),
            ("T1", "rollback", None, None),
            ("T2", "commit", None, True),
            ("db", "read", "x", 3),
        ],
    ),
    # A value read twice reads the same, whatever commits in between.
    "non-repeatable read": (
        {"x": 1},
        [
            ("T1", "read", "x", 1),
            ("T2", "write", ("x", 2), None),
            ("T2", "commit", None, True),
            ("T1", "read", "x", 1),
            ("T1", "commit", None, True),
        ],
    ),
    # A count read twice counts the same (no phantoms either).
    "phantom": (
        {"x": 1},
        [
            ("T1", "count", None, 1),
            ("T2", "insert", "z", None),
            ("T2", "commit", None, True),
            ("T1", "count", None, 1),
            ("db", "count", None, 2),
        ],
    ),
    # Both read x, both write x + 1: the second commit is refused, so no
    # increment is silently lost.
    "lost update": (
        {"x": 1},
        [
            ("T1", "read", "x", 1),
            ("T2", "read", "x", 1),
            ("T1", "write", ("x", 2), None),
            ("T2", "write", ("x", 2), None),
            ("T1", "commit", None, True),
            ("T2", "commit", None, False),
            ("db", "read", "x", 2),
        ],
    ),
    # x + y = 100 always; T1 reads x before and y after T2's transfer, and
    # still sees a consistent pair.
    "read skew": (
        {"x": 50, "y": 50},
        [
            ("T1", "read", "x", 50),
            ("T2", "write", ("x", 25), None),
            ("T2", "write", ("y", 75), None),
            ("T2", "commit", None, True),
            ("T1", "read", "y", 50),
            ("T1", "commit", None, True),
            ("db", "read", "y", 75),
        ],
    ),
}

# Write skew is allowed under snapshot isolation: two transactions read the
# same two items and each writes a different one; neither overwrote the
# other's data, so both commit, although no serial order gives x = y = 0
# from a rule "at least one of x and y stays 1".
WRITE_SKEW = (
    {"x": 1, "y": 1},
    [
        ("T1", "read", "x", 1),
        ("T1", "read", "y", 1),
        ("T2", "read", "x", 1),
        ("T2", "read", "y", 1),
        ("T1", "write", ("x", 0), None),
        ("T2", "write", ("y", 0), None),
        ("T1", "commit", None, True),
        ("T2", "commit", None, True),
        ("db", "read", "x", 0),
        ("db", "read", "y", 0),
    ],
)


def run_schedule(start, steps):
    db = velmora.VelmoraDB()
    items = {key: db.create_node(["Item"], {"key": key, "v": value}).id for key, value in start.items()}
    transactions = {"T1": db.begin_transaction(), "T2": db.begin_transaction()}
    for number, (who, action, argument, expected) in enumerate(steps):
        where = f"step {number}: {who} {action} {argument}"
        reader = db if who == "db" else transactions[who]
        if action == "read":
            assert reader.get_node(items[argument])["v"] == expected, where
            found = reader.execute("MATCH (n:Item) WHERE n.key = $k RETURN n.v", {"k": argument})
            assert found.to_list() == [{"n.v": expected}], where
        elif action == "write":
            key, value = argument
            reader.set_node_property(items[key], "v", value)
        elif action == "insert":
            reader.execute("INSERT (:Item {key: $k, v: 0})", {"k": argument})
        elif action == "count":
            assert reader.execute("MATCH (n:Item) RETURN count(n)").scalar() == expected, where
        elif action == "rollback":
            reader.rollback()
        elif action == "commit":
            if expected:
                reader.commit()
            else:
                with pytest.raises(RuntimeError, match="Write-write conflict on entity Node"):
                    reader.commit()
                assert repr(reader) == "Transaction(status=rolled_back)", where
        else:
            raise AssertionError(f"unknown action {action}")


@pytest.mark.parametrize("name", ANOMALIES)
def test_snapshot_isolation_prevents(name):
    run_schedule(*ANOMALIES[name])


def test_snapshot_isolation_allows_write_skew():
    run_schedule(*WRITE_SKEW)
