"""The velmora shell: ``python -m velmora [path]``.

Interactively it reads GQL statements, each ending with ``;`` and possibly
spread over several lines, runs them and prints their rows (the first 1000)
as aligned tables with the row count and the time taken; lines are edited and remembered with
readline (the history is kept in ``~/.velmora_history``). Commands start with
``:`` (``:help`` lists them); ``:import nodes|edges <file> ...`` loads a CSV
or Parquet file. With ``-c`` or ``-f``, or with statements piped into it, it
runs them one after the other (and ``:`` commands on lines of their own
between statements) and prints each result in the format asked for by
``--format``:

- ``table``: aligned columns, numbers to the right, texts as they are, null
  as ``null``; then the row count and time;
- ``csv``: a header line, then one line per row; null is an empty field;
- ``json``: one JSON object per row, keyed by column name; timestamps as ISO
  text in UTC, bytes as hexadecimal text, infinities and NaN as the texts
  "Infinity", "-Infinity" and "NaN".

A statement that fails prints its error (with the place in the text for a
syntax error) and the shell goes on with the next one; the exit status is 1
when any statement or import failed.
"""

import argparse
import csv
import datetime
import json
import math
import os
import shlex
import sys
import time
import unicodedata

import velmora
from velmora._display import format_value

PROMPT = "velmora> "
CONTINUATION = "     ...> "
HISTORY_FILE = "~/.velmora_history"
HISTORY_LENGTH = 1000
# Rows printed of one result at the terminal; the count says how many there are.
INTERACTIVE_ROWS = 1000

HELP = """\
Statements are GQL and end with ';'; a statement may span several lines.
  MATCH (p:Person) WHERE p.age > 30 RETURN p.name, p.age;
Commands:
  :help            this text
  :schema          labels and edge types, their counts and property kinds
  :explain <query> the plan the query would run with (as EXPLAIN <query>)
  :import nodes <file> <Label>[:<Label>...] [key=<column>]
                   a node per row of a CSV or Parquet file; every column
                   becomes a property; key= remembers that column's values
                   as the keys of the nodes' labels
  :import edges <file> <TYPE> [source=<column>] [target=<column>]
                [label=<Label>] [source_label=<Label>] [target_label=<Label>]
                   an edge per row; source and target (default: columns
                   "source" and "target") hold node ids, or with label= the
                   keys of that label's imported nodes; the other columns
                   become properties
  :quit            leave the shell (also :q, :exit or Ctrl-D)
Ctrl-C drops the statement being typed."""

IMPORT_USAGE = (
    "Usage: :import nodes <file> <Label>[:<Label>...] [key=<column>]\n"
    "       :import edges <file> <TYPE> [source=<column>] [target=<column>] [label=<Label>] "
    "[source_label=<Label>] [target_label=<Label>]"
)
IMPORT_OPTIONS = {"nodes": ("key",), "edges": ("source", "target", "label", "source_label", "target_label")}


# ---- Statements ----


def split_statements(text):
    """The complete statements of `text` (each ended by a ';' outside a
    quoted text, without the ';') and the rest after the last one."""
    statements = []
    start = 0
    quote = None
    position = 0
    while position < len(text):
        character = text[position]
        if quote is not None:
            if character == "\\":
                position += 1
            elif character == quote:
                quote = None
        elif character in "'\"":
            quote = character
        elif character == ";":
            statement = text[start:position].strip()
            if statement:
                statements.append(statement)
            start = position + 1
        position += 1
    return statements, text[start:]


def all_statements(text):
    """Every statement of a script; the last one needs no ';'."""
    statements, rest = split_statements(text)
    if rest.strip():
        statements.append(rest.strip())
    return statements


# ---- Output ----


def _display_width(text):
    return sum(2 if unicodedata.east_asian_width(character) in "WF" else 1 for character in text)


def _table_cell(value):
    text = format_value(value)
    return text.replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r").replace("\t", "\\t")


def _is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def format_table(columns, rows):
    """Aligned columns with a header and a rule; numbers to the right."""
    if not columns:
        return ""
    cells = [[_table_cell(row.get(column)) for column in columns] for row in rows]
    widths = [_display_width(column) for column in columns]
    for row in cells:
        for index, text in enumerate(row):
            widths[index] = max(widths[index], _display_width(text))

    def pad(text, width, right):
        padding = " " * (width - _display_width(text))
        return padding + text if right else text + padding

    lines = [" " + " | ".join(pad(column, widths[index], False) for index, column in enumerate(columns))]
    lines.append("-" + "-+-".join("-" * width for width in widths) + "-")
    for row, texts in zip(rows, cells):
        lines.append(
            " "
            + " | ".join(pad(text, widths[index], _is_number(row.get(columns[index]))) for index, text in enumerate(texts))
        )
    return "\n".join(line.rstrip() for line in lines) + "\n"


