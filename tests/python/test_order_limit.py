"""ORDER BY with SKIP and LIMIT: the rows are those of a full stable sort,
checked against Python's own stable sort over enough rows to span several
chunks, with ties, nulls and values of mixed kinds."""

import math
import random

import pytest

import velmora

ROWS = 5000


def kind_rank(value):
    # Sorting orders the kinds: lists, texts, booleans, numbers (NaN after
    # every other number); null after everything, before it when descending.
    if value is None:
        return (4,)
    if isinstance(value, list):
        return (0,)
    if isinstance(value, str):
        return (1, value)
    if isinstance(value, bool):
        return (2, value)
    if isinstance(value, float) and math.isnan(value):
        return (3, 1)
    return (3, 0, value)


@pytest.fixture(scope="module")
def graph():
    generator = random.Random(11)
    db = velmora.VelmoraDB()
    rows = []
    mixed = [None, "x", "y", True, False, 1, 2.5, -3, float("nan"), [1], 0]
    for number in range(ROWS):
        row = {"i": number, "a": generator.randrange(7), "b": generator.choice(mixed), "c": generator.random()}
        if generator.random() < 0.1:
            row["a"] = None
        db.create_node(["P"], {key: value for key, value in row.items() if value is not None})
        rows.append(row)
    return db, rows


# (ORDER BY keys as (property, descending), SKIP, LIMIT)
CASES = [
    ([("a", False)], 0, 10),
    ([("a", True)], 0, 10),
    ([("a", False), ("b", True)], 3, 25),
    ([("b", False)], 0, 40),
    ([("b", True), ("a", False)], 100, 7),
    ([("c", True)], 0, 1),
    ([("i", True)], 0, 5),
    ([("i", True)], 2500, 3000),
    ([("a", False)], 0, 0),
    ([("a", True)], ROWS - 3, 10),
    ([("a", False)], ROWS + 1, 10),
    ([("a", False), ("c", False)], 0, ROWS + 10),
    ([("b", True), ("i", True)], 0, 2100),
]


def expected(rows, keys, skip, limit):
    ordered = list(rows)
    for key, descending in reversed(keys):
        ordered.sort(key=lambda row: kind_rank(row[key]), reverse=descending)
    return [row["i"] for row in ordered[skip : skip + limit]]


@pytest.mark.parametrize("keys, skip, limit", CASES)
def test_limited_order_is_the_head_of_the_full_sort(graph, keys, skip, limit):
    db, rows = graph
    order = ", ".join(f"n.{key}{' DESC' if descending else ''}" for key, descending in keys)
    skipping = f" SKIP {skip}" if skip else ""
    query = f"MATCH (n:P) RETURN n.i AS i ORDER BY {order}{skipping} LIMIT {limit}"
    assert [row["i"] for row in db.execute(query)] == expected(rows, keys, skip, limit)


def test_limit_from_a_parameter_bounds_the_sort_too(graph):
    db, rows = graph
    result = db.execute("MATCH (n:P) RETURN n.i AS i ORDER BY n.a DESC SKIP $s LIMIT $l", {"s": 4, "l": 6})
    assert [row["i"] for row in result] == expected(rows, [("a", True)], 4, 6)
