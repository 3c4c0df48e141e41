"""End-to-end query tests, read from the case files in tests/queries/*.test.

Each case runs on a fresh database holding the small graph below (or on an
empty one) and consists of steps, separated by blank lines:

    === title of the case
    xfail: why the case fails today         (optional)
    graph: empty                            (optional; default: the graph below)

    statement
    INSERT (:Tag {name: 'a'})

    query [ordered]
    MATCH (n:Person) WHERE n.age > $min RETURN n.name
    params: {'min': 30}
    ----
    ['n.name']
    ['Cid']

    error [ValueError]
    MATCH (n RETURN n
    ----
    syntax error: Expected RParen
    ...

A `statement` must succeed; its rows are not looked at. A `query` step names
the expected columns (a Python list; `*` in a name stands for any text, for
the generated names of anonymous variables) and then the rows, one Python
list per line. Rows are compared exactly, kind of value included (1 is not
1.0), in order for `query ordered` and as a multiset otherwise. An `error`
step expects the exception (RuntimeError unless named) and its whole message,
every line of it, trailing spaces included. The optional `params:` line is a
Python dict literal passed as the parameters; without it the query runs with
no parameter dictionary at all. Lines starting with `#` at the start of a
block are comments.

The graph (node ids in creation order, edge ids likewise):

    0 Ann  :Person        age 30, city 'Paris', score 1.5
    1 Bob  :Person        age 25, city 'Lyon',  score 2.5
    2 Cid  :Person:Admin  age 35, city 'Paris', score 0.5
    3 Dan  :Person                city 'Lyon'
    4 Eve  :Person        age 28
    5 Paris :City
    6 Lyon  :City
    (every node has its name as the property `name`)

    0 Ann -KNOWS {since: 2010}-> Bob       4 Ann -LIKES-> Cid
    1 Bob -KNOWS {since: 2015}-> Cid       5 Ann -LIVES_IN-> Paris
    2 Cid -KNOWS {since: 2020}-> Ann       6 Bob -LIVES_IN-> Lyon
    3 Dan -KNOWS {since: 2018}-> Ann       7 Cid -LIVES_IN-> Paris
"""

import ast
import dataclasses
import pathlib
import re
import threading

import pytest

import velmora

CASE_DIRECTORY = pathlib.Path(__file__).resolve().parent.parent / "queries"

PEOPLE = [
    (["Person"], {"name": "Ann", "age": 30, "city": "Paris", "score": 1.5}),
    (["Person"], {"name": "Bob", "age": 25, "city": "Lyon", "score": 2.5}),
    (["Person", "Admin"], {"name": "Cid", "age": 35, "city": "Paris", "score": 0.5}),
    (["Person"], {"name": "Dan", "city": "Lyon"}),
    (["Person"], {"name": "Eve", "age": 28}),
    (["City"], {"name": "Paris"}),
    (["City"], {"name": "Lyon"}),
]
RELATIONSHIPS = [
    (0, 1, "KNOWS", {"since": 2010}),
    (1, 2, "KNOWS", {"since": 2015}),
    (2, 0, "KNOWS", {"since": 2020}),
    (3, 0, "KNOWS", {"since": 2018}),
    (0, 2, "LIKES", None),
    (0, 5, "LIVES_IN", None),
    (1, 6, "LIVES_IN", None),
    (2, 5, "LIVES_IN", None),
]


def social_graph():
    db = velmora.VelmoraDB()
    ids = [db.create_node(labels, properties).id for labels, properties in PEOPLE]
    assert ids == list(range(len(PEOPLE)))
    for source, target, edge_type, properties in RELATIONSHIPS:
        db.create_edge(source, target, edge_type, properties)
    return db


GRAPHS = {"social": social_graph, "empty": velmora.VelmoraDB}


@dataclasses.dataclass
class Step:
    kind: str  # "statement", "query" or "error"
    line: int
    text: str
    params: dict | None = None
    ordered: bool = False
    exception: str = "RuntimeError"
    columns: list | None = None
    rows: list = dataclasses.field(default_factory=list)
    message: str = ""


@dataclasses.dataclass
class Case:
    title: str
    location: str
    graph: str = "social"
    xfail: str | None = None
    steps: list = dataclasses.field(default_factory=list)


def blocks(text):
    """The blank-line separated blocks of a file, with their first line numbers."""
    block, start = [], 0
    for number, line in enumerate(text.split("\n"), start=1):
        if line.strip():
            if not block:
                start = number
            block.append(line)
        elif block:
            yield start, block
            block = []
    if block:
        yield start, block


