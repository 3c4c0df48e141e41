"""Random write statements for both systems, and the whole-graph comparison
made after each of them.

A statement generator is a function `(rng, state) -> Statement` that draws
one write statement over the graph described by `state` (the nodes that exist
with their labels, and fresh uids), rendered for velmora and for Kùzu. The
harness applies the same sequence to both systems and compares the full
graphs (graphs.dump_velmora / dump_kuzu) after every statement; the state is
read back from the graph after each step, so generators that match, change or
delete existing nodes and edges can draw from what is there.

The generators insert patterns, connect matched nodes, set and remove node
and edge properties, delete edges and nodes, merge nodes, edges and paths and load
rows with UNWIND (CREATE for INSERT and SET ... = NULL for REMOVE on Kùzu's
side). New ones go into GENERATORS with a weight.
"""

import dataclasses

from .graphs import DOMAINS, EDGE_PROPERTIES, EDGE_TYPES, LABELS, NODE_PROPERTIES, literal


@dataclasses.dataclass
class Statement:
    velmora: str
    kuzu: str
    params: dict = dataclasses.field(default_factory=dict)


@dataclasses.dataclass
class State:
    """What a generator may know of the graph before its statement."""

    nodes: dict  # uid -> label
    edges: list  # (type, source uid, target uid, uid)
    next_node_uid: int
    next_edge_uid: int

    @classmethod
    def of(cls, dump):
        nodes, edges = dump
        node_uids = {uid: labels[0] if labels else None for uid, (labels, _) in nodes.items()}
        edge_list = [(edge_type, source, target, dict(items).get("uid")) for edge_type, source, target, items in edges]
        return cls(
            nodes=node_uids,
            edges=edge_list,
            next_node_uid=max(node_uids, default=0) + 1,
            next_edge_uid=max((edge[3] for edge in edge_list), default=1000) + 1,
        )

    def fresh_node_uid(self):
        self.next_node_uid += 1
        return self.next_node_uid - 1

    def fresh_edge_uid(self):
        self.next_edge_uid += 1
        return self.next_edge_uid - 1


def property_map(rng, params, keys_and_shares, uid):
    """A property map text (same in both languages): uid first, then each
    other key with its share, as a literal, a parameter or a small sum."""
    entries = [f"uid: {uid}"]
    for key, share in keys_and_shares:
        if rng.random() >= share:
            continue
        value = DOMAINS[key](rng)
        draw = rng.random()
        if draw < 0.2:
            name = f"p{len(params)}"
            params[name] = value
            entries.append(f"{key}: ${name}")
        elif draw < 0.3 and type(value) is int:
            entries.append(f"{key}: {value - 1} + 1")
        else:
            entries.append(f"{key}: {literal(value)}")
    return "{" + ", ".join(entries) + "}"


def new_node(rng, params, state, name):
    label = rng.choice(LABELS)
    shares = [(key, share[label]) for key, (_, share) in NODE_PROPERTIES.items() if key != "uid"]
    properties = property_map(rng, params, shares, state.fresh_node_uid())
    return f"({name}:{label} {properties})"


def new_edge(rng, params, state):
    shares = [(key, share) for key, (_, share) in EDGE_PROPERTIES.items() if key != "uid"]
    properties = property_map(rng, params, shares, state.fresh_edge_uid())
    return f"[:{rng.choice(EDGE_TYPES)} {properties}]"


def insert_patterns(rng, state):
    """INSERT of 1-3 patterns of new nodes: single nodes, paths in either
    direction, self-loops, and patterns joined by a shared variable."""
    params = {}
    names = []
    patterns = []
    for _ in range(rng.choice((1, 1, 2, 3))):
        text = ""
        hops = rng.choice((0, 1, 1, 2))
        for hop in range(hops + 1):
            if hop:
                edge = new_edge(rng, params, state)
                text += f"-{edge}->" if rng.random() < 0.6 else f"<-{edge}-"
            if names and hops and rng.random() < 0.25:
                # A variable bound earlier in the statement: the same node again
                # (a self-loop when it is the previous node of this path).
                text += f"({rng.choice(names)})"
            else:
                name = f"v{len(names)}"
                names.append(name)
                text += new_node(rng, params, state, name)
        patterns.append(text)
    body = ", ".join(patterns)
    return Statement(f"INSERT {body}", f"CREATE {body}", params)


