#include "python/src/conversions.h"

#include <Python.h>
#include <datetime.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace velmora::python {
namespace {

// ---- Helpers ----

std::string type_name(PyObject* object) {
  nb::object name = nb::steal(PyType_GetName(Py_TYPE(object)));
  if (!name.is_valid()) throw nb::python_error();
  return nb::cast<std::string>(name);
}

[[noreturn]] void raise(PyObject* exception_type, const std::string& message) {
  PyErr_SetString(exception_type, message.c_str());
  throw nb::python_error();
}

}  // namespace

[[noreturn]] void raise_argument_type_error(const char* argument, const char* expected, nb::handle object);

namespace {

// The message of a Python exception; its type's name when it has none that
// can be shown.
std::string error_text(const nb::python_error& error) {
  nb::object text = nb::steal(PyObject_Str(error.value().ptr()));
  if (!text.is_valid()) {
    PyErr_Clear();
    return type_name(error.value().ptr());
  }
  return nb::cast<std::string>(text);
}

std::string_view utf8_view(PyObject* text) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text, &size);
  // Lone surrogates cannot be encoded: the UnicodeEncodeError (a ValueError)
  // stands.
  if (data == nullptr) throw nb::python_error();
  return {data, static_cast<size_t>(size)};
}

// The datetime C interface, imported on first use.
void import_datetime() {
  if (PyDateTimeAPI != nullptr) return;
  PyDateTime_IMPORT;
  if (PyDateTimeAPI == nullptr) throw nb::python_error();
}

// ---- Python to Value ----

// An Int64 when `integer` (an int) fits in 64 signed bits; nothing when it is
// larger.
std::optional<Value> int64_value(PyObject* integer) {
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(integer, &overflow);
  if (overflow != 0) return std::nullopt;
  if (number == -1 && PyErr_Occurred()) throw nb::python_error();
  return Value::int64(number);
}

// An int too large for 64 bits becomes a Float64, unless it is too large even
// for a double.
Value wide_integer_value(PyObject* integer) {
  const double number = PyLong_AsDouble(integer);
  if (number == -1.0 && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw nb::python_error();
    PyErr_Clear();
    raise_value_error("Integer out of range: too large for a 64-bit integer or a float");
  }
  return Value::float64(number);
}

bool converts_to_float(PyObject* object) {
  const PyNumberMethods* number = Py_TYPE(object)->tp_as_number;
  return number != nullptr && number->nb_float != nullptr;
}

bool is_abstract_sequence(PyObject* object) {
  nb::object sequence_type = nb::module_::import_("collections.abc").attr("Sequence");
  const int result = PyObject_IsInstance(object, sequence_type.ptr());
  if (result < 0) throw nb::python_error();
  return result == 1;
}

// ---- Timestamps ----

constexpr int64_t kMicrosPerSecond = 1'000'000;
constexpr int64_t kMicrosPerDay = 86'400 * kMicrosPerSecond;

