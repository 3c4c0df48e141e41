"""The shell, used as a person would: typed at through a pseudo-terminal, and
run with -c, -f and piped statements in each output format."""

import csv
import io
import json
import os
import pty
import re
import select
import subprocess
import sys

import pytest

import velmora
from velmora.shell import run_statement, split_statements

SETUP = "INSERT (:Person {name: 'Ann', age: 30})-[:KNOWS {since: 2020}]->(:Person {name: 'Bob'})"
QUERY = "MATCH (p:Person) RETURN p.name AS name, p.age AS age ORDER BY name"


def shell(*arguments, stdin=None, cwd=None):
    return subprocess.run(
        [sys.executable, "-m", "velmora", *arguments],
        input=stdin,
        capture_output=True,
        text=True,
        cwd=cwd,
        timeout=120,
    )


# ---- Statements ----


@pytest.mark.parametrize(
    "text, statements, rest",
    [
        ("RETURN 1;", ["RETURN 1"], ""),
        ("a; b;c", ["a", "b"], "c"),
        ("a;;\n  ;b;", ["a", "b"], ""),
        ("MATCH (n {s: 'x;y'}) RETURN n; rest", ["MATCH (n {s: 'x;y'}) RETURN n"], " rest"),
        ('RETURN "it\'s; fine";', ['RETURN "it\'s; fine"'], ""),
        ("RETURN 'a\\';b'; x", ["RETURN 'a\\';b'"], " x"),
        ("MATCH (n)\nRETURN n", [], "MATCH (n)\nRETURN n"),
        ("RETURN 'open;", [], "RETURN 'open;"),
    ],
)
def test_statements_end_at_semicolons_outside_quoted_texts(text, statements, rest):
    assert split_statements(text) == (statements, rest)


def test_a_table_can_be_cut_short_and_still_counts_every_row():
    db = velmora.VelmoraDB()
    for position in range(5):
        db.create_node(["T"], {"i": position})
    out = io.StringIO()
    assert run_statement(db, "MATCH (n:T) RETURN n.i AS i ORDER BY i", "table", out, out, max_rows=2)
    assert re.sub(r"\d+\.\d\d ms", "T ms", out.getvalue()) == " i\n---\n 0\n 1\n(5 rows, first 2 shown, T ms)\n"


# ---- Non-interactive ----


def test_c_prints_tables_with_counts_and_keeps_going_after_an_error():
    run = shell("-c", f"{SETUP}; {QUERY}; MATCH (n RETURN n; MATCH (a)-[k]->(b) RETURN k.since AS since")
    assert run.returncode == 1
    tables = re.sub(r"\d+\.\d\d ms", "T ms", run.stdout)
    assert " name | age\n------+------\n Ann  |   30\n Bob  | null\n(2 rows, T ms)\n" in tables
    assert tables.endswith(" since\n-------\n  2020\n(1 row, T ms)\n")
    assert run.stderr == (
        "syntax error: Expected RParen\n"
        "  --> query:1:10\n"
        "   |\n"
        " 1 | MATCH (n RETURN n\n"
        "   |          ^^^^^^\n"
    )


SCRIPT = (
    f"{SETUP};\n"
    "INSERT (:Person {name: 'Cid, \"the third\"', age: 41});\n"
    f"{QUERY}\n"
    ";\n"
    "MATCH (p:Person) WHERE p.age > 35 RETURN p.name AS name, [1, 'two', null] AS l, p.age / 0.0 AS x, p.age > 40 AS old"
)

# What each format prints for SCRIPT, after the rows of its two INSERTs.
OUTPUTS = {
    "table": (
        " name             | age\n"
        "------------------+------\n"
        " Ann              |   30\n"
        " Bob              | null\n"
        ' Cid, "the third" |   41\n'
        "(3 rows, T ms)\n"
        " name             | l                | x   | old\n"
        "------------------+------------------+-----+------\n"
        ' Cid, "the third" | [1, "two", null] | inf | true\n'
        "(1 row, T ms)\n"
    ),
    "csv": (
        "name,age\n"
        "Ann,30\n"
        "Bob,\n"
        '"Cid, ""the third""",41\n'
        "name,l,x,old\n"
        '"Cid, ""the third""","[1, ""two"", null]",inf,true\n'
    ),
    "json": (
        '{"name": "Ann", "age": 30}\n'
        '{"name": "Bob", "age": null}\n'
        '{"name": "Cid, \\"the third\\"", "age": 41}\n'
        '{"name": "Cid, \\"the third\\"", "l": [1, "two", null], "x": "Infinity", "old": true}\n'
    ),
}


def results_part(output, output_format):
    """The output from the first query's rows on, times made constant."""
    output = re.sub(r"\d+\.\d\d ms", "T ms", output)
    marker = {"table": " name ", "csv": "name,age\n", "json": '{"name"'}[output_format]
    return output[output.index(marker):]


