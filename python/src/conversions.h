#pragma once

// What every area of the binding shares: turning Python objects into engine
// values and identifiers, engine values back into Python objects, and engine
// errors into Python exceptions. All functions here need the interpreter lock.

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/error.h"
#include "core/common/ids.h"
#include "core/common/value.h"
#include "engine/database.h"

namespace velmora::python {

namespace nb = nanobind;

// Lists and maps nested deeper than this are refused instead of being
// followed down until the stack runs out (a list that contains itself would
// otherwise never end).
inline constexpr int kMaxValueNesting = 512;

// ---- Python to Value ----

// Converts a property value, parameter or literal by the value rules: None,
// bool, 64-bit int, float (and ints too large for 64 bits), str, bytes, other
// sequences, dicts with str keys, datetime (exactly, to the microsecond; a
// naive one is taken as UTC). A failure raises ValueError, except that an
// exception raised by an object's own __index__ or __float__ is raised as it
// was when no later rule takes the object.
Value value_from_python(nb::handle object);

// ---- Value to Python ----

// A new Python object for `value`: None, bool, int, float, str, bytes, a naive
// UTC datetime (None when outside datetime's range), list or dict.
nb::object value_to_python(const Value& value);

// ---- Arguments ----
// Methods take their arguments as plain handles and convert them here, so
// that a wrong type raises TypeError naming the argument.

// A node or edge identifier (or a count): a non-negative int below 2**64, or
// an object whose __index__ gives one. A value out of that range raises
// OverflowError, any other type TypeError; an exception that __index__ raises
// is kept.
uint64_t id_argument(nb::handle object, const char* argument);
// A float, or an object Python turns into one (ints included). Another type
// raises TypeError, an int too large for a double OverflowError, both naming
// the argument; an exception that __float__ or __index__ raises is kept.
double float_argument(nb::handle object, const char* argument);
// A str argument; the view lives as long as the object.
std::string_view text_argument(nb::handle object, const char* argument);
// A sequence of str (a single str is refused).
std::vector<std::string> labels_argument(nb::handle object, const char* argument);
// None or a dict with str keys, values converted by the value rules, in the
// dictionary's order.
std::vector<PropertyAssignment> properties_argument(nb::handle object, const char* argument);

// ---- Errors ----

// Raises the Python exception of an engine error: RuntimeError whose message
// is the error's text, the bare diagnostic for query errors and the bare
// transaction text for transaction errors; TimeoutError for work stopped at
// its timeout.
[[noreturn]] void raise_error(const Error& error);

template <typename T>
T value_or_raise(Result<T>&& result) {
  if (!result) raise_error(result.error());
  return std::move(*result);
}

inline void check(const Status& status) {
  if (!status) raise_error(status.error());
}

// Raises ValueError with `message`: failed conversions and bad argument values.
[[noreturn]] void raise_value_error(const std::string& message);
// Raises TypeError "argument 'x': expected <expected>, got <type of object>".
[[noreturn]] void raise_argument_type_error(const char* argument, const char* expected, nb::handle object);
// Raises an exception of `type` (for example PyExc_KeyError) with `message`.
[[noreturn]] void raise_exception(PyObject* type, const std::string& message);

}  // namespace velmora::python