// Days from 1970-01-01 to a proleptic Gregorian date (H. Hinnant's
// days_from_civil), exact for every year a datetime can hold.
int64_t days_from_civil(int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// Microseconds since 1970-01-01 00:00 UTC, from the datetime's fields, in
// integers. A naive datetime is taken as UTC; an aware one is moved to UTC by
// its offset. Every datetime fits: years 1 to 9999 span under 2**59
// microseconds.
Value timestamp_value(PyObject* datetime) {
  int64_t micros =
      days_from_civil(PyDateTime_GET_YEAR(datetime), PyDateTime_GET_MONTH(datetime), PyDateTime_GET_DAY(datetime)) *
          kMicrosPerDay +
      (int64_t{PyDateTime_DATE_GET_HOUR(datetime)} * 3600 + int64_t{PyDateTime_DATE_GET_MINUTE(datetime)} * 60 +
       PyDateTime_DATE_GET_SECOND(datetime)) *
          kMicrosPerSecond +
      PyDateTime_DATE_GET_MICROSECOND(datetime);
  if (PyDateTime_DATE_GET_TZINFO(datetime) != Py_None) {
    nb::object offset = nb::steal(PyObject_CallMethod(datetime, "utcoffset", nullptr));
    if (!offset.is_valid()) {
      // The tzinfo failed: its exception becomes the cause.
      nb::python_error cause;
      const std::string text = error_text(cause);
      nb::raise_from(cause, PyExc_ValueError, "Failed to get datetime timestamp: %s", text.c_str());
    }
    // datetime checks that an offset is a timedelta of less than a day.
    if (offset.ptr() != Py_None) {
      micros -= (int64_t{PyDateTime_DELTA_GET_DAYS(offset.ptr())} * 86'400 +
                 PyDateTime_DELTA_GET_SECONDS(offset.ptr())) *
                    kMicrosPerSecond +
                PyDateTime_DELTA_GET_MICROSECONDS(offset.ptr());
    }
  }
  return Value::timestamp(Timestamp{micros});
}

Value convert(PyObject* object, int depth);

// The keys of the last dict a list held, in that dict's order, with their
// names and where each goes in key order. The rows of a list of dicts mostly
// share their keys, so each of them then takes the names and their order
// from here instead of converting and sorting its keys again. The key objects
// are held, so that one with the same address is the same text.
struct MapLayout {
  std::vector<nb::object> keys;
  std::vector<PropertyKey> names;
  std::vector<uint32_t> slots;
  // The entries of the row being converted, kept from row to row so that a
  // row's map is its one allocation.
  std::vector<MapEntry> entries;
};

Value map_value(PyObject* dict, int depth, MapLayout* layout = nullptr);

void check_nesting(int depth) {
  if (depth > kMaxValueNesting) {
    raise_value_error("Value nested too deeply: lists and maps may be nested at most " +
                      std::to_string(kMaxValueNesting) + " levels");
  }
}

// How many items ahead of the one being converted a list's dicts are
// loaded, in three steps: the dict itself, then its table of entries, then
// the values the entries point to. The rows of a long list of dicts lie
// scattered over the heap, and converting one waits mostly for memory:
// loading the rows ahead lets that waiting overlap with the conversions.
constexpr Py_ssize_t kPrefetchDict = 12;
constexpr Py_ssize_t kPrefetchEntries = 6;
constexpr Py_ssize_t kPrefetchValues = 3;

// Starts loading the parts of the dicts that converting the items of `list`
// ahead of `position` will read. Reads only what earlier steps loaded, and
// runs no Python code.
void prefetch_rows(PyObject* list, Py_ssize_t position) {
  const Py_ssize_t size = PyList_GET_SIZE(list);
  if (position + kPrefetchDict < size) __builtin_prefetch(PyList_GET_ITEM(list, position + kPrefetchDict));
  if (position + kPrefetchEntries < size) {
    PyObject* item = PyList_GET_ITEM(list, position + kPrefetchEntries);
    if (PyDict_CheckExact(item)) {
      const auto* dict = reinterpret_cast<const PyDictObject*>(item);
      const auto* keys = reinterpret_cast<const char*>(dict->ma_keys);
      __builtin_prefetch(keys);
      __builtin_prefetch(keys + 64);
      if (dict->ma_values != nullptr) __builtin_prefetch(dict->ma_values);
    }
  }
  if (position + kPrefetchValues < size) {
    PyObject* item = PyList_GET_ITEM(list, position + kPrefetchValues);
    if (PyDict_CheckExact(item)) {
      Py_ssize_t entry = 0;
      PyObject* value = nullptr;
      while (PyDict_Next(item, &entry, nullptr, &value)) __builtin_prefetch(value);
    }
  }
}

Value list_value(PyObject* sequence, int depth) {
  check_nesting(depth);
  std::vector<Value> items;
  if (PyList_Check(sequence)) {
    // The size is read again on every step and each item is held while it is
    // converted, because converting an element may run Python code that
    // changes the list.
    items.reserve(static_cast<size_t>(PyList_GET_SIZE(sequence)));
    MapLayout layout;
    for (Py_ssize_t position = 0; position < PyList_GET_SIZE(sequence); ++position) {
      prefetch_rows(sequence, position);
      nb::object item = nb::borrow(PyList_GET_ITEM(sequence, position));
      items.push_back(PyDict_CheckExact(item.ptr()) ? map_value(item.ptr(), depth + 1, &layout)
                                                    : convert(item.ptr(), depth + 1));
    }
  } else if (PyTuple_Check(sequence)) {
    const Py_ssize_t size = PyTuple_GET_SIZE(sequence);
    items.reserve(static_cast<size_t>(size));
    for (Py_ssize_t position = 0; position < size; ++position) {
      items.push_back(convert(PyTuple_GET_ITEM(sequence, position), depth + 1));
    }
  } else {
    nb::object fast = nb::steal(PySequence_Fast(sequence, "expected a sequence"));
    if (!fast.is_valid()) throw nb::python_error();
    return list_value(fast.ptr(), depth);
  }
  return Value::list(std::move(items));
}

// Whether `dict` has the keys of `layout` in the same order.
bool has_layout(PyObject* dict, const MapLayout& layout) {
  if (static_cast<size_t>(PyDict_GET_SIZE(dict)) != layout.keys.size()) return false;
  Py_ssize_t position = 0;
  PyObject* key = nullptr;
  for (const nb::object& expected : layout.keys) {
    if (!PyDict_Next(dict, &position, &key, nullptr) || key != expected.ptr()) return false;
  }
  return true;
}

// Takes the layout of `dict`'s keys; none (no keys) unless they are all
// exact str that encode, so that any other key meets the general path and its
// errors, in their order.
void take_layout(PyObject* dict, MapLayout& layout) {
  layout.keys.clear();
  layout.names.clear();
  layout.slots.clear();
  Py_ssize_t position = 0;
  PyObject* key = nullptr;
  while (PyDict_Next(dict, &position, &key, nullptr)) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_CheckExact(key) ? PyUnicode_AsUTF8AndSize(key, &size) : nullptr;
    if (data == nullptr) {
      PyErr_Clear();
      layout.keys.clear();
      layout.names.clear();
      return;
    }
    layout.keys.push_back(nb::borrow(key));
    layout.names.emplace_back(std::string_view(data, static_cast<size_t>(size)));
  }
  std::vector<uint32_t> order(layout.names.size());
  for (size_t index = 0; index < order.size(); ++index) order[index] = static_cast<uint32_t>(index);
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return layout.names[a].view() < layout.names[b].view(); });
  layout.slots.resize(order.size());
  for (size_t rank = 0; rank < order.size(); ++rank) layout.slots[order[rank]] = static_cast<uint32_t>(rank);
}

