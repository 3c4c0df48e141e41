#include "core/execution/scalar_functions.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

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

}  // namespace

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
      if (value.is(ValueTag::String)) return Value::int64(static_cast<int64_t>(value.as_string().size()));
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
    case ScalarFunction::ToString:
      return Value::string(value.debug_text());
    default:
      return std::nullopt;
  }
}

}  // namespace velmora
