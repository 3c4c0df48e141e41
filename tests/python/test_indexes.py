"""Property indexes: create_index, drop_index and indexes(), and lookups that
answer the same with an index as without one, through queries, the direct
API, transactions and rollbacks."""

import random

import pytest

import velmora

# Values of `uid` on the Person nodes, in creation order; None leaves the
# property out. Numbers that query equality takes as equal (3 and 3.0, 1 and
# a float a rounding error below it, 0 and -0.0) and texts, booleans, lists
# and integers beyond what a float holds exactly sit side by side.
UIDS = [1, 2, 3, 3.0, "3", True, 0, -0.0, 2**60, 2**60 + 1, 0.5, 1 - 2**-53, None, [1], 2, "Ann", False]
UIDS += [float("nan"), float("-inf"), 2.5, float(2**60), "Ab", "\u00c4", "", "\U0001f600x", 2**63 - 1, -(2**63)]

# (query, parameters): each answers the same whatever indexes exist.
LOOKUPS = [
    ("MATCH (n:Person {uid: 3}) RETURN n.name AS name", None),
    ("MATCH (n:Person) WHERE n.uid = 2 RETURN n.name AS name", None),
    ("MATCH (n:Person) WHERE 1 = n.uid RETURN n.name AS name", None),
    ("MATCH (n:Person) WHERE n.uid = 3.0 RETURN n.name AS name", None),
    ("MATCH (n:Person) WHERE n.uid = '3' RETURN n.name AS name", None),
    ("MATCH (n:Person) WHERE n.uid = true RETURN n.name AS name", None),
    ("MATCH (n:Person) WHERE n.uid = 0 RETURN n.name AS name", None),
    ("MATCH (n:Person) WHERE n.uid = 0.5 RETURN n.name AS name", None),
    ("MATCH (n:Person) WHERE n.uid = [1] RETURN n.name AS name", None),
    ("MATCH (n:Person) WHERE n.uid = null RETURN n.name AS name", None),
    ("MATCH (n:Person {uid: $x}) RETURN n.name AS name", {"x": 3}),
    ("MATCH (n:Person {uid: $x}) RETURN n.name AS name", {"x": 2**60 + 1}),
    ("MATCH (n:Person {uid: $x}) RETURN n.name AS name", {"x": 1.0}),
    ("MATCH (n:Person {uid: $x}) RETURN n.name AS name", {"x": "Ann"}),
    ("MATCH (n:Person {uid: $x}) RETURN n.name AS name", {"x": 12345}),
    ("MATCH (n:Person:Admin {uid: 2}) RETURN n.name AS name", None),
    ("MATCH (n:Admin {uid: 2}) RETURN n.name AS name", None),
    ("MATCH (n:Person {uid: 1, name: 'p0'}) RETURN n.name AS name", None),
    ("MATCH (n:Person {name: 'p4'}) RETURN n.uid AS uid", None),
    ("MATCH (n:Person) WHERE n.uid = 2 AND n.name <> 'p1' RETURN n.name AS name", None),
    ("MATCH (n:Person) WHERE n.uid = 1 OR n.uid = 2 RETURN n.name AS name", None),
    ("MATCH (a:Person {uid: 1})-[:KNOWS]->(b) RETURN b.name AS name", None),
    ("MATCH (a)-[:KNOWS]->(b:Person {uid: 2}) RETURN a.name AS name", None),
    ("MATCH (n:Person) WHERE n.uid = 2 RETURN count(n) AS c", None),
    # The language's other predicates and clauses around a lookup.
    ("MATCH (n:Person) WHERE n.uid IN [3, 'Ann', 1152921504606846976] RETURN n.name AS name", None),
    ("MATCH (n:Person) WHERE n.uid IN [0, null] RETURN n.name AS name", None),
    ("MATCH (n:Person) WHERE n.uid IN [] RETURN n.name AS name", None),
    ("MATCH (n:Person) WHERE n.uid IN $xs RETURN n.name AS name", {"xs": [1, "3", False, [1]]}),
    ("MATCH (n:Person) WHERE n.uid = 2 XOR n.name = 'p0' RETURN n.name AS name", None),
    ("MATCH (n:Person) WHERE NOT ((n.uid = 3) IS NULL) AND n.uid = 3 RETURN n.name AS name", None),
    ("MATCH (n:Person) WHERE n.uid = 1 AND n['name'] STARTS WITH 'p' RETURN n.name AS name", None),
    ("MATCH (n:Person {uid: 1}) RETURN CASE n.uid WHEN 1 THEN 'one' ELSE 'other' END AS c, n.name AS name", None),
    ("OPTIONAL MATCH (n:Person {uid: 12345}) RETURN n.name AS name", None),
    ("MATCH (a:Person {name: 'p0'}) OPTIONAL MATCH (a)-[:KNOWS]->(b:Person) WHERE b.uid = 99 RETURN b.name AS name", None),
    ("MATCH (a:Person {name: 'p0'}) OPTIONAL MATCH (b:Person) WHERE b.uid = 2 RETURN a.name AS a, b.name AS b", None),
    ("MATCH (a:Person {uid: 1}) MATCH (b:Person {uid: 2}) RETURN a.name AS a, b.name AS b", None),
    ("MATCH (a:Person {uid: 1})-[:KNOWS*1..3]->(b) RETURN b.name AS name", None),
    ("MATCH (a:Person {uid: 2})-[:KNOWS*1..3]->(b) RETURN count(DISTINCT b) AS c", None),
    ("MATCH (a:Person {uid: 1})-->(b)<--(c) RETURN c.name AS name", None),
    (
        "MATCH (a:Person {uid: 2}), (b:Person {uid: 'Ann'}) MATCH p = ANY SHORTEST (a)-[:KNOWS*]->(b) "
        "RETURN a.name AS a, length(p) AS hops",
        None,
    ),
    ("MATCH (n:Person) WHERE n.uid = 3 RETURN DISTINCT n.uid AS uid ORDER BY uid LIMIT 1", None),
    ("MATCH (n:Person) WHERE n.uid = 2 RETURN collect(DISTINCT n.name) AS names", None),
    # Ranges: every operator, both operand orders, integer and float ends
    # around values a float cannot hold exactly, NaN, texts and other kinds.
    ("MATCH (n:Person) WHERE n.uid > 1 RETURN n.name AS name", None),
    ("MATCH (n:Person) WHERE n.uid >= 1 RETURN n.name AS name", None),
    ("MATCH (n:Person) WHERE n.uid < 1 RETURN n.name AS name", None),
    ("MATCH (n:Person) WHERE n.uid <= 0 RETURN n.name AS name", None),
    ("MATCH (n:Person) WHERE n.uid > 0 AND n.uid < 1 RETURN n.name AS name", None),
    ("MATCH (n:Person) WHERE n.uid > 0.5 AND n.uid <= 3 RETURN n.name AS name", None),
    ("MATCH (n:Person) WHERE 3 > n.uid AND 1 <= n.uid RETURN n.name AS name", None),
    ("MATCH (n:Person) WHERE n.uid > 3 AND n.uid < 2 RETURN n.name AS name", None),
    ("MATCH (n:Person) WHERE n.uid > 1152921504606846976 RETURN n.name AS name", None),
    ("MATCH (n:Person) WHERE n.uid >= 1152921504606846977 RETURN n.name AS name", None),
    ("MATCH (n:Person) WHERE n.uid < 1152921504606846977 AND n.uid > 2.5 RETURN n.name AS name", None),
    ("MATCH (n:Person) WHERE n.uid > 1.152921504606847e18 RETURN n.name AS name", None),
    ("MATCH (n:Person) WHERE n.uid >= $x RETURN n.name AS name", {"x": 2**60}),
    ("MATCH (n:Person) WHERE n.uid > $x RETURN n.name AS name", {"x": 2**63 - 2}),
    ("MATCH (n:Person) WHERE n.uid <= $x RETURN n.name AS name", {"x": -(2**63) + 1}),
    ("MATCH (n:Person) WHERE n.uid < $x RETURN n.name AS name", {"x": float("inf")}),
    ("MATCH (n:Person) WHERE n.uid <= $x RETURN n.name AS name", {"x": float("-inf")}),
    ("MATCH (n:Person) WHERE n.uid >= $x RETURN n.name AS name", {"x": float("nan")}),
    ("MATCH (n:Person) WHERE n.uid < $x RETURN n.name AS name", {"x": float("nan")}),
    ("MATCH (n:Person) WHERE n.uid > 1 AND n.uid < 'B' RETURN n.name AS name", None),
    ("MATCH (n:Person) WHERE n.uid > 'A' RETURN n.name AS name", None),
    ("MATCH (n:Person) WHERE n.uid <= 'Ann' AND n.uid > '' RETURN n.name AS name", None),
    ("MATCH (n:Person) WHERE n.uid >= '3' RETURN n.name AS name", None),
    ("MATCH (n:Person) WHERE n.uid > true RETURN n.name AS name", None),
    ("MATCH (n:Person) WHERE n.uid < null RETURN n.name AS name", None),
    ("MATCH (n:Person) WHERE n.uid < [2] RETURN n.name AS name", None),
    ("MATCH (n:Person) WHERE n.uid STARTS WITH '' RETURN n.name AS name", None),
    ("MATCH (n:Person) WHERE n.uid STARTS WITH 'A' RETURN n.name AS name", None),
    ("MATCH (n:Person) WHERE n.uid STARTS WITH '\u00c4' RETURN n.name AS name", None),
    ("MATCH (n:Person) WHERE n.uid STARTS WITH $p RETURN n.name AS name", {"p": "\U0001f600"}),
    ("MATCH (n:Person) WHERE n.uid STARTS WITH 3 RETURN n.name AS name", None),
    ("MATCH (n:Person) WHERE n.name >= 'p1' AND n.name < 'p2' RETURN n.name AS name", None),
    ("MATCH (n:Person:Admin) WHERE n.uid >= 0 RETURN n.name AS name", None),
    ("MATCH (n:Admin) WHERE n.uid < 3 RETURN n.name AS name", None),
    ("MATCH (n:Person) WHERE n.uid > -1 RETURN count(n) AS c", None),
    ("MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE b.uid > 2 RETURN a.name AS a", None),
    # A lookup per row of values from the rows, as loading edges by key makes.
    (
        "UNWIND $xs AS x MATCH (n:Person {uid: x}) RETURN x, n.name AS name ORDER BY name, x",
        {"xs": [3, 1, 2, "Ann", True, 0, 2**60 + 1, 1.0, 3.0, 0.5, [1], None, 12345, "3", False, float("nan"), -0.0]},
    ),
    (
        "UNWIND $rows AS r MATCH (a:Person {uid: r.s}), (b:Person:Admin {uid: r.d}) RETURN a.name AS a, b.name AS b "
        "ORDER BY a, b",
        {"rows": [{"s": 1, "d": 2}, {"s": 3, "d": 2.0}, {"s": "Ann", "d": 1}, {"s": 1 - 2**-53, "d": 2}]},
    ),
    (
        "UNWIND $rows AS r MATCH (a:Person {name: r.a}), (b:Person {name: r.b}) RETURN a.name AS a, b.uid AS b "
        "ORDER BY a, b",
        {"rows": [{"a": "p0", "b": "p2"}, {"a": "none", "b": "p1"}, {"a": "p3", "b": "none"}, {"a": "p5", "b": "p8"}]},
    ),
    (
        "UNWIND [2, 3, 'Ann'] AS x MATCH (n:Person) WHERE n.uid = x AND n.name <> 'p1' RETURN x, n.name AS name "
        "ORDER BY name",
        None,
    ),
    # Values computed from literals alone.
    ("MATCH (n:Person) WHERE n.uid = 1 + 1 RETURN n.name AS name", None),
    ("MATCH (n:Person) WHERE n.uid IN [1 + 2, toUpper('ann'), $x * 2] RETURN n.name AS name", {"x": 1}),
    ("MATCH (n:Person) WHERE n.uid > 2 * 0.75 AND n.uid < size([1, 2, 3]) RETURN n.name AS name", None),
    ("MATCH (n:Person) WHERE n.uid STARTS WITH left('Ann', 1) RETURN n.name AS name", None),
]


