"""Asynchronous queries: execute_async on databases and transactions, the
AsyncQueryResult classes, and the worker pool's behaviour at the edges
(cancelled futures, closed loops, interpreter exit)."""

import asyncio
import subprocess
import sys
import textwrap
import threading

import pytest

import velmora


@pytest.fixture
def db():
    database = velmora.VelmoraDB()
    database.execute("INSERT (:P {name: 'Ann', age: 30}), (:P {name: 'Bob', age: 40})")
    return database


def run(start, timeout=60):
    """Runs the awaitable that `start()` makes inside a new event loop, for at
    most `timeout` seconds."""

    async def bounded():
        return await asyncio.wait_for(start(), timeout)

    return asyncio.run(bounded())


def test_awaiting_gives_an_async_query_result(db):
    result = run(lambda: db.execute_async("MATCH (n:P) RETURN n.name AS name, n.age ORDER BY n.age"))
    assert isinstance(result, velmora.AsyncQueryResult)
    assert result.columns == ["name", "n.age"]
    assert result.rows() == [["Ann", 30], ["Bob", 40]]
    assert len(result) == 2
    assert repr(result) == 'AsyncQueryResult(columns=["name", "n.age"], rows=2)'
    # Each iteration starts afresh.
    assert list(result) == [["Ann", 30], ["Bob", 40]]
    assert list(result) == [["Ann", 30], ["Bob", 40]]
    rows = iter(result)
    assert isinstance(rows, velmora.AsyncQueryResultIter)
    assert iter(rows) is rows
    assert next(rows) == ["Ann", 30]
    assert next(rows) == ["Bob", 40]
    with pytest.raises(StopIteration):
        next(rows)


def test_parameters_and_writes(db):
    async def main():
        await db.execute_async("INSERT (:P {name: $name})", {"name": "Cy"})
        return await db.execute_async("MATCH (n:P) WHERE n.name = $name RETURN count(n)", {"name": "Cy"})

    assert run(main).rows() == [[1]]


def test_an_async_result_has_the_same_summary_as_execute(db):
    query = "MATCH (n:P {name: 'Ann'}) SET n.age = 31, n:Admin REMOVE n.name"
    awaited = run(lambda: db.execute_async(query))
    counts = {
        "nodes_created": 0, "edges_created": 0, "properties_set": 2, "labels_added": 1,
        "labels_removed": 0, "nodes_deleted": 0, "edges_deleted": 0,
    }
    assert awaited.summary == counts
    again = velmora.VelmoraDB()
    again.execute("INSERT (:P {name: 'Ann', age: 30}), (:P {name: 'Bob', age: 40})")
    assert again.execute(query).summary == counts
    assert run(lambda: db.execute_async("MATCH (n:P) RETURN n.age")).summary == dict.fromkeys(counts, 0)


def test_bad_arguments_raise_before_anything_is_scheduled(db):
    async def main():
        with pytest.raises(ValueError, match="Unsupported Python type"):
            db.execute_async("RETURN $x", {"x": object()})
        with pytest.raises(TypeError, match="argument 'params'"):
            db.execute_async("RETURN 1", [1])
        with pytest.raises(TypeError, match="argument 'query'"):
            db.execute_async(5)

    run(main)
    assert db.node_count == 2


def test_without_a_running_loop_asyncio_says_so(db):
    with pytest.raises(RuntimeError, match="no running event loop"):
        db.execute_async("RETURN 1")


def test_query_errors_raise_from_the_await(db):
    with pytest.raises(RuntimeError) as raised:
        run(lambda: db.execute_async("MATCH (n RETURN n"))
    assert raised.value.args[0].startswith("syntax error: ")
    assert "^" in raised.value.args[0]


def test_many_queries_in_flight_complete_each_their_own_future(db):
    async def main():
        futures = [db.execute_async("MATCH (n:P) WHERE n.age = 30 RETURN $i AS i", {"i": index}) for index in range(300)]
        return await asyncio.gather(*futures)

    results = run(main)
    assert [result.rows() for result in results] == [[[index]] for index in range(300)]


# About 8 * 10**9 rows on a graph of 2,000 nodes: never finishes unless stopped.
ENDLESS = "MATCH (a), (b), (c) RETURN count(*)"


