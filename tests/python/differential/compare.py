"""Running one query on both systems and comparing the answers.

Cells are brought to one comparable form: node and edge cells become their
`uid` (velmora gives its own ids, Kùzu dicts), Kùzu's 128-bit sums (Decimal)
become ints, floats are rounded to 12 significant digits (summation order
differs), NaN equals NaN, and ints and floats stay apart except in columns
marked loose. Rows are compared as multisets, in order where ORDER BY fixes
the order, and as sub-multisets of the full answer where SKIP or LIMIT cut it.
"""

import collections
import decimal
import math
import re

from . import graphs

NULL = ("null",)


def canonical(value, column, side, loaded):
    """A hashable, comparable form of one cell. `side` is "velmora" or "kuzu"."""
    if value is None:
        if side == "kuzu" and column.empty_when_null:
            return ("list", ())
        return NULL
    if column.entity == "labels" and side == "velmora" and isinstance(value, list):
        return ("labels", tuple(sorted(value)))
    if column.entity == "labels" and isinstance(value, str):
        return ("labels", (value,))
    if isinstance(value, list):
        items = [canonical(item, column, side, loaded) for item in value]
        if column.bag:
            items.sort(key=repr)
        return ("list", tuple(items))
    if isinstance(value, dict):
        if "_src" in value:
            return ("edge", value.get("uid"))
        if "_label" in value:
            return ("node", value.get("uid"))
        return ("map", tuple(sorted((key, canonical(item, column, side, loaded)) for key, item in value.items())))
    if isinstance(value, bool):
        return ("bool", value)
    if side == "velmora" and column.entity in ("node", "edge") and isinstance(value, int):
        table = loaded.node_uid if column.entity == "node" else loaded.edge_uid
        return (column.entity, table.get(value, ("unknown id", value)))
    if isinstance(value, decimal.Decimal):
        value = int(value) if value == value.to_integral_value() else float(value)
    if isinstance(value, float):
        if math.isnan(value):
            return ("nan",)
        if math.isinf(value):
            return ("float", value)
        return ("float", float(f"{value:.12g}") + 0.0)
    if isinstance(value, int) and column.loose_numeric:
        return ("float", float(f"{value:.12g}") + 0.0)
    if isinstance(value, int):
        return ("int", value)
    if isinstance(value, str):
        return ("str", value)
    return (type(value).__name__, repr(value))


def velmora_rows(db, text, params):
    result = db.execute(text, params) if params else db.execute(text)
    columns = result.columns
    return [[row[name] for name in columns] for row in result]


def used(params, text):
    """The parameters that `text` names (Kùzu refuses unused ones)."""
    names = set(re.findall(r"\$(\w+)", text))
    return {name: value for name, value in params.items() if name in names}


def run_both(loaded, velmora_text, kuzu_text, params):
    """(velmora rows, kuzu rows); a failure is returned as the exception."""
    try:
        ours = velmora_rows(loaded.db, velmora_text, used(params, velmora_text))
    except Exception as error:  # the comparison reports it
        ours = error
    try:
        theirs = graphs.kuzu_rows(loaded.kuzu, kuzu_text, used(params, kuzu_text))
    except Exception as error:
        theirs = error
    return ours, theirs


def canonical_rows(rows, columns, side, loaded):
    return [tuple(canonical(cell, column, side, loaded) for cell, column in zip(row, columns)) for row in rows]


def bag(rows):
    return collections.Counter(rows)


def describe_rows(rows, limit=8):
    shown = [repr(row) for row in rows[:limit]]
    if len(rows) > limit:
        shown.append(f"... {len(rows) - limit} more")
    return "\n    ".join(shown) if shown else "(none)"


def multiset_difference(ours, theirs):
    only_ours = list((bag(ours) - bag(theirs)).elements())
    only_theirs = list((bag(theirs) - bag(ours)).elements())
    if not only_ours and not only_theirs:
        return None
    return (
        f"velmora {len(ours)} rows, kuzu {len(theirs)} rows\n"
        f"  only in velmora:\n    {describe_rows(only_ours)}\n"
        f"  only in kuzu:\n    {describe_rows(only_theirs)}"
    )


def runs(rows, keys):
    """Consecutive rows with equal ORDER BY keys, as (key, rows) groups."""
    groups = []
    for row in rows:
        key = tuple(row[index] for index in keys)
        if groups and groups[-1][0] == key:
            groups[-1][1].append(row)
        else:
            groups.append((key, [row]))
    return groups


def reference_order(rows, keys, descending):
    """`rows` sorted by the ORDER BY keys as both systems define it: nulls last
    ascending and first descending; numbers by value (-0.0 is already 0.0 in
    the normalised form), texts bytewise, false before true."""
    rows = list(rows)
    for index, down in reversed(list(zip(keys, descending))):
        rows.sort(key=lambda row: (row[index] == NULL, row[index][1:]), reverse=down)
    return rows