def build(db):
    ids = []
    for number, uid in enumerate(UIDS):
        properties = {"name": f"p{number}"}
        if uid is not None:
            properties["uid"] = uid
        labels = ["Person", "Admin"] if number % 4 == 1 else ["Person"]
        ids.append(db.create_node(labels, properties).id)
    db.create_node(["City"], {"uid": 1, "name": "c"})
    for source, target in zip(ids, ids[1:]):
        db.create_edge(source, target, "KNOWS")
    return ids


def answers(reader):
    return [reader.execute(query, params).to_list() for query, params in LOOKUPS]


@pytest.fixture
def pair():
    """Two databases holding the same graph, the second with indexes."""
    plain, indexed = velmora.VelmoraDB(), velmora.VelmoraDB()
    ids = build(plain)
    assert build(indexed) == ids
    indexed.create_index("Person", "uid")
    indexed.create_index("Person", "name")
    indexed.create_index("Admin", "uid")
    return plain, indexed, ids


def test_lookups_answer_as_without_an_index(pair):
    plain, indexed, _ = pair
    expected = answers(plain)
    assert answers(indexed) == expected
    # Some lookups find something, so that the comparison means something.
    assert expected[0] == [{"name": "p2"}, {"name": "p3"}]
    assert expected[1] == [{"name": "p1"}, {"name": "p14"}]


