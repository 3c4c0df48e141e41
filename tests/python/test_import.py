"""Tables in: VelmoraDB.import_nodes and import_edges from pyarrow, pandas,
polars, lists of dicts and CSV or Parquet files; round trips of every kind of
value back out through to_arrow(); refused imports that store nothing."""

import datetime
import pathlib
import signal
import subprocess
import sys
import types

import pyarrow as pa
import pyarrow.csv
import pyarrow.parquet
import pytest

import velmora

UTC = datetime.timezone.utc

# Every kind of value as an Arrow column velmora exports it as, with nulls.
KINDS = {
    "v_bool": pa.array([True, None, False], pa.bool_()),
    "v_int": pa.array([1, -(2**63), None], pa.int64()),
    "v_float": pa.array([0.5, None, float("-inf")], pa.float64()),
    "v_text": pa.array(["a", "a text longer than fits inline, ünïcødé", None], pa.string()),
    "v_bytes": pa.array([b"\x00\x01", None, b""], pa.binary()),
    "v_time": pa.array(
        [datetime.datetime(2024, 2, 29, 12, 30, 1, 5, tzinfo=UTC), None, datetime.datetime(1969, 12, 31, tzinfo=UTC)],
        pa.timestamp("us", tz="UTC"),
    ),
    "v_list": pa.array([[1, None], None, []], pa.list_(pa.int64())),
    "v_nested": pa.array([[["a"], []], [["b", "c"]], None], pa.list_(pa.list_(pa.string()))),
    "v_map": pa.array([[("a", None), ("b", 1.5)], None, []], pa.map_(pa.string(), pa.float64(), keys_sorted=True)),
}


def people():
    return pa.table({"name": ["ada", "bob", "cy"], "age": pa.array([36, None, 7], pa.int64())})


def snapshot(db):
    """Everything the database holds, to show that a refused import changed nothing."""
    nodes = [db.get_node(row["id"]) for row in db.execute("MATCH (n) RETURN id(n) AS id").to_list()]
    edges = [db.get_edge(row["id"]) for row in db.execute("MATCH (a)-[e]->(b) RETURN id(e) AS id").to_list()]
    return (
        db.schema(),
        [(node.id, node.labels, node.properties()) for node in nodes],
        [(edge.id, edge.source_id, edge.target_id, edge.properties()) for edge in edges],
    )


def kinds_back(db, label):
    columns = ", ".join(f"n.{name} AS {name}" for name in KINDS)
    return db.execute(f"MATCH (n:{label}) RETURN {columns} ORDER BY n.row").to_arrow()


# ---- Round trips ----


def test_every_kind_of_value_comes_back_through_to_arrow_column_by_column():
    db = velmora.VelmoraDB()
    table = pa.table(dict(KINDS, row=pa.array([0, 1, 2])))
    assert db.import_nodes("Kind", table) == range(0, 3)
    back = kinds_back(db, "Kind")
    for name, column in KINDS.items():
        assert back.column(name).type == column.type, name
        assert back.column(name).to_pylist() == column.to_pylist(), name


def test_record_batches_streams_and_capsule_arrays_import_alike():
    table = pa.table(dict(KINDS, row=pa.array([0, 1, 2])))
    sources = [
        table.to_batches()[0],
        pa.RecordBatchReader.from_batches(table.schema, table.to_batches(max_chunksize=1)),
        table.slice(0, 3),
    ]
    for source in sources:
        db = velmora.VelmoraDB()
        db.import_nodes(["Kind"], source)
        assert kinds_back(db, "Kind").equals(kinds_back_of(table)), type(source)


def kinds_back_of(table):
    db = velmora.VelmoraDB()
    db.import_nodes(["Kind"], table)
    return kinds_back(db, "Kind")


