import math

import pytest

import velmora
from velmora import Value


@pytest.mark.parametrize(
    "value, text",
    [
        (Value.null(), "Null"),
        (Value.boolean(True), "Bool(true)"),
        (Value.integer(-42), "Int64(-42)"),
        (Value.float(1.0), "Float64(1)"),
        (Value.float(2.5), "Float64(2.5)"),
        (Value.float(3), "Float64(3)"),
        (Value.string("a"), 'String("a")'),
        (Value.string('q"\n'), 'String("q\\"\\n")'),
    ],
)
def test_printed_forms(value, text):
    assert str(value) == text
    assert repr(value) == f"Value({text})"


def test_accessors():
    assert Value.null().is_null() and not Value.integer(0).is_null()
    assert Value.boolean(False).as_bool() is False
    assert Value.integer(2**63 - 1).as_int() == 2**63 - 1
    assert Value.float(0.5).as_float() == 0.5
    assert math.isnan(Value.float(math.nan).as_float())
    assert Value.string("héllo").as_str() == "héllo"


@pytest.mark.parametrize(
    "value, accessor, message",
    [
        (Value.integer(1), "as_bool", "Value is not a boolean"),
        (Value.float(1.0), "as_int", "Value is not an integer"),
        (Value.integer(3), "as_float", "Value is not a float"),
        (Value.null(), "as_str", "Value is not a string"),
    ],
)
def test_wrong_accessor_raises_value_error(value, accessor, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        getattr(value, accessor)()


@pytest.mark.parametrize(
    "build, exception",
    [
        (lambda: Value.boolean(1), TypeError),
        (lambda: Value.integer(1.5), TypeError),
        (lambda: Value.integer(2**63), OverflowError),
        (lambda: Value.float("1.5"), TypeError),
        (lambda: Value.string(b"a"), TypeError),
    ],
)
def test_constructors_check_their_argument(build, exception):
    with pytest.raises(exception, match="argument 'v'"):
        build()


def test_value_cannot_be_constructed_directly():
    with pytest.raises(TypeError):
        velmora.Value()
