"""Python values stored as properties and read back."""

import collections
import collections.abc
import datetime
import decimal
import enum
import fractions
import math
import os
import subprocess
import sys

import pytest

import velmora

UTC = datetime.timezone.utc


@pytest.fixture
def db():
    return velmora.VelmoraDB()


def round_trip(db, value):
    node = db.create_node([], {"v": value})
    return db.get_node(node.id)["v"]


class Colour(enum.IntEnum):
    RED = 7


class Indexable:
    def __index__(self):
        return 11


class Letters(collections.abc.Sequence):
    """A sequence known only through the abstract base class."""

    def __len__(self):
        return 2

    def __getitem__(self, index):
        if index >= 2:
            raise IndexError(index)
        return "ab"[index]


class Zone(datetime.tzinfo):
    """A time zone whose utcoffset() answers what the test needs, or raises
    OSError with the message `failure`."""

    def __init__(self, offset=None, failure=None):
        self.offset = offset
        self.failure = failure

    def utcoffset(self, moment):
        if self.failure is not None:
            raise OSError(self.failure)
        return self.offset


class Raising:
    """A number whose conversion to int or float raises."""

    def __init__(self, error):
        self.error = error

    def __index__(self):
        raise self.error

    def __float__(self):
        raise self.error


class FloatOnly:
    def __float__(self):
        raise ZeroDivisionError("no float today")


class ArrayLike(collections.abc.Sequence):
    """Like a NumPy array: a sequence whose __index__ refuses to make one int."""

    def __index__(self):
        raise TypeError("only integer scalar arrays can be converted to a scalar index")

    def __len__(self):
        return 2

    def __getitem__(self, index):
        if index >= 2:
            raise IndexError(index)
        return index + 5


@pytest.mark.parametrize(
    "given, expected",
    [
        (None, None),
        (True, True),
        (False, False),
        (0, 0),
        (-(2**63), -(2**63)),
        (2**63 - 1, 2**63 - 1),
        (2**63, float(2**63)),
        (2**70, float(2**70)),
        (Colour.RED, 7),
        (Indexable(), 11),
        (2.5, 2.5),
        (-0.0, -0.0),
        (decimal.Decimal("1.25"), 1.25),
        (fractions.Fraction(1, 4), 0.25),
        ("", ""),
        ("héllo ✓", "héllo ✓"),
        (b"ab", b"ab"),
        (b"", b""),
        ((1, "a"), [1, "a"]),
        ([1, 2.5, "s", None], [1, 2.5, "s", None]),
        (bytearray(b"ab"), [97, 98]),
        (range(3), [0, 1, 2]),
        (collections.deque([1]), [1]),
        (Letters(), ["a", "b"]),
        (ArrayLike(), [5, 6]),
        ({"b": [1, {"c": True}], "a": {}}, {"a": {}, "b": [1, {"c": True}]}),
        # Rows of a list of dicts, sharing their keys or not, in any order.
        ([{"s": 1, "d": 2}, {"s": 3, "d": 4}, {"d": 5, "s": 6}, {"s": 7}, {}, {"s": 8, "d": 9, "e": 0}, {"s": 1, "d": 2}],
         [{"d": 2, "s": 1}, {"d": 4, "s": 3}, {"d": 5, "s": 6}, {"s": 7}, {}, {"d": 9, "e": 0, "s": 8}, {"d": 2, "s": 1}]),
        ([], []),
    ],
)
def test_python_values_round_trip(db, given, expected):
    value = round_trip(db, given)
    assert value == expected
    assert type(value) is type(expected)


def test_booleans_stay_booleans_inside_lists(db):
    assert [type(item) for item in round_trip(db, [True, 1, 1.0])] == [bool, int, float]


def test_maps_come_back_in_key_order(db):
    assert list(round_trip(db, {"b": 1, "c": 2, "a": 3})) == ["a", "b", "c"]


def test_nan_survives(db):
    assert math.isnan(round_trip(db, math.nan))