def test_pandas_frames_round_trip_without_their_index():
    pandas = pytest.importorskip("pandas")
    frame = pandas.DataFrame(
        {
            "name": ["ada", "bob", None],
            "age": pandas.array([36, None, 7], dtype="Int64"),
            "score": [0.5, float("nan"), 2.0],
            "member": pandas.array([True, None, False], dtype="boolean"),
            "seen": pandas.to_datetime(["2024-01-02 03:04:05", None, "1999-12-31 00:00:00"], utc=True),
        },
        index=[10, 20, 30],
    )
    db = velmora.VelmoraDB()
    assert db.import_nodes("P", frame) == range(0, 3)
    back = db.execute("MATCH (n:P) RETURN n.name AS name, n.age AS age, n.score AS score, n.member AS member, "
                      "n.seen AS seen ORDER BY id(n)").to_pandas()
    assert back["name"].tolist()[:2] == ["ada", "bob"] and pandas.isna(back["name"][2])
    assert back["age"].tolist()[0] == 36 and pandas.isna(back["age"][1])
    # pandas writes NaN as a null to Arrow.
    assert back["score"].tolist()[0] == 0.5 and pandas.isna(back["score"][1])
    assert back["member"].tolist()[0] is True and pandas.isna(back["member"][1])
    assert back["seen"][0] == frame["seen"].iloc[0] and back["seen"][2] == frame["seen"].iloc[2]
    assert "__index_level_0__" not in db.schema()["labels"]["P"]["properties"]


def test_polars_frames_round_trip():
    polars = pytest.importorskip("polars")
    testing = pytest.importorskip("polars.testing")
    frame = polars.DataFrame(
        {
            "name": ["ada", None, "a text longer than twelve bytes"],
            "age": [36, None, 7],
            "score": [0.5, None, -1.0],
            "tags": [["x"], [], None],
        }
    )
    db = velmora.VelmoraDB()
    db.import_nodes("P", frame)
    back = db.execute(
        "MATCH (n:P) RETURN n.name AS name, n.age AS age, n.score AS score, n.tags AS tags ORDER BY id(n)"
    ).to_polars()
    testing.assert_frame_equal(back, frame, check_dtypes=False)


def test_lists_of_dicts_and_files(tmp_path):
    rows = [{"name": "ada", "age": 36}, {"name": "bob"}, {"age": 7, "name": "cy"}]
    csv_path = tmp_path / "people.csv"
    parquet_path = tmp_path / "people.parquet"
    pyarrow.csv.write_csv(people(), csv_path)
    pyarrow.parquet.write_table(people(), parquet_path)
    for data in [rows, people(), str(csv_path), csv_path, parquet_path]:
        db = velmora.VelmoraDB()
        assert db.import_nodes(["Person"], data, key="name") == range(0, 3)
        result = db.execute("MATCH (n:Person) RETURN n.name AS name, n.age AS age ORDER BY id(n)").to_list()
        assert result == [{"name": "ada", "age": 36}, {"name": "bob", "age": None}, {"name": "cy", "age": 7}], data


def test_edges_name_their_endpoints_by_string_keys_and_get_their_other_columns():
    db = velmora.VelmoraDB()
    db.create_node(["Before"])
    assert db.import_nodes(["Person"], people(), key="name") == range(1, 4)
    knows = pa.table({"from": ["ada", "cy", "bob"], "to": ["bob", "ada", "cy"], "since": [1990, None, 2001]})
    assert db.import_edges("KNOWS", knows, source="from", target="to", label="Person") == range(0, 3)
    rows = db.execute("MATCH (a)-[e:KNOWS]->(b) RETURN a.name AS a, e.since AS since, b.name AS b ORDER BY id(e)")
    assert rows.to_list() == [
        {"a": "ada", "since": 1990, "b": "bob"},
        {"a": "cy", "since": None, "b": "ada"},
        {"a": "bob", "since": 2001, "b": "cy"},
    ]
    assert sorted(db.get_edge(0).properties()) == ["since"]
    # Without a label the endpoint columns hold node ids.
    assert db.import_edges("LIKES", [{"source": 1, "target": 0}]) == range(3, 4)
    assert db.get_edge(3).target_id == 0


def test_one_end_by_key_and_the_other_by_id():
    db = velmora.VelmoraDB()
    db.import_nodes("City", pa.table({"code": pa.array([10, 20], pa.int32())}), key="code")
    db.import_nodes("Person", people(), key="name")
    lives = pa.table({"who": ["cy", "ada"], "where": pa.array([20, 10], pa.int64())})
    db.import_edges("LIVES_IN", lives, source="who", target="where", source_label="Person", target_label="City")
    rows = db.execute("MATCH (p)-[:LIVES_IN]->(c) RETURN p.name AS p, c.code AS c ORDER BY p.name").to_list()
    assert rows == [{"p": "ada", "c": 10}, {"p": "cy", "c": 20}]


