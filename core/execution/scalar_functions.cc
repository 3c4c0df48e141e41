/*
 * Turns values into text, parses number text, and evaluates the built-in scalar functions. A
 * caller resolves a name through find_function or scalar_function, which search the kFunctions
 * table without regard to case. apply_scalar_function then handles exists, _distinct_edges,
 * _require and coalesce, which look at null arguments themselves. For every other function it
 * returns null as soon as any argument is null or missing, and otherwise sends the values to the
 * text, range or single-value helpers. Failures come back as error strings in std::expected, and a
 * conversion that finds no value returns an empty optional instead of an error.
 */
#include "core/execution/scalar_functions.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <cstdio>
#include <string>
#include <vector>

#include "core/common/text_format.h"
#include "core/execution/value_comparison.h"

namespace velmora {
namespace {

// Only `text` is lowered, so the second argument must already be lower case: "TRUE" matches
// "true", but "true" never matches "TRUE". The cast to unsigned char keeps std::tolower defined
// for bytes above 0x7F.
bool equals_ignoring_case(std::string_view text, std::string_view lower_case) {
  if (text.size() != lower_case.size()) return false;
  for (size_t index = 0; index < text.size(); ++index) {
    if (std::tolower(static_cast<unsigned char>(text[index])) != lower_case[index]) return false;
  }
  return true;
}

// A plain ASCII digit test, so bytes of multi-byte characters never count as digits.
bool is_digit(char character) { return character >= '0' && character <= '9'; }

// Saturating truncation toward zero; NaN gives 0.
int64_t truncate_to_integer(double value) {
  // NaN has to be caught first: every comparison with NaN is false, so it would reach the cast
  // below, which has no defined result for it.
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; every double at or above it saturates.
  constexpr double kLimit = 9223372036854775808.0;
  // 1e19 saturates to the largest int64. At the low end, -2^63 itself maps to the smallest int64,
  // which is also its exact value.
  if (value >= kLimit) return std::numeric_limits<int64_t>::max();
  if (value <= -kLimit) return std::numeric_limits<int64_t>::min();
  // The cast drops the fraction toward zero: 2.7 gives 2 and -2.7 gives -2.
  return static_cast<int64_t>(value);
}

// The number of characters of a UTF-8 text: the bytes that do not continue a
// multi-byte sequence.
size_t character_count(std::string_view text) {
  size_t count = 0;
  // UTF-8 continuation bytes have the top bits 10, so a two-byte "é" counts once and "héllo"
  // counts 5. Bytes are not otherwise checked.
  for (char byte : text) count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

// Non-finite values are spelled out as words. If the formatted number has nothing but a sign and
// digits, ".0" is appended so it still reads as a float: 3.0 prints "3.0", not "3". Text such as
// "1e+20" holds 'e' and '+', so it gets nothing added.
void append_float(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-Infinity" : "Infinity";
    return;
  }
  // Only this value's own text is scanned, not whatever `out` already held.
  const size_t start = out.size();
  append_double(out, value);
  if (out.find_first_not_of("-0123456789", start) == std::string::npos) out += ".0";
}

// Days since 1970-01-01 to a proleptic Gregorian date (the well-known
// era-based conversion, exact for every 64-bit day count a timestamp yields).
void civil_from_days(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
  // Trace for days 0: the shifted value 719468 gives era 4, day_of_era 135080, year_of_era 369 and
  // day_of_year 306. That yields shifted_month 10, day 1, month 1 and year 369 + 1600 + 1, which
  // is 1970-01-01.
  days += 719468;
  // Each era is 400 years, or 146097 days. Subtracting 146096 from a negative count makes the
  // truncating division round down, so days before the first era land in era -1 instead of era 0.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);
  const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned shifted_month = (5 * day_of_year + 2) / 153;
  day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  year = static_cast<int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
}

// C++ division truncates toward zero, so a negative remainder is moved into the previous day. For
// -1 microsecond this gives days -1 and micros 86399999999, which prints as
// 1969-12-31T23:59:59.999999Z.
void append_timestamp(std::string& out, Timestamp timestamp) {
  constexpr int64_t kMicrosPerDay = int64_t{86400} * 1000000;
  int64_t days = timestamp.micros / kMicrosPerDay;
  int64_t micros = timestamp.micros % kMicrosPerDay;
  if (micros < 0) {
    micros += kMicrosPerDay;
    --days;
  }
  int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  civil_from_days(days, year, month, day);
  const int64_t seconds = micros / 1000000;
  const int64_t fraction = micros % 1000000;
  char buffer[64];
  // The year is padded to at least four digits. Hours, minutes and seconds come from the second
  // within the day, so none of them can go past 23, 59 or 59.
  int written = std::snprintf(buffer, sizeof(buffer), "%04lld-%02u-%02uT%02lld:%02lld:%02lld",
                              static_cast<long long>(year), month, day, static_cast<long long>(seconds / 3600),
                              static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  out.append(buffer, static_cast<size_t>(written));
  // The six-digit fraction is written only when non-zero, so whole seconds print as
  // "...T12:00:00Z".
  if (fraction != 0) {
    written = std::snprintf(buffer, sizeof(buffer), ".%06lld", static_cast<long long>(fraction));
    out.append(buffer, static_cast<size_t>(written));
  }
  out += 'Z';
}

}  // namespace

// A string comes back bare, without quotes, while lists and maps keep quoted strings inside: ['a',
// 1] stays "['a', 1]". Null and bytes have no text, which makes toString of them empty.
std::optional<std::string> value_text(const Value& value) {
  switch (value.tag()) {
    case ValueTag::Null:
    case ValueTag::Bytes:
      return std::nullopt;
    case ValueTag::String:
      return std::string(value.as_string());
    default: {
      std::string out;
      append_value_literal(out, value);
      return out;
    }
  }
}

void append_value_literal(std::string& out, const Value& value) {
  switch (value.tag()) {
    case ValueTag::Null: out += "null"; return;
    case ValueTag::Bool: out += value.as_bool() ? "true" : "false"; return;
    case ValueTag::Int64: out += std::to_string(value.as_int64()); return;
    case ValueTag::Float64: append_float(out, value.as_float64()); return;
    case ValueTag::String:
      out += '\'';
      for (char character : value.as_string()) {
        if (character == '\'' || character == '\\') out += '\\';
        out += character;
      }
      out += '\'';
      return;
    case ValueTag::Bytes: out += "<" + std::to_string(value.as_bytes().size()) + " bytes>"; return;
    case ValueTag::Timestamp: append_timestamp(out, value.as_timestamp()); return;
    case ValueTag::List: {
      out += '[';
      bool first = true;
      for (const Value& item : value.as_list()) {
        if (!first) out += ", ";
        first = false;
        append_value_literal(out, item);
      }
      out += ']';
      return;
    }
    case ValueTag::Map: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.as_map()) {
        if (!first) out += ", ";
        first = false;
        out += key.view();
        out += ": ";
        append_value_literal(out, item);
      }
      out += '}';
      return;
    }
  }
}

