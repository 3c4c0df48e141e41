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
    numbers = random.Random(12)
    db = velmora.VelmoraDB()
    rows = []
    mixed = [None, "x", "y", True, False, 1, 2.5, -3, float("nan"), [1], 0]
    for number in range(ROWS):
        row = {"i": number, "a": generator.randrange(7), "b": generator.choice(mixed), "c": generator.random()}
        if generator.random() < 0.1:
            row["a"] = None
        # Integers and floats together, equal ones (3 and 3.0) among them.
        whole = numbers.randrange(-40, 40)
        row["d"] = numbers.choice([whole, whole, float(whole), whole + 0.5, None, float("nan")])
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
    ([("d", False), ("i", True)], 0, 10),
    ([("d", True)], 0, 10),
    ([("d", True), ("i", False)], 7, 30),
    ([("d", False)], 0, 700),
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


def distinct_in_order(values, descending):
    # One value per kind_rank (1 and 1.0 are different values here, as
    # DISTINCT keeps them apart), in the order of a stable sort.
    seen, kept = set(), []
    for value in values:
        rank = (type(value).__name__, kind_rank(value), repr(value))
        if rank not in seen:
            seen.add(rank)
            kept.append(value)
    return sorted(kept, key=kind_rank, reverse=descending)


@pytest.mark.parametrize("descending", [False, True])
@pytest.mark.parametrize("skip, limit", [(0, 3), (2, 4), (0, 20)])
def test_limited_order_after_distinct(graph, descending, skip, limit):
    db, rows = graph
    direction = " DESC" if descending else ""
    query = f"MATCH (n:P) RETURN DISTINCT n.b AS b ORDER BY b{direction} SKIP {skip} LIMIT {limit}"
    got = [row["b"] for row in db.execute(query)]
    want = distinct_in_order([row["b"] for row in rows], descending)[skip : skip + limit]
    assert list(map(repr, got)) == list(map(repr, want))


def test_limited_order_of_groups(graph):
    db, rows = graph
    counts = {}
    for row in rows:
        counts[row["a"]] = counts.get(row["a"], 0) + 1
    query = "MATCH (n:P) RETURN n.a AS a, count(*) AS c ORDER BY c DESC, a LIMIT 3"
    got = [(row["a"], row["c"]) for row in db.execute(query)]
    want = sorted(counts.items(), key=lambda item: (-item[1], kind_rank(item[0])))[:3]
    assert got == want


def head_of_full_order(reader, limited, skip, limit):
    full = [row["i"] for row in reader.execute(limited.replace(f" SKIP {skip}", "").replace(f" LIMIT {limit}", ""))]
    return full[skip : skip + limit]


# (ORDER BY, SKIP, LIMIT) over the nodes and over the edges of the graph below.
VIEW_CASES = [
    ("MATCH (n:Q) RETURN n.i AS i ORDER BY n.a DESC, n.i", 0, 10),
    ("MATCH (n:Q) RETURN n.i AS i ORDER BY n.a, n.i DESC", 5, 20),
    ("MATCH (n:Q) RETURN n.i AS i ORDER BY n.a DESC", 0, 1),
    ("MATCH ()-[r:R]->() RETURN r.i AS i ORDER BY r.a DESC, r.i", 0, 10),
    ("MATCH ()-[r:R]->() RETURN r.i AS i ORDER BY r.a, r.i", 3, 12),
]


def test_limited_order_sees_what_the_full_order_sees_in_transactions_and_snapshots():
    # Private writes that move rows into and out of the head of the order
    # (raised, lowered, deleted, new, made a float or null), and a reader
    # whose snapshot predates later commits, answer as the full sort does.
    generator = random.Random(5)
    db = velmora.VelmoraDB()
    ids = [db.create_node(["Q"], {"i": number, "a": generator.randrange(200)}).id for number in range(4000)]
    for number in range(3000):
        db.create_edge(ids[number], ids[number + 1], "R", {"i": number, "a": generator.randrange(200)})
    writes = [
        "MATCH (n:Q) WHERE n.i % 97 = 0 SET n.a = 1000 + n.i",
        "MATCH (n:Q) WHERE n.i % 89 = 0 SET n.a = -1 - n.i",
        "MATCH (n:Q) WHERE n.a = 199 DETACH DELETE n",
        "MATCH (n:Q) WHERE n.i % 83 = 0 SET n.a = 500.5",
        "MATCH (n:Q) WHERE n.i % 79 = 0 REMOVE n.a",
        "UNWIND range(1, 30) AS k CREATE (:Q {i: 10000 + k, a: 900 + k})",
        "MATCH ()-[r:R]->() WHERE r.i % 71 = 0 SET r.a = 2000 + r.i",
        "MATCH ()-[r:R]->() WHERE r.a = 198 DELETE r",
    ]

    def check(reader):
        for query, skip, limit in VIEW_CASES:
            limited = query + (f" SKIP {skip}" if skip else "") + f" LIMIT {limit}"
            got = [row["i"] for row in reader.execute(limited)]
            assert got == head_of_full_order(reader, limited, skip, limit), limited

    check(db)
    before = {query: [row["i"] for row in db.execute(query + " LIMIT 10")] for query, _, _ in VIEW_CASES}
    writer = db.begin_transaction()
    for statement in writes:
        writer.execute(statement)
        check(writer)
    assert {query: [row["i"] for row in db.execute(query + " LIMIT 10")] for query, _, _ in VIEW_CASES} == before
    reader = db.begin_transaction()
    writer.commit()
    check(reader)
    assert {query: [row["i"] for row in reader.execute(query + " LIMIT 10")] for query, _, _ in VIEW_CASES} == before
    reader.rollback()
    check(db)
