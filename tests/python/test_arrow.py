"""QueryResult out through the Arrow PyCapsule interface: pyarrow, pandas,
polars and DuckDB read what velmora exports, and every kind of value comes
back as it went in."""

import datetime
import sys

import pyarrow as pa
import pytest

import velmora

UTC = datetime.timezone.utc

# Each kind of value: the values stored (None: the property is missing), the
# Arrow type they come out as, and what pyarrow reads back where that differs
# from the input.
KINDS = [
    ("bool", [True, None, False], pa.bool_(), None),
    ("int", [1, None, -(2**63), 2**63 - 1], pa.int64(), None),
    ("float", [0.5, None, -0.0, float("inf")], pa.float64(), None),
    ("text", ["a", None, "", "ünïcødé and a text longer than fits inline"], pa.string(), None),
    ("bytes", [b"\x00\x01", None, b""], pa.binary(), None),
    (
        "time",
        [datetime.datetime(2024, 2, 29, 12, 30, 1, 5), None, datetime.datetime(1969, 12, 31, 23, 59, 59)],
        pa.timestamp("us", tz="UTC"),
        [datetime.datetime(2024, 2, 29, 12, 30, 1, 5, tzinfo=UTC), None, datetime.datetime(1969, 12, 31, 23, 59, 59, tzinfo=UTC)],
    ),
    ("list", [[1, 2], None, [], [3, None]], pa.list_(pa.int64()), None),
    ("nested", [[["a"], []], None, [["b", "c"]]], pa.list_(pa.list_(pa.string())), None),
    (
        "map",
        [{"b": 1.5, "a": None}, None, {}],
        pa.map_(pa.string(), pa.float64(), keys_sorted=True),
        [[("a", None), ("b", 1.5)], None, []],
    ),
]


def stored(kind_values):
    """A database with node i of label T holding kind_values[i] under 'v'."""
    db = velmora.VelmoraDB()
    for position, value in enumerate(kind_values):
        properties = {"i": position}
        if value is not None:
            properties["v"] = value
        db.create_node(["T"], properties)
    return db


@pytest.mark.parametrize("name, values, arrow_type, expected", KINDS, ids=[kind[0] for kind in KINDS])
def test_every_kind_of_value_comes_back_through_pyarrow(name, values, arrow_type, expected):
    result = stored(values).execute("MATCH (n:T) RETURN n.v AS v ORDER BY n.i")
    table = result.to_arrow()
    # pyarrow's own checks of buffers, offsets and validity bits.
    table.validate(full=True)
    assert table.schema.field("v").type == arrow_type
    assert table.column("v").to_pylist() == (values if expected is None else expected)
    assert table.column("v").null_count == 1


@pytest.mark.parametrize("name, values, arrow_type, expected", KINDS, ids=[kind[0] for kind in KINDS])
def test_every_kind_of_value_comes_back_through_polars(name, values, arrow_type, expected):
    frame = stored(values).execute("MATCH (n:T) RETURN n.v AS v ORDER BY n.i").to_polars()
    assert frame.height == len(values)
    assert frame["v"].null_count() == 1
    # polars reads maps back as dicts, and timestamps with their time zone.
    assert frame["v"].to_list() == (expected if name == "time" else values)


@pytest.mark.parametrize("name, values, arrow_type, expected", KINDS, ids=[kind[0] for kind in KINDS])
def test_every_kind_of_value_comes_back_through_pandas(name, values, arrow_type, expected):
    import pandas

    column = stored(values).execute("MATCH (n:T) RETURN n.v AS v ORDER BY n.i").to_pandas()["v"]
    wanted = values if expected is None else expected
    assert pandas.isna(column[1])
    for position, value in enumerate(wanted):
        if value is None:
            continue
        cell = column[position]
        if name == "nested":
            assert [list(item) for item in cell] == value
        elif isinstance(value, list):
            # pandas holds list elements in numpy arrays, with NaN for null.
            assert [None if pandas.isna(item) else item for item in cell] == value
        elif isinstance(value, datetime.datetime):
            assert cell.to_pydatetime() == value
        else:
            assert cell == value
    if name in ("int", "bool"):
        # Nulls do not turn integers into floats, nor booleans into objects.
        assert str(column.dtype) == {"int": "Int64", "bool": "boolean"}[name]