@pytest.mark.parametrize("inside", ["database", "transaction"])
def test_a_timeout_stops_the_statement_and_undoes_it(db, inside):
    for index in range(2000):
        db.create_node(["N"], {"i": index})
    tx = db.begin_transaction() if inside == "transaction" else None
    target = tx if tx is not None else db

    async def main():
        with pytest.raises(TimeoutError, match=r"^Timed out after 0\.2 s$"):
            await target.execute_async(ENDLESS, timeout=0.2)
        with pytest.raises(TimeoutError, match=r"^Timed out after 0 s$"):
            await target.execute_async("DELETE n", timeout=0)
        with pytest.raises(ValueError, match="argument 'timeout'"):
            target.execute_async("RETURN 1", timeout=-1)
        return await target.execute_async("MATCH (n:N) RETURN count(n)", timeout=60)

    assert run(main).rows() == [[2000]]
    if tx is not None:
        # The transaction goes on after its statements were stopped.
        assert tx.is_active
        tx.commit()
    assert db.execute("MATCH (n:N) RETURN count(n)").scalar() == 2000


def test_deep_queries_run_on_the_workers_generous_stack(db):
    depth = 900
    query = "MATCH (n:P) WHERE n.age = 30 RETURN " + "(" * depth + "1" + ")" * depth + " AS x"
    assert run(lambda: db.execute_async(query)).rows() == [[1]]


def test_transactions_run_statements_asynchronously(db):
    async def main():
        tx = db.begin_transaction()
        await tx.execute_async("INSERT (:P {name: 'Dee'})")
        inside = await tx.execute_async("MATCH (n:P) RETURN count(n)")
        outside = await db.execute_async("MATCH (n:P) RETURN count(n)")
        tx.commit()
        with pytest.raises(RuntimeError, match="^Cannot execute on completed transaction$"):
            tx.execute_async("RETURN 1")
        return inside.rows(), outside.rows()

    assert run(main) == ([[3]], [[2]])
    assert db.execute("MATCH (n:P) RETURN count(n)").scalar() == 3


def test_a_cancelled_future_is_left_alone(db):
    problems = []

    async def main():
        asyncio.get_running_loop().set_exception_handler(lambda loop, context: problems.append(context))
        futures = [db.execute_async("MATCH (a), (b), (c) RETURN count(*)") for _ in range(20)]
        for future in futures:
            future.cancel()
        # The workers finish the queries and try to complete the futures.
        done = await db.execute_async("MATCH (n:P) WHERE n.age = 30 RETURN 1")
        for _ in range(50):
            await asyncio.sleep(0.01)
        return done, futures

    done, futures = run(main)
    assert done.rows() == [[1]]
    assert all(future.cancelled() for future in futures)
    assert problems == []


def test_a_loop_that_closed_first_does_not_hurt_the_workers(db):
    loop = asyncio.new_event_loop()
    started = threading.Event()

    async def start():
        started.set()
        return [db.execute_async("MATCH (a), (b), (c), (d) RETURN count(*)") for _ in range(4)]

    loop.run_until_complete(start())
    loop.close()
    # The workers are still there and serve the next loop.
    assert run(lambda: db.execute_async("MATCH (n:P) WHERE n.age = 30 RETURN 2 AS two")).rows() == [[2]]


EXIT_SCRIPT = textwrap.dedent(
    """
    import asyncio, threading, velmora
    db = velmora.VelmoraDB()
    for i in range(150):
        db.create_node(["P"], {"i": i})

    async def main():
        # Leave queries running on the workers as the interpreter exits.
        for _ in range(8):
            db.execute_async("MATCH (a), (b), (c) RETURN count(*)")
        await asyncio.sleep(0)

    asyncio.run(main())
    print("exiting", flush=True)
    """
)


def test_interpreter_exit_while_workers_run_is_clean():
    for _ in range(5):
        finished = subprocess.run([sys.executable, "-c", EXIT_SCRIPT], capture_output=True, text=True, timeout=120)
        assert finished.returncode == 0, finished.stderr
        assert finished.stdout == "exiting\n"
        assert "terminate" not in finished.stderr and "Fatal" not in finished.stderr
