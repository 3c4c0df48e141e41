"""Random read queries over the part of velmora's GQL and Kùzu's Cypher that
means the same in both, each rendered in both languages.

A template is a function of a random generator that returns a `Query`: the
velmora text, the Kùzu text, the parameters, and for each returned column how
its cells map between the systems. Templates draw labels, edge types,
properties, operators and constants at random from the graph schema of
graphs.py, and keep to the rules below so that both systems must agree.

Rules that keep the two meanings equal (each is a difference listed in
KNOWN_DIFFERENCES, avoided here until velmora's meaning changes):
- NOT is written `(NOT (x))`, and OR and NOT only combine operands that can
  never be null (properties every node or edge carries, of variables that are
  not from an OPTIONAL MATCH, compared with constants). AND may combine
  nullable predicates only at the top of a WHERE, where unknown and false
  both drop the row.
- No null literal and no list literal holding a possibly-missing value.
- No WHERE directly after an OPTIONAL MATCH: a filter before the optional part
  is written `WITH ... WHERE`.
- `=` and `<>` compare two ints or two floats, never an int with a float.
- Every returned column has a distinct alias; ORDER BY keys are returned
  columns of plain kinds (numbers, texts, booleans).
- sum() is `coalesce(sum(x), 0)` on Kùzu's side, and a Kùzu NULL from
  collect() reads as the empty list.
"""

import dataclasses
import itertools
import random

from .graphs import DOMAINS, EDGE_PROPERTIES, EDGE_TYPES, LABELS, NODE_PROPERTIES, WORDS, literal

# Within one MATCH clause velmora matches an edge pattern to an edge that
# another edge pattern of the clause already matched, as Kùzu 0.11 does.
# Once velmora matches each edge at most once per clause, set this: the Kùzu
# side then gets `id(r1) <> id(r2)` for every pair of edge patterns of a
# clause, so that both systems again mean the same.
EDGES_DISTINCT_IN_MATCH = False

