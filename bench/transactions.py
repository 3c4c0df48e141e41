"""Transfers per second: a transfer reads two account balances and writes both.

Measures, on accounts picked at random (few conflicts; conflicts are retried
and counted):
- in transactions with the direct API (`with db.begin_transaction() as tx`),
  from 1 and from 4 threads;
- in transactions whose reads are awaited through `Transaction.execute_async`,
  with 100 asyncio tasks in flight;
- the same reads and writes outside transactions, which is not atomic: two
  `get_node` reads and two `set_node_property` writes, and, as queries, one
  `execute` read plus the two writes.
Prints transfers per second and the ratio against the plain direct-API loop.

Run with bench/run_transactions.sh, or with the project's .venv:
    .venv/bin/python bench/transactions.py [--accounts N] [--transfers N]
"""

import argparse
import asyncio
import random
import threading
import time

import velmora

READ = "MATCH (a:Account) WHERE id(a) = $s OR id(a) = $t RETURN id(a) AS id, a.balance AS balance"


def make_bank(accounts):
    db = velmora.VelmoraDB()
    ids = [db.create_node(["Account"], {"balance": 1_000}).id for _ in range(accounts)]
    return db, ids


def pairs(ids, count, seed):
    rng = random.Random(seed)
    return [(*rng.sample(ids, 2), rng.randint(1, 9)) for _ in range(count)]


class Counter:
    def __init__(self):
        self.lock = threading.Lock()
        self.conflicts = 0

    def conflict(self):
        with self.lock:
            self.conflicts += 1


def transfer_in_transaction(db, source, target, amount, counter):
    while True:
        try:
            with db.begin_transaction() as tx:
                tx.set_node_property(source, "balance", tx.get_node(source)["balance"] - amount)
                tx.set_node_property(target, "balance", tx.get_node(target)["balance"] + amount)
            return
        except RuntimeError as error:
            if "Write-write conflict" not in str(error):
                raise
            counter.conflict()


def transfer_directly(db, source, target, amount):
    db.set_node_property(source, "balance", db.get_node(source)["balance"] - amount)
    db.set_node_property(target, "balance", db.get_node(target)["balance"] + amount)


def transfer_with_query(db, source, target, amount):
    balance = {row["id"]: row["balance"] for row in db.execute(READ, {"s": source, "t": target})}
    db.set_node_property(source, "balance", balance[source] - amount)
    db.set_node_property(target, "balance", balance[target] + amount)


def timed_threads(work, transfers, threads):
    chunks = [transfers[index::threads] for index in range(threads)]
    workers = [threading.Thread(target=work, args=(chunk,)) for chunk in chunks]
    start = time.perf_counter()
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    return len(transfers) / (time.perf_counter() - start)


async def transfer_async(db, source, target, amount, counter):
    while True:
        tx = db.begin_transaction()
        read = await tx.execute_async(READ, {"s": source, "t": target})
        balance = dict(read.rows())
        tx.set_node_property(source, "balance", balance[source] - amount)
        tx.set_node_property(target, "balance", balance[target] + amount)
        try:
            tx.commit()
            return
        except RuntimeError as error:
            if "Write-write conflict" not in str(error):
                raise
            counter.conflict()


async def run_async(db, transfers, in_flight, counter):
    queue = list(reversed(transfers))

    async def task():
        while queue:
            source, target, amount = queue.pop()
            await transfer_async(db, source, target, amount, counter)

    await asyncio.gather(*(task() for _ in range(in_flight)))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--accounts", type=int, default=10_000)
    parser.add_argument("--transfers", type=int, default=20_000)
    arguments = parser.parse_args()
    print(f"velmora {velmora.__version__}: {arguments.transfers:,} transfers between {arguments.accounts:,} accounts")
    rows = []

    def measure(name, run, check_db):
        db, ids = make_bank(arguments.accounts)
        transfers = pairs(ids, arguments.transfers, 7)
        counter = Counter()
        rate = run(db, transfers, counter)
        total = db.execute("MATCH (a:Account) RETURN sum(a.balance)").scalar()
        if check_db and total != 1_000 * arguments.accounts:
            raise SystemExit(f"{name}: the total moved to {total}")
        rows.append((name, rate, counter.conflicts))

    measure(
        "direct API, no transaction, 1 thread",
        lambda db, transfers, counter: timed_threads(
            lambda chunk: [transfer_directly(db, *transfer) for transfer in chunk], transfers, 1),
        True,
    )
    measure(
        "execute + direct writes, no transaction",
        lambda db, transfers, counter: timed_threads(
            lambda chunk: [transfer_with_query(db, *transfer) for transfer in chunk], transfers, 1),
        True,
    )
    for threads in (1, 4):
        measure(
            f"transactions, {threads} thread{'s' if threads > 1 else ''}",
            lambda db, transfers, counter, threads=threads: timed_threads(
                lambda chunk: [transfer_in_transaction(db, *transfer, counter) for transfer in chunk], transfers,
                threads),
            True,
        )

    def asynchronous(db, transfers, counter):
        start = time.perf_counter()
        asyncio.run(run_async(db, transfers, 100, counter))
        return len(transfers) / (time.perf_counter() - start)

    measure("transactions, execute_async, 100 tasks", asynchronous, True)

    baseline = rows[0][1]
    print(f"{'':42} {'transfers/s':>12} {'vs direct':>10} {'conflicts':>10}")
    for name, rate, conflicts in rows:
        print(f"{name:42} {rate:12,.0f} {rate / baseline:9.2f}x {conflicts:10,}")


if __name__ == "__main__":
    main()