@pytest.mark.parametrize("output_format", ["table", "csv", "json"])
@pytest.mark.parametrize("form", ["-c", "-f", "stdin"])
def test_scripts_run_in_each_form_and_format(tmp_path, form, output_format):
    if form == "-c":
        run = shell("-c", SCRIPT, "--format", output_format)
    elif form == "-f":
        (tmp_path / "people.gql").write_text(SCRIPT)
        run = shell("--format", output_format, "-f", "people.gql", cwd=tmp_path)
    else:
        run = shell("--format", output_format, stdin=SCRIPT)
    assert (run.returncode, run.stderr) == (0, "")
    assert results_part(run.stdout, output_format) == OUTPUTS[output_format]


@pytest.mark.parametrize(
    "arguments, message",
    [
        # Below a file, no directory can be made, whoever runs the test.
        (["/dev/null/db", "-c", "MATCH (n) RETURN n"], "velmora: cannot open the database at /dev/null/db: "),
        (["-f", "/nonexistent/script.gql"], "velmora: cannot read /nonexistent/script.gql: No such file or directory"),
        (["--format", "xml", "-c", "x"], "invalid choice: 'xml'"),
    ],
)
def test_unusable_arguments_are_reported(arguments, message):
    run = shell(*arguments)
    assert run.returncode != 0
    assert message in run.stderr
    assert "Traceback" not in run.stderr


# ---- Interactive, through a pseudo-terminal ----

ESCAPES = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b[=>]|\r")


class Terminal:
    """The shell on a pseudo-terminal: type keys, wait for text to show."""

    def __init__(self, home):
        self.primary, secondary = pty.openpty()
        environment = dict(os.environ, HOME=str(home), TERM="xterm", COLUMNS="120", LINES="40")
        self.process = subprocess.Popen(
            [sys.executable, "-m", "velmora"],
            stdin=secondary,
            stdout=secondary,
            stderr=secondary,
            env=environment,
            close_fds=True,
        )
        os.close(secondary)
        self.screen = ""

    def type(self, keys):
        os.write(self.primary, keys.encode())

    def wait_for(self, text, after=0):
        """Reads until `text` shows past position `after` of the screen; the
        position just after it."""
        while True:
            found = self.screen.find(text, after)
            if found >= 0:
                return found + len(text)
            ready, _, _ = select.select([self.primary], [], [], 60)
            assert ready, f"the shell did not show {text!r}; the screen is:\n{self.screen}"
            try:
                chunk = os.read(self.primary, 65536)
            except OSError:
                chunk = b""
            assert chunk, f"the shell ended before showing {text!r}; the screen is:\n{self.screen}"
            self.screen += ESCAPES.sub("", chunk.decode(errors="replace"))

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=60)
        os.close(self.primary)


@pytest.fixture
def terminal(tmp_path):
    terminal = Terminal(tmp_path)
    yield terminal
    terminal.close()


def test_a_session_at_the_terminal(terminal, tmp_path):
    # Keys are typed only once the shell waits at a prompt, as a person would:
    # what is typed earlier reaches the terminal before readline does.
    at = terminal.wait_for("velmora> ")
    terminal.type(SETUP + ";\n")
    at = terminal.wait_for("(1 row, ", at)

    # A statement over three lines: the prompt shows that it goes on.
    at = terminal.wait_for("velmora> ", at)
    terminal.type("MATCH (p:Person)\n")
    at = terminal.wait_for("...> ", at)
    terminal.type("RETURN p.name AS name, p.age AS age\n")
    at = terminal.wait_for("...> ", at)
    terminal.type("ORDER BY name;\n")
    table_end = terminal.wait_for("(2 rows, ", at)
    assert " name | age\n------+------\n Ann  |   30\n Bob  | null\n(2 rows, " in terminal.screen[at:table_end]
    at = table_end

    # A syntax error shows where it is, and the shell goes on.
    at = terminal.wait_for("velmora> ", at)
    terminal.type("MATCH (n RETURN n;\n")
    at = terminal.wait_for("^^^^^^", at)
    assert "syntax error: Expected RParen\n  --> query:1:10\n" in terminal.screen

    # Line editing: Ctrl-A goes to the start of the line to put MATCH there;
    # the up arrow brings back the line before.
    at = terminal.wait_for("velmora> ", at)
    terminal.type("(n:Person) RETURN count(*) AS people;\x01MATCH \n")
    at = terminal.wait_for("(1 row, ", at)
    assert " people\n--------\n      2\n" in terminal.screen
    at = terminal.wait_for("velmora> ", at)
    terminal.type("\x1b[A\n")
    at = terminal.wait_for("(1 row, ", at)
    assert terminal.screen.count(" people\n--------\n      2\n") == 2

    at = terminal.wait_for("velmora> ", at)
    terminal.type(":explain MATCH (n:Person) WHERE n.age > 30 RETURN n.name;\n")
    at = terminal.wait_for("Project\n  Filter\n    Scan\n", at)
    at = terminal.wait_for("velmora> ", at)
    terminal.type(":explain MATCH (n RETURN n\n")
    at = terminal.wait_for("syntax error: Expected RParen", at)
    at = terminal.wait_for("velmora> ", at)
    terminal.type(":schema\n")
    at = terminal.wait_for("2 nodes, 1 edges", at)
    at = terminal.wait_for(" Person |     2 | age: Int64, name: String", at)
    at = terminal.wait_for("velmora> ", at)
    terminal.type(":quit\n")
    assert terminal.process.wait(timeout=60) == 0
    history = (tmp_path / ".velmora_history").read_text()
    assert "ORDER BY name;" in history
    assert "MATCH (n:Person) RETURN count(*) AS people;" in history