# Direct writes, each done to both databases.
WRITES = [
    ("set_node_property", lambda ids: (ids[0], "uid", 3)),
    ("set_node_property", lambda ids: (ids[2], "uid", "Ann")),
    ("set_node_property", lambda ids: (ids[12], "uid", 2)),
    ("remove_node_property", lambda ids: (ids[1], "uid")),
    ("delete_node", lambda ids: (ids[3],)),
    ("set_node_property", lambda ids: (ids[5], "uid", [2])),
    ("set_node_property", lambda ids: (ids[13], "uid", 1)),
    ("create_node", lambda ids: (["Person"], {"uid": 2, "name": "new"})),
    ("create_node", lambda ids: (["Admin"], {"uid": 2, "name": "admin"})),
    ("set_node_property", lambda ids: (ids[4], "name", "p0")),
]


def test_direct_writes_keep_indexes_exact(pair):
    plain, indexed, ids = pair
    for method, arguments in WRITES:
        for db in (plain, indexed):
            getattr(db, method)(*arguments(ids))
        assert answers(indexed) == answers(plain), method


def test_transactions_see_their_own_writes_and_nobody_else_does(pair):
    plain, indexed, ids = pair
    before = answers(plain)
    transactions = [plain.begin_transaction(), indexed.begin_transaction()]
    for method, arguments in WRITES:
        for tx in transactions:
            getattr(tx, method)(*arguments(ids))
        assert answers(transactions[1]) == answers(transactions[0]), method
    # Nothing leaks before the commit, and a rollback leaves all as it was.
    assert answers(indexed) == before
    for tx in transactions:
        tx.rollback()
    assert answers(indexed) == before
    transactions = [plain.begin_transaction(), indexed.begin_transaction()]
    for method, arguments in WRITES:
        for tx in transactions:
            getattr(tx, method)(*arguments(ids))
    for tx in transactions:
        tx.commit()
    assert answers(indexed) == answers(plain) != before


