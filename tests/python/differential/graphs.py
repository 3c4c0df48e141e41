"""Seeded random property graphs, loaded identically into velmora and Kùzu.

Every node carries exactly one label: a Kùzu node table is one label, and a
velmora node with two labels has no Kùzu counterpart. Every node and every
edge carries a `uid` property, unique over the whole graph, which is Kùzu's
primary key for nodes and the way both sides' node and edge identities are
mapped onto each other. Each property key has one type everywhere (Kùzu's
columns are typed); a property that a node or edge lacks is missing in
velmora and NULL in Kùzu.

Each edge type may join any two labels (one Kùzu rel table per type, with a
FROM/TO pair for every pair of labels), and the generator makes parallel
edges, self-loops and isolated nodes on purpose.
"""

import csv
import dataclasses
import os
import random
import tempfile

import kuzu

import velmora

LABELS = ("Person", "Place", "Item")
EDGE_TYPES = ("KNOWS", "LIKES", "OWNS")

# Property key -> (type, probability of being present, per label or edge).
# uid, name and rank are always present: expressions that must not see a
# null (OR, NOT, see queries.py) are built from them.
NODE_PROPERTIES = {
    "uid": ("int", {label: 1.0 for label in LABELS}),
    "name": ("str", {label: 1.0 for label in LABELS}),
    "rank": ("int", {label: 1.0 for label in LABELS}),
    "age": ("int", {"Person": 0.8, "Place": 0.0, "Item": 0.5}),
    "score": ("float", {"Person": 0.7, "Place": 0.6, "Item": 0.3}),
    "active": ("bool", {"Person": 0.6, "Place": 0.4, "Item": 0.7}),
    "nick": ("str", {"Person": 0.5, "Place": 0.2, "Item": 0.0}),
}
EDGE_PROPERTIES = {
    "uid": ("int", 1.0),
    "since": ("int", 0.7),
    "weight": ("float", 0.6),
    "tag": ("str", 0.5),
    "ok": ("bool", 0.5),
}
ALWAYS_PRESENT_NODE = tuple(key for key, (_, share) in NODE_PROPERTIES.items() if min(share.values()) == 1.0)
ALWAYS_PRESENT_EDGE = tuple(key for key, (_, share) in EDGE_PROPERTIES.items() if share == 1.0)

# Texts of plain ASCII letters, a few capitalised, so that both systems order
# them bytewise alike; repeated often enough to make groups.
WORDS = ("ann", "bob", "cid", "Dan", "eve", "fay", "Gil", "hal", "ivy", "jo")
KUZU_TYPES = {"int": "INT64", "float": "DOUBLE", "str": "STRING", "bool": "BOOLEAN"}


# Each property draws from a small domain, so that groups repeat, comparisons
# with constants from the same domain select some rows, and sums stay exact
# (floats are quarters, exact in binary).
DOMAINS = {
    "name": lambda rng: rng.choice(WORDS),
    "rank": lambda rng: rng.randint(0, 4),
    "age": lambda rng: rng.randint(10, 40),
    "score": lambda rng: rng.randint(-8, 24) / 4,
    "active": lambda rng: rng.random() < 0.5,
    "nick": lambda rng: rng.choice(WORDS[:5]),
    "since": lambda rng: rng.randint(0, 9),
    "weight": lambda rng: rng.randint(0, 20) / 4,
    "tag": lambda rng: rng.choice(WORDS[:4]),
    "ok": lambda rng: rng.random() < 0.5,
}


def random_value(rng, key):
    return DOMAINS[key](rng)


@dataclasses.dataclass
class Node:
    uid: int
    label: str
    properties: dict  # uid included; missing keys are absent


@dataclasses.dataclass
class Edge:
    uid: int
    edge_type: str
    source: int  # node uid
    target: int  # node uid
    properties: dict


