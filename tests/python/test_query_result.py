"""The Python side of queries: VelmoraDB.execute and its QueryResult, the
QueryBuilder of VelmoraDB.query and the DbStats of VelmoraDB.stats. What the
queries mean is tested by the case files run by test_queries.py."""

import threading

import pytest

import velmora


@pytest.fixture
def db():
    db = velmora.VelmoraDB()
    ann = db.create_node(["Person"], {"name": "Ann", "age": 30})
    bob = db.create_node(["Person"], {"name": "Bob", "age": 25})
    cid = db.create_node(["Person", "Admin"], {"name": "Cid"})
    db.create_edge(ann.id, bob.id, "KNOWS", {"since": 2010})
    db.create_edge(bob.id, cid.id, "KNOWS", {"since": 2015})
    db.create_edge(ann.id, cid.id, "KNOWS", {"since": 2020})
    return db


# ---- execute ----


def test_execute_takes_keyword_arguments(db):
    result = db.execute(query="MATCH (n:Person) WHERE n.age > $min RETURN n.name", params={"min": 26})
    assert result.to_list() == [{"n.name": "Ann"}]


@pytest.mark.parametrize(
    "arguments, exception, message",
    [
        ((b"MATCH (n) RETURN n",), TypeError, "argument 'query': expected str, got bytes"),
        (("MATCH (n) RETURN n", [("x", 1)]), TypeError, "argument 'params': expected dict or None, got list"),
        (("MATCH (n) RETURN n", {1: 1}), TypeError, "argument 'params': keys must be str, got int"),
        (("MATCH (n) RETURN n", {"x": {1, 2}}), ValueError, "Unsupported Python type: set"),
        (("MATCH (n) RETURN n", {"x": {"k": {2: "v"}}}), ValueError, "Dict key must be string: 2"),
    ],
)
def test_bad_arguments_raise_before_the_query_runs(db, arguments, exception, message):
    with pytest.raises(exception) as raised:
        db.execute(*arguments)
    assert str(raised.value) == message


def test_query_errors_raise_runtime_error_with_the_diagnostic(db):
    with pytest.raises(RuntimeError) as raised:
        db.execute("MATCH (n RETURN n")
    assert str(raised.value) == (
        "syntax error: Expected RParen\n"
        "  --> query:1:10\n"
        "   |\n"
        " 1 | MATCH (n RETURN n\n"
        "   |          ^^^^^^"
    )
    with pytest.raises(RuntimeError, match=r"^semantic error: Missing parameter: \$x$"):
        db.execute("MATCH (n) WHERE n.age = $x RETURN n")


def test_stand_alone_delete_removes_the_edges_too(db):
    assert db.execute("DELETE n").to_list() == [{"deleted_count": 3}]
    assert (db.node_count, db.edge_count) == (0, 0)
    assert db.get_edge(0) is None


def test_queries_run_from_several_threads_at_once(db):
    failures = []

    def work():
        try:
            for _ in range(200):
                assert db.execute("MATCH (a)-[:KNOWS]->(b) RETURN count(*) AS k").scalar() == 3
        except Exception as error:  # noqa: BLE001 - reported below
            failures.append(error)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []


# ---- QueryResult: rows ----


def test_columns_rows_and_indexing(db):
    result = db.execute("MATCH (n:Person) RETURN n.name AS name, n.age, n ORDER BY name")
    assert result.columns == ["name", "n.age", "n"]
    result.columns.append("x")
    assert result.columns == ["name", "n.age", "n"]
    assert len(result) == 3
    assert result[0] == {"name": "Ann", "n.age": 30, "n": 0}
    assert result[-1] == {"name": "Cid", "n.age": None, "n": 2}
    assert result[-3] == result[0]
    result[0]["name"] = "changed"
    assert result[0]["name"] == "Ann"
    for index in (3, -4, 2**62):
        with pytest.raises(IndexError, match="^Row index out of range$"):
            result[index]
    with pytest.raises(TypeError):
        result["name"]


def test_an_empty_result(db):
    result = db.execute("MATCH (n:Nowhere) RETURN n")
    assert len(result) == 0
    assert result.to_list() == []
    assert list(result) == []
    for index in (0, -1):
        with pytest.raises(IndexError, match="^Row index out of range$"):
            result[index]
    with pytest.raises(ValueError, match="^No rows in result$"):
        result.scalar()


def test_scalar_is_the_first_value_of_the_first_row(db):
    assert db.execute("MATCH (n:Person) RETURN count(*) AS k, 1 AS one").scalar() == 3
    assert db.execute("MATCH (n:Person) RETURN n.age ORDER BY n.age DESC").scalar() is None


def test_iteration_is_one_shot_and_not_reset(db):
    result = db.execute("MATCH (n:Person) RETURN n.name AS name ORDER BY name")
    assert iter(result) is result
    assert next(result) == {"name": "Ann"}
    # Indexing and to_list neither move nor reset the position.
    assert result[0] == {"name": "Ann"}
    assert len(result.to_list()) == 3
    assert [row["name"] for row in result] == ["Bob", "Cid"]
    assert [row for row in result] == []
    with pytest.raises(StopIteration):
        next(result)
    assert len(result) == 3


def test_to_list_gives_new_dicts_in_row_order(db):
    result = db.execute("MATCH (a)-[r:KNOWS]->(b) RETURN a.name AS a, r.since AS since, b.name AS b ORDER BY since")
    rows = result.to_list()
    assert rows == [
        {"a": "Ann", "since": 2010, "b": "Bob"},
        {"a": "Bob", "since": 2015, "b": "Cid"},
        {"a": "Ann", "since": 2020, "b": "Cid"},
    ]
    rows[0]["a"] = "changed"
    assert result.to_list()[0]["a"] == "Ann"