def test_a_transaction_sees_each_of_its_writes_alone(pair):
    # One write per transaction, so that a deletion or a removal is all the
    # transaction changed when it looks up.
    plain, indexed, ids = pair
    for method, arguments in WRITES + [("execute", lambda ids: ("MATCH (n:Person {name: 'p2'}) REMOVE n:Person",))]:
        transactions = [plain.begin_transaction(), indexed.begin_transaction()]
        for tx in transactions:
            getattr(tx, method)(*arguments(ids))
        assert answers(transactions[1]) == answers(transactions[0]), method
        for tx in transactions:
            tx.rollback()


def test_a_transaction_reads_its_snapshot_through_later_commits(pair):
    plain, indexed, ids = pair
    before = answers(plain)
    readers = [plain.begin_transaction(), indexed.begin_transaction()]
    for db in (plain, indexed):
        for method, arguments in WRITES:
            getattr(db, method)(*arguments(ids))
    assert answers(readers[1]) == answers(readers[0]) == before
    assert answers(indexed) == answers(plain) != before


def test_query_inserts_and_deletes_keep_indexes_exact(pair):
    plain, indexed, _ = pair
    for statement in ["INSERT (:Person {uid: 3, name: 'q'})", "INSERT (:Person:Admin {uid: 'Ann'})-[:KNOWS]->(:Person {uid: 1})"]:
        for db in (plain, indexed):
            db.execute(statement)
        assert answers(indexed) == answers(plain)
    for db in (plain, indexed):
        db.execute("DELETE n")
    assert answers(indexed) == answers(plain)
    assert indexed.execute("MATCH (n:Person {uid: 3}) RETURN count(n) AS c").scalar() == 0
    indexed.execute("INSERT (:Person {uid: 3})")
    assert indexed.execute("MATCH (n:Person {uid: 3}) RETURN count(n) AS c").scalar() == 1