@dataclasses.dataclass
class Graph:
    seed: int
    nodes: list
    edges: list

    def describe(self):
        return f"{len(self.nodes)} nodes, {len(self.edges)} edges"

    def without(self, node_uids=(), edge_uids=()):
        """The graph less some nodes (with their edges) and edges."""
        node_uids, edge_uids = set(node_uids), set(edge_uids)
        nodes = [node for node in self.nodes if node.uid not in node_uids]
        edges = [
            edge
            for edge in self.edges
            if edge.uid not in edge_uids and edge.source not in node_uids and edge.target not in node_uids
        ]
        return Graph(self.seed, nodes, edges)

    def listing(self):
        """The graph as Python literals, one node or edge a line."""
        lines = [f"node {node.uid} :{node.label} {node.properties}" for node in self.nodes]
        lines += [
            f"edge {edge.uid} ({edge.source})-[:{edge.edge_type}]->({edge.target}) {edge.properties}"
            for edge in self.edges
        ]
        return "\n".join(lines)


def node_properties(rng, label, uid):
    properties = {"uid": uid}
    for key, (_, share) in NODE_PROPERTIES.items():
        if key != "uid" and rng.random() < share[label]:
            properties[key] = random_value(rng, key)
    return properties


def edge_properties(rng, uid):
    properties = {"uid": uid}
    for key, (_, share) in EDGE_PROPERTIES.items():
        if key != "uid" and rng.random() < share:
            properties[key] = random_value(rng, key)
    return properties


def generate(seed, max_nodes=30, max_edges=90):
    """A random graph for `seed`; the sizes are drawn up to the maxima, so that
    one seed with smaller maxima gives a smaller graph of the same kind."""
    rng = random.Random(seed)
    node_count = rng.randint(0, max_nodes)
    # At most four edges a node: denser graphs make multi-hop patterns explode.
    most_edges = min(max_edges, 4 * node_count)
    edge_count = rng.randint(most_edges // 4, most_edges)
    nodes = []
    for index in range(node_count):
        label = rng.choice(LABELS)
        nodes.append(Node(uid=index + 1, label=label, properties=node_properties(rng, label, index + 1)))
    # A third of the nodes (at most) take no part in edges, so isolated nodes exist.
    connected = [node.uid for node in nodes if rng.random() < 0.7] or [node.uid for node in nodes]
    edges = []
    for index in range(edge_count):
        uid = 1001 + index
        draw = rng.random()
        if edges and draw < 0.1:  # a parallel edge: same endpoints as an earlier one
            earlier = rng.choice(edges)
            source, target = earlier.source, earlier.target
        elif draw < 0.18:  # a self-loop
            source = target = rng.choice(connected)
        else:
            source, target = rng.choice(connected), rng.choice(connected)
        edges.append(Edge(uid, rng.choice(EDGE_TYPES), source, target, edge_properties(rng, uid)))
    return Graph(seed, nodes, edges)


# ---- Loading ----


class Loaded:
    """One graph loaded into both systems, with the maps from each system's
    node and edge ids back to uids."""

    def __init__(self, graph):
        self.graph = graph
        self.db = velmora.VelmoraDB()
        self.node_uid = {}  # velmora node id -> uid
        self.edge_uid = {}  # velmora edge id -> uid
        ids = {}
        for node in graph.nodes:
            created = self.db.create_node([node.label], node.properties)
            ids[node.uid] = created.id
            self.node_uid[created.id] = node.uid
        for edge in graph.edges:
            created = self.db.create_edge(ids[edge.source], ids[edge.target], edge.edge_type, edge.properties)
            self.edge_uid[created.id] = edge.uid
        self.kuzu_database, self.kuzu = open_kuzu()
        create_kuzu_schema(self.kuzu)
        copy_into_kuzu(self.kuzu, graph)

    def refresh_ids(self):
        """Re-reads velmora's id maps after writes made through queries."""
        self.node_uid = {}
        self.edge_uid = {}
        for row in self.db.execute("MATCH (n) RETURN n AS n, n.uid AS uid"):
            self.node_uid[row["n"]] = row["uid"]
        for row in self.db.execute("MATCH ()-[r]->() RETURN r AS r, r.uid AS uid"):
            self.edge_uid[row["r"]] = row["uid"]

    def close(self):
        self.kuzu.close()
        self.kuzu_database.close()
        self.db.close()


def open_kuzu():
    """An in-memory Kùzu database with a modest buffer pool and one thread."""
    database = kuzu.Database(buffer_pool_size=256 << 20)
    return database, kuzu.Connection(database, num_threads=1)


def create_kuzu_schema(connection):
    node_columns = ", ".join(f"{key} {KUZU_TYPES[kind]}" for key, (kind, _) in NODE_PROPERTIES.items())
    for label in LABELS:
        connection.execute(f"CREATE NODE TABLE {label}({node_columns}, PRIMARY KEY (uid))")
    pairs = ", ".join(f"FROM {source} TO {target}" for source in LABELS for target in LABELS)
    edge_columns = ", ".join(f"{key} {KUZU_TYPES[kind]}" for key, (kind, _) in EDGE_PROPERTIES.items())
    for edge_type in EDGE_TYPES:
        connection.execute(f"CREATE REL TABLE {edge_type}({pairs}, {edge_columns})")


def csv_field(value):
    if value is None:
        return ""  # Kùzu reads an empty field as NULL
    if isinstance(value, bool):
        return "true" if value else "false"
    return repr(value) if isinstance(value, float) else str(value)


def copy_into_kuzu(connection, graph):
    """Bulk-loads the graph with COPY FROM, one CSV file per node table and per
    (edge type, source label, target label)."""
    labels = {node.uid: node.label for node in graph.nodes}
    groups = {}
    for node in graph.nodes:
        groups.setdefault((node.label,), []).append([node.properties.get(key) for key in NODE_PROPERTIES])
    for edge in graph.edges:
        key = (edge.edge_type, labels[edge.source], labels[edge.target])
        row = [edge.source, edge.target] + [edge.properties.get(name) for name in EDGE_PROPERTIES]
        groups.setdefault(key, []).append(row)
    with tempfile.TemporaryDirectory(prefix="velmora-differential-") as directory:
        for number, (key, rows) in enumerate(sorted(groups.items(), key=lambda item: len(item[0]))):
            path = os.path.join(directory, f"{number}.csv")
            with open(path, "w", newline="") as out:
                csv.writer(out).writerows([csv_field(value) for value in row] for row in rows)
            if len(key) == 1:
                connection.execute(f"COPY {key[0]} FROM '{path}' (header=false)")
            else:
                connection.execute(f"COPY {key[0]} FROM '{path}' (header=false, from='{key[1]}', to='{key[2]}')")


def literal(value):
    """A value as a literal both languages read alike (texts hold no quotes)."""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (int, float)):
        return repr(value)
    assert "'" not in value and "\\" not in value, value
    return f"'{value}'"