# Where velmora and Kùzu mean different things, and how the templates keep
# clear of it. Enable a form in the templates once velmora's meaning changes.
KNOWN_DIFFERENCES = [
    (
        "NOT precedence",
        "velmora reads `NOT a = b` as `(NOT a) = b`; Kùzu as `NOT (a = b)`",
        "NOT is always written `(NOT (x))`",
    ),
    (
        "three-valued logic",
        "velmora makes `missing OR true` and `missing AND false` missing (the row is dropped or the value is "
        "null); Kùzu gives true and false as SQL does",
        "OR and NOT only over never-null operands; nullable predicates only as top-level conjuncts of WHERE",
    ),
    (
        "null equality",
        "velmora's `null = null` is true; Kùzu's is null",
        "no null literals; a missing property compares as unknown in both",
    ),
    (
        "null values after WITH",
        "a missing property passed through WITH becomes a null value, and velmora compares a null value as a "
        "value: `WITH n.nick AS w WHERE w <> 'bob'` keeps the rows without nick, `w <> -5` is true",
        "WITH values that may be null take no part in comparisons",
    ),
    (
        "lists with missing elements",
        "velmora drops a missing element from a list literal (`[n.absent, 1]` has size 1); Kùzu keeps a null",
        "no list literals over properties",
    ),
    (
        "WHERE after OPTIONAL MATCH",
        "velmora applies the one WHERE to the joined rows, which turns the optional part into a required one; "
        "Kùzu restricts the optional match",
        "filters before an OPTIONAL MATCH are written WITH ... WHERE; none after it",
    ),
    (
        "WHERE after a MATCH that follows WITH",
        "velmora does not parse it (`WITH x MATCH (m) WHERE ...`)",
        "such MATCH clauses take property maps only",
    ),
    (
        "aggregates of nothing",
        "velmora's sum() of no values is the integer 0 and its collect() of no values the empty list; "
        "Kùzu returns NULL for both",
        "Kùzu's side reads coalesce(sum(x), 0); a NULL collect() column reads as []",
    ),
    (
        "int = float in a Kùzu WHERE",
        "Kùzu 0.11 finds nothing for `WHERE n.age = 3.0` on an INT64 property (the same comparison in RETURN "
        "is true); velmora compares the numbers",
        "= and <> only between two ints or two floats",
    ),
    (
        "division by zero",
        "velmora's integer `x / 0` is null; Kùzu fails the query",
        "divisors are non-zero literals",
    ),
    (
        "labels of a node",
        "several labels per node exist only in velmora, and `(n:A:B)` means A and B in velmora, A or B in Kùzu",
        "one label per node, patterns name at most one label; labels(n) is a list in velmora and a text in Kùzu "
        "(compared as one label)",
    ),
    (
        "ORDER BY a node or an edge",
        "velmora sorts by its own ids, Kùzu by its internal ids",
        "ORDER BY keys are values only",
    ),
    (
        "equality joins on nullable properties in Kùzu",
        "Kùzu 0.11 loses rows of `MATCH (a:Person), (b) WHERE a.active = b.active` when the properties have nulls "
        "(721 rows instead of 1,137 on seed 1013 of the long mode; the same for INT64 and DOUBLE keys)",
        "`x = y` between two non-constant operands is `(NOT (x <> y))` on Kùzu's side (the same in "
        "three-valued logic, and not planned as a hash join)",
    ),
    (
        "labels() of a missing node in Kùzu",
        "after `OPTIONAL MATCH (n)-[]-(m:Place)` finds nothing, Kùzu 0.11 gives labels(m) = 'Place', velmora null",
        "labels() only of nodes that cannot be null",
    ),
    (
        "EXISTS over outer variables in Kùzu",
        "on graph seed 1076 of the long mode (91 nodes), `MATCH (n) WHERE NOT EXISTS { MATCH (n)<-[]-(:Item) "
        "WHERE n.age <> n.uid } RETURN count(*)` is 28 in Kùzu 0.11 and 77 in velmora; 14 nodes satisfy the "
        "EXISTS, so 77 is right: Kùzu drops every node whose age is null (also seeds 1074, 1082)",
        "the WHERE of a subquery reads the subquery's own variables only",
    ),
    (
        "WITH DISTINCT of constants in Kùzu",
        "`MATCH (n) WITH DISTINCT 1 AS w RETURN count(*)` is the number of nodes in Kùzu 0.11, 1 in velmora "
        "(seeds 1129, 1148 of the long mode)",
        "WITH DISTINCT only with a variable or a non-constant item",
    ),
    (
        "EXISTS in RETURN in Kùzu",
        "Kùzu 0.11 fails on some EXISTS subqueries in RETURN items next to aggregates (\"Cannot evaluate "
        "expression with type PROPERTY\", seed 1001 query 53 of the long mode)",
        "EXISTS only in WHERE",
    ),
    (
        "SKIP with LIMIT after ORDER BY in Kùzu",
        "Kùzu 0.11 sometimes returns too few rows for ORDER BY ... SKIP s LIMIT l over joins (on graph seed 3 of "
        "test_reads, `MATCH (n0:Item)-[r1]-(n2:Item) MATCH (n3:Person)-[r4:OWNS]->(n5)<-[r6:LIKES]-(n7:Item), "
        "(n8:Person) WHERE ... ORDER BY c1 DESC SKIP 2 LIMIT 5` gives no rows, SKIP 1 LIMIT 1000 gives 997)",
        "Kùzu's answer to a query with SKIP or LIMIT is its full answer, cut in Python",
    ),
    (
        "grouping by an edge in Kùzu",
        "Kùzu 0.11 answers `MATCH (n {rank: 0}) OPTIONAL MATCH (n)-[r]->() RETURN r, count(*)` with blank edges "
        "(label '', every property 0) in place of the edges and of null (seed 1000 of the long mode), and does "
        "the same for an edge of a MATCH after WITH (seed 1003)",
        "an edge variable is never a grouping key",
    ),
    (
        "Kùzu's ORDER BY",
        "Kùzu 0.11 sorts -0.0 below every negative number (`ORDER BY x` gives -0.0, -4.0, -1.5; seed 1009 of "
        "the long mode), and misplaces nulls of a later DESC key in large sorts (seed 1016, query 96: "
        "`ORDER BY c0 DESC, c1 DESC, c2` over 14,772 rows puts true before null in c1)",
        "the reference order is Kùzu's rows sorted in Python (nulls last ascending, first descending, -0.0 = 0.0)",
    ),
    (
        "cycles over parallel edges in Kùzu",
        "Kùzu 0.11 plans a pattern that returns to a node it already bound as an intersection of adjacency "
        "lists and loses parallel edges: on the graph 4-[:OWNS]->7, 7-[:LIKES]->4 and two 4-[:LIKES]->6 edges "
        "(nodes 4 and 6 Person, 7 Place), `MATCH (b:Person {uid: 4}), (a {uid: 7}) MATCH (a)-[:LIKES]->(b)"
        "-[r:LIKES]->()-[]-(b) RETURN r.uid` gives 2 rows, not 4",
        "a repeated node closing a cycle is a new variable on Kùzu's side with `x.uid = n.uid` in that "
        "clause's WHERE (node equality `x = n` there crashes Kùzu inside OPTIONAL MATCH: unordered_map::at)",
    ),
    (
        "aggregated values after WITH in Kùzu",
        "Kùzu 0.11 fails on `WITH min(n.age) AS m RETURN m, m + 1` (\"Cannot evaluate expression with type "
        "PROPERTY\") and on aggregates of aggregated values (\"nested aggregation\")",
        "after a grouping WITH, its aggregated values are returned as they are, each once, and RETURN does "
        "not aggregate",
    ),
    (
        "parameters in arithmetic in Kùzu",
        "Kùzu 0.11 types `$p` in `n.rank - $p` as SERIAL and then refuses to compare it with a DOUBLE",
        "arithmetic takes literals; parameters appear in comparisons, property maps, SKIP and LIMIT",
    ),
    (
        "edge type alternatives",
        "velmora writes `[:A:B]`, Kùzu `[:A|B]` (same meaning)",
        "rendered per system",
    ),
    (
        "edge uniqueness within a MATCH",
        "Kùzu 0.11 lets two edge patterns of one MATCH match the same edge, as velmora does today",
        "EDGES_DISTINCT_IN_MATCH adds the distinctness conditions on Kùzu's side once velmora changes",
    ),
    (
        "unaliased columns",
        "velmora names columns after their expressions and folds two equal names into one in a row dict",
        "every column has a distinct alias",
    ),
    (
        "statements not starting with MATCH, WITH ... ORDER BY, count(DISTINCT x), CASE, IN, IS NULL, "
        "string predicates, variable-length paths",
        "not in velmora's language yet",
        "add templates when they arrive",
    ),
]


@dataclasses.dataclass(frozen=True)
class Column:
    """How one result column's cells compare: `entity` says how to map node and
    edge cells ("node", "edge", "labels" or "value"), `bag` that a list's order
    means nothing (collect), `loose_numeric` that 0 and 0.0 are equal (sum)."""

    entity: str = "value"
    bag: bool = False
    loose_numeric: bool = False
    empty_when_null: bool = False  # a Kùzu NULL reads as [] (collect of nothing)