namespace {

// The upper count for the functions that take an open-ended number of arguments.
constexpr uint8_t kAnyCount = 255;

// Each entry holds a name, its function, and the fewest and most arguments, for example 2 to 3 for
// substring. toInt, toBool and edges are second entries for an existing function. info_of returns
// the first entry, so error messages name toInteger even when toInt was called.
constexpr FunctionInfo kFunctions[] = {
    {"id", ScalarFunction::Id, 1, 1},
    {"type", ScalarFunction::Type, 1, 1},
    {"labels", ScalarFunction::Labels, 1, 1},
    {"hasLabel", ScalarFunction::HasLabel, 2, 2},
    {"keys", ScalarFunction::Keys, 1, 1},
    {"properties", ScalarFunction::Properties, 1, 1},
    {"startNode", ScalarFunction::StartNode, 1, 1},
    {"endNode", ScalarFunction::EndNode, 1, 1},
    {"size", ScalarFunction::Size, 1, 1},
    {"length", ScalarFunction::Length, 1, 1},
    {"exists", ScalarFunction::Exists, 1, 1},
    {"coalesce", ScalarFunction::Coalesce, 1, kAnyCount},
    {"toInteger", ScalarFunction::ToInteger, 1, 1},
    {"toInt", ScalarFunction::ToInteger, 1, 1},
    {"toFloat", ScalarFunction::ToFloat, 1, 1},
    {"toBoolean", ScalarFunction::ToBoolean, 1, 1},
    {"toBool", ScalarFunction::ToBoolean, 1, 1},
    {"toString", ScalarFunction::ToString, 1, 1},
    {"toUpper", ScalarFunction::ToUpper, 1, 1},
    {"toLower", ScalarFunction::ToLower, 1, 1},
    {"trim", ScalarFunction::Trim, 1, 1},
    {"ltrim", ScalarFunction::LTrim, 1, 1},
    {"rtrim", ScalarFunction::RTrim, 1, 1},
    {"substring", ScalarFunction::Substring, 2, 3},
    {"replace", ScalarFunction::Replace, 3, 3},
    {"split", ScalarFunction::Split, 2, 2},
    {"left", ScalarFunction::Left, 2, 2},
    {"right", ScalarFunction::Right, 2, 2},
    {"reverse", ScalarFunction::Reverse, 1, 1},
    {"abs", ScalarFunction::Abs, 1, 1},
    {"ceil", ScalarFunction::Ceil, 1, 1},
    {"floor", ScalarFunction::Floor, 1, 1},
    {"round", ScalarFunction::Round, 1, 1},
    {"sqrt", ScalarFunction::Sqrt, 1, 1},
    {"sign", ScalarFunction::Sign, 1, 1},
    {"exp", ScalarFunction::Exp, 1, 1},
    {"log", ScalarFunction::Log, 1, 1},
    {"log10", ScalarFunction::Log10, 1, 1},
    {"range", ScalarFunction::Range, 2, 3},
    {"head", ScalarFunction::Head, 1, 1},
    {"last", ScalarFunction::Last, 1, 1},
    {"tail", ScalarFunction::Tail, 1, 1},
    {"nodes", ScalarFunction::Nodes, 1, 1},
    {"relationships", ScalarFunction::Relationships, 1, 1},
    {"edges", ScalarFunction::Relationships, 1, 1},
    {"_path", ScalarFunction::Path, 1, kAnyCount},
    {"_distinct_edges", ScalarFunction::DistinctEdges, 1, kAnyCount},
    {"_require", ScalarFunction::Require, 2, 2},
};

// A linear scan that returns the first entry for the function. A function missing from the table
// gets the first entry, whose name then shows up in messages.
const FunctionInfo& info_of(ScalarFunction function) {
  for (const FunctionInfo& info : kFunctions) {
    if (info.function == function) return info;
  }
  return kFunctions[0];
}

using Applied = std::expected<std::optional<Value>, std::string>;

// `position` counts from zero but is reported from one. substring('a', 'x') fails with "Function
// substring() expects an integer as argument 2, not a string".
std::unexpected<std::string> wrong_argument(ScalarFunction function, size_t position, std::string_view expected,
                                            const Value& found) {
  return std::unexpected("Function " + std::string(info_of(function).name) + "() expects " + std::string(expected) +
                         " as argument " + std::to_string(position + 1) + ", not " +
                         std::string(value_kind_text(found)));
}

// Returns the byte offset where each character starts, plus text.size() at the end. Character i
// spans starts[i] up to starts[i+1], and the character count is size() - 1. For "aé" the result is
// {0, 1, 3}, and for "" it is {0}.
std::vector<size_t> character_offsets(std::string_view text) {
  std::vector<size_t> starts;
  for (size_t offset = 0; offset < text.size(); ++offset) {
    if ((static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80) starts.push_back(offset);
  }
  starts.push_back(text.size());
  return starts;
}

// Space plus the ASCII controls tab through carriage return (9 to 13). Other Unicode spaces are
// not trimmed.
bool is_space(char character) { return character == ' ' || (character >= '\t' && character <= '\r'); }

// Only ASCII bytes change. Bytes of multi-byte sequences are left alone, so non-ASCII letters keep
// their case and the UTF-8 stays intact.
std::string change_case(std::string_view text, bool upper) {
  std::string result(text);
  for (char& character : result) {
    const auto byte = static_cast<unsigned char>(character);
    if (byte < 0x80) character = static_cast<char>(upper ? std::toupper(byte) : std::tolower(byte));
  }
  return result;
}

// A path is the map built by path_value. Anything else, or a missing or non-list part, gives
// nothing, which callers report as a wrong argument.
std::optional<Value> path_part(const Value& path, std::string_view key) {
  if (!path.is(ValueTag::Map)) return std::nullopt;
  const Value* found = path.find_in_map(key);
  if (found == nullptr || !found->is(ValueTag::List)) return std::nullopt;
  return *found;
}

}  // namespace

// Each table name is lowered on every comparison, so "TOUPPER" and "toupper" both find toUpper.
// The first matching entry wins.
const FunctionInfo* find_function(std::string_view name) {
  for (const FunctionInfo& info : kFunctions) {
    if (equals_ignoring_case(name, change_case(info.name, false))) return &info;
  }
  return nullptr;
}

ScalarFunction scalar_function(std::string_view name) {
  const FunctionInfo* info = find_function(name);
  return info == nullptr ? ScalarFunction::Unknown : info->function;
}

// Wording for error messages, with the article already included, as in "not a string".
std::string_view value_kind_text(const Value& value) {
  switch (value.tag()) {
    case ValueTag::Null: return "null";
    case ValueTag::Bool: return "a boolean";
    case ValueTag::Int64: return "an integer";
    case ValueTag::Float64: return "a float";
    case ValueTag::String: return "a string";
    case ValueTag::Bytes: return "bytes";
    case ValueTag::Timestamp: return "a timestamp";
    case ValueTag::List: return "a list";
    case ValueTag::Map: return "a map";
  }
  return "a value";
}

// Builds the map that path_part, nodes(), relationships() and length() read back.
Value path_value(std::vector<Value> nodes, std::vector<Value> relationships) {
  std::vector<MapEntry> entries;
  entries.emplace_back(PropertyKey("nodes"), Value::list(std::move(nodes)));
  entries.emplace_back(PropertyKey("relationships"), Value::list(std::move(relationships)));
  return Value::map(std::move(entries));
}

// Accepts one optional sign followed only by ASCII digits, with no spaces, point or exponent.
// "+12" gives 12, while "-", "1.0" and " 1" give nothing. "-9223372036854775808" parses, but
// "9223372036854775808" is out of range.
std::optional<int64_t> parse_integer(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char character : text) {
    if (!is_digit(character)) return std::nullopt;
  }
  // Parse the magnitude as unsigned so that the smallest integer parses too.
  uint64_t magnitude = 0;
  // Magnitudes above 2^64 - 1 are reported out of range by from_chars and give nothing.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr uint64_t kMaximum = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (negative) {
    if (magnitude > kMaximum + 1) return std::nullopt;
    // The unsigned subtraction wraps to the two's-complement bit pattern, so a magnitude of 2^63
    // becomes the smallest int64 without signed overflow.
    return static_cast<int64_t>(0 - magnitude);
  }
  if (magnitude > kMaximum) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