def test_dropping_an_index_changes_no_answer(pair):
    plain, indexed, _ = pair
    indexed.drop_index("Person", "uid")
    assert indexed.indexes() == [
        {"label": "Person", "key": "name", "unique": False},
        {"label": "Admin", "key": "uid", "unique": False},
    ]
    assert answers(indexed) == answers(plain)


def random_value(rng):
    return rng.choice(
        [
            lambda: rng.randint(-5, 5),
            lambda: rng.choice([-5.5, -0.0, 0.25, 1.0, 2.5, 2**53 + 0.0, float("inf"), float("nan")]),
            lambda: rng.choice([2**53, 2**53 + 1, -(2**53) - 1]),
            lambda: rng.choice(["", "a", "ab", "b", "\u00e9", "\u00e9t\u00e9", "\U0001f600", "\xff"]),
            lambda: rng.choice([True, None, [1]]),
        ]
    )()


def random_range(rng):
    """A range predicate on n.v with ends of random kinds, as query text and parameters."""
    if rng.random() < 0.2:
        return "n.v STARTS WITH $a", {"a": rng.choice(["", "a", "\u00e9", "\U0001f600", "\xff", 1])}
    ops = ["<", "<=", ">", ">="]
    first, second = rng.choice(ops), rng.choice(ops)
    text = f"n.v {first} $a" if rng.random() < 0.5 else f"$a {first} n.v"
    params = {"a": random_value(rng)}
    if rng.random() < 0.5:
        text += f" AND n.v {second} $b"
        params["b"] = random_value(rng)
    return text, params


def test_random_ranges_answer_as_scans():
    """Range lookups over values of every kind, between commits and inside
    transactions, answer as a scan does."""
    rng = random.Random(17)
    plain, indexed = velmora.VelmoraDB(), velmora.VelmoraDB()
    indexed.create_index("Item", "v")
    ids = []
    for _ in range(300):
        value = random_value(rng)
        properties = {} if value is None else {"v": value}
        created = [db.create_node(["Item"], properties).id for db in (plain, indexed)]
        assert created[0] == created[1]
        ids.append(created[0])

    def check(readers):
        for _ in range(20):
            predicate, params = random_range(rng)
            query = f"MATCH (n:Item) WHERE {predicate} RETURN id(n) AS id ORDER BY id"
            expected = readers[0].execute(query, params).to_list()
            assert readers[1].execute(query, params).to_list() == expected, (predicate, params)

    for round in range(20):
        check((plain, indexed))
        writers = [plain.begin_transaction(), indexed.begin_transaction()] if round % 2 else [plain, indexed]
        for _ in range(rng.choice([1, 10, 400])):
            node, value = rng.choice(ids), random_value(rng)
            for writer in writers:
                if value is None:
                    writer.remove_node_property(node, "v")
                else:
                    writer.set_node_property(node, "v", value)
        if round % 2:
            check(writers)
            for writer in writers:
                writer.commit() if round % 4 == 1 else writer.rollback()


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda db: db.create_index("", "uid"), "An index needs a label name"),
        (lambda db: db.create_index("Person", ""), "An index needs a property key name"),
        (lambda db: db.create_index("Person", "uid"), "There is already an index on :Person(uid)"),
        (lambda db: db.drop_index("Person", "age"), "There is no index on :Person(age)"),
        (lambda db: db.drop_index("", "age"), "An index needs a label name"),
        (
            lambda db: db.create_index("Person", "city", unique=True),
            "Cannot create the unique index on :Person(city): more than one node has the value 'Paris'",
        ),
    ],
)
def test_bad_index_definitions_are_refused(call, message):
    db = velmora.VelmoraDB()
    db.create_node(["Person"], {"uid": 1, "city": "Paris"})
    db.create_node(["Person"], {"uid": 2, "city": "Paris"})
    db.create_index("Person", "uid")
    with pytest.raises(RuntimeError, match=f"^Invalid value: {message.replace('(', '[(]').replace(')', '[)]')}$"):
        call(db)
    assert db.indexes() == [{"label": "Person", "key": "uid", "unique": False}]