@dataclasses.dataclass
class Query:
    template: str
    velmora: str
    kuzu: str
    params: dict
    columns: list
    order_keys: list | None = None  # column indices of the ORDER BY keys, in order
    descending: list | None = None  # per ORDER BY key: DESC
    limited: bool = False  # SKIP or LIMIT cut the result
    unlimited: tuple | None = None  # (velmora, kuzu) texts without SKIP and LIMIT
    skip: int = 0
    limit: int | None = None


@dataclasses.dataclass(frozen=True)
class Expr:
    velmora: str
    kuzu: str
    kind: str  # int, float, str, bool, node, edge, labels, list
    nullable: bool
    entity: str = "value"
    aggregate: bool = False
    bag: bool = False
    loose_numeric: bool = False
    wrapped: bool = False  # an expression around an aggregate (on either side)
    key: str | None = None  # the property read, whose domain constants come from
    constant: bool = False  # a literal or a parameter

    def column(self):
        return Column(self.entity, self.bag, self.loose_numeric, self.bag)

    @property
    def sortable(self):
        return self.kind in ("int", "float", "str", "bool") and not self.bag


def same(text, kind, nullable, **extra):
    return Expr(text, text, kind, nullable, **extra)


@dataclasses.dataclass(frozen=True)
class Var:
    """A variable in scope: a node or an edge of a pattern, or a value from WITH."""

    name: str
    entity: str  # node, edge or value
    label: str | None = None
    nullable: bool = False
    kind: str | None = None  # the kind of a value variable
    loose: bool = False  # a value from sum(): 0 in velmora may be 0.0 in Kùzu
    element: str = "value"  # what a collected list holds: value, node or edge

    def schema(self):
        return NODE_PROPERTIES if self.entity == "node" else EDGE_PROPERTIES

    def has_always(self, key):
        if self.nullable:
            return False
        if self.entity == "edge":
            return EDGE_PROPERTIES[key][1] == 1.0
        shares = NODE_PROPERTIES[key][1]
        return (shares[self.label] if self.label else min(shares.values())) == 1.0


NUMERIC = ("int", "float")


class Builder:
    """The state of one query being drawn: its randomness, parameters and
    variables in scope."""

    def __init__(self, rng):
        self.rng = rng
        self.params = {}
        self.scope = []
        self.counter = itertools.count()
        self.edge_names = []  # per MATCH clause being built: its edge variables (for Kùzu)
        self.kuzu_conditions = []  # per MATCH clause: conditions only Kùzu's side needs
        self.comparing = False  # drawing the operands of a comparison

    def fresh(self, prefix):
        return f"{prefix}{next(self.counter)}"

    def chance(self, probability):
        return self.rng.random() < probability

    def bound(self, entity=None):
        return [var for var in self.scope if entity is None or var.entity == entity]

    # ---- constants ----

    def value(self, kind, key=None):
        """A constant of `kind`, mostly from the domain of the property `key`
        that it will meet, so that comparisons select some rows."""
        rng = self.rng
        if key is not None and rng.random() < 0.85:
            if key == "uid":
                return rng.randint(1, 30)
            if key == "edge uid":
                return rng.randint(1001, 1090)
            sample = DOMAINS[key](rng)
            if kind == "float" and type(sample) is int:
                return sample + rng.choice((0.0, 0.5))
            if type(sample).__name__ == kind:
                return sample
        if kind == "int":
            return rng.randint(-5, 40)
        if kind == "float":
            return rng.randint(-40, 80) / 4
        if kind == "str":
            return rng.choice(WORDS + ("a", "z", "Zed"))
        return rng.random() < 0.5

    def constant(self, kind, value=None, parameter_share=0.2, key=None):
        value = self.value(kind, key) if value is None else value
        if self.chance(parameter_share):
            name = f"p{len(self.params)}"
            self.params[name] = value
            return same(f"${name}", kind, False, constant=True)
        text = literal(value)
        if isinstance(value, (int, float)) and not isinstance(value, bool) and value < 0:
            text = f"({text})"
        return same(text, kind, False, constant=True)

    def map_text(self, var_entity, label):
        """A property map of one entry, both renderings (they are the same)."""
        if var_entity == "node":
            choices = [key for key, (_, shares) in NODE_PROPERTIES.items() if label is None or shares[label] > 0]
        else:
            choices = list(EDGE_PROPERTIES)
        key = self.rng.choice(choices)
        kind = (NODE_PROPERTIES if var_entity == "node" else EDGE_PROPERTIES)[key][0]
        if key == "uid":
            value = self.rng.randint(1, 30) if var_entity == "node" else self.rng.randint(1001, 1090)
        else:
            value = DOMAINS[key](self.rng)
        constant = self.constant(kind, value)
        return f" {{{key}: {constant.velmora}}}"


# ---- Patterns ----


def node_element(builder, name=None, optional=False, fresh_share=1.0, closes_cycle=False):
    """A node element: reusing `name` when given, else a new (often labelled) node.

    A reused node that closes a cycle is a new variable equal to `name` on
    Kùzu's side: Kùzu 0.11 plans such a cycle as an intersection of adjacency
    lists and loses parallel edges there (see KNOWN_DIFFERENCES)."""
    if name is not None:
        if closes_cycle:
            alias = builder.fresh("hidden_n")
            # By uid, unique per node: `alias = name` fails inside Kùzu's OPTIONAL MATCH.
            builder.kuzu_conditions.append(f"{alias}.uid = {name}.uid")
            return f"({name})", f"({alias})"
        return f"({name})", f"({name})"
    label = builder.rng.choice(LABELS) if builder.chance(0.45) else None
    properties = builder.map_text("node", label) if builder.chance(0.12) else ""
    anonymous = not builder.chance(fresh_share)
    variable = "" if anonymous else builder.fresh("n")
    if variable:
        builder.scope.append(Var(variable, "node", label, optional))
    label_text = f":{label}" if label else ""
    text = f"({variable}{label_text}{properties})"
    return text, text