def test_values_convert_to_python(db):
    row = db.execute(
        "MATCH (n:Person {name: 'Ann'}) RETURN $b AS b, 1.5 AS f, [1, 'x', null] AS l, $m AS m, true AS t",
        {"b": b"\x00\xff", "m": {"z": 1, "a": [2.5]}},
    )[0]
    assert row == {"b": b"\x00\xff", "f": 1.5, "l": [1, "x", None], "m": {"a": [2.5], "z": 1}, "t": True}
    assert list(row["m"]) == ["a", "z"]


def test_repr(db):
    assert repr(db.execute("MATCH (n:Person) RETURN n.name, count(*)")) == (
        'QueryResult(columns=["n.name", "Count(...)"], rows=3)'
    )
    assert repr(db.execute("MATCH (n:Nowhere) RETURN 'x'")) == 'QueryResult(columns=["String(\\"x\\")"], rows=0)'


# ---- QueryResult: nodes and edges ----


def test_nodes_are_listed_once_in_order_of_first_appearance(db):
    # Rows, in order: (Ann, Bob), (Bob, Cid), (Ann, Cid).
    result = db.execute("MATCH (a)-[r:KNOWS]->(b) RETURN a, b, r ORDER BY r.since")
    nodes = result.nodes()
    assert [node.id for node in nodes] == [0, 1, 2]
    assert [node["name"] for node in nodes] == ["Ann", "Bob", "Cid"]
    assert nodes[2].has_label("Admin")
    edges = result.edges()
    assert [(edge.id, edge.source_id, edge.target_id, edge.edge_type, edge["since"]) for edge in edges] == [
        (0, 0, 1, "KNOWS", 2010),
        (1, 1, 2, "KNOWS", 2015),
        (2, 0, 2, "KNOWS", 2020),
    ]
    result = db.execute("MATCH (a)-[:KNOWS]->(b) RETURN b, a ORDER BY b.name DESC, a.name")
    assert [node.id for node in result.nodes()] == [2, 0, 1]


def test_only_node_and_edge_columns_give_nodes_and_edges(db):
    result = db.execute("MATCH (a:Person)-[r]->(b) RETURN id(a) AS i, r.since AS s, b.age AS age, count(*) AS k")
    assert result.nodes() == []
    assert result.edges() == []
    result = db.execute("MATCH (n:Person) WITH n AS m RETURN m ORDER BY m.name")
    assert [node.id for node in result.nodes()] == [0, 1, 2]


def test_nulls_of_optional_match_give_no_node(db):
    result = db.execute(
        "MATCH (a:Person) OPTIONAL MATCH (a)<-[r:KNOWS]-(b {name: 'Ann'}) RETURN a, r, b ORDER BY a.name"
    )
    assert [row["b"] for row in result.to_list()] == [None, 0, 0]
    assert [node.id for node in result.nodes()] == [0, 1, 2]
    assert [edge.id for edge in result.edges()] == [0, 2]


def test_nodes_and_edges_of_an_insert(db):
    result = db.execute("INSERT (a:City {name: 'Paris'})-[:LOCATED_IN]->(b:Country {name: 'France'})")
    assert [(node.labels, node["name"]) for node in result.nodes()] == [(["City"], "Paris"), (["Country"], "France")]
    result = db.execute("INSERT (a:X)-[r:R {w: 1}]->(b:X)")
    assert [edge.properties() for edge in result.edges()] == [{"w": 1}]


def test_nodes_are_collected_once(db):
    result = db.execute("MATCH (n:Person) RETURN n ORDER BY n.name")
    db.delete_node(1)
    # Deleted before the nodes were first asked for: left out.
    first = result.nodes()
    assert [node.id for node in first] == [0, 2]
    db.delete_node(0)
    db.set_node_property(2, "name", "Changed")
    second = result.nodes()
    assert [(node.id, node["name"]) for node in second] == [(0, "Ann"), (2, "Cid")]
    assert second is not first


# ---- QueryBuilder ----


def test_query_builder_holds_text_and_parameters(db):
    builder = db.query("MATCH (n) WHERE n.age > $min RETURN n")
    assert builder.query == "MATCH (n) WHERE n.age > $min RETURN n"
    assert builder.param("min", 30) is None
    assert builder.param("min", [1, None, {"k": b"x"}]) is None
    with pytest.raises(ValueError, match="^Unsupported Python type: set$"):
        builder.param("min", {1})
    with pytest.raises(TypeError):
        builder.param(1, 30)
    with pytest.raises(AttributeError):
        builder.query = "x"
    assert type(builder)("RETURN 1").query == "RETURN 1"
    # Nothing ran.
    assert db.node_count == 3


def test_builder_and_stats_classes_are_not_exported():
    assert not hasattr(velmora, "QueryBuilder")
    assert not hasattr(velmora, "DbStats")
    db = velmora.VelmoraDB()
    assert type(db.query("x")).__name__ == "QueryBuilder"
    assert type(db.stats()).__name__ == "DbStats"


# ---- DbStats ----


def test_stats_of_a_fresh_database():
    stats = velmora.VelmoraDB().stats()
    assert (stats.node_count, stats.edge_count, stats.label_count, stats.property_count) == (0, 0, 0, 0)
    assert repr(stats) == "DbStats(nodes=0, edges=0, labels=0, properties=0)"


def test_stats_count_labels_ever_used_and_distinct_property_keys(db):
    stats = db.stats()
    assert repr(stats) == "DbStats(nodes=3, edges=3, labels=2, properties=3)"
    node = db.create_node(["A"], {"name": "x", "extra": 1})
    db.delete_node(node.id)
    stats = db.stats()
    assert (stats.node_count, stats.label_count) == (3, 3)
    with pytest.raises(AttributeError):
        stats.node_count = 5