@pytest.mark.parametrize(
    "moment",
    [
        datetime.datetime(2024, 5, 1, 12, 0, 0, 123457, tzinfo=UTC),
        datetime.datetime(1960, 1, 1, tzinfo=UTC),
        datetime.datetime(1969, 12, 31, 23, 59, 59, 999999, tzinfo=UTC),
        datetime.datetime(1952, 9, 27, 14, 18, 18, 619199, tzinfo=UTC),
        # Far from 1970 a float of seconds no longer holds every microsecond.
        datetime.datetime(3000, 1, 1, 0, 0, 0, 123457, tzinfo=UTC),
        datetime.datetime(1, 1, 1, 0, 0, 0, 1, tzinfo=UTC),
        datetime.datetime(2000, 1, 1, 1, tzinfo=datetime.timezone(datetime.timedelta(hours=1))),
        datetime.datetime(2000, 3, 1, 1, tzinfo=datetime.timezone(-datetime.timedelta(hours=23, microseconds=1))),
        datetime.datetime(2024, 2, 29, 12, tzinfo=Zone(None)),
        # Naive datetimes are UTC already.
        datetime.datetime.min,
        datetime.datetime.max,
        datetime.datetime(1970, 1, 1),
        datetime.datetime(2024, 2, 29, 23, 59, 59, 999999),
        datetime.datetime(1900, 3, 1),
    ],
)
def test_datetimes_come_back_exactly_as_naive_utc(db, moment):
    expected = moment if moment.utcoffset() is None else moment.astimezone(UTC).replace(tzinfo=None)
    assert round_trip(db, moment) == expected
    db.execute("INSERT (:Q {t: $t})", {"t": moment})
    assert db.execute("MATCH (n:Q) RETURN n.t AS t").scalar() == expected


@pytest.mark.parametrize(
    "moment",
    [
        datetime.datetime.max.replace(tzinfo=datetime.timezone(-datetime.timedelta(hours=1))),
        datetime.datetime.min.replace(tzinfo=datetime.timezone(datetime.timedelta(minutes=1))),
    ],
)
def test_timestamps_beyond_the_datetime_range_read_back_none(db, moment):
    assert round_trip(db, moment) is None


def test_naive_datetimes_are_utc_whatever_the_local_time_zone():
    script = (
        "import datetime, time, velmora\n"
        "assert time.localtime(0).tm_hour == 19\n"
        "db = velmora.VelmoraDB()\n"
        "moment = datetime.datetime(2024, 1, 1)\n"
        "node = db.create_node([], {'t': moment})\n"
        "db.execute('INSERT (:Q {t: $t})', {'t': moment})\n"
        "print(db.get_node(node.id)['t'] == moment, db.execute('MATCH (n:Q) RETURN n.t').scalar() == moment)\n"
    )
    environment = dict(os.environ, TZ="America/New_York")
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=environment, timeout=60)
    assert (run.stdout, run.stderr) == ("True True\n", "")


@pytest.mark.parametrize(
    "given, message",
    [
        ({1, 2}, "^Unsupported Python type: set$"),
        (object(), "^Unsupported Python type: object$"),
        (10**400, "^Integer out of range: too large for a 64-bit integer or a float$"),
        (-(10**400), "^Integer out of range: too large for a 64-bit integer or a float$"),
        ([1, [2, 10**400]], "^Integer out of range: "),
        ([1, [2, {3}]], "^Unsupported Python type: set$"),
        ({"a": {1: "x"}}, "^Dict key must be string: 1$"),
        # A later row of a list of dicts fails as a lone dict would: its first
        # bad entry, in its own order, decides.
        ([{"a": 1, "b": 2}, {"a": 1, 5: 2}], "^Dict key must be string: 5$"),
        ([{"a": 1, "b": 2}, {"a": {3}, "lone \ud800": 2}], "^Unsupported Python type: set$"),
        ([{"a": 1, "b": 2}, {"lone \ud800": 1, "b": {3}}], "surrogates not allowed"),
        ({"a": {(1, 2): "x"}}, r"^Dict key must be string: \(1, 2\)$"),
        (datetime.datetime(2000, 1, 1, tzinfo=Zone(failure="clock gone")), "^Failed to get datetime timestamp: clock gone$"),
        (datetime.datetime(2000, 1, 1, tzinfo=Zone("soon")), "^Failed to get datetime timestamp: "),
        ("lone \ud800", "surrogates not allowed"),
    ],
)
def test_conversion_failures_raise_value_error(db, given, message):
    with pytest.raises(ValueError, match=message):
        db.create_node([], {"v": given})
    with pytest.raises(ValueError, match=message):
        db.set_node_property(0, "v", given)