def parse_step(path, start, lines):
    head, *rest = lines
    words = head.split()
    where = f"{path.name}:{start}"
    if words[0] not in ("statement", "query", "error"):
        raise ValueError(f"{where}: a step starts with statement, query or error, not {head!r}")
    step = Step(kind=words[0], line=start, text="")
    if step.kind == "query":
        step.ordered = words[1:] == ["ordered"]
    elif step.kind == "error" and len(words) > 1:
        step.exception = words[1]
    separator = rest.index("----") if "----" in rest else len(rest)
    query_lines, expected = rest[:separator], rest[separator + 1 :]
    if query_lines and query_lines[-1].startswith("params:"):
        step.params = ast.literal_eval(query_lines.pop()[len("params:") :].strip())
    step.text = "\n".join(query_lines)
    if step.kind == "query":
        if not expected:
            raise ValueError(f"{where}: a query step needs ---- and the expected columns")
        step.columns = ast.literal_eval(expected[0])
        step.rows = [list(ast.literal_eval(row)) for row in expected[1:]]
    elif step.kind == "error":
        step.message = "\n".join(expected)
    return step


def parse_cases(path):
    cases = []
    for start, lines in blocks(path.read_text()):
        while lines and lines[0].startswith("#"):
            lines = lines[1:]
        if not lines:
            continue
        if lines[0].startswith("==="):
            case = Case(title=lines[0][3:].strip(), location=f"{path.name}:{start}")
            cases.append(case)
            lines = lines[1:]
            start += 1
            while lines and lines[0].partition(":")[0] in ("xfail", "graph"):
                key, _, value = lines[0].partition(":")
                setattr(case, key, value.strip())
                lines = lines[1:]
                start += 1
            if lines:
                case.steps.append(parse_step(path, start, lines))
        elif not cases:
            raise ValueError(f"{path.name}:{start}: a step before the first === case")
        else:
            cases[-1].steps.append(parse_step(path, start, lines))
    return cases


def canonical(value):
    """A comparable form of a Python value that keeps its kind: 1, 1.0 and True differ."""
    if isinstance(value, (list, tuple)):
        return ("list", tuple(canonical(item) for item in value))
    if isinstance(value, dict):
        return ("dict", tuple(sorted((key, canonical(item)) for key, item in value.items())))
    if isinstance(value, float):
        return ("float", repr(value))
    return (type(value).__name__, value)


def column_pattern(name):
    return re.compile(".*".join(re.escape(part) for part in name.split("*")) + r"\Z")


def run(db, step):
    if step.params is None:
        return db.execute(step.text)
    return db.execute(step.text, step.params)


def check_step(db, step, where):
    if step.kind == "statement":
        run(db, step)
        return
    if step.kind == "error":
        with pytest.raises(Exception) as raised:
            run(db, step)
        assert type(raised.value).__name__ == step.exception, f"{where}: {raised.value!r}"
        assert str(raised.value) == step.message, where
        return
    result = run(db, step)
    columns = result.columns
    assert len(columns) == len(step.columns) and all(
        column_pattern(expected).match(actual) for expected, actual in zip(step.columns, columns)
    ), f"{where}: columns {columns}, expected {step.columns}"
    # Rows arrive as dicts, which fold columns that share a name into one.
    assert len(set(columns)) == len(columns), f"{where}: give the columns distinct names (AS): {columns}"
    rows = [[row[name] for name in columns] for row in result]
    actual = [canonical(row) for row in rows]
    expected = [canonical(row) for row in step.rows]
    if not step.ordered:
        actual.sort(key=repr)
        expected.sort(key=repr)
    assert actual == expected, f"{where}: rows {rows}, expected {step.rows}"


def all_cases():
    for path in sorted(CASE_DIRECTORY.glob("*.test")):
        for case in parse_cases(path):
            marks = [pytest.mark.xfail(reason=case.xfail, strict=True)] if case.xfail else []
            yield pytest.param(case, id=f"{path.stem}: {case.title}", marks=marks)


@pytest.mark.parametrize("case", list(all_cases()))
def test_query(case):
    db = GRAPHS[case.graph]()
    for step in case.steps:
        check_step(db, step, f"{case.location}, step at line {step.line}")


# Queries as large as their text allows: each shape at ten times a size that
# once exhausted the stack (a main thread's for the long shapes, a 512 KiB
# thread's for the nested ones) answers or fails with a located "too large"
# error, on the main thread and on a thread with a 512 KiB stack.
def numbered(count, pattern, separator):
    return separator.join(pattern(index) for index in range(count))


