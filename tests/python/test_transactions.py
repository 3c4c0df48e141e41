"""Explicit transactions: the Transaction class, its statuses and texts, the
direct graph API inside a transaction, and how transactions end."""

import gc
import logging
import re

import pytest

import velmora


@pytest.fixture
def db():
    return velmora.VelmoraDB()


def count(db_or_tx, label="P"):
    return db_or_tx.execute(f"MATCH (n:{label}) RETURN count(n) AS c").scalar()


def test_transaction_is_unexported_and_documented(db):
    tx = db.begin_transaction()
    assert not hasattr(velmora, "Transaction")
    cls = type(tx)
    assert cls.__name__ == "Transaction" and cls.__module__ == "velmora"
    members = [
        "execute", "execute_async", "commit", "rollback", "is_active", "__enter__", "__exit__", "create_node",
        "create_edge", "get_node", "get_edge", "delete_node", "delete_edge", "set_node_property",
        "set_edge_property", "remove_node_property", "remove_edge_property",
    ]
    for name in members:
        assert getattr(cls, name).__doc__, name
    assert cls.__doc__
    assert velmora.VelmoraDB.begin_transaction.__doc__


def test_status_texts_and_completed_transactions(db):
    tx = db.begin_transaction()
    assert tx.is_active is True
    assert repr(tx) == "Transaction(status=active)"
    tx.execute("INSERT (:P {x: 1})")
    assert tx.commit() is None
    assert tx.is_active is False
    assert repr(tx) == "Transaction(status=committed)"
    with pytest.raises(RuntimeError, match="^Cannot execute on completed transaction$"):
        tx.execute("MATCH (n) RETURN n")
    with pytest.raises(RuntimeError, match="^Cannot execute on completed transaction$"):
        tx.create_node([])
    for end in (tx.commit, tx.rollback):
        with pytest.raises(RuntimeError, match="^Transaction already completed$"):
            end()
    rolled = db.begin_transaction()
    assert rolled.rollback() is None
    assert repr(rolled) == "Transaction(status=rolled_back)"
    with pytest.raises(RuntimeError, match="^Transaction already completed$"):
        rolled.rollback()


def test_rollback_undoes_queries_and_direct_writes(db):
    kept = db.create_node(["P"], {"x": 1})
    tx = db.begin_transaction()
    created = tx.execute("INSERT (n:P {x: 2}) RETURN n")[0]["n"]
    direct = tx.create_node(["P"])
    tx.set_node_property(kept.id, "x", 10)
    tx.delete_node(kept.id)
    tx.rollback()
    assert db.get_node(created) is None and db.get_node(direct.id) is None
    assert db.get_node(kept.id).properties() == {"x": 1}
    assert count(db) == 1


def test_changes_are_private_until_commit(db):
    ann = db.create_node(["P"], {"name": "Ann", "age": 30})
    tx = db.begin_transaction()
    tx.set_node_property(ann.id, "age", 31)
    assert tx.remove_node_property(ann.id, "name") is True
    bob = tx.create_node(["P"], {"name": "Bob"})
    knows = tx.create_edge(ann.id, bob.id, "KNOWS", {"since": 2020})
    assert (knows.source_id, knows.target_id, knows.edge_type) == (ann.id, bob.id, "KNOWS")
    # The transaction sees its own state, in reads and in queries...
    assert tx.get_node(ann.id).properties() == {"age": 31}
    assert tx.get_edge(knows.id)["since"] == 2020
    assert count(tx) == 2
    assert tx.execute("MATCH (a:P)-[:KNOWS]->(b:P) RETURN b.name").scalar() == "Bob"
    assert tx.execute("MATCH (n:P) WHERE n.age = 31 RETURN n").nodes()[0].properties() == {"age": 31}
    # ...everyone else the committed one.
    assert db.get_node(ann.id).properties() == {"name": "Ann", "age": 30}
    assert db.get_node(bob.id) is None and db.get_edge(knows.id) is None
    assert count(db) == 1
    assert db.execute("MATCH (n:P) RETURN n.age").scalar() == 30
    tx.commit()
    assert db.get_node(ann.id).properties() == {"age": 31}
    assert db.get_edge(knows.id).properties() == {"since": 2020}
    assert count(db) == 2


def test_direct_api_in_a_transaction_matches_the_database(db):
    tx = db.begin_transaction()
    node = tx.create_node(["A", "B"], {"k": [1, "two"]})
    assert sorted(node.labels) == ["A", "B"] and node["k"] == [1, "two"]
    edge = tx.create_edge(node.id, node.id, "SELF")
    assert tx.set_edge_property(edge.id, "w", 1.5) is None
    assert tx.remove_edge_property(edge.id, "w") is True
    assert tx.remove_edge_property(edge.id, "w") is False
    assert tx.delete_edge(edge.id) is True and tx.delete_edge(edge.id) is False
    assert tx.get_edge(edge.id) is None
    assert tx.delete_node(node.id) is True and tx.delete_node(node.id) is False
    assert tx.get_node(node.id) is None
    with pytest.raises(TypeError, match="argument 'labels'"):
        tx.create_node("A")
    with pytest.raises(ValueError, match="Unsupported Python type"):
        tx.create_node([], {"bad": object()})
    tx.commit()
    assert db.node_count == 0