def test_a_failing_time_zone_is_the_cause_of_the_error(db):
    with pytest.raises(ValueError) as raised:
        db.create_node([], {"v": datetime.datetime(2000, 1, 1, tzinfo=Zone(failure="clock gone"))})
    cause = raised.value.__cause__
    assert (type(cause), str(cause)) == (OSError, "clock gone")


@pytest.mark.parametrize(
    "make",
    [
        lambda: Raising(ZeroDivisionError("bad index")),
        lambda: Raising(KeyError("k")),
        lambda: [1, Raising(LookupError("deep"))],
        FloatOnly,
    ],
)
def test_an_exception_from_index_or_float_is_raised_as_it_was(db, make):
    for store in ("create_node", "execute"):
        given = make()
        raising = given[1] if isinstance(given, list) else given
        with pytest.raises(BaseException) as raised:
            if store == "create_node":
                db.create_node([], {"v": given})
            else:
                db.execute("INSERT (:Q {v: $v})", {"v": given})
        if isinstance(raising, Raising):
            assert raised.value is raising.error
        else:
            assert (raised.type, str(raised.value)) == (ZeroDivisionError, "no float today")
    assert db.node_count == 0


def test_pathological_nesting_fails_cleanly(db):
    deep = []
    for _ in range(100_000):
        deep = [deep]
    with pytest.raises(ValueError, match="nested too deeply"):
        db.create_node([], {"v": deep})
    cycle = {}
    cycle["self"] = cycle
    with pytest.raises(ValueError, match="nested too deeply"):
        db.create_node([], {"v": cycle})
    assert db.node_count == 0


def test_moderate_nesting_is_kept(db):
    nested = "leaf"
    for _ in range(100):
        nested = [nested]
    assert round_trip(db, nested) == nested


def test_edge_properties_use_the_same_rules(db):
    ends = db.create_node([]).id, db.create_node([]).id
    edge = db.create_edge(*ends, "T", {"when": datetime.datetime(1999, 1, 1, tzinfo=UTC), "big": 2**64})
    assert db.get_edge(edge.id).properties() == {"when": datetime.datetime(1999, 1, 1), "big": float(2**64)}


@pytest.mark.parametrize(
    "call, argument",
    [
        (lambda db: db.get_node(2**64), "id"),
        (lambda db: db.get_edge(10**400), "id"),
        (lambda db: db.delete_node(-1), "id"),
        (lambda db: db.create_edge(0, 2**70, "E"), "target_id"),
        (lambda db: db.algorithms.bfs(-(10**400)), "start"),
    ],
)
def test_ids_out_of_range_say_so(db, call, argument):
    with pytest.raises(OverflowError) as raised:
        call(db)
    assert str(raised.value) == f"argument '{argument}': out of range (0 to 18446744073709551615)"


@pytest.mark.parametrize(
    "call",
    [
        lambda db, bad: db.get_node(bad),
        lambda db, bad: db.algorithms.pagerank(damping=bad),
        lambda db, bad: velmora.Value.integer(bad),
        lambda db, bad: velmora.Value.float(bad),
    ],
)
def test_arguments_keep_the_exception_their_conversion_raised(db, call):
    bad = Raising(ArithmeticError("not today"))
    with pytest.raises(ArithmeticError) as raised:
        call(db, bad)
    assert raised.value is bad.error


def test_float_arguments_too_large_for_a_float_say_so(db):
    with pytest.raises(OverflowError, match=r"^argument 'damping': out of range for a float$"):
        db.algorithms.pagerank(damping=10**400)
    with pytest.raises(ZeroDivisionError, match="^no float today$"):
        velmora.Value.float(FloatOnly())
