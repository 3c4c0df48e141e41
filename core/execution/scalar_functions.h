#pragma once

#include <cstdint>
#include <optional>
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

// Decimal text to integer: an optional sign and digits only; nothing when the
// text does not parse or does not fit 64 bits.
std::optional<int64_t> parse_integer(std::string_view text);
// Decimal text to double: an optional sign, then digits with an optional
// fraction and exponent, or inf, infinity or nan in any letter case.
std::optional<double> parse_float(std::string_view text);

}  // namespace velmora