# ---- Keys on disk and in transactions ----


def keyed_graph(db):
    """People keyed by text and cities keyed by integers, one of each changed
    or deleted after the import."""
    db.import_nodes("Person", people(), key="name")
    db.import_nodes(["City", "Place"], pa.table({"code": pa.array([10, 20], pa.int64())}), key="code")
    db.set_node_property(0, "name", "changed")  # keys stay what they were at the import
    db.delete_node(1)  # bob's key names nothing any more
    tx = db.begin_transaction()
    tx.import_nodes("Person", pa.table({"name": ["rolled back"]}), key="name")
    tx.rollback()
    with pytest.raises(ValueError):
        db.import_nodes("Person", pa.table({"name": ["refused", None]}), key="name")


def keys_work(db):
    lives = pa.table({"who": ["ada", "cy"], "where": [20, 10]})
    db.import_edges("LIVES_IN", lives, source="who", target="where", source_label="Person", target_label="Place")
    rows = db.execute("MATCH (p)-[:LIVES_IN]->(c) RETURN p.age AS age, c.code AS code ORDER BY age").to_list()
    assert rows == [{"age": 7, "code": 10}, {"age": 36, "code": 20}]
    for who, message in [
        ("bob", "the key \"bob\" named node 1, which no longer exists"),
        ("changed", "no node of label 'Person' has the key \"changed\""),
        ("rolled back", "no node of label 'Person' has the key \"rolled back\""),
        ("refused", "no node of label 'Person' has the key \"refused\""),
    ]:
        with pytest.raises(ValueError, match=message):
            db.import_edges("LIVES_IN", pa.table({"who": [who], "where": [10]}), source="who", target="where",
                            source_label="Person", target_label="City")
    # A deleted node's key is free again.
    assert len(db.import_nodes("Person", pa.table({"name": ["bob"]}), key="name")) == 1


@pytest.mark.parametrize("reopen", ["close", "checkpoint then kill", "kill"])
def test_import_keys_survive_reopening_and_a_killed_process(tmp_path, reopen):
    path = tmp_path / "db"
    if reopen == "close":
        with velmora.VelmoraDB(str(path)) as db:
            keyed_graph(db)
    else:
        # A child imports and is killed once the imports returned.
        checkpoint = reopen.startswith("checkpoint")
        code = (
            "import os, signal, sys, pyarrow as pa, pytest, velmora\n"
            f"sys.path.insert(0, {str(pathlib.Path(__file__).parent)!r})\n"
            "from test_import import keyed_graph\n"
            f"db = velmora.VelmoraDB({str(path)!r}, synchronous='full')\n"
            "keyed_graph(db)\n"
            + ("db.checkpoint()\n" if checkpoint else "")
            + "os.kill(os.getpid(), signal.SIGKILL)\n"
        )
        run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
        assert run.returncode == -signal.SIGKILL, run.stderr
    with velmora.VelmoraDB(str(path)) as db:
        keys_work(db)