def edge_element(builder, optional=False):
    rng = builder.rng
    variable = builder.fresh("r") if builder.chance(0.7) else ""
    types = rng.sample(EDGE_TYPES, rng.choice((0, 0, 0, 1, 1, 2)))
    properties = builder.map_text("edge", None) if builder.chance(0.1) else ""
    kuzu_variable = variable
    if variable:
        builder.scope.append(Var(variable, "edge", None, optional))
    elif EDGES_DISTINCT_IN_MATCH:
        kuzu_variable = builder.fresh("hidden_r")
    builder.edge_names.append(kuzu_variable)
    velmora_types = "".join(f":{edge_type}" for edge_type in types)
    kuzu_types = (":" + "|".join(types)) if types else ""
    velmora_body = f"[{variable}{velmora_types}{properties}]"
    kuzu_body = f"[{kuzu_variable}{kuzu_types}{properties}]"
    direction = rng.choice(("->", "->", "->", "<-", "<-", "-"))
    if direction == "->":
        return f"-{velmora_body}->", f"-{kuzu_body}->"
    if direction == "<-":
        return f"<-{velmora_body}-", f"<-{kuzu_body}-"
    return f"-{velmora_body}-", f"-{kuzu_body}-"


def path(builder, hops, anchor=None, optional=False):
    """A path of `hops` edges starting at the bound node `anchor` (or a new node);
    later nodes now and then reuse a node bound earlier, closing a cycle."""
    velmora, kuzu = node_element(builder, anchor, optional, fresh_share=0.85)
    for _ in range(hops):
        edge_velmora, edge_kuzu = edge_element(builder, optional)
        nodes = [var.name for var in builder.bound("node")]
        if nodes and builder.chance(0.15):
            node_velmora, node_kuzu = node_element(builder, builder.rng.choice(nodes), closes_cycle=True)
        else:
            node_velmora, node_kuzu = node_element(builder, None, optional, fresh_share=0.8)
        velmora += edge_velmora + node_velmora
        kuzu += edge_kuzu + node_kuzu
    return velmora, kuzu


def start_clause(builder):
    builder.edge_names = []
    builder.kuzu_conditions = []


def kuzu_clause_conditions(builder):
    """The conditions that only Kùzu's side of the clause just built needs: the
    closing of cycles, and edge-distinct matching when velmora has it."""
    conditions = list(builder.kuzu_conditions)
    if EDGES_DISTINCT_IN_MATCH:
        names = builder.edge_names
        conditions += [f"id({first}) <> id({second})" for first, second in itertools.combinations(names, 2)]
    return conditions


# ---- Expressions ----


def value_var_expr(var):
    return same(var.name, var.kind, var.nullable, loose_numeric=var.loose)


def operand(builder, kinds, strict=False):
    """A property (or WITH value) of one of the kinds, drawn from the scope;
    `strict` keeps to values that are never null."""
    options = []
    for var in builder.scope:
        if var.entity == "value":
            # A WITH value that may be null is a null value, which velmora
            # compares as a value (see KNOWN_DIFFERENCES): not in comparisons.
            if var.kind in kinds and not ((strict or builder.comparing) and var.nullable):
                options.append(value_var_expr(var))
            continue
        for key, (kind, _) in var.schema().items():
            if kind in kinds and not (strict and not var.has_always(key)):
                domain = key if var.entity == "node" or key != "uid" else "edge uid"
                options.append(same(f"{var.name}.{key}", kind, not var.has_always(key), key=domain))
    return builder.rng.choice(options) if options else None


def numeric_expr(builder, strict=False):
    base = operand(builder, NUMERIC, strict)
    if base is None or builder.chance(0.5):
        return base
    rng = builder.rng
    choice = rng.random()
    if choice < 0.5:
        other = operand(builder, NUMERIC, strict) if builder.chance(0.5) else None
        # A literal: Kùzu 0.11 types some parameters in arithmetic as SERIAL
        # and then refuses to compare the result with a DOUBLE.
        other = other or builder.constant(rng.choice(NUMERIC), parameter_share=0)
        operator = rng.choice("+-*")
        kind = "int" if base.kind == other.kind == "int" else "float"
        return Expr(
            f"({base.velmora} {operator} {other.velmora})",
            f"({base.kuzu} {operator} {other.kuzu})",
            kind,
            base.nullable or other.nullable,
            loose_numeric=base.loose_numeric or other.loose_numeric,
        )
    loose = base.loose_numeric
    if choice < 0.7 and base.kind == "int" and not loose:
        divisor = rng.choice((2, 3, 5, 7))
        operator = rng.choice("%/")
        return Expr(f"({base.velmora} {operator} {divisor})", f"({base.kuzu} {operator} {divisor})", "int", base.nullable)
    if choice < 0.85:
        return Expr(f"(-{base.velmora})", f"(-{base.kuzu})", base.kind, base.nullable, loose_numeric=loose)
    divisor = rng.choice((2, 4, 0.5))
    if loose:
        divisor = 0.5  # a float result either way
    kind = "float" if base.kind == "float" or isinstance(divisor, float) else "int"
    return Expr(f"({base.velmora} / {divisor})", f"({base.kuzu} / {divisor})", kind, base.nullable)


