"""The bank: money moves between accounts in transactions, from threads and
asyncio tasks at once, while readers in and out of transactions add up the
balances. The total never changes, and every committed transfer is in the
final balances exactly once. Every wait is bounded, so a deadlock fails the
test instead of hanging it."""

import asyncio
import random
import threading

import velmora

ACCOUNTS = 50
OPENING_BALANCE = 1_000
TOTAL = ACCOUNTS * OPENING_BALANCE
THREADS = 8
TRANSFERS_PER_THREAD = 120
TASKS = 200
TRANSFERS_PER_TASK = 3
MAX_ATTEMPTS = 10_000
TIMEOUT = 300

SUM_QUERY = "MATCH (a:Account) RETURN sum(a.balance) AS total, count(a) AS accounts"


class Rollback(Exception):
    """Raised inside a transfer to roll it back on purpose."""


class Bank:
    def __init__(self):
        self.db = velmora.VelmoraDB()
        self.accounts = [
            self.db.create_node(["Account"], {"number": index, "balance": OPENING_BALANCE}).id
            for index in range(ACCOUNTS)
        ]
        self.lock = threading.Lock()
        self.committed = []  # (from, to, amount) of every committed transfer
        self.conflicts = 0
        self.rolled_back = 0
        self.problems = []

    def pick(self, rng):
        source, target = rng.sample(self.accounts, 2)
        return source, target, rng.randint(1, 50)

    def record(self, transfer):
        with self.lock:
            self.committed.append(transfer)

    def note_conflict(self):
        with self.lock:
            self.conflicts += 1

    def transfer_in_thread(self, rng):
        """One transfer with the direct API inside a transaction; retried
        until it commits, or rolled back on purpose now and then."""
        source, target, amount = self.pick(rng)
        deliberate = rng.random() < 0.1
        for _ in range(MAX_ATTEMPTS):
            try:
                with self.db.begin_transaction() as tx:
                    from_balance = tx.get_node(source)["balance"]
                    to_balance = tx.get_node(target)["balance"]
                    tx.set_node_property(source, "balance", from_balance - amount)
                    tx.set_node_property(target, "balance", to_balance + amount)
                    if deliberate:
                        raise Rollback()
            except Rollback:
                with self.lock:
                    self.rolled_back += 1
                return
            except RuntimeError as error:
                if "Write-write conflict" not in str(error):
                    raise
                self.note_conflict()
                continue
            self.record((source, target, amount))
            return
        raise AssertionError("a transfer never committed")

    async def transfer_in_task(self, rng):
        """One transfer read through queries awaited on the loop, written
        through the transaction's direct API."""
        source, target, amount = self.pick(rng)
        deliberate = rng.random() < 0.1
        for _ in range(MAX_ATTEMPTS):
            tx = self.db.begin_transaction()
            numbers = {self.accounts.index(source): source, self.accounts.index(target): target}
            read = await tx.execute_async(
                "MATCH (a:Account) WHERE a.number = $a OR a.number = $b RETURN a.number, a.balance",
                dict(zip("ab", numbers)),
            )
            balances = {numbers[number]: balance for number, balance in read}
            from_balance, to_balance = balances[source], balances[target]
            tx.set_node_property(source, "balance", from_balance - amount)
            tx.set_node_property(target, "balance", to_balance + amount)
            if deliberate:
                tx.rollback()
                with self.lock:
                    self.rolled_back += 1
                return
            try:
                tx.commit()
            except RuntimeError as error:
                if "Write-write conflict" not in str(error):
                    raise
                assert not tx.is_active
                self.note_conflict()
                await asyncio.sleep(0)
                continue
            self.record((source, target, amount))
            return
        raise AssertionError("a transfer never committed")

    def check_total(self, total, accounts, where):
        if (total, accounts) != (TOTAL, ACCOUNTS):
            with self.lock:
                self.problems.append(f"{where}: {accounts} accounts hold {total}")


def test_concurrent_transfers_keep_the_total_and_land_exactly_once():
    bank = Bank()
    stop_readers = threading.Event()
    errors = []

    def guarded(work):
        def run():
            try:
                work()
            except BaseException as error:  # noqa: BLE001 - reported by the test below
                errors.append(error)

        return run

    def transfer_thread(seed):
        rng = random.Random(seed)
        for _ in range(TRANSFERS_PER_THREAD):
            bank.transfer_in_thread(rng)

    def reader_outside():
        while not stop_readers.is_set():
            row = bank.db.execute(SUM_QUERY)[0]
            bank.check_total(row["total"], row["accounts"], "query outside transactions")

    def reader_inside():
        while not stop_readers.is_set():
            with bank.db.begin_transaction() as tx:
                first = tx.execute(SUM_QUERY)[0]
                by_node = sum(tx.get_node(account)["balance"] for account in bank.accounts)
                second = tx.execute(SUM_QUERY)[0]
                bank.check_total(first["total"], first["accounts"], "query in a transaction")
                bank.check_total(by_node, ACCOUNTS, "reads of every account in a transaction")
                if first != second:
                    bank.problems.append("a transaction read two different sums")
                tx.rollback()

    async def tasks():
        async def task(seed):
            rng = random.Random(seed)
            for _ in range(TRANSFERS_PER_TASK):
                await bank.transfer_in_task(rng)

        async def async_reader():
            while not stop_readers.is_set():
                result = await bank.db.execute_async(SUM_QUERY)
                total, accounts = result.rows()[0]
                bank.check_total(total, accounts, "awaited query")
                await asyncio.sleep(0)

        reader = asyncio.ensure_future(async_reader())
        await asyncio.wait_for(asyncio.gather(*(task(1000 + seed) for seed in range(TASKS))), TIMEOUT)
        return reader

    readers = [threading.Thread(target=guarded(work)) for work in (reader_outside, reader_inside)]
    writers = [threading.Thread(target=guarded(lambda seed=seed: transfer_thread(seed))) for seed in range(THREADS)]
    for thread in readers + writers:
        thread.start()

    async def main():
        reader = await tasks()
        for writer in writers:
            await asyncio.to_thread(writer.join, TIMEOUT)
        stop_readers.set()
        await asyncio.wait_for(reader, TIMEOUT)

    asyncio.run(main())
    for thread in readers + writers:
        thread.join(TIMEOUT)
        assert not thread.is_alive(), "a thread is stuck"
    assert errors == []
    assert bank.problems == []

    # Every committed transfer is in the balances exactly once, and only those.
    expected = {account: OPENING_BALANCE for account in bank.accounts}
    for source, target, amount in bank.committed:
        expected[source] -= amount
        expected[target] += amount
    actual = {account: bank.db.get_node(account)["balance"] for account in bank.accounts}
    assert actual == expected
    assert sum(actual.values()) == TOTAL
    assert len(bank.committed) > 0.8 * (THREADS * TRANSFERS_PER_THREAD + TASKS * TRANSFERS_PER_TASK)
    assert bank.rolled_back > 0
