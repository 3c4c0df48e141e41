/*
 * Builds hand-written logical plans for tests. scan, expand and filter each return a
 * LogicalOperator that takes another as its input, so the calls nest from the bottom of the plan
 * up: filter(expand(scan("a", "P"), "a", "b"), greater("b", "age", 3)). greater and both build
 * predicate expressions to pass to filter. Every expansion made here is outgoing, and its other
 * fields are the fixed values shown.
 */
#pragma once

#include <optional>
#include <string>

#include "core/planning/logical_plan.h"

namespace velmora::plan_builders {

// Small builders that keep hand-written plans in tests readable.
inline LogicalOperator scan(std::string variable, std::optional<std::string> label = std::nullopt) {
  return NodeScanOp{std::move(variable), std::move(label), std::nullopt};
}
inline LogicalOperator expand(LogicalOperator input, std::string from, std::string to,
                              std::optional<std::string> edge = std::nullopt) {
  ExpandOp op{std::move(from), std::move(to), std::move(edge), ExpandDirection::Outgoing, std::nullopt, 1, 1,
              std::move(input), {}, false, false, false, std::nullopt};
  return op;
}
inline LogicalOperator filter(LogicalOperator input, LogicalExpression predicate) {
  return FilterOp{std::move(predicate), std::move(input)};
}
inline LogicalExpression greater(std::string variable, std::string property, int64_t value) {
  return LogicalExpression::binary(LogicalExpression::property(std::move(variable), std::move(property)),
                                   BinaryOp::Gt, LogicalExpression::literal(Value::int64(value)));
}
// Nested calls build a left-deep conjunction: both(both(x, y), z) is x AND y AND z.
inline LogicalExpression both(LogicalExpression left, LogicalExpression right) {
  return LogicalExpression::binary(std::move(left), BinaryOp::And, std::move(right));
}

}  // namespace velmora::plan_builders
