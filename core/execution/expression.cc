#include "core/execution/expression.h"

namespace velmora::expression {
namespace {

ExpressionPtr make(FilterExpression::Variant node) {
  return std::make_shared<const FilterExpression>(FilterExpression{std::move(node)});
}

}  // namespace

ExpressionPtr literal(Value value) { return make(FilterExpression::Literal{std::move(value)}); }
ExpressionPtr variable(std::string name) { return make(FilterExpression::Variable{std::move(name)}); }
ExpressionPtr property(std::string variable, std::string property) {
  return make(FilterExpression::Property{std::move(variable), std::move(property)});
}
ExpressionPtr binary(ExpressionPtr left, FilterBinaryOp op, ExpressionPtr right) {
  return make(FilterExpression::Binary{std::move(left), std::move(right), op});
}
ExpressionPtr unary(FilterUnaryOp op, ExpressionPtr operand) {
  return make(FilterExpression::Unary{std::move(operand), op});
}
ExpressionPtr function(std::string name, std::vector<ExpressionPtr> arguments) {
  return make(FilterExpression::FunctionCall{std::move(name), std::move(arguments)});
}
ExpressionPtr list(std::vector<ExpressionPtr> elements) { return make(FilterExpression::List{std::move(elements)}); }
ExpressionPtr map(std::vector<std::pair<std::string, ExpressionPtr>> entries) {
  return make(FilterExpression::Map{std::move(entries)});
}
ExpressionPtr index(ExpressionPtr base, ExpressionPtr index) {
  return make(FilterExpression::IndexAccess{std::move(base), std::move(index)});
}
ExpressionPtr slice(ExpressionPtr base, ExpressionPtr start, ExpressionPtr end) {
  return make(FilterExpression::SliceAccess{std::move(base), std::move(start), std::move(end)});
}
ExpressionPtr case_of(ExpressionPtr operand, std::vector<std::pair<ExpressionPtr, ExpressionPtr>> when_clauses,
                      ExpressionPtr else_result) {
  return make(FilterExpression::Case{std::move(operand), std::move(when_clauses), std::move(else_result)});
}
ExpressionPtr id(std::string variable) { return make(FilterExpression::Id{std::move(variable)}); }
ExpressionPtr labels(std::string variable) { return make(FilterExpression::Labels{std::move(variable)}); }
ExpressionPtr type(std::string variable) { return make(FilterExpression::Type{std::move(variable)}); }
ExpressionPtr comprehension(std::string variable, ExpressionPtr list, ExpressionPtr filter, ExpressionPtr map) {
  return make(FilterExpression::ListComprehension{std::move(variable), std::move(list), std::move(filter),
                                                  std::move(map)});
}
ExpressionPtr exists(std::string anchor, std::optional<std::string> edge_type, Direction direction,
                     std::shared_ptr<ExistsProbe> probe) {
  return make(FilterExpression::ExistsSubquery{std::move(anchor), std::move(edge_type), direction, std::move(probe)});
}

}  // namespace velmora::expression