def comparison(builder, strict=False):
    """`x op y` over two values of one family (numbers, texts or booleans)."""
    builder.comparing = True
    try:
        return draw_comparison(builder, strict)
    finally:
        builder.comparing = False


def draw_comparison(builder, strict):
    rng = builder.rng
    family = rng.choice(("num", "num", "num", "str", "bool"))
    if family == "num":
        left = numeric_expr(builder, strict)
    else:
        left = operand(builder, (family,), strict)
    if left is None:
        left = operand(builder, ("int", "str"), strict)
        if left is None:
            return None
    if left.kind == "bool":
        operators = ("=", "<>")
    else:
        operators = ("=", "<>", "<", "<=", ">", ">=")
    operator = rng.choice(operators)
    if left.kind in NUMERIC and operator not in ("=", "<>"):
        right_kinds = NUMERIC
    else:
        right_kinds = (left.kind,)
    right = operand(builder, right_kinds, strict) if builder.chance(0.3) else None
    if right is None or right.velmora == left.velmora:
        kind = left.kind if left.kind in right_kinds else rng.choice(right_kinds)
        right = builder.constant(kind, key=left.key)
    if builder.chance(0.5):
        left, right = right, left
    kuzu = f"({left.kuzu} {operator} {right.kuzu})"
    if operator == "=" and not (left.constant or right.constant):
        kuzu = f"(NOT ({left.kuzu} <> {right.kuzu}))"
    return Expr(f"({left.velmora} {operator} {right.velmora})", kuzu, "bool", left.nullable or right.nullable)


def node_identity(builder):
    nodes = [var for var in builder.bound("node") if not var.nullable]
    if len(nodes) < 2:
        return None
    first, second = builder.rng.sample(nodes, 2)
    operator = builder.rng.choice(("=", "<>"))
    return same(f"({first.name} {operator} {second.name})", "bool", False)


def exists_expr(builder):
    """`EXISTS { MATCH (n)-...-(m) [WHERE ...] }` from a bound, never-null node."""
    nodes = [var for var in builder.bound("node") if not var.nullable]
    if not nodes:
        return None
    anchor = builder.rng.choice(nodes)
    outer_scope, outer_edges, outer_conditions = builder.scope, builder.edge_names, builder.kuzu_conditions
    builder.scope = [anchor]
    start_clause(builder)
    velmora, kuzu = path(builder, builder.rng.choice((1, 1, 2)), anchor.name)
    conditions_velmora, conditions_kuzu = [], kuzu_clause_conditions(builder)
    inner = [var for var in builder.scope if var is not anchor]
    if inner and builder.chance(0.5):
        # Over the subquery's own variables only: Kùzu 0.11 makes an EXISTS
        # whose WHERE reads only outer variables null where that WHERE is null.
        builder.scope = inner
        predicate = comparison(builder)
        if predicate is not None:
            conditions_velmora.append(predicate.velmora)
            conditions_kuzu.append(predicate.kuzu)
    builder.scope, builder.edge_names, builder.kuzu_conditions = outer_scope, outer_edges, outer_conditions
    where_velmora = f" WHERE {' AND '.join(conditions_velmora)}" if conditions_velmora else ""
    where_kuzu = f" WHERE {' AND '.join(conditions_kuzu)}" if conditions_kuzu else ""
    return Expr(f"EXISTS {{ MATCH {velmora}{where_velmora} }}", f"EXISTS {{ MATCH {kuzu}{where_kuzu} }}", "bool", False)


def strict_boolean(builder, depth=0, allow_exists=True):
    """A boolean that is never null, combined with AND, OR and NOT."""
    rng = builder.rng
    if depth < 2 and builder.chance(0.6):
        operator = rng.choice(("AND", "OR", "OR", "NOT"))
        first = strict_boolean(builder, depth + 1, allow_exists)
        if first is None:
            return None
        if operator == "NOT":
            return Expr(f"(NOT {first.velmora})", f"(NOT {first.kuzu})", "bool", False)
        second = strict_boolean(builder, depth + 1, allow_exists)
        if second is None:
            return first
        return Expr(
            f"({first.velmora} {operator} {second.velmora})",
            f"({first.kuzu} {operator} {second.kuzu})",
            "bool",
            False,
        )
    draw = rng.random()
    atom = None
    if draw < 0.15:
        atom = node_identity(builder)
    elif draw < 0.25 and allow_exists:
        atom = exists_expr(builder)
    return atom or comparison(builder, strict=True)


def predicate(builder):
    """One conjunct of a WHERE: a comparison that may be unknown, a never-null
    combination, a boolean property, or an EXISTS."""
    draw = builder.rng.random()
    if draw < 0.2:
        found = strict_boolean(builder)
    elif draw < 0.28:
        found = operand(builder, ("bool",))
    elif draw < 0.36:
        found = exists_expr(builder)
    elif draw < 0.42:
        found = node_identity(builder)
    else:
        found = comparison(builder)
    return found or comparison(builder)


def where(builder, extra_kuzu=(), count=None):
    """A WHERE of 1-3 conjuncts (both renderings; empty texts for none)."""
    count = builder.rng.choice((1, 1, 1, 2)) if count is None else count
    velmora, kuzu = [], list(extra_kuzu)
    for _ in range(count):
        found = predicate(builder)
        if found is not None:
            velmora.append(found.velmora)
            kuzu.append(found.kuzu)
    return (
        f" WHERE {' AND '.join(velmora)}" if velmora else "",
        f" WHERE {' AND '.join(kuzu)}" if kuzu else "",
    )