def test_unique_indexes_refuse_duplicates_from_every_writer():
    db = velmora.VelmoraDB()
    first = db.create_node(["Person"], {"uid": 1}).id
    second = db.create_node(["Person"], {"uid": 2}).id
    db.create_node(["City"], {"uid": 1})
    db.create_index("Person", "uid", unique=True)
    assert db.indexes() == [{"label": "Person", "key": "uid", "unique": True}]
    refused = "^Invalid value: The unique index on :Person[(]uid[)] already has a node with the value "
    with pytest.raises(RuntimeError, match=refused + "1$"):
        db.create_node(["Person"], {"uid": 1})
    with pytest.raises(RuntimeError, match=refused + "1.0$"):
        db.create_node(["Person"], {"uid": 1.0})
    with pytest.raises(RuntimeError, match=refused + "2$"):
        db.set_node_property(first, "uid", 2)
    with pytest.raises(RuntimeError, match=refused + "1$"):
        db.execute("INSERT (:Person {uid: 1})")
    with pytest.raises(RuntimeError, match=refused + "7$"):
        db.execute("INSERT (:Person {uid: 7}), (:Person {uid: 7})")
    tx = db.begin_transaction()
    tx.create_node(["Person"], {"uid": 5})
    tx.create_node(["Person"], {"uid": 5})
    with pytest.raises(RuntimeError, match=refused + "5$"):
        tx.commit()
    assert db.execute("MATCH (n:Person) RETURN n.uid AS uid ORDER BY uid").to_list() == [{"uid": 1}, {"uid": 2}]
    # Swapping two values in one writer, or reusing the value of a node it
    # deletes, leaves no duplicate.
    with db.begin_transaction() as tx:
        tx.set_node_property(first, "uid", 2)
        tx.set_node_property(second, "uid", 1)
    db.delete_node(first)
    db.create_node(["Person"], {"uid": 2})
    db.create_node(["Admin"], {"uid": 1})
    assert db.execute("MATCH (n:Person) RETURN n.uid AS uid ORDER BY uid").to_list() == [{"uid": 1}, {"uid": 2}]
    assert db.execute("MATCH (n:Person {uid: 1}) RETURN count(n) AS c").scalar() == 1


def test_imports_keep_indexes_exact_and_unique():
    pa = pytest.importorskip("pyarrow")
    db = velmora.VelmoraDB()
    db.create_index("Person", "uid")
    db.create_index("Person", "name", unique=True)
    db.import_nodes("Person", pa.table({"uid": [1, 2, 2], "name": ["a", "b", "c"]}))
    assert db.execute("MATCH (n:Person {uid: 2}) RETURN n.name AS name").to_list() == [{"name": "b"}, {"name": "c"}]
    with pytest.raises(ValueError, match="^The unique index on :Person[(]name[)] already has a node with the value 'a'$"):
        db.import_nodes("Person", pa.table({"uid": [9], "name": ["a"]}))
    assert db.execute("MATCH (n:Person {uid: 9}) RETURN count(n) AS c").scalar() == 0