def existing_node(rng, state):
    """(uid, label) of a node that exists, or None in an empty graph."""
    if not state.nodes:
        return None
    uid = rng.choice(sorted(state.nodes))
    return uid, state.nodes[uid]


def value_text(rng, params, key):
    """A value for `key`: a literal, a parameter or, for integers, a sum."""
    value = DOMAINS[key](rng)
    draw = rng.random()
    if draw < 0.25:
        name = f"p{len(params)}"
        params[name] = value
        return f"${name}"
    if draw < 0.4 and type(value) is int:
        return f"{value - 1} + 1"
    return literal(value)


def match_insert_edge(rng, state):
    """MATCH two existing nodes by uid (or one, for a self-loop) and INSERT
    an edge between them, sometimes with a new node at the end."""
    first, second = existing_node(rng, state), existing_node(rng, state)
    if first is None:
        return insert_patterns(rng, state)
    params = {}
    edge = new_edge(rng, params, state)
    if rng.random() < 0.25:
        target = new_node(rng, params, state, "c")
        match = f"MATCH (a:{first[1]} {{uid: {first[0]}}})"
        body = f"(a)-{edge}->{target}"
    else:
        match = f"MATCH (a:{first[1]} {{uid: {first[0]}}}), (b:{second[1]} {{uid: {second[0]}}})"
        body = f"(a)-{edge}->(b)" if rng.random() < 0.6 else f"(a)<-{edge}-(b)"
        if first[0] == second[0]:
            match = f"MATCH (a:{first[1]} {{uid: {first[0]}}})"
            body = body.replace("(b)", "(a)")
    return Statement(f"{match} INSERT {body}", f"{match} CREATE {body}", params)


def set_node_properties(rng, state):
    """SET (or REMOVE) properties of the nodes of a label that pass a test."""
    params = {}
    label = rng.choice(LABELS)
    rank = rng.randint(0, 4)
    keys = [key for key in NODE_PROPERTIES if key not in ("uid", "name", "rank")]
    items = []
    for key in rng.sample(keys, rng.choice((1, 1, 2))):
        if rng.random() < 0.2:
            items.append((f"n.{key} = NULL", f"n.{key} = NULL"))
        elif key == "age" and rng.random() < 0.3:
            items.append(("n.age = n.rank + 20", "n.age = n.rank + 20"))
        else:
            text = value_text(rng, params, key)
            items.append((f"n.{key} = {text}", f"n.{key} = {text}"))
    ours = ", ".join(item[0] for item in items)
    theirs = ", ".join(item[1] for item in items)
    where = f"n.rank >= {rank}"
    if rng.random() < 0.3:
        key = items[0][0].split(" = ")[0].split(".")[1]
        return Statement(f"MATCH (n:{label}) WHERE {where} REMOVE n.{key}",
                         f"MATCH (n:{label}) WHERE {where} SET n.{key} = NULL")
    return Statement(f"MATCH (n:{label}) WHERE {where} SET {ours}", f"MATCH (n:{label}) WHERE {where} SET {theirs}",
                     params)


def set_edge_properties(rng, state):
    """SET a property of the edges of a type between nodes of a label."""
    params = {}
    edge_type = rng.choice(EDGE_TYPES)
    label = rng.choice(LABELS)
    key = rng.choice([key for key in EDGE_PROPERTIES if key != "uid"])
    value = "NULL" if rng.random() < 0.2 else value_text(rng, params, key)
    text = f"MATCH (a:{label})-[r:{edge_type}]->(b) WHERE a.rank <= {rng.randint(0, 4)} SET r.{key} = {value}"
    return Statement(text, text, params)


