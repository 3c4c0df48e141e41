"""db.schema(): labels and edge types with their counts and the kinds of
value under each property key."""

import datetime
import threading

import velmora


def test_labels_and_edge_types_with_counts_and_kinds():
    db = velmora.VelmoraDB()
    ann = db.create_node(["Person"], {"name": "Ann", "born": datetime.datetime(1990, 1, 1), "score": 1})
    bob = db.create_node(["Person", "Admin"], {"name": "Bob", "score": 2.5, "photo": b"\x89PNG", "extra": None})
    shelf = db.create_node([], {"things": [1, 2], "meta": {"k": "v"}})
    gone = db.create_node(["Gone"], {"x": True})
    db.create_edge(ann.id, bob.id, "KNOWS", {"since": 2020, "close": True})
    db.create_edge(bob.id, ann.id, "KNOWS", {})
    db.create_edge(bob.id, shelf.id, "OWNS", {"since": "always"})
    removed = db.create_edge(ann.id, shelf.id, "OWNS", {"weight": 1.0})
    db.delete_node(gone.id)
    db.delete_edge(removed.id)

    assert db.schema() == {
        "node_count": 3,
        "edge_count": 3,
        "labels": {
            "Admin": {"count": 1, "properties": {"extra": ["Null"], "name": ["String"], "photo": ["Bytes"], "score": ["Float64"]}},
            "Person": {
                "count": 2,
                "properties": {
                    "born": ["Timestamp"],
                    "extra": ["Null"],
                    "name": ["String"],
                    "photo": ["Bytes"],
                    "score": ["Int64", "Float64"],
                },
            },
        },
        "edge_types": {
            "KNOWS": {"count": 2, "properties": {"close": ["Bool"], "since": ["Int64"]}},
            "OWNS": {"count": 1, "properties": {"since": ["String"]}},
        },
    }


def test_an_empty_database_has_an_empty_schema():
    assert velmora.VelmoraDB().schema() == {"node_count": 0, "edge_count": 0, "labels": {}, "edge_types": {}}


def test_the_schema_can_be_read_while_another_thread_writes():
    db = velmora.VelmoraDB()
    stop = threading.Event()

    def write():
        while not stop.is_set():
            node = db.create_node(["Busy"], {"n": 1})
            db.create_edge(node.id, node.id, "SELF", {})
            db.delete_node(node.id)

    writer = threading.Thread(target=write)
    writer.start()
    try:
        for _ in range(50):
            schema = db.schema()
            assert set(schema["labels"]) <= {"Busy"}
            assert set(schema["edge_types"]) <= {"SELF"}
    finally:
        stop.set()
        writer.join()
