#include "core/execution/scalar_functions.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <cstdio>
#include <string>

#include "core/common/text_format.h"

namespace velmora {
namespace {

bool equals_ignoring_case(std::string_view text, std::string_view lower_case) {
  if (text.size() != lower_case.size()) return false;
  for (size_t index = 0; index < text.size(); ++index) {
    if (std::tolower(static_cast<unsigned char>(text[index])) != lower_case[index]) return false;
  }
  return true;
}

bool is_digit(char character) { return character >= '0' && character <= '9'; }

// Saturating truncation toward zero; NaN gives 0.
int64_t truncate_to_integer(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; every double at or above it saturates.
  constexpr double kLimit = 9223372036854775808.0;
  if (value >= kLimit) return std::numeric_limits<int64_t>::max();
  if (value <= -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

// The number of characters of a UTF-8 text: the bytes that do not continue a
// multi-byte sequence.
size_t character_count(std::string_view text) {
  size_t count = 0;
  for (char byte : text) count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

void append_float(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-Infinity" : "Infinity";
    return;
  }
  const size_t start = out.size();
  append_double(out, value);
  if (out.find_first_not_of("-0123456789", start) == std::string::npos) out += ".0";
}

// Days since 1970-01-01 to a proleptic Gregorian date (the well-known
// era-based conversion, exact for every 64-bit day count a timestamp yields).
void civil_from_days(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);
  const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned shifted_month = (5 * day_of_year + 2) / 153;
  day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  year = static_cast<int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
}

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
  int written = std::snprintf(buffer, sizeof(buffer), "%04lld-%02u-%02uT%02lld:%02lld:%02lld",
                              static_cast<long long>(year), month, day, static_cast<long long>(seconds / 3600),
                              static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  out.append(buffer, static_cast<size_t>(written));
  if (fraction != 0) {
    written = std::snprintf(buffer, sizeof(buffer), ".%06lld", static_cast<long long>(fraction));
    out.append(buffer, static_cast<size_t>(written));
  }
  out += 'Z';
}

}  // namespace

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

ScalarFunction scalar_function(std::string_view name) {
  if (name == "id") return ScalarFunction::Id;
  if (name == "type") return ScalarFunction::Type;
  if (name == "labels") return ScalarFunction::Labels;
  if (name == "haslabel") return ScalarFunction::HasLabel;
  if (name == "size" || name == "length") return ScalarFunction::Size;
  if (name == "exists") return ScalarFunction::Exists;
  if (name == "coalesce") return ScalarFunction::Coalesce;
  if (name == "tointeger" || name == "toint") return ScalarFunction::ToInteger;
  if (name == "tofloat") return ScalarFunction::ToFloat;
  if (name == "toboolean" || name == "tobool") return ScalarFunction::ToBoolean;
  if (name == "tostring") return ScalarFunction::ToString;
  return ScalarFunction::Unknown;
}

std::optional<int64_t> parse_integer(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char character : text) {
    if (!is_digit(character)) return std::nullopt;
  }
  // Parse the magnitude as unsigned so that the smallest integer parses too.
  uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr uint64_t kMaximum = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (negative) {
    if (magnitude > kMaximum + 1) return std::nullopt;
    return static_cast<int64_t>(0 - magnitude);
  }
  if (magnitude > kMaximum) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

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
    if (integer_nonzero_seen) ++integer_digits;
    ++mantissa_digits;
    ++position;
  }
  if (position < text.size() && text[position] == '.') {
    ++position;
    while (position < text.size() && is_digit(text[position])) {
      if (text[position] != '0') fraction_nonzero_seen = true;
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
      if (exponent < 1000000) exponent = exponent * 10 + (text[position] - '0');
      ++position;
    }
    if (exponent_negative) exponent = -exponent;
  }
  if (position != text.size()) return std::nullopt;
  double value = 0.0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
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

std::optional<Value> apply_scalar_function(ScalarFunction function, const std::optional<Value>& argument) {
  if (function == ScalarFunction::Exists) return Value::boolean(argument && !argument->is_null());
  if (!argument) return std::nullopt;
  const Value& value = *argument;
  switch (function) {
    case ScalarFunction::Size:
      if (value.is(ValueTag::String)) return Value::int64(static_cast<int64_t>(character_count(value.as_string())));
      if (value.is(ValueTag::List)) return Value::int64(static_cast<int64_t>(value.as_list().size()));
      return std::nullopt;
    case ScalarFunction::ToInteger:
      if (value.is(ValueTag::Int64)) return value;
      if (value.is(ValueTag::Float64)) return Value::int64(truncate_to_integer(value.as_float64()));
      if (value.is(ValueTag::String)) {
        auto parsed = parse_integer(value.as_string());
        return parsed ? std::optional<Value>(Value::int64(*parsed)) : std::nullopt;
      }
      return std::nullopt;
    case ScalarFunction::ToFloat:
      if (value.is(ValueTag::Int64)) return Value::float64(static_cast<double>(value.as_int64()));
      if (value.is(ValueTag::Float64)) return value;
      if (value.is(ValueTag::String)) {
        auto parsed = parse_float(value.as_string());
        return parsed ? std::optional<Value>(Value::float64(*parsed)) : std::nullopt;
      }
      return std::nullopt;
    case ScalarFunction::ToBoolean:
      if (value.is(ValueTag::Bool)) return value;
      if (value.is(ValueTag::String)) {
        if (equals_ignoring_case(value.as_string(), "true")) return Value::boolean(true);
        if (equals_ignoring_case(value.as_string(), "false")) return Value::boolean(false);
      }
      return std::nullopt;
    case ScalarFunction::ToString: {
      if (value.is_null()) return Value::null();
      auto text = value_text(value);
      return text ? std::optional<Value>(Value::string(*text)) : std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace velmora