def delete_edges(rng, state):
    """DELETE the edges of a type from a node, or one edge by its uid."""
    if state.edges and rng.random() < 0.5:
        edge_type, _, _, uid = rng.choice(state.edges)
        text = f"MATCH ()-[r:{edge_type}]->() WHERE r.uid = {uid} DELETE r"
        return Statement(text, text)
    found = existing_node(rng, state)
    if found is None:
        return insert_patterns(rng, state)
    edge_type = rng.choice(EDGE_TYPES)
    text = f"MATCH (a:{found[1]} {{uid: {found[0]}}})-[r:{edge_type}]->() DELETE r"
    return Statement(text, text)


def delete_nodes(rng, state):
    """DETACH DELETE one node by uid, or the nodes of a label of a rank."""
    found = existing_node(rng, state)
    if found is None or rng.random() < 0.3:
        label = rng.choice(LABELS)
        text = f"MATCH (n:{label}) WHERE n.rank = {rng.randint(0, 4)} DETACH DELETE n"
        return Statement(text, text)
    text = f"MATCH (n:{found[1]}) WHERE n.uid = {found[0]} DETACH DELETE n"
    return Statement(text, text)


def merge_node(rng, state):
    """MERGE a node by its uid: one that exists (under its own label) or a
    new one, with ON CREATE and ON MATCH properties."""
    params = {}
    found = existing_node(rng, state)
    if found is None or rng.random() < 0.4:
        uid, label = state.fresh_node_uid(), rng.choice(LABELS)
    else:
        uid, label = found
    created = f"n.name = {value_text(rng, params, 'name')}, n.rank = {value_text(rng, params, 'rank')}"
    matched = f"n.rank = n.rank + 1, n.active = {value_text(rng, params, 'active')}"
    text = f"MERGE (n:{label} {{uid: {uid}}}) ON CREATE SET {created} ON MATCH SET {matched}"
    return Statement(text, text, params)


def merge_edge(rng, state):
    """MERGE an edge between two nodes found by uid: every edge of the type
    between them in the direction written matches, else one is created with
    a fresh uid."""
    first, second = existing_node(rng, state), existing_node(rng, state)
    if first is None:
        return merge_node(rng, state)
    params = {}
    edge_type = rng.choice(EDGE_TYPES)
    # Kùzu cannot create an undirected edge, so both sides merge directed ones.
    arrow = rng.choice(("->", "<-"))
    created = f"r.uid = {state.fresh_edge_uid()}, r.since = {value_text(rng, params, 'since')}"
    matched = f"r.weight = {value_text(rng, params, 'weight')}"
    text = (
        f"MATCH (a:{first[1]}), (b:{second[1]}) WHERE a.uid = {first[0]} AND b.uid = {second[0]} "
        f"MERGE (a){'-' if arrow == '->' else '<-'}[r:{edge_type}]{'->' if arrow == '->' else '-'}(b) "
        f"ON CREATE SET {created} ON MATCH SET {matched}"
    )
    return Statement(text, text, params)


def merge_path(rng, state):
    """MERGE a path with a new end: from a node found by uid to a node given
    by label and uid, or between two nodes given so. The uids are those of an
    edge's ends, which the path matches, or fresh ones, which it creates; a
    uid of a node not on such a path would make a second node with it."""
    params = {}
    edge_type = rng.choice(EDGE_TYPES)
    existing = [edge for edge in state.edges if edge[0] == edge_type]
    bound_start = False
    if existing and rng.random() < 0.5:
        _, source, target, _ = rng.choice(existing)
        ends = [(source, state.nodes[source]), (target, state.nodes[target])]
        bound_start = rng.random() < 0.5
    else:
        ends = [(state.fresh_node_uid(), rng.choice(LABELS)) for _ in range(2)]
        if state.nodes and rng.random() < 0.5:
            ends[0] = existing_node(rng, state)
            bound_start = True
    (first_uid, first_label), (second_uid, second_label) = ends
    created = f"r.uid = {state.fresh_edge_uid()}, b.name = {value_text(rng, params, 'name')}, b.rank = 0"
    # Several matches reach the same end node; Kùzu computes what each sets
    # before setting any, so a value computed from the node's own would
    # differ.
    matched = f"b.active = {value_text(rng, params, 'active')}, r.weight = {value_text(rng, params, 'weight')}"
    end = f"(b:{second_label} {{uid: {second_uid}}})"
    if bound_start:
        start = f"MATCH (a:{first_label}) WHERE a.uid = {first_uid} MERGE (a)"
    else:
        start = f"MERGE (a:{first_label} {{uid: {first_uid}}})"
        created += f", a.name = {value_text(rng, params, 'name')}, a.rank = 0"
    text = f"{start}-[r:{edge_type}]->{end} ON CREATE SET {created} ON MATCH SET {matched}"
    return Statement(text, text, params)