def test_imports_in_a_transaction_are_its_own_until_it_commits():
    db = velmora.VelmoraDB()
    db.import_nodes("Person", people(), key="name")
    with db.begin_transaction() as tx:
        assert tx.import_nodes("City", [{"code": "osl"}, {"code": "rom"}], key="code") == range(3, 5)
        tx.import_edges("LIVES_IN", [{"who": "ada", "where": "rom"}], source="who", target="where",
                        source_label="Person", target_label="City")
        assert tx.execute("MATCH (:Person)-[e:LIVES_IN]->(:City) RETURN count(e) AS n").to_list() == [{"n": 1}]
        assert db.execute("MATCH (n:City) RETURN count(n) AS n").to_list() == [{"n": 0}]
        with pytest.raises(ValueError, match="No keys are known for label 'City'"):
            db.import_edges("LIVES_IN", [{"source": "ada", "target": "osl"}], source_label="Person", target_label="City")
        # A failed import inside leaves the transaction as it was.
        with pytest.raises(ValueError, match="the key \"osl\" already names node 3 of label 'City'"):
            tx.import_nodes("City", [{"code": "par"}, {"code": "osl"}], key="code")
    assert db.import_edges("LIVES_IN", [{"source": "cy", "target": "osl"}], source_label="Person",
                           target_label="City") == range(1, 2)
    assert db.execute("MATCH (n:City) RETURN count(n) AS n").to_list() == [{"n": 2}]

    with pytest.raises(RuntimeError, match="boom"):
        with db.begin_transaction() as tx:
            tx.import_nodes("City", [{"code": "par"}], key="code")
            raise RuntimeError("boom")
    with pytest.raises(ValueError, match="no node of label 'City' has the key \"par\""):
        db.import_edges("LIVES_IN", [{"source": "cy", "target": "par"}], source_label="Person", target_label="City")

    # Two writers giving one key to two nodes: the later commit is refused.
    tx = db.begin_transaction()
    tx.import_nodes("City", [{"code": "par"}], key="code")
    db.import_nodes("City", [{"code": "par"}], key="code")
    with pytest.raises(RuntimeError, match="the key \"par\" already names node"):
        tx.commit()
    assert db.execute("MATCH (n:City) RETURN count(n) AS n").to_list() == [{"n": 3}]
    with pytest.raises(RuntimeError, match="Cannot execute on completed transaction"):
        tx.import_nodes("City", [{"code": "ber"}], key="code")


# ---- Refusals ----


def bad_arrow_cases(tmp_path):
    """(what is imported, the error type, the message) per case."""
    unknown = tmp_path / "people.json"
    unknown.write_text("[]")
    return [
        (lambda db: db.import_nodes("P", pa.table({"t": pa.array([1], pa.time32("s"))})), ValueError,
         "Column 't': the Arrow type time[s] has no velmora value kind"),
        (lambda db: db.import_nodes("P", pa.table({"d": pa.array([1], pa.decimal128(5, 2))})), ValueError,
         "Column 'd': the Arrow type decimal(5,2) has no velmora value kind"),
        (lambda db: db.import_nodes("P", pa.table({"n": pa.array([1, 2**63], pa.uint64())})), ValueError,
         "Row 1, column 'n': the uint64 value 9223372036854775808 is past the largest Int64"),
        (lambda db: db.import_nodes("P", pa.table({"t": pa.array([1500], pa.timestamp("ns"))})), ValueError,
         "Row 0, column 't': the timestamp 1500 ns is not a whole number of microseconds, the finest velmora keeps"),
        (lambda db: db.import_nodes("Person", pa.table({"name": ["dan", "dan"]}), key="name"), ValueError,
         "Row 1, column 'name': the key \"dan\" appears twice (first in row 0)"),
        (lambda db: db.import_nodes("Person", pa.table({"name": ["dan", "bob"]}), key="name"), ValueError,
         "Row 1, column 'name': the key \"bob\" already names node 1 of label 'Person'"),
        (lambda db: db.import_nodes("Person", pa.table({"name": ["dan", None]}), key="name"), ValueError,
         "Row 1, column 'name': a key cannot be null"),
        (lambda db: db.import_nodes("Person", pa.table({"name": ["dan"]}), key="id"), ValueError,
         "The key column 'id' is not in the data (its columns: name)"),
        (lambda db: db.import_edges("K", pa.table({"source": ["ada", "zed"], "target": ["bob", "cy"]}), label="Person"),
         ValueError, "Row 1, column 'source': no node of label 'Person' has the key \"zed\""),
        (lambda db: db.import_edges("K", pa.table({"source": [0], "target": [99]})), ValueError,
         "Row 0, column 'target': no node has the id 99"),
        (lambda db: db.import_edges("K", pa.table({"a": [0], "target": [1]})), ValueError,
         "The source column 'source' is not in the data (its columns: a, target)"),
        (lambda db: db.import_nodes("P", [{"a": 1}, 2]), ValueError, "Row 1: expected a dict, got int"),
        (lambda db: db.import_nodes("P", [{"a": 1}, {"a": object()}]), ValueError, "Row 1, column 'a': "),
        (lambda db: db.import_nodes("P", 42), TypeError, "import_nodes: expected an Arrow table or record batch"),
        (lambda db: db.import_nodes("P", unknown), ValueError, "import_nodes: cannot tell the format of"),
        (lambda db: db.import_nodes("P", tmp_path / "missing.csv"), FileNotFoundError, ""),
    ]