def test_a_column_of_mixed_kinds_holds_the_printed_values():
    db = stored([1, 1.5, "1", None, [1]])
    table = db.execute("MATCH (n:T) RETURN n.v AS v ORDER BY n.i").to_arrow()
    field = table.schema.field("v")
    assert field.type == pa.string()
    assert field.metadata == {b"velmora:kind": b"mixed"}
    assert table.column("v").to_pylist() == ["Int64(1)", "Float64(1.5)", 'String("1")', None, "List([Int64(1)])"]


def test_list_elements_of_mixed_kinds_are_printed_inside_the_list():
    table = stored([[1, "a"], [2.5]]).execute("MATCH (n:T) RETURN n.v AS v ORDER BY n.i").to_arrow()
    assert table.schema.field("v").type == pa.list_(pa.string())
    assert table.column("v").to_pylist() == [["Int64(1)", 'String("a")'], ["Float64(2.5)"]]


def test_node_and_edge_columns_are_their_ids_and_say_so():
    db = velmora.VelmoraDB()
    ann = db.create_node(["P"], {"name": "Ann"})
    bob = db.create_node(["P"], {"name": "Bob"})
    knows = db.create_edge(ann.id, bob.id, "KNOWS")
    table = db.execute("MATCH (a)-[k]->(b) RETURN a, k, b").to_arrow()
    assert table.to_pylist() == [{"a": ann.id, "k": knows.id, "b": bob.id}]
    assert [table.schema.field(name).metadata for name in ("a", "k", "b")] == [
        {b"velmora:kind": b"node"},
        {b"velmora:kind": b"edge"},
        {b"velmora:kind": b"node"},
    ]
    assert all(field.type == pa.int64() for field in table.schema)


def test_empty_and_all_null_columns_have_types():
    db = velmora.VelmoraDB()
    db.create_node(["T"], {})
    table = db.execute("MATCH (n:T) RETURN n.missing AS nothing, n").to_arrow()
    assert table.schema.field("nothing").type == pa.null()
    assert table.column("nothing").to_pylist() == [None]
    empty = db.execute("MATCH (n:Nobody) RETURN n, n.x AS x").to_arrow()
    assert empty.num_rows == 0
    assert empty.schema.field("n").type == pa.int64()


def test_large_results_come_in_several_batches():
    db = velmora.VelmoraDB()
    rows = 70_000
    for position in range(rows):
        db.create_node(["T"], {"i": position, "s": str(position)})
    result = db.execute("MATCH (n:T) RETURN n.i AS i, n.s AS s ORDER BY i")
    batches = list(pa.RecordBatchReader.from_stream(result))
    assert len(batches) > 1
    assert sum(batch.num_rows for batch in batches) == rows
    table = pa.Table.from_batches(batches)
    table.validate(full=True)
    assert table.column("i").to_pylist() == list(range(rows))
    assert table.column("s").to_pylist() == [str(position) for position in range(rows)]


def test_the_capsule_is_a_fresh_stream_every_time_and_outlives_the_database():
    db = stored([1, 2, 3])
    result = db.execute("MATCH (n:T) RETURN n.v AS v ORDER BY n.i")
    capsule = result.__arrow_c_stream__()
    assert type(capsule).__name__ == "PyCapsule"
    assert "arrow_array_stream" in repr(capsule)
    # A capsule dropped without being read releases its stream.
    del capsule
    unused = result.__arrow_c_stream__(requested_schema=None)
    first = pa.RecordBatchReader.from_stream(result)
    second = pa.RecordBatchReader.from_stream(result)
    db.close()
    del db, result, unused
    assert first.read_all().column("v").to_pylist() == [1, 2, 3]
    assert second.read_all().column("v").to_pylist() == [1, 2, 3]


