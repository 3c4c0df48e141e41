#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>
#include <string>
#include <string_view>

#include "core/common/value.h"

namespace velmora {

// The built-in functions of expressions. Id, Type, Labels, HasLabel, Keys,
// Properties, StartNode and EndNode read the store for the node or edge of a
// column and are evaluated by the expression evaluator; the others are
// functions of values.
enum class ScalarFunction : uint8_t {
  Id,
  Type,
  Labels,
  HasLabel,
  Keys,
  Properties,
  StartNode,
  EndNode,
  Size,
  Length,
  Exists,
  Coalesce,
  ToInteger,
  ToFloat,
  ToBoolean,
  ToString,
  ToUpper,
  ToLower,
  Trim,
  LTrim,
  RTrim,
  Substring,
  Replace,
  Split,
  Left,
  Right,
  Reverse,
  Abs,
  Ceil,
  Floor,
  Round,
  Sqrt,
  Sign,
  Exp,
  Log,
  Log10,
  Range,
  Head,
  Last,
  Tail,
  Nodes,
  Relationships,
  // The system's own: the path through a start node and edges (or lists of
  // edges), whether no edge occurs twice among edges and lists of edges, and
  // _require(value, message): the value, or the failure `message` when it is
  // null.
  Path,
  DistinctEdges,
  Require,
  Unknown,
};

// A built-in function: its name as documented, and how many arguments it
// takes (`max_arguments` 255: any number).
struct FunctionInfo {
  std::string_view name;
  ScalarFunction function;
  uint8_t min_arguments;
  uint8_t max_arguments;
};

// The function of a name written in any letter case, or nullptr.
const FunctionInfo* find_function(std::string_view name);

// The function of a lower-case name ("size" and "length" are one function).
ScalarFunction scalar_function(std::string_view lower_case_name);

// The most elements range() makes, and the longest text a function builds.
inline constexpr size_t kMaximumRangeElements = size_t{1} << 24;

// Applies a function of values to its arguments (a missing argument counts as
// null). Most functions give null for a null argument; one of the wrong kind
// is an error, whose message names the function. Nothing when the function
// has no value for the arguments (a text that does not parse as a number).
std::expected<std::optional<Value>, std::string> apply_scalar_function(
    ScalarFunction function, std::span<const std::optional<Value>> arguments);

// A path as query values hold it: a map of its node ids ("nodes") and edge
// ids ("relationships"), in path order.
Value path_value(std::vector<Value> nodes, std::vector<Value> relationships);

// The kind of a value as messages name it: "an integer", "a string", ...
std::string_view value_kind_text(const Value& value);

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
