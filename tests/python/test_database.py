import pytest

import velmora


@pytest.fixture
def db():
    return velmora.VelmoraDB()


def test_module_registers_classes():
    for name in ("VelmoraDB", "Node", "Edge", "Value"):
        cls = getattr(velmora, name)
        assert cls.__module__ == "velmora"
    assert repr(velmora.VelmoraDB()) == "VelmoraDB()"


def test_fresh_database_is_empty_and_counts_follow_writes(db):
    assert (db.node_count, db.edge_count) == (0, 0)
    ann = db.create_node(["Person"], {"name": "Ann"})
    bob = db.create_node(["Person"])
    edge = db.create_edge(ann.id, bob.id, "KNOWS")
    assert (ann.id, bob.id, edge.id) == (0, 1, 0)
    assert (db.node_count, db.edge_count) == (2, 1)
    assert db.delete_edge(edge.id) is True
    assert db.delete_edge(edge.id) is False
    assert (db.node_count, db.edge_count) == (2, 0)
    # Deleting a node deletes its edges with it.
    again = db.create_edge(ann.id, bob.id, "KNOWS")
    loop = db.create_edge(bob.id, bob.id, "SELF")
    assert db.delete_node(bob.id) is True
    assert db.delete_node(bob.id) is False
    assert (db.node_count, db.edge_count) == (1, 0)
    assert db.get_edge(again.id) is None and db.get_edge(loop.id) is None


def test_created_node_and_edge_are_read_back(db):
    node = db.create_node(["Person", "Person", "Admin"], {"b": 2, "a": 1})
    assert sorted(node.labels) == ["Admin", "Person"]
    assert node.properties() == {"a": 1, "b": 2}
    again = db.get_node(node.id)
    assert (again.id, sorted(again.labels), again.properties()) == (node.id, sorted(node.labels), node.properties())

    other = db.create_node([])
    edge = db.create_edge(node.id, other.id, "LINKS", {"weight": 0.5})
    assert (edge.source_id, edge.target_id, edge.edge_type) == (node.id, other.id, "LINKS")
    stored = db.get_edge(edge.id)
    assert (stored.id, stored.source_id, stored.target_id, stored.edge_type) == (edge.id, node.id, other.id, "LINKS")
    assert stored.properties() == {"weight": 0.5}


def test_missing_entities_read_as_none(db):
    assert db.get_node(7) is None
    assert db.get_edge(7) is None
    assert db.get_node(2**64 - 1) is None


def test_properties_are_set_replaced_and_removed(db):
    node = db.create_node([])
    edge = db.create_edge(node.id, node.id, "SELF")
    db.set_node_property(node.id, "x", 1)
    db.set_node_property(node.id, "x", "two")
    db.set_edge_property(edge.id, "w", [1, 2])
    assert db.get_node(node.id)["x"] == "two"
    assert db.get_edge(edge.id)["w"] == [1, 2]
    assert db.remove_node_property(node.id, "x") is True
    assert db.remove_node_property(node.id, "x") is False
    assert db.remove_edge_property(edge.id, "w") is True
    assert db.remove_edge_property(edge.id, "missing") is False
    assert db.get_node(node.id).properties() == {}
    assert db.get_edge(edge.id).properties() == {}


def test_node_is_a_snapshot(db):
    node = db.create_node(["A"], {"x": 1})
    db.set_node_property(node.id, "x", 2)
    assert node["x"] == 1
    assert db.get_node(node.id)["x"] == 2


def test_keyword_arguments(db):
    node = db.create_node(labels=["A"], properties={"x": 1})
    edge = db.create_edge(source_id=node.id, target_id=node.id, edge_type="T", properties=None)
    db.set_node_property(node_id=node.id, key="y", value=2)
    assert db.get_node(id=node.id)["y"] == 2
    assert db.get_edge(id=edge.id).edge_type == "T"


@pytest.mark.parametrize(
    "call, exception, message",
    [
        (lambda db: db.create_node("Person"), TypeError, "argument 'labels'"),
        (lambda db: db.create_node(["A", 1]), TypeError, "argument 'labels'"),
        (lambda db: db.create_node({"A"}), TypeError, "argument 'labels'"),
        (lambda db: db.create_node(["A"], [("x", 1)]), TypeError, "argument 'properties'"),
        (lambda db: db.create_node(["A"], {1: "x"}), TypeError, "argument 'properties'"),
        (lambda db: db.create_edge("0", 1, "T"), TypeError, "argument 'source_id'"),
        (lambda db: db.create_edge(0, 1.0, "T"), TypeError, "argument 'target_id'"),
        (lambda db: db.create_edge(0, 1, None), TypeError, "argument 'edge_type'"),
        (lambda db: db.get_node(None), TypeError, "argument 'id'"),
        (lambda db: db.get_node("0"), TypeError, "argument 'id'"),
        (lambda db: db.get_node(-1), OverflowError, "argument 'id'"),
        (lambda db: db.get_edge(2**64), OverflowError, "argument 'id'"),
        (lambda db: db.set_node_property(0, 1, "v"), TypeError, "argument 'key'"),
        (lambda db: db.remove_edge_property(-5, "k"), OverflowError, "argument 'edge_id'"),
        (lambda db: velmora.VelmoraDB(path=1), TypeError, "argument 'path'"),
    ],
)
def test_wrong_argument_types_name_the_argument(db, call, exception, message):
    with pytest.raises(exception, match=message):
        call(db)


def test_failed_conversion_creates_nothing(db):
    with pytest.raises(ValueError, match="Unsupported Python type: set"):
        db.create_node(["A"], {"ok": 1, "bad": {1}})
    assert db.node_count == 0


def test_close_twice_and_keep_working(db):
    db.close()
    db.close()
    assert db.create_node(["A"]).id == 0


def test_with_block_closes_and_propagates():
    with velmora.VelmoraDB() as db:
        assert isinstance(db, velmora.VelmoraDB)
        db.create_node(["A"])
    assert db.__exit__(None, None, None) is False
    with pytest.raises(KeyError, match="inner"):
        with velmora.VelmoraDB():
            raise KeyError("inner")


def test_help_shows_signatures_and_descriptions():
    signature, _, description = velmora.VelmoraDB.create_node.__doc__.partition("\n\n")
    assert signature == (
        "create_node(self, labels: collections.abc.Sequence[str], "
        "properties: dict[str, typing.Any] | None = None) -> Node"
    )
    assert description.startswith("Creates a node")
    assert velmora.VelmoraDB.get_node.__doc__.startswith("get_node(self, id: int) -> Node | None\n\n")


def test_methods_run_from_several_threads(db):
    import threading

    created = [[] for _ in range(4)]

    def work(index):
        for count in range(300):
            node = db.create_node(["T"], {"thread": index, "count": count})
            db.create_edge(node.id, node.id, "SELF")
            created[index].append(db.get_node(node.id).id)

    threads = [threading.Thread(target=work, args=(index,)) for index in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    ids = [node_id for ids in created for node_id in ids]
    assert len(set(ids)) == 1200
    assert (db.node_count, db.edge_count) == (1200, 1200)
