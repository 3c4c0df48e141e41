"""Random write statements for both systems, and the whole-graph comparison
made after each of them.

A statement generator is a function `(rng, state) -> Statement` that draws
one write statement over the graph described by `state` (the nodes that exist
with their labels, and fresh uids), rendered for velmora and for Kùzu. The
harness applies the same sequence to both systems and compares the full
graphs (graphs.dump_velmora / dump_kuzu) after every statement; the state is
read back from the graph after each step, so generators that match, change or
delete existing nodes and edges can draw from what is there.

Today's generator creates patterns with INSERT (CREATE on Kùzu's side). New
ones go into GENERATORS with a weight.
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


# (weight, generator)
GENERATORS = [(1, insert_patterns)]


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
