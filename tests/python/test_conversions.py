"""Python values stored as properties and read back."""

import collections
import collections.abc
import datetime
import decimal
import enum
import fractions
import math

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


class Stamp(datetime.datetime):
    """A datetime whose timestamp() answers what the test needs."""

    seconds = 0.0

    def timestamp(self):
        if isinstance(self.seconds, Exception):
            raise self.seconds
        return self.seconds


def stamp(seconds):
    value = Stamp(2000, 1, 1)
    value.seconds = seconds
    return value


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
        ({"b": [1, {"c": True}], "a": {}}, {"a": {}, "b": [1, {"c": True}]}),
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
        # timestamp() * 1e6 is -544700501380800.94 here: truncating would be a microsecond off.
        datetime.datetime(1952, 9, 27, 14, 18, 18, 619199, tzinfo=UTC),
        datetime.datetime(1, 1, 1, tzinfo=UTC),
        datetime.datetime(2000, 1, 1, 1, tzinfo=datetime.timezone(datetime.timedelta(hours=1))),
    ],
)
def test_datetimes_come_back_as_naive_utc(db, moment):
    assert round_trip(db, moment) == moment.astimezone(UTC).replace(tzinfo=None)


@pytest.mark.parametrize(
    "seconds, expected",
    [
        (-1.5, datetime.datetime(1969, 12, 31, 23, 59, 58, 500000)),
        # Saturated at the 64-bit range, which datetime cannot show.
        (1e300, None),
        (-1e300, None),
        (math.nan, datetime.datetime(1970, 1, 1)),
    ],
)
def test_timestamps_saturate_and_read_back_none_out_of_range(db, seconds, expected):
    assert round_trip(db, stamp(seconds)) == expected


@pytest.mark.parametrize(
    "given, message",
    [
        ({1, 2}, "^Unsupported Python type: set$"),
        (object(), "^Unsupported Python type: object$"),
        (10**400, "^Unsupported Python type: int$"),
        ([1, [2, {3}]], "^Unsupported Python type: set$"),
        ({"a": {1: "x"}}, "^Dict key must be string: 1$"),
        ({"a": {(1, 2): "x"}}, r"^Dict key must be string: \(1, 2\)$"),
        (stamp(OSError("clock gone")), "^Failed to get datetime timestamp: clock gone$"),
        (stamp("soon"), "^Failed to get datetime timestamp: "),
        ("lone \ud800", "surrogates not allowed"),
    ],
)
def test_conversion_failures_raise_value_error(db, given, message):
    with pytest.raises(ValueError, match=message):
        db.create_node([], {"v": given})
    with pytest.raises(ValueError, match=message):
        db.set_node_property(0, "v", given)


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