// The sign is handled here and from_chars sees only the unsigned rest. The words inf, infinity and
// nan are accepted in any case, and nan drops its sign. The grammar check below rejects text such
// as "1e", "e5", "." or "1.5x" before from_chars runs, while ".5" and "5." pass.
std::optional<double> parse_float(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  const double sign = negative ? -1.0 : 1.0;
  if (equals_ignoring_case(text, "inf") || equals_ignoring_case(text, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_case(text, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // Digits, an optional fraction, an optional exponent; at least one digit in
  // the mantissa.
  size_t position = 0;
  size_t integer_digits = 0;
  size_t leading_fraction_zeros = 0;
  bool fraction_nonzero_seen = false;
  size_t mantissa_digits = 0;
  bool integer_nonzero_seen = false;
  while (position < text.size() && is_digit(text[position])) {
    if (text[position] != '0') integer_nonzero_seen = true;
    // Counts integer digits from the first non-zero one, so "00123" counts 3. Leading zeros do not
    // change the magnitude.
    if (integer_nonzero_seen) ++integer_digits;
    ++mantissa_digits;
    ++position;
  }
  if (position < text.size() && text[position] == '.') {
    ++position;
    while (position < text.size() && is_digit(text[position])) {
      if (text[position] != '0') fraction_nonzero_seen = true;
      // Counts the zeros right after the point, before the first non-zero digit: "0.000123" counts
      // 3.
      if (!fraction_nonzero_seen) ++leading_fraction_zeros;
      ++mantissa_digits;
      ++position;
    }
  }
  if (mantissa_digits == 0) return std::nullopt;
  int64_t exponent = 0;
  if (position < text.size() && (text[position] == 'e' || text[position] == 'E')) {
    ++position;
    bool exponent_negative = false;
    if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
      exponent_negative = text[position] == '-';
      ++position;
    }
    if (position == text.size()) return std::nullopt;
    while (position < text.size() && is_digit(text[position])) {
      // The exponent stops growing once it reaches a million, so a very long exponent cannot
      // overflow int64. Its digits are still consumed.
      if (exponent < 1000000) exponent = exponent * 10 + (text[position] - '0');
      ++position;
    }
    if (exponent_negative) exponent = -exponent;
  }
  if (position != text.size()) return std::nullopt;
  double value = 0.0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The decimal magnitude is the integer digits plus the exponent, or the exponent minus the
  // leading fraction zeros. Above 0 the value overflows to infinity, otherwise it underflows to
  // zero. "1e400" gives 1 + 400 = 401, so infinity, and "0.001e-400" gives -400 - 2 = -402, so
  // zero. The sign applies to both, so "-1e400" is negative infinity.
  if (error == std::errc::result_out_of_range) {
    // Too large or too small for a double: the decimal magnitude decides
    // between an infinity and zero.
    if (!integer_nonzero_seen && !fraction_nonzero_seen) return sign * 0.0;
    const int64_t magnitude = integer_nonzero_seen ? static_cast<int64_t>(integer_digits) + exponent
                                                   : exponent - static_cast<int64_t>(leading_fraction_zeros);
    return magnitude > 0 ? sign * std::numeric_limits<double>::infinity() : sign * 0.0;
  }
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return sign * value;
}

namespace {

// The functions of one value, given as present and not null.
Applied apply_unary(ScalarFunction function, const Value& value) {
  // The caller has already turned null arguments into null, so `value` here is never null.
  switch (function) {
    case ScalarFunction::Size:
    case ScalarFunction::Length:
      // Strings count characters, not bytes. Lists count items, and length() also accepts a path
      // and counts its relationships.
      if (value.is(ValueTag::String)) return Value::int64(static_cast<int64_t>(character_count(value.as_string())));
      if (value.is(ValueTag::List)) return Value::int64(static_cast<int64_t>(value.as_list().size()));
      if (function == ScalarFunction::Length) {
        if (auto edges = path_part(value, "relationships")) return Value::int64(static_cast<int64_t>(edges->as_list().size()));
      }
      return wrong_argument(function, 0, function == ScalarFunction::Length ? "a path, string or list" : "a string or list",
                            value);
    case ScalarFunction::ToInteger:
      // Floats are truncated with saturation. Strings must be strict integers, so "12.5" gives
      // nothing, and any other kind also gives nothing instead of an error.
      if (value.is(ValueTag::Int64)) return value;
      if (value.is(ValueTag::Float64)) return Value::int64(truncate_to_integer(value.as_float64()));
      if (value.is(ValueTag::String)) {
        auto parsed = parse_integer(value.as_string());
        return parsed ? std::optional<Value>(Value::int64(*parsed)) : std::nullopt;
      }
      return std::optional<Value>();
    case ScalarFunction::ToFloat:
      if (value.is(ValueTag::Int64)) return Value::float64(static_cast<double>(value.as_int64()));
      if (value.is(ValueTag::Float64)) return value;
      if (value.is(ValueTag::String)) {
        auto parsed = parse_float(value.as_string());
        return parsed ? std::optional<Value>(Value::float64(*parsed)) : std::nullopt;
      }
      return std::optional<Value>();
    case ScalarFunction::ToBoolean:
      // Only "true" and "false" convert, in any case. Integers and other strings give nothing.
      if (value.is(ValueTag::Bool)) return value;
      if (value.is(ValueTag::String)) {
        if (equals_ignoring_case(value.as_string(), "true")) return Value::boolean(true);
        if (equals_ignoring_case(value.as_string(), "false")) return Value::boolean(false);
      }
      return std::optional<Value>();
    case ScalarFunction::ToString: {
      auto text = value_text(value);
      return text ? std::optional<Value>(Value::string(*text)) : std::nullopt;
    }
    case ScalarFunction::ToUpper:
    case ScalarFunction::ToLower:
    case ScalarFunction::Trim:
    case ScalarFunction::LTrim:
    case ScalarFunction::RTrim: {
      if (!value.is(ValueTag::String)) return wrong_argument(function, 0, "a string", value);
      std::string_view text = value.as_string();
      if (function == ScalarFunction::ToUpper || function == ScalarFunction::ToLower) {
        return Value::string(change_case(text, function == ScalarFunction::ToUpper));
      }
      // trim strips ASCII whitespace from both ends, ltrim only from the front and rtrim only from
      // the back.
      if (function != ScalarFunction::RTrim) {
        while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
      }
      if (function != ScalarFunction::LTrim) {
        while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
      }
      return Value::string(text);
    }
    case ScalarFunction::Reverse: {
      if (value.is(ValueTag::List)) {
        // A list is reversed item by item. A string is reversed by character, so each multi-byte
        // sequence stays in order: "aé" becomes "éa".
        std::vector<Value> items(value.as_list().rbegin(), value.as_list().rend());
        return Value::list(std::move(items));
      }
      if (!value.is(ValueTag::String)) return wrong_argument(function, 0, "a string or list", value);
      const std::string_view text = value.as_string();
      const auto starts = character_offsets(text);
      std::string reversed;
      reversed.reserve(text.size());
      // The loop walks back from the last character start. An empty string has starts {0}, so the
      // loop never runs and the result is "".
      for (size_t index = starts.size() - 1; index > 0; --index) {
        reversed.append(text.substr(starts[index - 1], starts[index] - starts[index - 1]));
      }
      return Value::string(reversed);
    }
    case ScalarFunction::Abs:
      if (value.is(ValueTag::Int64)) {
        // The smallest int64 has no positive counterpart, so abs() of it fails instead of
        // wrapping.
        if (value.as_int64() == std::numeric_limits<int64_t>::min()) return std::unexpected(std::string("Integer overflow"));
        return Value::int64(value.as_int64() < 0 ? -value.as_int64() : value.as_int64());
      }
      if (value.is(ValueTag::Float64)) return Value::float64(std::fabs(value.as_float64()));
      return wrong_argument(function, 0, "a number", value);
    case ScalarFunction::Sign:
      // Always an integer, -1, 0 or 1, even for floats. NaN gives 0 because both comparisons are
      // false.
      if (value.is(ValueTag::Int64)) return Value::int64((value.as_int64() > 0) - (value.as_int64() < 0));
      if (value.is(ValueTag::Float64)) {
        const double number = value.as_float64();
        return Value::int64((number > 0) - (number < 0));
      }
      return wrong_argument(function, 0, "a number", value);
    case ScalarFunction::Ceil:
    case ScalarFunction::Floor:
    case ScalarFunction::Round:
    case ScalarFunction::Sqrt:
    case ScalarFunction::Exp:
    case ScalarFunction::Log:
    case ScalarFunction::Log10: {
      if (!value.is(ValueTag::Int64) && !value.is(ValueTag::Float64)) return wrong_argument(function, 0, "a number", value);
      // Integers are widened to double, so every result here is a float: ceil(2) gives 2.0.
      // std::round sends halves away from zero, so round(-2.5) gives -3.0. Log of a negative
      // number yields NaN, not an error.
      const double number =
          value.is(ValueTag::Int64) ? static_cast<double>(value.as_int64()) : value.as_float64();
      switch (function) {
        case ScalarFunction::Ceil: return Value::float64(std::ceil(number));
        case ScalarFunction::Floor: return Value::float64(std::floor(number));
        case ScalarFunction::Round: return Value::float64(std::round(number));
        case ScalarFunction::Sqrt: return Value::float64(std::sqrt(number));
        case ScalarFunction::Exp: return Value::float64(std::exp(number));
        case ScalarFunction::Log: return Value::float64(std::log(number));
        default: return Value::float64(std::log10(number));
      }
    }
    case ScalarFunction::Head:
    case ScalarFunction::Last:
    case ScalarFunction::Tail: {
      if (!value.is(ValueTag::List)) return wrong_argument(function, 0, "a list", value);
      const auto items = value.as_list();
      // tail() of an empty list is an empty list. head() and last() of an empty list are null.
      if (function == ScalarFunction::Tail) {
        if (items.empty()) return Value::list({});
        return Value::list(std::vector<Value>(items.begin() + 1, items.end()));
      }
      if (items.empty()) return Value::null();
      return function == ScalarFunction::Head ? items.front() : items.back();
    }
    case ScalarFunction::Nodes:
    case ScalarFunction::Relationships: {
      auto part = path_part(value, function == ScalarFunction::Nodes ? "nodes" : "relationships");
      if (!part) return wrong_argument(function, 0, "a path", value);
      return *part;
    }
    // A function with no single-value meaning here gives an empty result instead of an error.
    default: return std::optional<Value>();
  }
}

// The integer argument `position`, or an error naming the function.
std::expected<int64_t, std::string> integer_argument(ScalarFunction function, const Value& value, size_t position) {
  // Floats are not accepted where an integer is needed, so left('abc', 1.0) fails.
  if (!value.is(ValueTag::Int64)) return wrong_argument(function, position, "an integer", value);
  return value.as_int64();
}

Applied apply_text_function(ScalarFunction function, std::span<const Value> values) {
  if (!values[0].is(ValueTag::String)) return wrong_argument(function, 0, "a string", values[0]);
  const std::string_view text = values[0].as_string();
  switch (function) {
    case ScalarFunction::Replace:
    case ScalarFunction::Split: {
      for (size_t position = 1; position < values.size(); ++position) {
        if (!values[position].is(ValueTag::String)) return wrong_argument(function, position, "a string", values[position]);
      }
      const std::string_view search = values[1].as_string();
      if (function == ScalarFunction::Split) {
        std::vector<Value> parts;
        // An empty separator splits into single characters: split("ab", "") gives ["a", "b"], and
        // split("", "") gives [].
        if (search.empty()) {
          const auto starts = character_offsets(text);
          for (size_t index = 0; index + 1 < starts.size(); ++index) {
            parts.push_back(Value::string(text.substr(starts[index], starts[index + 1] - starts[index])));
          }
          return Value::list(std::move(parts));
        }
        // Every piece between separators is kept, including empty ones. split("a,,b", ",") gives
        // ["a", "", "b"], and split("", ",") gives [""].
        size_t begin = 0;
        while (true) {
          const size_t found = text.find(search, begin);
          parts.push_back(Value::string(text.substr(begin, found == std::string_view::npos ? std::string_view::npos
                                                                                             : found - begin)));
          if (found == std::string_view::npos) break;
          begin = found + search.size();
        }
        return Value::list(std::move(parts));
      }
      const std::string_view replacement = values[2].as_string();
      // An empty search string would match everywhere, so the text is returned unchanged.
      if (search.empty()) return values[0];
      std::string result;
      size_t begin = 0;
      // Matches are replaced left to right without overlapping: replace("aaa", "aa", "b") gives
      // "ba".
      while (true) {
        const size_t found = text.find(search, begin);
        result.append(text.substr(begin, found == std::string_view::npos ? std::string_view::npos : found - begin));
        if (found == std::string_view::npos) break;
        result.append(replacement);
        begin = found + search.size();
      }
      return Value::string(result);
    }
    default: break;
  }
  // substring, left and right count characters.
  const auto starts = character_offsets(text);
  // Length in characters. Positions below index `starts`, which turns them into byte offsets.
  const auto length = static_cast<int64_t>(starts.size() - 1);
  auto first = integer_argument(function, values[1], 1);
  if (!first) return std::unexpected(first.error());
  // A negative argument 2 fails for substring, left and right alike, before any clamping is done.
  if (*first < 0) {
    return std::unexpected("Function " + std::string(info_of(function).name) + "() expects a non-negative integer as argument 2");
  }
  int64_t begin = 0;
  int64_t count = 0;
  if (function == ScalarFunction::Substring) {
    // The start is clamped to the length, and the count runs to the end unless argument 3 lowers
    // it. substring("hello", 1, 3) gives begin 1 and count min(4, 3), which is "ell".
    // substring("hi", 5) gives begin 2 and count 0, which is "".
    begin = std::min(*first, length);
    count = length - begin;
    if (values.size() > 2) {
      auto taken = integer_argument(function, values[2], 2);
      if (!taken) return std::unexpected(taken.error());
      if (*taken < 0) {
        return std::unexpected(std::string("Function substring() expects a non-negative integer as argument 3"));
      }
      count = std::min(count, *taken);
    }
  } else if (function == ScalarFunction::Left) {
    count = std::min(*first, length);
  } else {
    // right() takes the last characters: right("hello", 2) gives count 2 and begin 3, which is
    // "lo". Asking for more than the length returns the whole text.
    count = std::min(*first, length);
    begin = length - count;
  }
  // begin + count never exceeds the length, so both lookups stay inside `starts`.
  const size_t from = starts[static_cast<size_t>(begin)];
  const size_t to = starts[static_cast<size_t>(begin + count)];
  return Value::string(text.substr(from, to - from));
}

// Whether no edge id occurs twice among the arguments (ids, lists of ids and
// nulls, which count as no edge).
Applied distinct_edges(std::span<const std::optional<Value>> arguments) {
  // Collects the Int64 ids from plain arguments and from lists, skipping every other kind, then
  // sorts them and looks for equal neighbours. (5, [3, 5]) gives false, and (null, [1, 2]) gives
  // true.
  std::vector<int64_t> ids;
  auto add = [&](const Value& value) {
    if (value.is(ValueTag::Int64)) ids.push_back(value.as_int64());
  };
  for (const auto& argument : arguments) {
    if (!argument) continue;
    if (argument->is(ValueTag::List)) {
      for (const Value& item : argument->as_list()) add(item);
    } else {
      add(*argument);
    }
  }
  std::sort(ids.begin(), ids.end());
  return Value::boolean(std::adjacent_find(ids.begin(), ids.end()) == ids.end());
}

Applied apply_range(std::span<const Value> values) {
  // The start and end always come from the arguments, and the step defaults to 1 when only two are
  // given.
  int64_t bounds[3] = {0, 0, 1};
  for (size_t position = 0; position < values.size(); ++position) {
    auto bound = integer_argument(ScalarFunction::Range, values[position], position);
    if (!bound) return std::unexpected(bound.error());
    bounds[position] = *bound;
  }
  const int64_t start = bounds[0];
  const int64_t end = bounds[1];
  const int64_t step = bounds[2];
  if (step == 0) return std::unexpected(std::string("Function range() expects a step other than 0"));
  // The element count, computed without overflow: the distance between the
  // ends and the step's magnitude both fit 64 unsigned bits.
  const bool ascending = step > 0;
  uint64_t count = 0;
  // A range that steps away from its end is empty: range(5, 1) gives [], while range(5, 1, -2)
  // gives [5, 3, 1].
  if (ascending ? start <= end : start >= end) {
    const uint64_t distance = ascending ? static_cast<uint64_t>(end) - static_cast<uint64_t>(start)
                                        : static_cast<uint64_t>(start) - static_cast<uint64_t>(end);
    // Negating in unsigned arithmetic gives the magnitude even for the smallest int64 step.
    const uint64_t magnitude = ascending ? static_cast<uint64_t>(step) : uint64_t{0} - static_cast<uint64_t>(step);
    // range(0, 10, 3) has distance 10 and magnitude 3, so the count is 10 / 3 + 1 = 4 and the
    // result is [0, 3, 6, 9].
    count = distance / magnitude + 1;
  }
  if (count > kMaximumRangeElements) {
    return std::unexpected("Function range() would make more than " + std::to_string(kMaximumRangeElements) +
                           " elements");
  }
  std::vector<Value> items;
  items.reserve(static_cast<size_t>(count));
  // Every element lies between the ends; unsigned steps never overflow.
  for (uint64_t index = 0; index < count; ++index) {
    // The unsigned arithmetic wraps modulo 2^64, which also works for negative steps. Every
    // element lies between start and end, so converting back to int64 is exact.
    items.push_back(Value::int64(static_cast<int64_t>(static_cast<uint64_t>(start) + index * static_cast<uint64_t>(step))));
  }
  return Value::list(std::move(items));
}

}  // namespace

// A missing argument (an empty optional) counts the same as null. The four functions checked first
// handle nulls themselves; all others return null before any type check.
std::expected<std::optional<Value>, std::string> apply_scalar_function(
    ScalarFunction function, std::span<const std::optional<Value>> arguments) {
  if (function == ScalarFunction::Exists) {
    // True only when the first argument is present and not null. No arguments gives false.
    return Value::boolean(!arguments.empty() && arguments[0] && !arguments[0]->is_null());
  }
  if (function == ScalarFunction::DistinctEdges) return distinct_edges(arguments);
  // Passes a present value through unchanged. Otherwise it fails with argument 2 as the message
  // when that is a string, or with "A value is null".
  if (function == ScalarFunction::Require) {
    const bool missing = arguments.empty() || !arguments[0] || arguments[0]->is_null();
    if (!missing) return *arguments[0];
    const bool has_message = arguments.size() > 1 && arguments[1] && arguments[1]->is(ValueTag::String);
    return std::unexpected(has_message ? std::string(arguments[1]->as_string()) : std::string("A value is null"));
  }
  if (function == ScalarFunction::Coalesce) {
    // Returns the first argument that is present and not null. When there is none, the result is
    // null.
    for (const auto& argument : arguments) {
      if (argument && !argument->is_null()) return *argument;
    }
    return Value::null();
  }
  // Every other function gives null for a null (or missing) argument.
  std::vector<Value> values;
  values.reserve(arguments.size());
  for (const auto& argument : arguments) {
    // A null argument gives null before any type check, so substring(null, 'x') is null and not an
    // error.
    if (!argument || argument->is_null()) return Value::null();
    values.push_back(*argument);
  }
  // A call with no arguments at all gives an empty result.
  if (values.empty()) return std::optional<Value>();
  switch (function) {
    case ScalarFunction::Substring:
    case ScalarFunction::Replace:
    case ScalarFunction::Split:
    case ScalarFunction::Left:
    case ScalarFunction::Right: return apply_text_function(function, values);
    case ScalarFunction::Range: return apply_range(values);
    default: return apply_unary(function, values[0]);
  }
}

}  // namespace velmora