def value_item(builder, grouping_key=False):
    """A RETURN or WITH item that is not an aggregate. A grouping key is never
    an edge: Kùzu 0.11 groups edges into blank edges (see KNOWN_DIFFERENCES)."""
    rng = builder.rng
    draw = rng.random()
    entities = [var for var in builder.scope if var.entity == "node" or (var.entity == "edge" and not grouping_key)]
    if draw < 0.12 and entities:
        var = rng.choice(entities)
        return same(var.name, var.entity, var.nullable, entity=var.entity)
    if draw < 0.2:
        found = numeric_expr(builder)
    elif draw < 0.28:
        found = comparison(builder)
    elif draw < 0.33:
        # EXISTS stays in WHERE: Kùzu 0.11 fails on some in RETURN ("Cannot
        # evaluate expression with type PROPERTY").
        found = strict_boolean(builder, allow_exists=False)
    elif draw < 0.38:
        base = operand(builder, ("int", "float", "str"))
        if base is not None and base.nullable:
            fallback = builder.constant(base.kind, parameter_share=0)
            found = Expr(
                f"coalesce({base.velmora}, {fallback.velmora})",
                f"coalesce({base.kuzu}, {fallback.kuzu})",
                base.kind,
                False,
            )
        else:
            found = base
    elif draw < 0.43:
        nodes = [var for var in builder.bound("node") if not var.nullable]
        found = None
        if nodes:
            var = rng.choice(nodes)
            found = Expr(f"labels({var.name})", f"labels({var.name})", "labels", var.nullable, entity="labels")
    else:
        found = operand(builder, ("int", "float", "str", "bool"))
    return found or operand(builder, ("int", "float", "str", "bool")) or same("1", "int", False, constant=True)


def aggregate_item(builder):
    rng = builder.rng
    draw = rng.random()
    if draw < 0.2:
        found = same("count(*)", "int", False, aggregate=True)
    elif draw < 0.35:
        argument = value_item(builder)
        found = Expr(f"count({argument.velmora})", f"count({argument.kuzu})", "int", False, aggregate=True)
    elif draw < 0.5:
        argument = numeric_expr(builder)
        found = argument and Expr(
            f"sum({argument.velmora})",
            f"coalesce(sum({argument.kuzu}), 0)",
            argument.kind,
            False,
            aggregate=True,
            loose_numeric=True,
            wrapped=True,
        )
    elif draw < 0.62:
        argument = numeric_expr(builder)
        found = argument and Expr(f"avg({argument.velmora})", f"avg({argument.kuzu})", "float", True, aggregate=True)
    elif draw < 0.8:
        argument = operand(builder, ("int", "float", "str")) if builder.chance(0.6) else numeric_expr(builder)
        function = rng.choice(("min", "max"))
        found = argument and Expr(
            f"{function}({argument.velmora})",
            f"{function}({argument.kuzu})",
            argument.kind,
            True,
            aggregate=True,
            loose_numeric=argument.loose_numeric,
        )
    else:
        argument = value_item(builder)
        if argument.kind == "labels":
            argument = operand(builder, ("int", "str")) or argument
        found = Expr(
            f"collect({argument.velmora})",
            f"collect({argument.kuzu})",
            "list",
            False,
            entity=argument.entity,
            aggregate=True,
            bag=True,
            loose_numeric=argument.loose_numeric,
        )
    if found is None:
        found = same("count(*)", "int", False, aggregate=True)
    if found.kind in ("int",) and not found.bag and builder.chance(0.1):
        found = dataclasses.replace(found, velmora=f"({found.velmora} + 1)", kuzu=f"({found.kuzu} + 1)", wrapped=True)
    return found


# ---- Projections ----


@dataclasses.dataclass
class Projection:
    velmora: str
    kuzu: str
    columns: list
    order_keys: list | None
    limited: bool
    unlimited_velmora: str
    unlimited_kuzu: str
    skip: int = 0
    limit: int | None = None
    descending: list | None = None


def projection(builder, aggregate=None, leading=()):
    """A RETURN clause: plain items (sometimes DISTINCT) or grouping keys with
    aggregates, then ORDER BY, SKIP and LIMIT now and then. `leading` items
    (lists passed through WITH) come first in a plain projection."""
    rng = builder.rng
    aggregate = builder.chance(0.35) if aggregate is None else aggregate
    items = []
    if aggregate:
        keys = [value_item(builder, grouping_key=True) for _ in range(rng.choice((0, 1, 1, 2)))]
        aggregates = [aggregate_item(builder) for _ in range(rng.choice((1, 1, 2, 3)))]
        items = keys + aggregates
        rng.shuffle(items)
        distinct = False
    else:
        items = list(leading) + [value_item(builder) for _ in range(rng.choice((1, 2, 2, 3, 4)))]
        distinct = not leading and builder.chance(0.25)
    aliases = [f"c{index}" for index in range(len(items))]
    order_keys, descending, tail = None, None, ""
    sortable = [index for index, item in enumerate(items) if item.sortable]
    if sortable and builder.chance(0.45):
        order_keys = rng.sample(sortable, rng.randint(1, min(3, len(sortable))))
        directions = [rng.choice(("", " DESC", " ASC")) for _ in order_keys]
        descending = [direction == " DESC" for direction in directions]
        tail = " ORDER BY " + ", ".join(f"{aliases[index]}{direction}" for index, direction in zip(order_keys, directions))
    head = "RETURN DISTINCT " if distinct else "RETURN "
    velmora = head + ", ".join(f"{item.velmora} AS {alias}" for item, alias in zip(items, aliases))
    kuzu = head + ", ".join(f"{item.kuzu} AS {alias}" for item, alias in zip(items, aliases))
    columns = [item.column() for item in items]
    if not order_keys and not distinct and not aggregate and builder.chance(0.1):
        # ORDER BY an expression that is not returned: the order cannot be checked, the rows can.
        key = operand(builder, ("int", "float", "str"))
        if key is not None:
            tail = f" ORDER BY {key.velmora}"
    velmora += tail
    kuzu += tail
    limited, skip, limit = False, 0, None
    unlimited_velmora, unlimited_kuzu = velmora, kuzu
    if builder.chance(0.5 if order_keys else 0.1):
        cut = ""
        if builder.chance(0.4):
            skip = rng.randint(0, 4)
            cut += f" SKIP {literal_or_parameter(builder, skip)}"
        if not cut or builder.chance(0.7):
            limit = rng.randint(0, 6)
            cut += f" LIMIT {literal_or_parameter(builder, limit)}"
        velmora += cut
        kuzu += cut
        limited = True
    return Projection(
        velmora, kuzu, columns, order_keys, limited, unlimited_velmora, unlimited_kuzu, skip, limit, descending
    )