def _csv_cell(value):
    return "" if value is None else format_value(value)


def _json_value(value):
    if isinstance(value, float) and not math.isfinite(value):
        return "NaN" if math.isnan(value) else ("Infinity" if value > 0 else "-Infinity")
    if isinstance(value, datetime.datetime):
        return value.isoformat() + "Z"
    if isinstance(value, bytes):
        return value.hex()
    if isinstance(value, list):
        return [_json_value(item) for item in value]
    if isinstance(value, dict):
        return {key: _json_value(item) for key, item in value.items()}
    return value


def summary(count, seconds, shown=None):
    noun = "row" if count == 1 else "rows"
    part = f", first {shown} shown" if shown is not None and shown < count else ""
    return f"({count} {noun}{part}, {seconds * 1000:.2f} ms)\n"


def write_result(out, columns, rows, output_format, seconds, count=None):
    if output_format == "csv":
        writer = csv.writer(out, lineterminator="\n")
        writer.writerow(columns)
        for row in rows:
            writer.writerow([_csv_cell(row.get(column)) for column in columns])
    elif output_format == "json":
        for row in rows:
            out.write(json.dumps({column: _json_value(row.get(column)) for column in columns}, ensure_ascii=False) + "\n")
    else:
        out.write(format_table(columns, rows))
        out.write(summary(len(rows) if count is None else count, seconds, len(rows)))


def run_statement(db, statement, output_format, out, err, max_rows=None):
    """Runs one statement and prints its rows (at most `max_rows` of them
    when given); False when it failed."""
    started = time.perf_counter()
    try:
        result = db.execute(statement)
        if max_rows is None:
            rows = result.to_list()
        else:
            rows = [result[index] for index in range(min(len(result), max_rows))]
    except (RuntimeError, ValueError) as error:
        err.write(f"{error}\n")
        err.flush()
        return False
    write_result(out, result.columns, rows, output_format, time.perf_counter() - started, len(result))
    out.flush()
    return True


# ---- Commands ----


def schema_text(db):
    schema = db.schema()
    lines = [f"{schema['node_count']} nodes, {schema['edge_count']} edges"]
    for title, entries in (("label", schema["labels"]), ("edge type", schema["edge_types"])):
        rows = [
            {
                title: name,
                "count": entry["count"],
                "properties": ", ".join(f"{key}: {'|'.join(kinds)}" for key, kinds in entry["properties"].items()),
            }
            for name, entry in entries.items()
        ]
        if rows:
            lines.append("")
            lines.append(format_table([title, "count", "properties"], rows).rstrip("\n"))
    return "\n".join(lines) + "\n"


def run_import(db, argument, out, err):
    """`:import nodes|edges <file> <labels or type> [name=value ...]`; True
    when the import succeeded."""
    try:
        words = shlex.split(argument)
    except ValueError as error:
        err.write(f"{IMPORT_USAGE}\n({error})\n")
        return False
    if len(words) < 3 or words[0] not in IMPORT_OPTIONS:
        err.write(IMPORT_USAGE + "\n")
        return False
    kind, path, names = words[0], words[1], words[2]
    options = {}
    for word in words[3:]:
        option, equals, value = word.partition("=")
        if not equals or option not in IMPORT_OPTIONS[kind] or not value:
            err.write(f"Unknown option '{word}' of :import {kind}.\n{IMPORT_USAGE}\n")
            return False
        options[option] = value
    started = time.perf_counter()
    try:
        if kind == "nodes":
            ids = db.import_nodes(names.split(":"), path, **options)
        else:
            ids = db.import_edges(names, path, **options)
    except (ValueError, TypeError, RuntimeError, ImportError, OSError) as error:
        err.write(f"Import failed: {error}\n")
        return False
    seconds = time.perf_counter() - started
    noun = kind if len(ids) != 1 else kind[:-1]
    span = f" (ids {ids.start}-{ids.stop - 1})" if len(ids) else ""
    out.write(f"Imported {len(ids)} {noun}{span} in {seconds:.3f} s\n")
    return True


def run_explain(db, query, out, err):
    """`:explain <query>`: the query's plan, one operator a line, its inputs
    indented under it; True when the query could be planned."""
    try:
        plan = db.execute(f"EXPLAIN {query}").to_list()
    except (RuntimeError, ValueError) as error:
        err.write(f"{error}\n")
        return False
    for row in plan:
        out.write(f"{row['plan']}\n")
    return True


