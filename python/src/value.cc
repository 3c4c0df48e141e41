/*
 * Exposes the engine's Value to Python through nanobind. The static constructors check the Python
 * argument's type and build a Value. The as_* accessors check the value's tag before reading it,
 * so asking for the wrong kind raises a Python ValueError instead of reading the wrong field.
 * init_value registers all of them on one class with explicit signatures and docstrings, and both
 * str and repr are built from debug_text.
 */
#include "python/src/value.h"

#include <string>

#include "core/common/value.h"
#include "python/src/conversions.h"

namespace velmora::python {
namespace {

Value boolean(nb::handle v) {
  // PyBool_Check accepts only True and False, so an int such as 1 is rejected, and comparing the
  // pointer with Py_True is then enough to read it.
  if (!PyBool_Check(v.ptr())) raise_argument_type_error("v", "bool", v);
  return Value::boolean(v.ptr() == Py_True);
}

Value integer(nb::handle v) {
  // Any object with __index__ is accepted alongside int, while a float has none and is rejected
  // here rather than truncated.
  if (!PyLong_Check(v.ptr()) && !PyIndex_Check(v.ptr())) raise_argument_type_error("v", "int", v);
  // PyNumber_Index returns a new reference, hence steal; it may run a user __index__ that raises,
  // and then the result is null with the Python error already set.
  nb::object number = nb::steal(PyNumber_Index(v.ptr()));
  if (!number.is_valid()) throw nb::python_error();
  int overflow = 0;
  // The overflow flag becomes nonzero for values outside 64 bits: 2**63 sets it to 1 instead of
  // wrapping.
  const long long value = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
  if (overflow != 0) raise_exception(PyExc_OverflowError, "argument 'v': int does not fit in 64 bits");
  // -1 is both a valid result and the error return, so only a pending Python error marks a
  // failure.
  if (value == -1 && PyErr_Occurred()) throw nb::python_error();
  return Value::int64(value);
}

Value float64(nb::handle v) { return Value::float64(float_argument(v, "v")); }

Value string(nb::handle v) { return Value::string(text_argument(v, "v")); }

bool as_bool(const Value& value) {
  if (!value.is(ValueTag::Bool)) raise_value_error("Value is not a boolean");
  return value.as_bool();
}

int64_t as_int(const Value& value) {
  if (!value.is(ValueTag::Int64)) raise_value_error("Value is not an integer");
  return value.as_int64();
}

double as_float(const Value& value) {
  // No conversion from Int64: as_float on Value.integer(5) raises.
  if (!value.is(ValueTag::Float64)) raise_value_error("Value is not a float");
  return value.as_float64();
}

nb::str as_str(const Value& value) {
  if (!value.is(ValueTag::String)) raise_value_error("Value is not a string");
  const std::string_view text = value.as_string();
  // A string_view need not end in a null byte, so the length is passed explicitly; embedded null
  // bytes survive.
  return nb::str(text.data(), text.size());
}

constexpr const char* kValueDoc =
    "One database value: null, a boolean, a 64-bit integer, a float, a text,\n"
    "bytes, a timestamp, or a list or map of values.\n"
    "\n"
    "Made by the static constructors ``null``, ``boolean``, ``integer``,\n"
    "``float`` and ``string``; ``str(value)`` gives its printed form, for\n"
    "example ``Int64(5)``.";

}  // namespace

// The none() arguments let None reach the helpers, whose own type check then rejects it with the
// same argument error as any other wrong type.
void init_value(nb::module_& module) {
  // Signatures name `builtins.float`: inside the class, `float` is the
  // constructor of that name.
  nb::class_<Value>(module, "Value", kValueDoc)
      .def_static("null", &Value::null, nb::sig("def null() -> Value"), "The null value.")
      .def_static("boolean", &boolean, nb::arg("v").none(), nb::sig("def boolean(v: bool) -> Value"), "A boolean value.")
      .def_static("integer", &integer, nb::arg("v").none(), nb::sig("def integer(v: int) -> Value"),
                  "A 64-bit integer value. Raises OverflowError when ``v`` does not fit.")
      .def_static("float", &float64, nb::arg("v").none(), nb::sig("def float(v: builtins.float) -> Value"),
                  "A floating-point value.")
      .def_static("string", &string, nb::arg("v").none(), nb::sig("def string(v: str) -> Value"), "A text value.")
      .def("is_null", &Value::is_null, nb::sig("def is_null(self) -> bool"), "Whether this is the null value.")
      .def("as_bool", &as_bool, nb::sig("def as_bool(self) -> bool"),
           "The boolean; raises ValueError for any other kind of value.")
      .def("as_int", &as_int, nb::sig("def as_int(self) -> int"),
           "The integer; raises ValueError for any other kind of value.")
      .def("as_float", &as_float, nb::sig("def as_float(self) -> builtins.float"),
           "The float; raises ValueError for any other kind of value, integers\n"
           "included.")
      .def("as_str", &as_str, nb::sig("def as_str(self) -> str"),
           "The text; raises ValueError for any other kind of value.")
      .def(
          "__str__", [](const Value& value) { return value.debug_text(); }, nb::sig("def __str__(self) -> str"))
      .def(
          "__repr__", [](const Value& value) { return "Value(" + value.debug_text() + ")"; },
          nb::sig("def __repr__(self) -> str"));
}

}  // namespace velmora::python