def cypher_map(properties):
    return "{" + ", ".join(f"{key}: {literal(value)}" for key, value in properties.items()) + "}"


# ---- Whole-graph dumps ----


def dump_velmora(db):
    """The graph as (nodes, edges): nodes a dict uid -> (label tuple, properties),
    edges a sorted list of (type, source uid, target uid, sorted property items)."""
    nodes, uid_of = {}, {}
    for node in db.execute("MATCH (n) RETURN n AS n").nodes():
        properties = node.properties()
        uid_of[node.id] = properties.get("uid")
        nodes[properties.get("uid")] = (tuple(sorted(node.labels)), properties)
    edges = [
        (edge.edge_type, uid_of.get(edge.source_id), uid_of.get(edge.target_id), sorted_items(edge.properties()))
        for edge in db.execute("MATCH ()-[r]->() RETURN r AS r").edges()
    ]
    return nodes, sorted(edges, key=repr)


def sorted_items(properties):
    return tuple(sorted(properties.items()))


def kuzu_rows(connection, query, params=None):
    result = connection.execute(query, params or {})
    rows = []
    while result.has_next():
        rows.append(result.get_next())
    return rows


def plain(entity):
    """Kùzu's node or rel dict as its properties, NULLs (missing values) dropped."""
    return {key: value for key, value in entity.items() if not key.startswith("_") and value is not None}


def dump_kuzu(connection):
    nodes = {}
    for (node,) in kuzu_rows(connection, "MATCH (n) RETURN n"):
        nodes[node["uid"]] = ((node["_label"],), plain(node))
    edges = [
        (edge["_label"], source, target, sorted_items(plain(edge)))
        for source, edge, target in kuzu_rows(connection, "MATCH (a)-[r]->(b) RETURN a.uid, r, b.uid")
    ]
    return nodes, sorted(edges, key=repr)