def literal_or_parameter(builder, value):
    if builder.chance(0.2):
        name = f"p{len(builder.params)}"
        builder.params[name] = value
        return f"${name}"
    return str(value)


def finish(name, builder, head_velmora, head_kuzu, projection_):
    return Query(
        template=name,
        velmora=f"{head_velmora} {projection_.velmora}",
        kuzu=f"{head_kuzu} {projection_.kuzu}",
        params=builder.params,
        columns=projection_.columns,
        order_keys=projection_.order_keys,
        limited=projection_.limited,
        unlimited=(
            f"{head_velmora} {projection_.unlimited_velmora}",
            f"{head_kuzu} {projection_.unlimited_kuzu}",
        )
        if projection_.limited
        else None,
        skip=projection_.skip,
        limit=projection_.limit,
        descending=projection_.descending,
    )


def match_clause(builder, patterns, optional=False, anchors=()):
    """`MATCH p1, p2, ...`: each pattern a path of 0-3 hops; a pattern after the
    first shares a node with the earlier ones or (small) crosses them."""
    start_clause(builder)
    velmora_parts, kuzu_parts = [], []
    for number in range(patterns):
        nodes = [var.name for var in builder.bound("node")]
        anchor = None
        if anchors and number == 0:
            anchor = builder.rng.choice(anchors)
        elif nodes and (number > 0 or builder.chance(0.3)) and builder.chance(0.75):
            anchor = builder.rng.choice(nodes)
        # A pattern that shares no node with earlier ones is a cross product: kept short.
        crossing = anchor is None and bool(nodes)
        hops = builder.rng.choice((0, 1)) if crossing else builder.rng.choice((0, 1, 1, 1, 2, 2, 3))
        velmora, kuzu = path(builder, hops, anchor, optional)
        velmora_parts.append(velmora)
        kuzu_parts.append(kuzu)
    keyword = "OPTIONAL MATCH" if optional else "MATCH"
    return f"{keyword} {', '.join(velmora_parts)}", f"{keyword} {', '.join(kuzu_parts)}", kuzu_clause_conditions(builder)


def kuzu_where(conditions):
    return f" WHERE {' AND '.join(conditions)}" if conditions else ""


# ---- Templates ----


def template_match(builder):
    """MATCH with comma-separated patterns and a WHERE, then any projection."""
    velmora, kuzu, distinct = match_clause(builder, builder.rng.choice((1, 1, 2)))
    if builder.chance(0.7):
        where_velmora, where_kuzu = where(builder, distinct)
    else:
        where_velmora, where_kuzu = "", kuzu_where(distinct)
    return finish("match", builder, velmora + where_velmora, kuzu + where_kuzu, projection(builder))


def template_two_matches(builder):
    """Two MATCH clauses, joined on shared nodes or crossed."""
    velmora_first, kuzu_first, distinct_first = match_clause(builder, 1)
    nodes = [var.name for var in builder.bound("node")]
    anchors = nodes if builder.chance(0.7) else ()
    velmora_second, kuzu_second, distinct_second = match_clause(builder, builder.rng.choice((1, 2)), anchors=anchors)
    where_velmora, where_kuzu = where(builder, distinct_second) if builder.chance(0.7) else ("", kuzu_where(distinct_second))
    head_velmora = f"{velmora_first} {velmora_second}{where_velmora}"
    head_kuzu = f"{kuzu_first}{kuzu_where(distinct_first)} {kuzu_second}{where_kuzu}"
    return finish("two matches", builder, head_velmora, head_kuzu, projection(builder))


def template_aggregate(builder):
    """MATCH, WHERE, then grouping keys and aggregates."""
    velmora, kuzu, distinct = match_clause(builder, builder.rng.choice((1, 1, 2)))
    where_velmora, where_kuzu = where(builder, distinct) if builder.chance(0.5) else ("", kuzu_where(distinct))
    return finish("aggregate", builder, velmora + where_velmora, kuzu + where_kuzu, projection(builder, aggregate=True))


def carry(builder):
    """`WITH` every named variable, as written before an OPTIONAL MATCH."""
    names = [var.name for var in builder.scope]
    return "WITH " + ", ".join(names)