def ordered_difference(ours, theirs, keys, limited, full):
    """Rows in ORDER BY order: the key sequences must be equal, and so must the
    rows of each run of equal keys; a run that SKIP or LIMIT may have cut only
    has to come from the full answer's rows with that key."""
    our_keys = [tuple(row[index] for index in keys) for row in ours]
    their_keys = [tuple(row[index] for index in keys) for row in theirs]
    if our_keys != their_keys:
        position = next(
            (index for index, (a, b) in enumerate(zip(our_keys, their_keys)) if a != b), min(len(our_keys), len(their_keys))
        )
        return (
            f"ORDER BY keys differ at row {position} (velmora {len(ours)} rows, kuzu {len(theirs)} rows)\n"
            f"  velmora: {describe_rows(our_keys[position:], 4)}\n"
            f"  kuzu:    {describe_rows(their_keys[position:], 4)}"
        )
    our_runs, their_runs = runs(ours, keys), runs(theirs, keys)
    for number, ((key, our_run), (_, their_run)) in enumerate(zip(our_runs, their_runs)):
        at_edge = limited and number in (0, len(our_runs) - 1)
        if at_edge:
            candidates = bag(row for row in full if tuple(row[index] for index in keys) == key)
            for side, run in (("velmora", our_run), ("kuzu", their_run)):
                if bag(run) - candidates:
                    return f"rows with ORDER BY key {key} that the full answer does not have ({side}):\n    {describe_rows(run)}"
        else:
            difference = multiset_difference(our_run, their_run)
            if difference:
                return f"rows with ORDER BY key {key} differ: {difference}"
    return None


def compare(loaded, query):
    """None when both systems agree on `query`, else a description of how they differ.

    Kùzu's rows are put in ORDER BY order here, and for a query with SKIP or
    LIMIT Kùzu answers without them and the cut is made here: Kùzu 0.11 sorts
    some nulls and -0.0 wrongly and loses rows in some plans that skip and
    limit."""
    if not query.limited:
        ours, theirs = run_both(loaded, query.velmora, query.kuzu, query.params)
        if isinstance(ours, Exception) or isinstance(theirs, Exception):
            return f"velmora: {first_line(ours)}\n  kuzu: {first_line(theirs)}"
        ours = canonical_rows(ours, query.columns, "velmora", loaded)
        theirs = canonical_rows(theirs, query.columns, "kuzu", loaded)
        if query.order_keys:
            theirs = reference_order(theirs, query.order_keys, query.descending)
            return ordered_difference(ours, theirs, query.order_keys, False, None)
        return multiset_difference(ours, theirs)

    full_ours, full_theirs = run_both(loaded, *query.unlimited, query.params)
    if isinstance(full_ours, Exception) or isinstance(full_theirs, Exception):
        return f"without SKIP/LIMIT: velmora: {first_line(full_ours)}\n  kuzu: {first_line(full_theirs)}"
    full_ours = canonical_rows(full_ours, query.columns, "velmora", loaded)
    full = canonical_rows(full_theirs, query.columns, "kuzu", loaded)
    if query.order_keys:
        full = reference_order(full, query.order_keys, query.descending)
        difference = ordered_difference(full_ours, full, query.order_keys, False, None)
    else:
        difference = multiset_difference(full_ours, full)
    if difference:
        return f"without SKIP/LIMIT: {difference}"
    try:
        ours = velmora_rows(loaded.db, query.velmora, used(query.params, query.velmora))
    except Exception as error:
        return f"velmora: {first_line(error)}\n  kuzu: {len(full)} rows before SKIP/LIMIT"
    ours = canonical_rows(ours, query.columns, "velmora", loaded)
    end = None if query.limit is None else query.skip + query.limit
    theirs = full[query.skip : end]
    if query.order_keys:
        return ordered_difference(ours, theirs, query.order_keys, True, full)
    if len(ours) != len(theirs):
        return f"SKIP/LIMIT leave velmora {len(ours)} rows, kuzu {len(theirs)} rows"
    extra = list((bag(ours) - bag(full)).elements())
    if extra:
        return f"rows that the full answer does not have (velmora):\n    {describe_rows(extra)}"
    return None


def first_line(outcome):
    if isinstance(outcome, Exception):
        text = str(outcome).strip().splitlines()
        return f"{type(outcome).__name__}: {text[0] if text else ''}"
    return f"{len(outcome)} rows"


# ---- Reporting and shrinking ----


def shrink(graph, query, attempts=150):
    """The smallest graph found (removing edges, then nodes, in halving chunks)
    on which `query` still shows a difference; None when the full graph agrees."""

    def fails(candidate):
        loaded = graphs.Loaded(candidate)
        try:
            return compare(loaded, query) is not None
        finally:
            loaded.close()

    if not fails(graph):
        return None
    budget = [attempts]

    def reduce(current, elements, remove):
        chunk = max(1, len(elements) // 2)
        while elements and budget[0] > 0:
            index, removed = 0, False
            while index < len(elements) and budget[0] > 0:
                candidate = remove(current, elements[index : index + chunk])
                budget[0] -= 1
                if fails(candidate):
                    current = candidate
                    del elements[index : index + chunk]
                    removed = True
                else:
                    index += chunk
            if chunk == 1 and not removed:
                break
            chunk = max(1, chunk // 2)
        return current

    current = reduce(graph, [edge.uid for edge in graph.edges], lambda g, part: g.without(edge_uids=part))
    current = reduce(current, [node.uid for node in current.nodes], lambda g, part: g.without(node_uids=part))
    return current


def report(query, graph, number, difference, reproduce, shrunk=None):
    lines = [
        f"velmora and Kùzu differ: template {query.template!r}, seed {graph.seed}, query {number}, "
        f"graph of {graph.describe()}",
        f"  velmora: {query.velmora}",
        f"  kuzu:    {query.kuzu}",
    ]
    if query.params:
        lines.append(f"  params:  {query.params}")
    lines.append("  " + difference.replace("\n", "\n  "))
    lines.append(f"  reproduce: {reproduce}")
    if shrunk is not None:
        lines.append(f"  still differs on a graph of {shrunk.describe()}:")
        lines.append("    " + shrunk.listing().replace("\n", "\n    "))
    return "\n".join(lines)