// The map of a dict with the keys of `layout`, its entries put in key order;
// nothing when converting a value changed the dict's keys.
std::optional<Value> map_by_layout(PyObject* dict, int depth, MapLayout& layout) {
  std::vector<MapEntry>& entries = layout.entries;
  entries.resize(layout.keys.size());
  Py_ssize_t position = 0;
  PyObject* key = nullptr;
  PyObject* borrowed_value = nullptr;
  for (size_t index = 0; index < layout.keys.size(); ++index) {
    if (!PyDict_Next(dict, &position, &key, &borrowed_value) || key != layout.keys[index].ptr()) return std::nullopt;
    nb::object item = nb::borrow(borrowed_value);
    MapEntry& entry = entries[layout.slots[index]];
    entry.first = layout.names[index];
    entry.second = convert(item.ptr(), depth + 1);
  }
  if (static_cast<size_t>(PyDict_GET_SIZE(dict)) != layout.keys.size()) return std::nullopt;
  return Value::map_from_entries(entries);
}

Value map_value(PyObject* dict, int depth, MapLayout* layout) {
  check_nesting(depth);
  if (layout != nullptr) {
    if (!has_layout(dict, *layout)) take_layout(dict, *layout);
    if (!layout->keys.empty()) {
      if (auto map = map_by_layout(dict, depth, *layout)) return std::move(*map);
      layout->keys.clear();
    }
  }
  std::vector<MapEntry> entries;
  entries.reserve(static_cast<size_t>(PyDict_GET_SIZE(dict)));
  Py_ssize_t position = 0;
  PyObject* borrowed_key = nullptr;
  PyObject* borrowed_value = nullptr;
  while (PyDict_Next(dict, &position, &borrowed_key, &borrowed_value)) {
    nb::object key = nb::borrow(borrowed_key);
    nb::object item = nb::borrow(borrowed_value);
    if (!PyUnicode_Check(key.ptr())) {
      nb::object text = nb::steal(PyObject_Str(key.ptr()));
      if (!text.is_valid()) throw nb::python_error();
      raise_value_error("Dict key must be string: " + nb::cast<std::string>(text));
    }
    entries.emplace_back(PropertyKey(utf8_view(key.ptr())), convert(item.ptr(), depth + 1));
  }
  return Value::map(std::move(entries));
}

