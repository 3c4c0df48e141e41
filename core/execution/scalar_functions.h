#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/value.h"

namespace velmora {

// The built-in functions of expressions. Id, Type, Labels, HasLabel and
// Coalesce need the row and are evaluated by the expression evaluator; the
// others are functions of one value.
enum class ScalarFunction : uint8_t {
  Id,
  Type,
  Labels,
  HasLabel,
  Size,
  Exists,
  Coalesce,
  ToInteger,
  ToFloat,
  ToBoolean,
  ToString,
  Unknown,
};

// The function of a lower-case name ("size" and "length" are one function).
ScalarFunction scalar_function(std::string_view lower_case_name);

// Applies a function of one value to its argument (nothing when the argument
// is missing); nothing when the function does not apply.
std::optional<Value> apply_scalar_function(ScalarFunction function, const std::optional<Value>& argument);

// The text of a value as toString gives it: a text is itself; a number,
// boolean or timestamp its usual text (2.0 is "2.0", a timestamp is written as
// 2024-05-01T12:00:00.000001Z); lists and maps are written as literals, with
// texts inside them quoted ([1, 'a'], {k: 'v'}). Nothing for null and bytes.
std::optional<std::string> value_text(const Value& value);
// Appends `value` written as a query literal: texts quoted with single quotes,
// floats always with a fraction or exponent, lists and maps in brackets.
void append_value_literal(std::string& out, const Value& value);

// Decimal text to integer: an optional sign and digits only; nothing when the
// text does not parse or does not fit 64 bits.
std::optional<int64_t> parse_integer(std::string_view text);
// Decimal text to double: an optional sign, then digits with an optional
// fraction and exponent, or inf, infinity or nan in any letter case.
std::optional<double> parse_float(std::string_view text);

}  // namespace velmora