# Statements whose later rows (several chunks on) look up nodes that earlier
# rows of the same statement created or gave a new key: (seed uids, statement,
# rows, counts expected in the summary, query, its expected answer).
OWN_WRITE_LOOKUPS = [
    (
        range(-3000, 0),
        "UNWIND $rows AS r MATCH (a:P {uid: r.src}) INSERT (a)-[:NEXT]->(:P {uid: r.new})",
        [{"src": i - 3000, "new": i} for i in range(6000)],
        {"nodes_created": 6000, "edges_created": 6000},
        "MATCH (a:P)-[:NEXT]->(b:P) WHERE b.uid - a.uid = 3000 RETURN count(*) AS c",
        6000,
    ),
    (
        range(3000),
        "UNWIND $rows AS r MATCH (a:P {uid: r.old}) SET a.uid = r.new",
        [{"old": i, "new": i + 10000} for i in range(3000)]
        + [{"old": i + 10000, "new": i + 20000} for i in range(3000)]
        # The first keys are gone: these rows find nothing.
        + [{"old": i, "new": -1} for i in range(100)],
        {"properties_set": 6000},
        "MATCH (a:P) WHERE a.uid >= 20000 RETURN count(*) AS c",
        3000,
    ),
    (
        # MERGE finds what earlier rows merged, re-keyed or deleted.
        range(0, 3000, 2),
        "UNWIND $rows AS r OPTIONAL MATCH (old:P {uid: r.gone}) DETACH DELETE old "
        "MERGE (a:P {uid: r.uid}) ON MATCH SET a.seen = coalesce(a.seen, 0) + 1",
        [{"uid": i % 3000, "gone": 10**6} for i in range(6000)] + [{"uid": 4, "gone": 4}],
        {"nodes_created": 1501, "nodes_deleted": 1},
        "MATCH (a:P) RETURN count(*) * 1000000 + sum(coalesce(a.seen, 0)) AS c",
        3000 * 1000000 + (1500 * 2 + 1500 * 1),
    ),
]


@pytest.mark.parametrize("indexed", [False, True])
@pytest.mark.parametrize("seed, statement, rows, counts, query, expected", OWN_WRITE_LOOKUPS, ids=["created", "rekeyed", "merged"])
def test_lookups_see_what_earlier_rows_of_the_statement_wrote(indexed, seed, statement, rows, counts, query, expected):
    db = velmora.VelmoraDB()
    if indexed:
        db.create_index("P", "uid")
    db.execute("UNWIND $uids AS u INSERT (:P {uid: u})", {"uids": list(seed)})
    summary = db.execute(statement, {"rows": rows}).summary
    assert {key: summary[key] for key in counts} == counts
    assert db.execute(query).scalar() == expected


# Rows of one statement in several shapes: keys in other orders, extra and
# missing keys, lists and maps under a key, the same dict twice. Readers of a
# row's key remember where the last row held it; each row must still answer
# for itself.
MIXED_ROWS = [
    {"src": 1, "dst": 2, "since": 2001},
    {"since": 2002, "dst": 3, "src": 2},
    {"a": 0, "b": 0, "src": 3, "dst": 1, "since": 2003},
    {"src": 1, "dst": 3},
    {"src": 2, "since": 2005},
    {"dst": 2, "src": 3, "since": [1, 2]},
    {"src": 1, "dst": 1, "since": {"year": 2007}},
    {"src": "1", "dst": 2, "since": 2008},
    {"src": 3, "dst": 2, "since": None, "zzz": 1},
]


@pytest.mark.parametrize("indexed", [False, True])
def test_rows_of_mixed_shapes_each_read_their_own_keys(indexed):
    db = velmora.VelmoraDB()
    if indexed:
        db.create_index("P", "uid")
    db.execute("UNWIND [1, 2, 3] AS u INSERT (:P {uid: u})")
    rows = MIXED_ROWS * 700  # several chunks
    rows.insert(5, rows[0])
    expected = [row for row in rows if isinstance(row.get("src"), int) and isinstance(row.get("dst"), int)]
    result = db.execute(
        "UNWIND $rows AS r MATCH (a:P {uid: r.src}), (b:P {uid: r.dst}) "
        "INSERT (a)-[e:KNOWS {since: r.since}]->(b) RETURN a.uid AS a, b.uid AS b, e.since AS since, r AS row",
        {"rows": rows},
    ).to_list()
    assert result == [{"a": row["src"], "b": row["dst"], "since": row.get("since"), "row": row} for row in expected]
    stored = db.execute("MATCH (a:P)-[e:KNOWS]->(b:P) RETURN a.uid AS a, b.uid AS b, e.since AS since").to_list()
    key = repr
    assert sorted(map(key, stored)) == sorted(key({"a": row["src"], "b": row["dst"], "since": row.get("since")})
                                              for row in expected)
    # The same rows read whole and by key, outside any lookup.
    read = db.execute("UNWIND $rows AS r RETURN r.src AS src, r.since AS since, r", {"rows": rows}).to_list()
    assert read == [{"src": row.get("src"), "since": row.get("since"), "r": row} for row in rows]