// The value rules, first match wins. The common exact types are answered
// first; none of them could match an earlier rule, so the order still holds.
Value convert(PyObject* object, int depth) {
  if (object == Py_None) return Value::null();
  if (PyBool_Check(object)) return Value::boolean(object == Py_True);
  if (PyLong_CheckExact(object)) {
#if PY_VERSION_HEX >= 0x030C0000
    // Most ints are compact (a single digit): read in place, no call.
    auto* integer = reinterpret_cast<PyLongObject*>(object);
    if (PyUnstable_Long_IsCompact(integer)) return Value::int64(PyUnstable_Long_CompactValue(integer));
#endif
    if (auto value = int64_value(object)) return std::move(*value);
    return wide_integer_value(object);
  }
  if (PyFloat_CheckExact(object)) return Value::float64(PyFloat_AS_DOUBLE(object));
  if (PyUnicode_CheckExact(object)) return Value::string(utf8_view(object));
  if (PyList_CheckExact(object) || PyTuple_CheckExact(object)) return list_value(object, depth);
  if (PyDict_CheckExact(object)) return map_value(object, depth);

  // Integers, or anything that offers __index__ or __float__. An object whose
  // __index__ or __float__ raises may still be a sequence (a NumPy array is
  // one): the later rules get their turn, and the exception is raised again
  // only when none of them applies.
  std::optional<nb::python_error> number_error;
  if (PyLong_Check(object) || PyIndex_Check(object)) {
    nb::object integer = nb::steal(PyNumber_Index(object));
    if (integer.is_valid()) {
      if (auto value = int64_value(integer.ptr())) return std::move(*value);
      // Too large for 64 bits: a float, made by the object's own __float__
      // when it is not an int and has one.
      if (PyLong_Check(object) || !converts_to_float(object)) return wide_integer_value(integer.ptr());
    } else {
      number_error.emplace();
    }
  }
  if (!number_error && converts_to_float(object)) {
    const double number = PyFloat_AsDouble(object);
    if (number != -1.0 || !PyErr_Occurred()) return Value::float64(number);
    number_error.emplace();
  }
  if (PyUnicode_Check(object)) return Value::string(utf8_view(object));
  if (PyBytes_Check(object)) {
    return Value::bytes(std::string_view(PyBytes_AS_STRING(object), static_cast<size_t>(PyBytes_GET_SIZE(object))));
  }
  if (PySequence_Check(object) || is_abstract_sequence(object)) return list_value(object, depth);
  if (PyDict_Check(object)) return map_value(object, depth);
  import_datetime();
  if (PyDateTime_Check(object)) return timestamp_value(object);
  if (number_error) {
    number_error->restore();
    throw nb::python_error();
  }
  raise_value_error("Unsupported Python type: " + type_name(object));
}

// ---- Value to Python ----

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's
// civil_from_days), exact over the whole 64-bit range of days used here.
struct CivilDate {
  int64_t year;
  int month;
  int day;
};

