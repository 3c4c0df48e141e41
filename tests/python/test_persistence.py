"""Databases on disk: every kind of change survives closing and reopening,
one database per directory, and what close leaves behind."""

import datetime
import os
import pathlib
import re
import subprocess
import sys

import pytest

import velmora


def graph(db):
    """The whole graph, ids included, as plain data."""
    nodes = {}
    for row in db.execute("MATCH (n) RETURN id(n) AS i"):
        node = db.get_node(row["i"])
        nodes[node.id] = (sorted(node.labels), node.properties())
    edges = {}
    for row in db.execute("MATCH ()-[e]->() RETURN id(e) AS i"):
        edge = db.get_edge(row["i"])
        edges[edge.id] = (edge.source_id, edge.target_id, edge.edge_type, edge.properties())
    return nodes, edges


def base(db):
    ann = db.create_node(["Person"], {"name": "Ann", "age": 30})
    bob = db.create_node(["Person", "Admin"], {"name": "Bob"})
    db.create_edge(ann.id, bob.id, "KNOWS", {"since": 2020})
    return ann.id, bob.id


def transaction(db, ann, bob):
    with db.begin_transaction() as tx:
        tx.create_node(["T"], {"in": "tx"})
        tx.set_node_property(ann, "age", 31)
        tx.execute("INSERT (:T {n: 1})-[:R]->(:T {n: 2})")


def rolled_back(db, ann, bob):
    tx = db.begin_transaction()
    tx.delete_node(bob)
    tx.create_node(["Gone"])
    tx.rollback()


CHANGES = [
    ("nothing", lambda db, ann, bob: None),
    (
        "values of every kind",
        lambda db, ann, bob: db.create_node(
            ["V"],
            {
                "none": None,
                "flag": True,
                "big": -(2**63),
                "pi": 3.25,
                "text": "ünïcode ✓",
                "raw": b"\x00\xff",
                "when": datetime.datetime(2024, 2, 29, 12, 30, 0, 5),
                "list": [1, "two", [3.0]],
                "map": {"a": {"b": [None]}},
            },
        ),
    ),
    ("create edge", lambda db, ann, bob: db.create_edge(bob, ann, "BACK", {"w": 0.5})),
    ("delete node and its edges", lambda db, ann, bob: db.delete_node(ann)),
    ("delete edge", lambda db, ann, bob: db.delete_edge(0)),
    ("set node property", lambda db, ann, bob: db.set_node_property(ann, "name", "Ann B.")),
    ("set edge property", lambda db, ann, bob: db.set_edge_property(0, "since", 1999)),
    ("remove node property", lambda db, ann, bob: db.remove_node_property(ann, "age")),
    ("remove edge property", lambda db, ann, bob: db.remove_edge_property(0, "since")),
    ("insert", lambda db, ann, bob: db.execute("INSERT (:City {name: $n})", {"n": "Oslo"})),
    ("statement with edges", lambda db, ann, bob: db.execute("INSERT (:A {x: [1]})-[:R {y: 'z'}]->(:B), (:C)")),
    ("transaction", transaction),
    ("rolled back transaction", rolled_back),
    (
        "write statements",
        lambda db, ann, bob: [
            db.execute("UNWIND $rows AS r INSERT (:P {uid: r})", {"rows": [1, 2]}),
            db.execute("MATCH (a:P {uid: 1}), (b:Person {name: 'Bob'}) INSERT (a)-[:R {w: 1}]->(b)"),
            db.execute("MATCH (n:Person {name: 'Ann'}) SET n.age = null, n += {nick: 'A'}, n:Old REMOVE n:Person"),
            db.execute("MATCH (n:Admin) REMOVE n:Admin SET n = {name: 'B'}"),
            db.execute("MERGE (n:P {uid: 2}) ON MATCH SET n.seen = true MERGE (m:P {uid: 3})"),
            db.execute("MATCH (a:P {uid: 3}), (b:P {uid: 2}) MERGE (a)-[:R]->(b)"),
            db.execute("MATCH (n:P {uid: 1}) DETACH DELETE n"),
        ],
    ),
]