def run_command(db, line, out, err):
    """Runs a ':' command; False when it asks to leave."""
    name, _, argument = line.partition(" ")
    if name in (":quit", ":q", ":exit"):
        return False
    if name == ":help":
        out.write(HELP + "\n")
    elif name == ":schema":
        out.write(schema_text(db))
    elif name == ":explain":
        query = argument.strip().removesuffix(";").rstrip()
        if query:
            run_explain(db, query, out, err)
        else:
            err.write("Usage: :explain <query>\n")
    elif name == ":import":
        run_import(db, argument, out, err)
    else:
        err.write(f"Unknown command '{name}'. Type :help for the commands.\n")
    out.flush()
    err.flush()
    return True


# ---- Interactive use ----


def _start_history():
    try:
        import readline
    except ImportError:
        return None
    path = os.path.expanduser(HISTORY_FILE)
    try:
        readline.read_history_file(path)
    except OSError:
        pass
    readline.set_history_length(HISTORY_LENGTH)
    return lambda: _save_history(readline, path)


def _save_history(readline, path):
    try:
        readline.write_history_file(path)
    except OSError:
        pass


def interactive(db, where, output_format="table"):
    out, err = sys.stdout, sys.stderr
    save_history = _start_history()
    out.write(f"velmora {velmora.__version__} ({where}). Statements end with ';'. Type :help for help, :quit to leave.\n")
    pending = ""
    try:
        while True:
            try:
                line = input(CONTINUATION if pending.strip() else PROMPT)
            except EOFError:
                out.write("\n")
                break
            except KeyboardInterrupt:
                out.write("\n")
                pending = ""
                continue
            if not pending.strip() and line.strip().startswith(":"):
                if not run_command(db, line.strip(), out, err):
                    break
                continue
            statements, pending = split_statements(pending + line + "\n")
            for statement in statements:
                try:
                    max_rows = INTERACTIVE_ROWS if output_format == "table" else None
                    run_statement(db, statement, output_format, out, err, max_rows)
                except KeyboardInterrupt:
                    err.write("Interrupted\n")
    finally:
        if save_history is not None:
            save_history()
    return 0


# ---- Entry point ----


def _arguments(argv):
    parser = argparse.ArgumentParser(
        prog="python -m velmora",
        description="The velmora shell: runs GQL statements, each ending with ';'.",
    )
    parser.add_argument("path", nargs="?", help="the database directory (in memory when left out)")
    source = parser.add_mutually_exclusive_group()
    source.add_argument("-c", dest="command", metavar="STATEMENTS", help="run these statements and leave")
    source.add_argument("-f", dest="file", metavar="FILE", help="run the statements of this file and leave")
    parser.add_argument(
        "--format", choices=("table", "csv", "json"), default="table", help="how rows are printed (default: table)"
    )
    return parser.parse_args(argv)


def run_script(db, text, output_format):
    """Runs the statements of a script, and the ':' commands on lines of their
    own between statements; 1 when any of them failed."""
    failed = False
    pending = ""
    for line in text.splitlines(keepends=True):
        command = line.strip()
        if not pending.strip() and command.startswith(":"):
            if command.startswith(":import ") or command == ":import":
                failed |= not run_import(db, command[len(":import"):], sys.stdout, sys.stderr)
            elif not run_command(db, command, sys.stdout, sys.stderr):
                break
            continue
        statements, pending = split_statements(pending + line)
        for statement in statements:
            if not run_statement(db, statement, output_format, sys.stdout, sys.stderr):
                failed = True
    for statement in all_statements(pending):
        if not run_statement(db, statement, output_format, sys.stdout, sys.stderr):
            failed = True
    return 1 if failed else 0


def main(argv=None):
    arguments = _arguments(sys.argv[1:] if argv is None else argv)
    try:
        db = velmora.VelmoraDB(arguments.path)
    except RuntimeError as error:
        sys.stderr.write(f"velmora: cannot open the database at {arguments.path}: {error}\n")
        return 1
    with db:
        if arguments.command is not None:
            return run_script(db, arguments.command, arguments.format)
        if arguments.file is not None:
            try:
                with open(arguments.file, encoding="utf-8") as script:
                    text = script.read()
            except OSError as error:
                sys.stderr.write(f"velmora: cannot read {arguments.file}: {error.strerror}\n")
                return 1
            return run_script(db, text, arguments.format)
        if not sys.stdin.isatty():
            return run_script(db, sys.stdin.read(), arguments.format)
        return interactive(db, arguments.path or "in memory", arguments.format)
