"""Kills a writing process at random moments and checks what survives.

    python crash_writer.py DIRECTORY CYCLES SEED

Each cycle forks a writer that opens the database in DIRECTORY and mixes
direct writes, statements and explicit transactions (with an occasional
checkpoint, close and reopen), noting each operation in a side file before
the call ("begin") and after it returned ("done"). The driver kills it with
SIGKILL after a random pause, reopens the database and checks that every
operation that returned is there, that nothing is half applied, and that the
one operation in flight is either whole or absent. Prints one line per failed
check and exits with status 1 if there was any.
"""

import os
import random
import signal
import sys
import time

import velmora

# Labels of the entities each kind of operation creates, all carrying the
# operation's number as property "op".
NODE = "D"  # create_node: one D node
STATEMENT = "Q"  # INSERT: two Q nodes and one E edge
TRANSACTION = "T"  # a transaction: three T nodes
KEYED = "K"  # import_nodes keyed by text: two K nodes, keys k<op> and j<op>
KEYED_IN_TRANSACTION = "KI"  # the same in a transaction: two KI nodes, keys 2*op and 2*op+1


def writer(directory, first_op, seed, side_path):
    rng = random.Random(seed)
    side = os.open(side_path, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)

    def note(text):
        os.write(side, (text + "\n").encode())

    db = velmora.VelmoraDB(directory, synchronous=rng.choice(["normal", "full"]))
    live = {row["op"]: row["id"] for row in db.execute(f"MATCH (n:{NODE}) RETURN id(n) AS id, n.op AS op")}
    op = first_op
    while True:
        op += 1
        choice = rng.random()
        if rng.random() < 0.1:
            if choice < 0.5:
                note(f"begin {op} keyed")
                db.import_nodes(KEYED, [{"key": f"k{op}", "op": op}, {"key": f"j{op}", "op": op}], key="key")
            else:
                note(f"begin {op} keyed-transaction")
                with db.begin_transaction() as tx:
                    tx.import_nodes(
                        KEYED_IN_TRANSACTION, [{"key": 2 * op, "op": op}, {"key": 2 * op + 1, "op": op}], key="key"
                    )
        elif choice < 0.3:
            note(f"begin {op} node")
            node = db.create_node([NODE], {"op": op, "text": "x" * rng.randrange(0, 300)})
            live[op] = node.id
        elif choice < 0.5:
            note(f"begin {op} statement")
            db.execute(
                f"INSERT (:{STATEMENT} {{op: $op}})-[:E {{op: $op}}]->(:{STATEMENT} {{op: $op}})", {"op": op}
            )
        elif choice < 0.65:
            note(f"begin {op} transaction")
            with db.begin_transaction() as tx:
                tx.create_node([TRANSACTION], {"op": op})
                tx.execute(f"INSERT (:{TRANSACTION} {{op: $op}}), (:{TRANSACTION} {{op: $op}})", {"op": op})
        elif choice < 0.72 and live:
            note(f"begin {op} rollback")
            tx = db.begin_transaction()
            tx.create_node([TRANSACTION], {"op": op})
            tx.delete_node(live[rng.choice(list(live))])
            tx.rollback()
        elif choice < 0.82 and live:
            target = rng.choice(list(live))
            note(f"begin {op} set {target}")
            db.set_node_property(live[target], "v", op)
        elif choice < 0.88 and live:
            target = rng.choice(list(live))
            note(f"begin {op} remove {target}")
            db.remove_node_property(live[target], "v")
        elif choice < 0.94 and live:
            target = rng.choice(list(live))
            note(f"begin {op} delete {target}")
            db.delete_node(live.pop(target))
        elif choice < 0.97:
            note(f"begin {op} checkpoint")
            db.checkpoint()
        else:
            note(f"begin {op} reopen")
            db.close()
            db = velmora.VelmoraDB(directory)
        note(f"done {op}")


class Model:
    """What the database must hold: D nodes by op with their "v", and the ops
    of statements and transactions."""

    def __init__(self):
        self.nodes = {}  # op -> value of "v" or None
        self.groups = set()  # ops of statements and transactions

    def apply(self, words):
        op, kind = int(words[1]), words[2]
        if kind == "node":
            self.nodes[op] = None
        elif kind in ("statement", "transaction", "keyed", "keyed-transaction"):
            self.groups.add(op)
        elif kind == "set":
            self.nodes[int(words[3])] = op
        elif kind == "remove":
            self.nodes[int(words[3])] = None
        elif kind == "delete":
            del self.nodes[int(words[3])]

    def copy(self):
        other = Model()
        other.nodes = dict(self.nodes)
        other.groups = set(self.groups)
        return other