@pytest.mark.parametrize("change", [change for _, change in CHANGES], ids=[name for name, _ in CHANGES])
def test_every_kind_of_change_survives_close_and_reopen(tmp_path, change):
    with velmora.VelmoraDB(tmp_path) as db:
        ann, bob = base(db)
        change(db, ann, bob)
        expected = graph(db)
        next_node = db.create_node([]).id
        db.delete_node(next_node)
    with velmora.VelmoraDB.open(str(tmp_path)) as db:
        assert graph(db) == expected
        # Ids are never handed out again, even those of deleted nodes.
        assert db.create_node([]).id == next_node + 1


def test_paths_and_synchronous_modes(tmp_path):
    for index, (path, mode) in enumerate(
        [(tmp_path / "a", "normal"), (str(tmp_path / "b"), "full"), (tmp_path / "new" / "nested", "full")]
    ):
        with velmora.VelmoraDB(path, synchronous=mode) as db:
            db.create_node(["N"], {"i": index})
        with velmora.VelmoraDB.open(path, synchronous=mode) as db:
            assert db.execute("MATCH (n:N) RETURN n.i").scalar() == index
    with pytest.raises(ValueError, match="synchronous must be 'normal' or 'full'"):
        velmora.VelmoraDB(tmp_path / "c", synchronous="fast")
    with pytest.raises(TypeError, match="argument 'path'"):
        velmora.VelmoraDB.open(None)
    with pytest.raises(TypeError, match="argument 'synchronous'"):
        velmora.VelmoraDB(synchronous=1)


def test_directory_files(tmp_path):
    with velmora.VelmoraDB(tmp_path) as db:
        db.create_node(["N"])
        names = sorted(os.listdir(tmp_path))
        assert "LOCK" in names and any(name.startswith("wal_") and name.endswith(".log") for name in names)
        db.checkpoint()
        assert any(name.startswith("snapshot_") and name.endswith(".snap") for name in os.listdir(tmp_path))
        assert "checkpoint.meta" in os.listdir(tmp_path)
    with pytest.raises(RuntimeError, match="^Database is closed$"):
        db.checkpoint()
    with pytest.raises(RuntimeError, match="in memory"):
        velmora.VelmoraDB().checkpoint()


def test_one_open_database_per_directory(tmp_path):
    db = velmora.VelmoraDB(tmp_path)
    with pytest.raises(RuntimeError, match=f"{re.escape(str(tmp_path))}.*already open"):
        velmora.VelmoraDB(tmp_path)
    other_process = [sys.executable, "-c", "import sys, velmora; velmora.VelmoraDB(sys.argv[1])", str(tmp_path)]
    refused = subprocess.run(other_process, capture_output=True, text=True)
    assert refused.returncode != 0
    assert "RuntimeError" in refused.stderr and str(tmp_path) in refused.stderr
    db.close()
    velmora.VelmoraDB(tmp_path).close()
    assert subprocess.run(other_process).returncode == 0


def test_dropped_database_releases_its_directory(tmp_path):
    db = velmora.VelmoraDB(tmp_path)
    db.create_node(["N"])
    del db
    with velmora.VelmoraDB(tmp_path) as db:
        assert db.node_count == 1


WRITES = [
    lambda db: db.create_node(["X"]),
    lambda db: db.create_edge(0, 1, "R"),
    lambda db: db.delete_node(0),
    lambda db: db.delete_edge(0),
    lambda db: db.set_node_property(0, "x", 1),
    lambda db: db.set_edge_property(0, "x", 1),
    lambda db: db.remove_node_property(0, "name"),
    lambda db: db.remove_edge_property(0, "since"),
    lambda db: db.execute("INSERT (:X)"),
]


