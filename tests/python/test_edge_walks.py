"""Counts over a filtered one-hop pattern that are answered by walking the
edges of a type (EdgeTypeScan) agree with the expansion from a scan of the
first node, which the same pattern returning its rows uses: for values of
every kind under the compared key, ends without the label, deleted edges and
nodes, a transaction's own writes and a snapshot older than later commits."""

import math

import pytest

import velmora

CONDITIONS = [
    "r.since = 2001",
    "2001 = r.since",
    "r.since < 2001",
    "2001 < r.since",
    "r.since <= 2001",
    "r.since >= 2001",
    "r.since <> 2001",
    "r.since = 2001.0",
    "r.since > 2000.5",
    "r.since > 9223372036854775807",
    "r.since >= 9223372036854775807",
    "r.since = 2001 AND a.age > 30",
    "r.since = 2001 AND b.age < 50 AND a.age > 10",
]
PATTERNS = [
    "(a:Person)-[r:KNOWS]->(b:Person)",
    "(a:Person)-[r:KNOWS]->(b)",
    "(a)-[r:KNOWS]->(b:Person)",
    "(a)-[r:KNOWS]->(b)",
    "(a:Person)<-[r:KNOWS]-(b)",
]
# Values under `since`: integers in and out of range, the same number as a
# float, NaN, a text, a list, a boolean, none at all.
SINCE = [2001, 2000, 2002, 2001.0, 2000.5, math.nan, "2001", [2001], True, None, 9223372036854775807, -1]


def graph():
    db = velmora.VelmoraDB()
    people = [db.create_node(["Person"], {"age": 20 + 7 * index}).id for index in range(8)]
    city = db.create_node(["City"], {"age": 40}).id
    bare = db.create_node([], {}).id
    ends = people + [city, bare]
    for index, since in enumerate(SINCE * 3):
        source, target = ends[index % len(ends)], ends[(index * 3 + 1) % len(ends)]
        db.create_edge(source, target, "KNOWS", {} if since is None else {"since": since})
        db.create_edge(source, target, "LIKES", {"since": 2001})
    db.create_edge(people[0], people[0], "KNOWS", {"since": 2001})
    return db, people, city


def counts(reader):
    """Per query text: (the walk's count, the expansion's count)."""
    found = {}
    for pattern in PATTERNS:
        for condition in CONDITIONS:
            counted = f"MATCH {pattern} WHERE {condition} RETURN count(r) AS k"
            listed = f"MATCH {pattern} WHERE {condition} RETURN r"
            found[counted] = (reader.execute(counted).scalar(), len(reader.execute(listed).to_list()))
    return found


def assert_agree(reader, where):
    for text, (walked, expanded) in counts(reader).items():
        assert walked == expanded, f"{where}: {text}"


def test_every_count_walks_the_edges_and_the_listing_does_not():
    db, _, _ = graph()
    for pattern in PATTERNS:
        for condition in CONDITIONS:
            text = f"EXPLAIN MATCH {pattern} WHERE {condition} RETURN"
            walked = [row["plan"].strip() for row in db.execute(text + " count(r)")]
            listed = [row["plan"].strip() for row in db.execute(text + " r")]
            assert "EdgeTypeScan (:KNOWS)" in walked, (pattern, condition, walked)
            assert not any(step.startswith("EdgeTypeScan") for step in listed)


@pytest.mark.parametrize(
    "query",
    [
        # grouped, order-sensitive, or with a test that is not a plain comparison
        "MATCH (a:Person)-[r:KNOWS]->(b) WHERE r.since = 2001 RETURN a.age AS g, count(r) AS k",
        "MATCH (a:Person)-[r:KNOWS]->(b) WHERE r.since = 2001 RETURN collect(r.since) AS k",
        "MATCH (a:Person)-[r:KNOWS]->(b) WHERE r.since + 1 = 2002 RETURN count(r) AS k",
        "MATCH (a:Person)-[r:KNOWS]->(b) WHERE a.age > 30 RETURN count(r) AS k",
        "MATCH (a:Person)-[r:KNOWS|LIKES]->(b) WHERE r.since = 2001 RETURN count(r) AS k",
        "MATCH (a:Person)-[r:KNOWS]-(b) WHERE r.since = 2001 RETURN count(r) AS k",
    ],
)
def test_other_shapes_keep_the_expansion(query):
    db, _, _ = graph()
    assert not any(row["plan"].strip().startswith("EdgeTypeScan") for row in db.execute("EXPLAIN " + query))


def test_counts_agree_on_values_of_every_kind_and_ends_without_the_label():
    db, _, _ = graph()
    assert_agree(db, "committed")
    # The walk found something where it matters.
    assert db.execute("MATCH (a:Person)-[r:KNOWS]->(b:Person) WHERE r.since = 2001 RETURN count(r)").scalar() > 2


def test_counts_agree_after_deletions_in_transactions_and_in_old_snapshots():
    db, people, city = graph()
    snapshot = db.begin_transaction()
    before = counts(snapshot)
    # Committed changes: an edge deleted, a node deleted with its edges, a
    # value replaced (the snapshot keeps reading the old one).
    db.execute("MATCH (a)-[r:KNOWS]->(b) WHERE id(r) = 0 DELETE r")
    db.execute("MATCH (n) WHERE id(n) = $n DETACH DELETE n", {"n": people[3]})
    db.execute("MATCH ()-[r:KNOWS]->() WHERE r.since = 2000 SET r.since = 2001")
    assert_agree(db, "after committed deletions and changes")
    assert counts(snapshot) == before
    assert_agree(snapshot, "a snapshot older than the commits")
    snapshot.rollback()

    # A transaction's own writes: creations, deletions, changed and removed
    # values, a label taken away, seen by it and by nobody else.
    committed = counts(db)
    tx = db.begin_transaction()
    tx.execute("MATCH (a:Person), (c:City) WHERE id(a) = $a AND id(c) = $c CREATE (a)-[:KNOWS {since: 2001}]->(c)",
               {"a": people[1], "c": city})
    tx.execute("MATCH (a:Person), (b:Person) WHERE id(a) = $a AND id(b) = $b CREATE (b)-[:KNOWS {since: 2001}]->(a)",
               {"a": people[1], "b": people[2]})
    tx.execute("MATCH ()-[r:KNOWS]->() WHERE r.since = 2002 SET r.since = 2001")
    tx.execute("MATCH ()-[r:KNOWS]->() WHERE r.since = 9223372036854775807 REMOVE r.since")
    tx.execute("MATCH ()-[r:KNOWS]->() WHERE r.since = -1 DELETE r")
    tx.execute("MATCH (n:Person) WHERE id(n) = $n REMOVE n:Person", {"n": people[4]})
    assert_agree(tx, "a transaction with its own writes")
    assert counts(tx) != committed
    assert counts(db) == committed
    tx.rollback()
    assert counts(db) == committed
    assert_agree(db, "after the rollback")