def test_writes_to_missing_ids_raise_and_store_nothing(db):
    with pytest.raises(RuntimeError, match="^Node not found: 2$"):
        db.set_node_property(2, "secret", "ghost")
    with pytest.raises(RuntimeError, match="^Edge not found: 0$"):
        db.set_edge_property(0, "w", 1)
    source = db.create_node([])
    with pytest.raises(RuntimeError, match="^Node not found: 5000$"):
        db.create_edge(source.id, 5000, "E")
    with pytest.raises(RuntimeError, match="^Node not found: 77$"):
        db.create_edge(77, source.id, "E", {"w": 1})
    for _ in range(6000):
        db.create_node([])
    assert db.get_node(2).properties() == {}
    assert db.edge_count == 0
    assert db.execute("MATCH (a)-[e]->(b) RETURN count(e)").scalar() == 0
    tx = db.begin_transaction()
    gone = tx.create_node([])
    tx.delete_node(gone.id)
    with pytest.raises(RuntimeError, match=f"^Node not found: {gone.id}$"):
        tx.set_node_property(gone.id, "x", 1)
    with pytest.raises(RuntimeError, match=f"^Node not found: {gone.id}$"):
        tx.create_edge(source.id, gone.id, "E")
    tx.commit()


def test_with_block_commits_or_rolls_back(db):
    with db.begin_transaction() as tx:
        assert isinstance(tx, type(db.begin_transaction()))
        tx.create_node(["P"])
    assert repr(tx) == "Transaction(status=committed)"
    assert count(db) == 1
    with pytest.raises(KeyError, match="boom"):
        with db.begin_transaction() as tx:
            tx.create_node(["P"])
            raise KeyError("boom")
    assert repr(tx) == "Transaction(status=rolled_back)"
    assert count(db) == 1
    # Leaving the block of a transaction committed inside it does nothing.
    with db.begin_transaction() as tx:
        tx.create_node(["P"])
        tx.commit()
        assert tx.__exit__(None, None, None) is False
    assert count(db) == 2


def test_a_failed_statement_leaves_the_transaction_usable(db):
    tx = db.begin_transaction()
    tx.execute("INSERT (:P)")
    with pytest.raises(RuntimeError, match="syntax error"):
        tx.execute("MATCH (n RETURN n")
    with pytest.raises(RuntimeError, match="Missing parameter"):
        tx.execute("INSERT (:P {x: $x})")
    assert count(tx) == 1
    tx.commit()
    assert count(db) == 1


def test_a_timed_out_statement_is_undone_and_the_transaction_goes_on(db):
    tx = db.begin_transaction()
    for index in range(2000):
        tx.create_node(["N"], {"i": index})
    with pytest.raises(TimeoutError, match=r"^Timed out after 0\.2 s$"):
        tx.execute("MATCH (a:N), (b:N), (c:N) RETURN count(*)", timeout=0.2)
    with pytest.raises(TimeoutError, match=r"^Timed out after 0 s$"):
        tx.execute("DELETE n", timeout=0)
    assert tx.execute("MATCH (n:N) RETURN count(n)", timeout=60).scalar() == 2000
    tx.commit()
    assert db.execute("MATCH (n:N) RETURN count(n)").scalar() == 2000


def test_a_refused_commit_rolls_back_and_raises(db):
    node = db.create_node(["P"], {"x": 0})
    first, second = db.begin_transaction(), db.begin_transaction()
    first.set_node_property(node.id, "x", 1)
    second.set_node_property(node.id, "x", 2)
    second.create_node(["P"])
    first.commit()
    with pytest.raises(RuntimeError, match=re.escape(f"Write-write conflict on entity Node(NodeId({node.id}))")):
        second.commit()
    assert second.is_active is False
    assert repr(second) == "Transaction(status=rolled_back)"
    with pytest.raises(RuntimeError, match="^Transaction already completed$"):
        second.rollback()
    assert db.get_node(node.id)["x"] == 1 and count(db) == 1
    # In a with block the refusal comes from the block's end.
    third = db.begin_transaction()
    with pytest.raises(RuntimeError, match="Write-write conflict"):
        with third as tx:
            tx.set_node_property(node.id, "x", 3)
            db.set_node_property(node.id, "x", 4)
    assert repr(third) == "Transaction(status=rolled_back)"
    assert db.get_node(node.id)["x"] == 4


def test_a_transaction_dropped_while_active_is_rolled_back_with_a_warning(db, caplog):
    caplog.set_level(logging.WARNING, logger="velmora_engine::database")
    tx = db.begin_transaction()
    tx.create_node(["P"])
    del tx
    gc.collect()
    assert count(db) == 0
    messages = [record.getMessage() for record in caplog.records if record.name == "velmora_engine::database"]
    assert len(messages) == 1
    assert re.fullmatch(r"Transaction \d+ was dropped while active and has been rolled back", messages[0])
    # Finished transactions go quietly.
    db.begin_transaction().commit()
    gc.collect()
    assert len(caplog.records) == 1


def test_closing_the_database_rolls_active_transactions_back(caplog):
    caplog.set_level(logging.WARNING, logger="velmora_engine::database")
    db = velmora.VelmoraDB()
    tx = db.begin_transaction()
    tx.create_node(["P"])
    db.close()
    assert [record.levelname for record in caplog.records] == ["WARNING"]
    assert "was rolled back because its database was closed" in caplog.records[0].getMessage()
    assert tx.is_active is False
    assert repr(tx) == "Transaction(status=rolled_back)"
    with pytest.raises(RuntimeError, match="^Cannot execute on completed transaction$"):
        tx.execute("MATCH (n) RETURN n")
    assert db.node_count == 0


def test_transactions_outlive_their_database_object():
    tx = velmora.VelmoraDB().begin_transaction()
    gc.collect()
    tx.create_node(["P"])
    assert count(tx) == 1
    tx.commit()


def test_query_results_of_a_transaction_materialise_its_own_nodes(db):
    tx = db.begin_transaction()
    result = tx.execute("INSERT (a:P {x: 1})-[e:T]->(b:P)")
    assert [node.properties() for node in result.nodes()] == [{"x": 1}, {}]
    assert len(result.edges()) == 1
    tx.rollback()