def template_optional(builder):
    """MATCH, a filter as WITH ... WHERE, then one or two OPTIONAL MATCH clauses."""
    velmora, kuzu, distinct = match_clause(builder, 1)
    head_velmora, head_kuzu = velmora, kuzu + kuzu_where(distinct)
    if builder.chance(0.6) and builder.scope:
        where_velmora, where_kuzu = where(builder)
        with_text = carry(builder)
        head_velmora += f" {with_text}{where_velmora}"
        head_kuzu += f" {with_text}{where_kuzu}"
    for _ in range(builder.rng.choice((1, 1, 2))):
        nodes = [var.name for var in builder.bound("node")]
        anchors = nodes if nodes and builder.chance(0.9) else ()
        optional_velmora, optional_kuzu, distinct = match_clause(builder, 1, optional=True, anchors=anchors)
        head_velmora += f" {optional_velmora}"
        head_kuzu += f" {optional_kuzu}{kuzu_where(distinct)}"
    return finish("optional", builder, head_velmora, head_kuzu, projection(builder))


def template_with(builder):
    """MATCH, then WITH projecting (or grouping) and filtering, sometimes a MATCH
    from a carried node, then RETURN."""
    rng = builder.rng
    velmora, kuzu, distinct = match_clause(builder, 1)
    where_velmora, where_kuzu = where(builder, distinct) if builder.chance(0.4) else ("", kuzu_where(distinct))
    head_velmora, head_kuzu = velmora + where_velmora, kuzu + where_kuzu

    carried = [var for var in builder.bound("node") if builder.chance(0.6)]
    grouped = builder.chance(0.4)
    items = [value_item(builder) for _ in range(rng.choice((0, 1, 2)))]
    items = [item for item in items if item.entity == "value" and item.kind != "labels"]
    if grouped:
        items += [aggregate_item(builder) for _ in range(rng.choice((1, 2)))]
    if not carried and not items:
        items = [operand(builder, ("int", "str")) or same("1", "int", False, constant=True)]
    new_scope = list(carried)
    parts_velmora = [var.name for var in carried]
    parts_kuzu = [var.name for var in carried]
    for item in items:
        alias = builder.fresh("w")
        parts_velmora.append(f"{item.velmora} AS {alias}")
        parts_kuzu.append(f"{item.kuzu} AS {alias}")
        new_scope.append(Var(alias, "value", None, item.nullable, item.kind, item.loose_numeric, item.entity))
    # Kùzu 0.11 does not de-duplicate a WITH DISTINCT of constants only.
    varying = carried or any(not item.constant for item in items)
    distinct_keyword = "DISTINCT " if varying and not grouped and builder.chance(0.2) else ""
    head_velmora += f" WITH {distinct_keyword}" + ", ".join(parts_velmora)
    head_kuzu += f" WITH {distinct_keyword}" + ", ".join(parts_kuzu)
    aggregated = [var for var, item in zip(new_scope[len(carried) :], items) if item.aggregate]
    builder.scope = [var for var in new_scope if var.kind != "list"]
    if builder.scope and builder.chance(0.5):
        where_velmora, where_kuzu = where(builder, count=1)
        head_velmora += where_velmora
        head_kuzu += where_kuzu
    nodes = [var.name for var in builder.bound("node")]
    if nodes and builder.chance(0.5):
        start_clause(builder)
        follow_velmora, follow_kuzu = path(builder, rng.choice((1, 2)), rng.choice(nodes))
        head_velmora += f" MATCH {follow_velmora}"
        head_kuzu += f" MATCH {follow_kuzu}{kuzu_where(kuzu_clause_conditions(builder))}"
    # The aggregated values of WITH are returned as they are, each once, and
    # RETURN does not aggregate again: Kùzu 0.11 fails on `WITH min(x) AS m
    # RETURN m, m + 1` ("Cannot evaluate expression with type PROPERTY") and on
    # aggregates of some aggregated values ("nested aggregation").
    leading = [
        Expr(
            var.name,
            var.name,
            var.kind,
            var.nullable,
            entity=var.element,
            bag=var.kind == "list",
            loose_numeric=var.loose,
        )
        for var in aggregated
        if builder.chance(0.7)
    ]
    builder.scope = [var for var in builder.scope if var not in aggregated]
    result = projection(builder, aggregate=False if grouped else None, leading=leading)
    return finish("with", builder, head_velmora, head_kuzu, result)


def template_exists(builder):
    """MATCH, then WHERE [NOT] EXISTS { ... } with other conjuncts."""
    velmora, kuzu, distinct = match_clause(builder, 1)
    found = exists_expr(builder)
    if found is None:  # no node to hang a subquery on: start afresh
        return template_match(Builder(builder.rng))
    if builder.chance(0.35):
        found = Expr(f"(NOT {found.velmora})", f"(NOT {found.kuzu})", "bool", False)
    where_velmora, where_kuzu = where(builder, count=builder.rng.choice((0, 0, 1)))
    conditions_velmora = [found.velmora] + ([where_velmora[len(" WHERE ") :]] if where_velmora else [])
    conditions_kuzu = distinct + [found.kuzu] + ([where_kuzu[len(" WHERE ") :]] if where_kuzu else [])
    return finish(
        "exists",
        builder,
        f"{velmora} WHERE {' AND '.join(conditions_velmora)}",
        f"{kuzu} WHERE {' AND '.join(conditions_kuzu)}",
        projection(builder),
    )


TEMPLATES = {
    "match": template_match,
    "two matches": template_two_matches,
    "aggregate": template_aggregate,
    "optional": template_optional,
    "with": template_with,
    "exists": template_exists,
}

# Templates whose mismatches are known velmora faults, with the reason; their
# mismatches are reported but do not fail the run.
EXPECTED_TO_FAIL = {}


def generate_query(seed, number, templates=None):
    """Query `number` of `seed`: the same text whatever the graph's size, so a
    failure can be replayed on a smaller graph of the same seed."""
    rng = random.Random(f"{seed}/{number}")
    names = sorted(templates or TEMPLATES)
    name = rng.choice(names)
    return TEMPLATES[name](Builder(rng))