def test_help_lists_the_commands_and_unknown_ones_are_named(terminal):
    at = terminal.wait_for("velmora> ")
    terminal.type(":help\n")
    at = terminal.wait_for(":quit", at)
    for command in (":schema", ":explain <query>", ":import"):
        assert command in terminal.screen
    at = terminal.wait_for("velmora> ", at)
    terminal.type(":frobnicate\n")
    at = terminal.wait_for("Unknown command ':frobnicate'. Type :help for the commands.", at)
    at = terminal.wait_for("velmora> ", at)
    terminal.type("\x04")
    assert terminal.process.wait(timeout=60) == 0


# ---- :import ----


def write_people_and_knows(directory):
    (directory / "people.csv").write_text("name,age\nAnn,30\nBob,\nCy,7\n")
    (directory / "knows.csv").write_text("from,to,since\nAnn,Bob,2020\nCy,Ann,\n")


@pytest.mark.parametrize(
    "commands, status, output, errors",
    [
        (
            ":import nodes people.csv Person:Member key=name\n"
            ":import edges knows.csv KNOWS source=from target=to label=Person\n"
            "MATCH (a:Member)-[k:KNOWS]->(b) RETURN a.name AS a, k.since AS since, b.name AS b, b.age AS age "
            "ORDER BY a;\n",
            0,
            ["Imported 3 nodes (ids 0-2) in ", "Imported 2 edges (ids 0-1) in ",
             "a,since,b,age", "Ann,2020,Bob,", "Cy,,Ann,30"],
            [],
        ),
        (
            ":import nodes people.csv Person key=name\n:import nodes people.csv Person key=name\n"
            "MATCH (p:Person) RETURN count(*) AS people;\n",
            1,
            ["Imported 3 nodes (ids 0-2) in ", "people", "3"],
            ["Import failed: Row 0, column 'name': the key \"Ann\" already names node 0 of label 'Person'"],
        ),
        (
            ":import edges knows.csv KNOWS source=from target=to label=Person\n",
            1,
            [],
            ["Import failed: No keys are known for label 'Person': import its nodes with a key column first"],
        ),
        (":import nodes\n:import vertices people.csv P\n", 1, [], ["Usage: :import nodes <file>"] * 2),
        (":import nodes people.csv P colour=red\n", 1, [], ["Unknown option 'colour=red' of :import nodes."]),
        (":import nodes missing.csv P\n", 1, [], ["Import failed: "]),
    ],
)
def test_import_commands_in_scripts(tmp_path, commands, status, output, errors):
    write_people_and_knows(tmp_path)
    (tmp_path / "script.gql").write_text(commands)
    ran = shell("-f", "script.gql", "--format", "csv", cwd=tmp_path)
    assert ran.returncode == status, ran.stderr
    position = 0
    for text in output:
        position = ran.stdout.index(text, position) + len(text)
    position = 0
    for text in errors:
        position = ran.stderr.index(text, position) + len(text)


def test_import_at_the_terminal(terminal, tmp_path):
    write_people_and_knows(tmp_path)
    at = terminal.wait_for("velmora> ")
    terminal.type(f":import nodes {tmp_path / 'people.csv'} Person key=name\n")
    at = terminal.wait_for("Imported 3 nodes (ids 0-2) in ", at)
    at = terminal.wait_for("velmora> ", at)
    terminal.type("MATCH (p:Person) WHERE p.age > 10 RETURN p.name;\n")
    at = terminal.wait_for("Ann", at)
    at = terminal.wait_for("velmora> ", at)
    terminal.type(":help\n")
    at = terminal.wait_for(":import edges <file> <TYPE>", at)
    at = terminal.wait_for("velmora> ", at)
    terminal.type("\x04")
    assert terminal.process.wait(timeout=60) == 0