CivilDate civil_from_days(int64_t days) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t day_of_era = days - era * 146097;
  const int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t month_index = (5 * day_of_year + 2) / 153;
  const int day = static_cast<int>(day_of_year - (153 * month_index + 2) / 5 + 1);
  const int month = static_cast<int>(month_index < 10 ? month_index + 3 : month_index - 9);
  return {year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// A naive datetime in UTC, computed from the integer microseconds so that no
// precision is lost; None when the year falls outside datetime's 1 to 9999.
nb::object timestamp_to_python(Timestamp timestamp) {
  int64_t days = timestamp.micros / kMicrosPerDay;
  int64_t micros_of_day = timestamp.micros % kMicrosPerDay;
  if (micros_of_day < 0) {
    micros_of_day += kMicrosPerDay;
    --days;
  }
  const CivilDate date = civil_from_days(days);
  if (date.year < 1 || date.year > 9999) return nb::none();
  const auto seconds_of_day = static_cast<int>(micros_of_day / kMicrosPerSecond);
  const auto microsecond = static_cast<int>(micros_of_day % kMicrosPerSecond);
  import_datetime();
  PyObject* datetime = PyDateTime_FromDateAndTime(static_cast<int>(date.year), date.month, date.day,
                                                  seconds_of_day / 3600, seconds_of_day / 60 % 60,
                                                  seconds_of_day % 60, microsecond);
  if (datetime == nullptr) throw nb::python_error();
  return nb::steal(datetime);
}

nb::object checked(PyObject* object) {
  if (object == nullptr) throw nb::python_error();
  return nb::steal(object);
}

}  // namespace

Value value_from_python(nb::handle object) { return convert(object.ptr(), 0); }

nb::object value_to_python(const Value& value) {
  switch (value.tag()) {
    case ValueTag::Null:
      return nb::none();
    case ValueTag::Bool:
      return nb::bool_(value.as_bool());
    case ValueTag::Int64:
      return checked(PyLong_FromLongLong(value.as_int64()));
    case ValueTag::Float64:
      return checked(PyFloat_FromDouble(value.as_float64()));
    case ValueTag::String: {
      const std::string_view text = value.as_string();
      return checked(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    }
    case ValueTag::Bytes: {
      const std::string_view data = value.as_bytes();
      return checked(PyBytes_FromStringAndSize(data.data(), static_cast<Py_ssize_t>(data.size())));
    }
    case ValueTag::Timestamp:
      return timestamp_to_python(value.as_timestamp());
    case ValueTag::List: {
      const auto items = value.as_list();
      nb::object list = checked(PyList_New(static_cast<Py_ssize_t>(items.size())));
      for (size_t position = 0; position < items.size(); ++position) {
        PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(position), value_to_python(items[position]).release().ptr());
      }
      return list;
    }
    case ValueTag::Map: {
      nb::dict dict;
      for (const auto& [key, item] : value.as_map()) {
        nb::object text = checked(PyUnicode_FromStringAndSize(key.view().data(), static_cast<Py_ssize_t>(key.view().size())));
        if (PyDict_SetItem(dict.ptr(), text.ptr(), value_to_python(item).ptr()) != 0) throw nb::python_error();
      }
      return dict;
    }
  }
  return nb::none();
}

uint64_t id_argument(nb::handle object, const char* argument) {
  PyObject* value = object.ptr();
#if PY_VERSION_HEX >= 0x030C0000
  // Ids are mostly small exact ints, whose value can be read in place.
  if (PyLong_CheckExact(value) && PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(value))) {
    const Py_ssize_t compact = PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(value));
    if (compact >= 0) return static_cast<uint64_t>(compact);
  }
#endif
  nb::object integer;
  if (PyLong_Check(value)) {
    integer = nb::borrow(object);
  } else if (PyIndex_Check(value)) {
    integer = nb::steal(PyNumber_Index(value));
    if (!integer.is_valid()) throw nb::python_error();
  } else {
    raise_argument_type_error(argument, "int", value);
  }
  const unsigned long long id = PyLong_AsUnsignedLongLong(integer.ptr());
  if (id == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw nb::python_error();
    PyErr_Clear();
    raise(PyExc_OverflowError,
          std::string("argument '") + argument + "': out of range (0 to " + std::to_string(UINT64_MAX) + ")");
  }
  return id;
}