def test_refused_imports_name_the_problem_and_store_nothing(tmp_path):
    db = velmora.VelmoraDB()
    db.import_nodes(["Person"], people(), key="name")
    db.import_edges("KNOWS", pa.table({"source": ["ada"], "target": ["bob"]}), label="Person")
    before = snapshot(db)
    for index, (work, error_type, message) in enumerate(bad_arrow_cases(tmp_path)):
        with pytest.raises(error_type) as raised:
            work(db)
        assert str(raised.value).startswith(message), (index, str(raised.value))
        assert snapshot(db) == before, index
    # The refused keys were not remembered.
    assert db.import_nodes("Person", pa.table({"name": ["dan", "zed"]}), key="name") == range(3, 5)


class HostileStream:
    """An object whose capsule is not a stream."""

    def __arrow_c_stream__(self, requested_schema=None):
        return pa.array([1]).__arrow_c_array__()[0]


def test_a_capsule_of_the_wrong_kind_is_refused():
    db = velmora.VelmoraDB()
    with pytest.raises(ValueError, match="Expected a PyCapsule named 'arrow_array_stream'"):
        db.import_nodes("P", HostileStream())
    with pytest.raises(ValueError, match=r"Expected a table or record batch \(a struct of columns\), got Arrow type int64"):
        db.import_nodes("P", pa.array([1, 2]))
    assert db.node_count == 0


# ---- Progress ----


class FakeBar:
    made = []

    def __init__(self, total=None, unit=None, desc=None):
        self.total, self.desc, self.updates, self.closed = total, desc, [], False
        FakeBar.made.append(self)

    def update(self, count):
        self.updates.append(count)

    def close(self):
        self.closed = True

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


@pytest.fixture
def fake_tqdm(monkeypatch):
    FakeBar.made = []
    auto = types.ModuleType("tqdm.auto")
    auto.tqdm = FakeBar
    package = types.ModuleType("tqdm")
    package.auto = auto
    monkeypatch.setitem(sys.modules, "tqdm", package)
    monkeypatch.setitem(sys.modules, "tqdm.auto", auto)
    return FakeBar


def test_progress_bars_count_the_rows_of_imports(fake_tqdm):
    db = velmora.VelmoraDB()
    table = pa.table({"name": [f"p{index}" for index in range(10)]})
    db.import_nodes("P", pa.RecordBatchReader.from_batches(table.schema, table.to_batches(max_chunksize=4)),
                    key="name", progress=True)
    db.import_edges("K", [{"source": 0, "target": 1}], progress=True)
    db.import_nodes("Q", table)
    assert [(bar.desc, bar.total, bar.updates, bar.closed) for bar in fake_tqdm.made] == [
        ("import_nodes", None, [4, 4, 2], True),
        ("import_edges", 1, [1], True),
    ]


def test_progress_without_tqdm_is_silent(monkeypatch, capsys):
    monkeypatch.setitem(sys.modules, "tqdm", None)
    monkeypatch.setitem(sys.modules, "tqdm.auto", None)
    db = velmora.VelmoraDB()
    assert db.import_nodes("P", people(), progress=True) == range(0, 3)
    assert capsys.readouterr() == ("", "")


def test_progress_bars_of_the_networkx_conversions(fake_tqdm):
    networkx = pytest.importorskip("networkx")
    db = velmora.VelmoraDB()
    db.import_nodes("P", people(), key="name")
    db.import_edges("K", pa.table({"source": ["ada", "bob"], "target": ["bob", "cy"]}), label="P")
    db.execute("MATCH (a)-[k]->(b) RETURN a, k, b").to_networkx(progress=True)
    db.as_networkx().to_networkx(progress=True)
    velmora.NetworkXAdapter.from_networkx(networkx.path_graph(4, create_using=networkx.DiGraph), progress=True)
    db.as_networkx().to_networkx()
    assert [(bar.desc, bar.total, sum(bar.updates), bar.closed) for bar in fake_tqdm.made] == [
        ("to_networkx", 3 + 2, 3 + 2, True),
        ("to_networkx", 3 + 2, 3 + 2, True),
        ("from_networkx", 4 + 3, 4 + 3, True),
    ]