HOSTILE_SHAPES = {
    "comma patterns": (lambda n: "MATCH " + numbered(n, "(n{})".format, ", ") + " RETURN count(*)", 4870),
    "MATCH clauses": (lambda n: numbered(n, "MATCH (n{})".format, " ") + " RETURN count(*)", 4870),
    "hops": (lambda n: "MATCH (a)" + "-[]->()" * n + " RETURN count(*)", 4900),
    "WITH clauses": (lambda n: "MATCH (n) " + "WITH n " * n + "RETURN n", 4900),
    "inserted paths": (lambda n: "INSERT " + numbered(n, lambda i: f"(a{i})-[:T]->(b{i})", ", "), 4060),
    "labelled hops": (lambda n: "MATCH (a:L0)" + "-[:T]->(:L0 {x: 1})" * n + " RETURN count(*)", 2080),
    "aggregating WITH": (lambda n: "MATCH (n) WITH count(*) AS s " + "WITH sum(s) AS s " * n + "RETURN s", 1630),
    "OPTIONAL MATCH": (lambda n: "MATCH (n) " + "OPTIONAL MATCH (n)-[]->(m) WITH DISTINCT n " * n + "RETURN n", 860),
    "patterns with maps": (lambda n: "MATCH " + numbered(n, "(n{}:L0 {{x: 1}})".format, ", ") + " RETURN count(*)", 500),
    "nested EXISTS": (
        lambda n: "MATCH (n) WHERE " + "EXISTS { MATCH (n)-[]->(m) WHERE " * n + "true" + " }" * n + " RETURN n",
        100,
    ),
    "nested lists": (lambda n: "MATCH (n) RETURN " + "[" * n + "1" + "]" * n, 500),
}


def run_on_stack(db, query, stack_size):
    """The query's result or the exception it raised, on a new thread with that stack."""
    outcome = {}

    def run():
        try:
            outcome["result"] = db.execute(query)
        except Exception as raised:  # noqa: BLE001 - the test looks at what was raised
            outcome["error"] = raised

    previous = threading.stack_size(stack_size)
    try:
        thread = threading.Thread(target=run)
        thread.start()
        thread.join()
    finally:
        threading.stack_size(previous)
    return outcome


def looped_graph():
    db = velmora.VelmoraDB()
    db.create_node(["L0"], {"x": 1})
    db.create_edge(0, 0, "T")  # every hop of a pattern matches
    return db


def assert_answered_or_too_large(outcome, where):
    if "result" in outcome:
        return
    error = outcome["error"]
    assert isinstance(error, RuntimeError), where
    first_line = str(error).split("\n")[0]
    assert first_line.startswith(("semantic error: Query too large", "syntax error: Expression nested too deeply")), (
        f"{where}: {first_line}"
    )
    assert "  --> query:1:" in str(error), where


@pytest.mark.parametrize("shape", list(HOSTILE_SHAPES))
def test_hostile_shapes_answer_or_fail_cleanly(shape):
    make, once_fatal = HOSTILE_SHAPES[shape]
    db = looped_graph()
    query = make(10 * once_fatal)
    try:
        outcome = {"result": db.execute(query)}
    except RuntimeError as raised:
        outcome = {"error": raised}
    assert_answered_or_too_large(outcome, f"{shape} on the main thread")
    assert_answered_or_too_large(run_on_stack(db, query, 512 * 1024), f"{shape} on a 512 KiB stack")


def test_large_queries_within_the_limits_answer():
    db = looped_graph()
    # On a roomy stack, so that only the fixed maxima bound the plan, in every
    # build (a sanitized build's frames are several times larger).
    queries = [HOSTILE_SHAPES[shape][0](size) for shape, size in [("labelled hops", 200), ("comma patterns", 1000)]]
    queries.append(HOSTILE_SHAPES["patterns with maps"][0](500))
    queries.append("MATCH (n) WHERE " + "n.x = 1 AND " * 1000 + "true RETURN count(*)")
    for query in queries:
        outcome = run_on_stack(db, query, 64 * 1024 * 1024)
        assert "result" in outcome, f"{query[:40]}: {outcome.get('error')}"
        assert outcome["result"].scalar() == 1, query[:40]
    # What a small stack cannot hold fails there, located and with advice.
    outcome = run_on_stack(db, HOSTILE_SHAPES["hops"][0](1500), 512 * 1024)
    message = str(outcome["error"])
    # The plan's depth, or in a sanitized build (whose frames are larger) the
    # first nesting level already, passes what the stack has room for.
    assert message.startswith(
        (
            "semantic error: Query too large for the stack of this thread",
            "syntax error: Expression nested too deeply for the stack of this thread",
        )
    ), message
    assert message.endswith("help: run it on a thread with a larger stack, or split it into several queries")