double float_argument(nb::handle object, const char* argument) {
  PyObject* number = object.ptr();
  if (PyFloat_CheckExact(number)) return PyFloat_AS_DOUBLE(number);
  const PyNumberMethods* methods = Py_TYPE(number)->tp_as_number;
  if (methods == nullptr || (methods->nb_float == nullptr && methods->nb_index == nullptr)) {
    raise_argument_type_error(argument, "float", object);
  }
  const double value = PyFloat_AsDouble(number);
  if (value == -1.0 && PyErr_Occurred()) {
    // An int too large for a double is this argument's fault; whatever an
    // object's own __float__ or __index__ raised stays as it was.
    if (!PyLong_Check(number) || !PyErr_ExceptionMatches(PyExc_OverflowError)) throw nb::python_error();
    PyErr_Clear();
    raise(PyExc_OverflowError, std::string("argument '") + argument + "': out of range for a float");
  }
  return value;
}

std::string_view text_argument(nb::handle object, const char* argument) {
  if (!PyUnicode_Check(object.ptr())) raise_argument_type_error(argument, "str", object.ptr());
  return utf8_view(object.ptr());
}

std::vector<std::string> labels_argument(nb::handle object, const char* argument) {
  PyObject* labels = object.ptr();
  if (PyUnicode_Check(labels) || PyBytes_Check(labels) || !PySequence_Check(labels)) {
    raise_argument_type_error(argument, "a sequence of str", labels);
  }
  nb::object fast = nb::steal(PySequence_Fast(labels, "expected a sequence"));
  if (!fast.is_valid()) throw nb::python_error();
  const Py_ssize_t size = PySequence_Fast_GET_SIZE(fast.ptr());
  PyObject** items = PySequence_Fast_ITEMS(fast.ptr());
  std::vector<std::string> result;
  result.reserve(static_cast<size_t>(size));
  for (Py_ssize_t position = 0; position < size; ++position) {
    if (!PyUnicode_Check(items[position])) {
      raise(PyExc_TypeError, std::string("argument '") + argument + "': expected a sequence of str, got an item of type " +
                                 type_name(items[position]));
    }
    result.emplace_back(utf8_view(items[position]));
  }
  return result;
}

std::vector<PropertyAssignment> properties_argument(nb::handle object, const char* argument) {
  std::vector<PropertyAssignment> properties;
  PyObject* dict = object.ptr();
  if (dict == Py_None) return properties;
  if (!PyDict_Check(dict)) raise_argument_type_error(argument, "dict or None", dict);
  properties.reserve(static_cast<size_t>(PyDict_GET_SIZE(dict)));
  Py_ssize_t position = 0;
  PyObject* borrowed_key = nullptr;
  PyObject* borrowed_value = nullptr;
  while (PyDict_Next(dict, &position, &borrowed_key, &borrowed_value)) {
    nb::object key = nb::borrow(borrowed_key);
    nb::object value = nb::borrow(borrowed_value);
    if (!PyUnicode_Check(key.ptr())) {
      raise(PyExc_TypeError, std::string("argument '") + argument + "': keys must be str, got " + type_name(key.ptr()));
    }
    properties.emplace_back(std::string(utf8_view(key.ptr())), convert(value.ptr(), 0));
  }
  return properties;
}

void raise_error(const Error& error) {
  if (error.kind() == ErrorKind::TimedOut) raise(PyExc_TimeoutError, error.to_text());
  if (const QueryError* query = error.query_error()) raise(PyExc_RuntimeError, query->render());
  if (const TransactionError* transaction = error.transaction_error()) {
    raise(PyExc_RuntimeError, transaction->to_text());
  }
  raise(PyExc_RuntimeError, error.to_text());
}

void raise_value_error(const std::string& message) { raise(PyExc_ValueError, message); }

void raise_exception(PyObject* type, const std::string& message) { raise(type, message); }

void raise_argument_type_error(const char* argument, const char* expected, nb::handle object) {
  raise(PyExc_TypeError, std::string("argument '") + argument + "': expected " + expected + ", got " +
                             type_name(object.ptr()));
}

}  // namespace velmora::python