def test_iteration_and_export_do_not_disturb_each_other():
    result = stored([1, 2]).execute("MATCH (n:T) RETURN n.v AS v ORDER BY n.i")
    assert next(result) == {"v": 1}
    assert result.to_arrow().column("v").to_pylist() == [1, 2]
    assert list(result) == [{"v": 2}]
    assert pa.schema(result) == pa.schema([("v", pa.int64())])


def test_duckdb_reads_a_result_through_the_capsule():
    duckdb = pytest.importorskip("duckdb")
    db = velmora.VelmoraDB()
    for name, age in [("Ann", 30), ("Bob", 25), ("Cid", None)]:
        db.create_node(["P"], {"name": name} | ({"age": age} if age is not None else {}))
    people = db.execute("MATCH (p:P) RETURN p.name AS name, p.age AS age")
    rows = duckdb.sql("SELECT name, age FROM people WHERE age IS NOT NULL ORDER BY age").fetchall()
    assert rows == [("Bob", 25), ("Ann", 30)]
    assert duckdb.sql("SELECT count(*), count(age) FROM people").fetchall() == [(3, 2)]


@pytest.mark.parametrize(
    "method, module, package",
    [
        ("to_arrow", "pyarrow", "pyarrow"),
        ("to_pandas", "pandas", "pandas"),
        ("to_polars", "polars", "polars"),
        ("to_networkx", "networkx", "networkx"),
    ],
)
def test_a_missing_library_names_the_package_to_install(monkeypatch, method, module, package):
    monkeypatch.setitem(sys.modules, module, None)
    result = stored([1]).execute("MATCH (n:T) RETURN n")
    with pytest.raises(ImportError, match=f"needs the package '{package}': pip install {package}"):
        getattr(result, method)()


def test_to_pandas_shows_progress_only_when_asked_and_tqdm_is_there(monkeypatch, capsys):
    result = stored(list(range(5))).execute("MATCH (n:T) RETURN n.v AS v ORDER BY n.i")
    assert result.to_pandas(progress=True)["v"].tolist() == [0, 1, 2, 3, 4]
    shown = capsys.readouterr()
    assert "5/5" in shown.err
    result.to_pandas()
    assert capsys.readouterr() == ("", "")
    monkeypatch.setitem(sys.modules, "tqdm", None)
    monkeypatch.setitem(sys.modules, "tqdm.auto", None)
    frame = result.to_pandas(progress=True)
    assert capsys.readouterr() == ("", "")
    assert frame["v"].tolist() == [0, 1, 2, 3, 4]


def test_to_networkx_gives_the_subgraph_of_the_result():
    networkx = pytest.importorskip("networkx")
    db = velmora.VelmoraDB()
    ann = db.create_node(["Person"], {"name": "Ann", "labels": "own"})
    bob = db.create_node(["Person", "Admin"], {"name": "Bob"})
    db.create_node(["Person"], {"name": "Out"})
    first = db.create_edge(ann.id, bob.id, "KNOWS", {"since": 2020, "key": "k"})
    second = db.create_edge(ann.id, bob.id, "KNOWS", {"since": 2021})
    graph = db.execute("MATCH (a)-[k:KNOWS]->(b) RETURN a, k, b").to_networkx()
    expected = networkx.MultiDiGraph()
    expected.add_node(ann.id, labels="own", name="Ann")
    expected.add_node(bob.id, labels=["Person", "Admin"], name="Bob")
    expected.add_edges_from([(ann.id, bob.id, first.id, {"type": "KNOWS", "since": 2020, "key": "k"})])
    expected.add_edges_from([(ann.id, bob.id, second.id, {"type": "KNOWS", "since": 2021})])
    assert networkx.utils.graphs_equal(graph, expected)