@pytest.mark.parametrize("write", WRITES)
def test_writes_after_close_raise_and_reads_go_on(tmp_path, write):
    db = velmora.VelmoraDB(tmp_path)
    base(db)
    tx = db.begin_transaction()
    tx.create_node(["Pending"])
    db.close()
    expected = graph(db)
    with pytest.raises(RuntimeError, match="^Database is closed$"):
        write(db)
    with pytest.raises(RuntimeError):
        tx.commit()
    assert graph(db) == expected
    assert db.get_node(0)["name"] == "Ann"
    with velmora.VelmoraDB(tmp_path) as reopened:
        assert graph(reopened) == expected


def test_a_new_database_in_memory_is_unchanged_by_close():
    db = velmora.VelmoraDB()
    db.close()
    assert db.create_node(["A"]).id == 0


def test_many_commits_and_checkpoints_round_trip(tmp_path):
    with velmora.VelmoraDB(tmp_path) as db:
        for index in range(200):
            db.create_node(["N"], {"i": index})
            if index % 50 == 0:
                db.checkpoint()
        for node_id in range(0, 200, 3):
            db.delete_node(node_id)
        expected = graph(db)
    with velmora.VelmoraDB(tmp_path) as db:
        assert graph(db) == expected
    assert len([name for name in os.listdir(tmp_path) if name.startswith("snapshot_")]) == 1


def test_shell_opens_a_directory(tmp_path):
    run = [sys.executable, "-m", "velmora", str(tmp_path), "-c"]
    assert subprocess.run(run + ["INSERT (:P {n: 7});"], capture_output=True).returncode == 0
    shown = subprocess.run(run + ["MATCH (p:P) RETURN p.n;"], capture_output=True, text=True)
    assert "7" in shown.stdout


def test_pathlike_objects(tmp_path):
    class Where(os.PathLike):
        def __fspath__(self):
            return str(tmp_path)

    with velmora.VelmoraDB(Where()) as db:
        db.create_node(["W"])
    with velmora.VelmoraDB(pathlib.Path(tmp_path)) as db:
        assert db.node_count == 1


def test_indexes_are_defined_again_on_reopen(tmp_path):
    with velmora.VelmoraDB(tmp_path) as db:
        for uid in range(20):
            db.create_node(["Person"], {"uid": uid, "name": f"p{uid % 5}"})
        db.create_index("Person", "uid", unique=True)
        db.execute("CREATE INDEX ON :Person(name)")
        db.execute("CREATE INDEX ON :City(name)")
        db.execute("DROP INDEX ON :City(name)")
    with velmora.VelmoraDB(tmp_path) as db:
        assert db.indexes() == [
            {"label": "Person", "key": "uid", "unique": True},
            {"label": "Person", "key": "name", "unique": False},
        ]
        assert [row["n"] for row in db.execute("MATCH (p:Person {name: 'p2'}) RETURN count(p) AS n")] == [4]
        with pytest.raises(RuntimeError, match="unique"):
            db.create_node(["Person"], {"uid": 3})
        db.drop_index("Person", "name")
    db = velmora.VelmoraDB(tmp_path)
    assert db.indexes() == [{"label": "Person", "key": "uid", "unique": True}]
    db.close()
    with pytest.raises(RuntimeError, match="^Database is closed$"):
        db.create_index("Person", "name")
    with pytest.raises(RuntimeError, match="^Database is closed$"):
        db.drop_index("Person", "uid")
    assert db.indexes() == [{"label": "Person", "key": "uid", "unique": True}]


def test_unreadable_index_definitions_leave_the_graph_open(tmp_path, caplog):
    with velmora.VelmoraDB(tmp_path) as db:
        db.create_node(["Person"], {"uid": 1})
        db.create_index("Person", "uid")
    (tmp_path / "indexes.meta").write_bytes(b"\x05\x01")
    with caplog.at_level("WARNING"), velmora.VelmoraDB(tmp_path) as db:
        assert db.node_count == 1 and db.indexes() == []
        db.create_index("Person", "uid")
    assert any("index definitions" in record.getMessage() for record in caplog.records)
    with velmora.VelmoraDB(tmp_path) as db:
        assert db.indexes() == [{"label": "Person", "key": "uid", "unique": False}]