def observed(db):
    nodes = {row["op"]: row["v"] for row in db.execute(f"MATCH (n:{NODE}) RETURN n.op AS op, n.v AS v")}
    counts = {}
    for label in (STATEMENT, TRANSACTION, KEYED, KEYED_IN_TRANSACTION):
        for row in db.execute(f"MATCH (n:{label}) RETURN n.op AS op"):
            counts[(label, row["op"])] = counts.get((label, row["op"]), 0) + 1
    for row in db.execute("MATCH ()-[e:E]->() RETURN e.op AS op"):
        counts[("E", row["op"])] = counts.get(("E", row["op"]), 0) + 1
    groups = {}
    for (label, op), count in counts.items():
        groups.setdefault(op, {})[label] = count
    return nodes, groups


WHOLE = ({STATEMENT: 2, "E": 1}, {TRANSACTION: 3}, {KEYED: 2}, {KEYED_IN_TRANSACTION: 2})


def edge_keys(op, label):
    return {"s": f"k{op}", "t": f"j{op}"} if label == KEYED else {"s": 2 * op, "t": 2 * op + 1}


def key_failures(db, groups, in_flight):
    """The import keys of the keyed imports present must name their nodes,
    and those of an in-flight import that is absent must name nothing; tried
    in a transaction that is rolled back."""
    failures = []
    tx = db.begin_transaction()
    try:
        for label in (KEYED, KEYED_IN_TRANSACTION):
            ops = [op for op, parts in groups.items() if label in parts]
            if ops:
                try:
                    tx.import_edges("KE", [edge_keys(op, label) for op in ops], source="s", target="t", label=label)
                except ValueError as error:
                    failures.append(f"import keys of {label} lost: {error}")
            if in_flight is not None and in_flight[2].startswith("keyed") and int(in_flight[1]) not in groups:
                try:
                    tx.import_edges("KE", [edge_keys(int(in_flight[1]), label)], source="s", target="t", label=label)
                    failures.append(f"import keys of the absent operation {in_flight[1]} name nodes")
                except ValueError:
                    pass
    finally:
        tx.rollback()
    return failures


def check(db, model, in_flight):
    """Failures (texts) of the database against the model, given the words of
    the one operation that may or may not have happened."""
    nodes, groups = observed(db)
    failures = []
    for op, parts in groups.items():
        if parts not in WHOLE:
            failures.append(f"operation {op} is half applied: {parts}")
    allowed = [model]
    if in_flight is not None:
        after = model.copy()
        after.apply(in_flight)
        allowed.append(after)
    expected_groups = [candidate.groups for candidate in allowed]
    if set(groups) not in expected_groups:
        failures.append(f"statements and transactions {sorted(set(groups))} != {sorted(model.groups)}")
    if nodes not in [candidate.nodes for candidate in allowed]:
        missing = {op: v for op, v in model.nodes.items() if nodes.get(op, "absent") != v}
        failures.append(f"nodes differ from the acknowledged ones: {missing} (in flight: {in_flight})")
    return failures + key_failures(db, groups, in_flight)


def read_side(path):
    """The finished operations and the one begun but not finished."""
    with open(path) as side:
        lines = side.read().split("\n")[:-1]  # a torn last line has no newline
    finished, begun = [], None
    for line in lines:
        words = line.split()
        if words[0] == "begin":
            begun = words
        elif words[0] == "done" and begun is not None and int(words[1]) == int(begun[1]):
            finished.append(begun)
            begun = None
    return finished, begun


def main():
    directory, cycles, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rng = random.Random(seed)
    model = Model()
    failures = []
    for cycle in range(cycles):
        side_path = os.path.join(os.path.dirname(directory), f"side-{cycle}")
        pid = os.fork()
        if pid == 0:
            try:
                writer(directory, cycle * 1_000_000, rng.random(), side_path)
            finally:
                os._exit(3)
        time.sleep(rng.choice([0.0, 0.002, 0.01, 0.03, 0.08]) * rng.random() + 0.02)
        os.kill(pid, signal.SIGKILL)
        _, status = os.waitpid(pid, 0)
        if not os.WIFSIGNALED(status):
            failures.append(f"cycle {cycle}: the writer stopped on its own ({status})")
            break
        finished, in_flight = read_side(side_path) if os.path.exists(side_path) else ([], None)
        for words in finished:
            model.apply(words)
        with velmora.VelmoraDB(directory) as db:
            found = check(db, model, in_flight)
            if in_flight is not None and not found:
                # Settle the in-flight operation as the database decided it.
                after = model.copy()
                after.apply(in_flight)
                nodes, groups = observed(db)
                if nodes == after.nodes and set(groups) == after.groups:
                    model = after
        failures += [f"cycle {cycle}: {failure}" for failure in found]
        if found:
            break
    for failure in failures:
        print(failure)
    print(f"{cycles} cycles, {len(model.nodes)} nodes, {len(model.groups)} groups")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