def unwind_insert(rng, state):
    """UNWIND a list of rows into new nodes, and into edges between nodes
    found by uid."""
    rows = []
    label = rng.choice(LABELS)
    if state.nodes and rng.random() < 0.5:
        uids = sorted(state.nodes)
        edge_type = rng.choice(EDGE_TYPES)
        for _ in range(rng.randint(1, 4)):
            source, target = rng.choice(uids), rng.choice(uids)
            rows.append({"s": source, "t": target, "u": state.fresh_edge_uid(), "w": rng.randint(0, 9)})
        body = (
            f"MATCH (a:{state.nodes[rows[0]['s']]}), (b:{state.nodes[rows[0]['t']]}) WHERE a.uid = r.s AND b.uid = r.t "
            f"{{create}} (a)-[:{edge_type} {{{{uid: r.u, since: r.w}}}}]->(b)"
        )
        # Only the rows whose ends have the labels of the first row's match.
        ours = f"UNWIND $rows AS r " + body.format(create="INSERT")
        theirs = f"UNWIND $rows AS r " + body.format(create="CREATE")
        return Statement(ours, theirs, {"rows": rows})
    for _ in range(rng.randint(1, 4)):
        rows.append({"u": state.fresh_node_uid(), "n": rng.choice(("ann", "bob")), "k": rng.randint(0, 4)})
    body = f"(:{label} {{uid: r.u, name: r.n, rank: r.k}})"
    return Statement(f"UNWIND $rows AS r INSERT {body}", f"UNWIND $rows AS r CREATE {body}", {"rows": rows})


# (weight, generator)
GENERATORS = [
    (2, insert_patterns),
    (3, match_insert_edge),
    (2, set_node_properties),
    (2, set_edge_properties),
    (1, delete_edges),
    (1, delete_nodes),
    (2, merge_node),
    (2, merge_edge),
    (2, merge_path),
    (2, unwind_insert),
]


def next_statement(rng, state):
    total = sum(weight for weight, _ in GENERATORS)
    draw = rng.random() * total
    for weight, generator in GENERATORS:
        draw -= weight
        if draw < 0:
            return generator(rng, state)
    return GENERATORS[-1][1](rng, state)


def dump_difference(ours, theirs):
    """None when the two dumps are equal, else which nodes and edges differ."""
    if ours == theirs:
        return None
    our_nodes, our_edges = ours
    their_nodes, their_edges = theirs
    lines = []
    for uid in sorted(set(our_nodes) | set(their_nodes), key=repr):
        if our_nodes.get(uid) != their_nodes.get(uid):
            lines.append(f"node {uid}: velmora {our_nodes.get(uid)}, kuzu {their_nodes.get(uid)}")
    remaining = list(their_edges)
    only_ours = []
    for edge in our_edges:
        if edge in remaining:
            remaining.remove(edge)
        else:
            only_ours.append(edge)
    lines += [f"edge only in velmora: {edge}" for edge in only_ours]
    lines += [f"edge only in kuzu: {edge}" for edge in remaining]
    return "\n".join(lines[:20] + ([f"... {len(lines) - 20} more"] if len(lines) > 20 else []))
