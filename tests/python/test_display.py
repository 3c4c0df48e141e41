"""How results, nodes, edges and databases show in a notebook (their HTML),
and that their text forms stay as they are."""

import datetime
import html.parser

import pytest

import velmora
from velmora._display import HTML_ROWS, format_value


class Cells(html.parser.HTMLParser):
    """The text of every th and td of an HTML fragment, in order; fails on
    any tag left open or closed twice."""

    def __init__(self, fragment):
        super().__init__()
        self.cells = []
        self.open = []
        self.inside = None
        self.feed(fragment)
        self.close()
        assert self.open == [], f"tags left open: {self.open}"

    def handle_starttag(self, tag, attributes):
        if tag != "br":
            self.open.append(tag)
        if tag in ("th", "td"):
            self.inside = []

    def handle_endtag(self, tag):
        assert self.open and self.open.pop() == tag
        if tag in ("th", "td"):
            self.cells.append(" ".join(self.inside))
            self.inside = None

    def handle_data(self, data):
        if self.inside is not None:
            self.inside.append(data)


@pytest.fixture
def db():
    db = velmora.VelmoraDB()
    ann = db.create_node(["Person"], {"name": "<b>Ann</b> & co", "age": 30})
    bob = db.create_node(["Person", "Admin"], {"name": "Bob", "tags": ["x", "y"]})
    db.create_edge(ann.id, bob.id, "KNOWS", {"since": 2020})
    return db


def test_a_result_shows_its_columns_types_rows_and_count_escaped(db):
    result = db.execute("MATCH (p:Person) RETURN p, p.name AS name, p.age AS age, p.tags AS tags ORDER BY age")
    page = result._repr_html_()
    assert "<b>Ann" not in page
    cells = Cells(page).cells
    assert cells == [
        "p node", "name string", "age int64", "tags list<string>",
        "0", "<b>Ann</b> & co", "30", "null",
        "1", "Bob", "null", '["x", "y"]',
    ]  # fmt: skip
    assert page.endswith("<p>2 rows</p></div>")
    # The text form is unchanged.
    assert repr(result) == 'QueryResult(columns=["p", "name", "age", "tags"], rows=2)'


def test_a_long_result_shows_its_first_rows_only():
    db = velmora.VelmoraDB()
    for position in range(HTML_ROWS + 5):
        db.create_node(["T"], {"i": position})
    result = db.execute("MATCH (n:T) RETURN n.i AS i ORDER BY i")
    next(result)
    cells = Cells(result._repr_html_()).cells
    assert cells == ["i int64"] + [str(position) for position in range(HTML_ROWS)]
    assert f"{HTML_ROWS + 5} rows (first {HTML_ROWS} shown)" in result._repr_html_()
    # Showing a result does not move its iteration.
    assert next(result) == {"i": 1}


def test_column_names_are_escaped_too():
    db = velmora.VelmoraDB()
    db.create_node(["T"], {})
    result = db.execute("MATCH (n:T) RETURN '<i>x</i>'")
    assert result.columns == ['String("<i>x</i>")']
    assert "<i>" not in result._repr_html_()
    assert Cells(result._repr_html_()).cells == ['String("<i>x</i>") string', "<i>x</i>"]


def test_a_node_and_an_edge_show_their_parts(db):
    ann = db.get_node(0)
    assert Cells(ann._repr_html_()).cells == ["node", "0", "labels", ":Person", "age", "30", "name", "<b>Ann</b> & co"]
    edge = db.get_edge(0)
    assert Cells(edge._repr_html_()).cells == ["edge", "0", "type", ":KNOWS", "from", "0", "to", "1", "since", "2020"]
    assert repr(ann) == 'Node(id=0, labels=["Person"], properties={...})'


def test_a_database_shows_its_counts_labels_and_edge_types(db):
    page = db._repr_html_()
    assert "2 nodes, 1 edges" in page
    assert Cells(page).cells == [
        "label", "count", "properties",
        "Admin", "1", "name, tags",
        "Person", "2", "age, name, tags",
        "edge type", "count", "properties",
        "KNOWS", "1", "since",
    ]  # fmt: skip
    assert repr(db) == "VelmoraDB()"


@pytest.mark.parametrize(
    "value, text",
    [
        (None, "null"),
        (True, "true"),
        (-3, "-3"),
        (2.5, "2.5"),
        (float("nan"), "nan"),
        ("plain text", "plain text"),
        (b"\x00a", "b'\\x00a'"),
        (datetime.datetime(2024, 1, 2, 3, 4, 5, 6), "2024-01-02 03:04:05.000006"),
        ([1, "a", None, [False]], '[1, "a", null, [false]]'),
        ({"k": "v", "n": {"x": 1.0}}, '{k: "v", n: {x: 1.0}}'),
    ],
)
def test_values_read_as_a_person_would_write_them(value, text):
    assert format_value(value) == text
