// Expressions: the syntax tree's expressions as logical expressions.

#include <cctype>
#include <span>

#include "adapters/query/gql/translator_internal.h"

namespace velmora::gql {

std::optional<AggregateFunction> aggregate_function(std::string_view name) {
  std::string upper(name);
  for (char& character : upper) character = static_cast<char>(std::toupper(static_cast<unsigned char>(character)));
  if (upper == "COUNT") return AggregateFunction::Count;
  if (upper == "SUM") return AggregateFunction::Sum;
  if (upper == "AVG") return AggregateFunction::Avg;
  if (upper == "MIN") return AggregateFunction::Min;
  if (upper == "MAX") return AggregateFunction::Max;
  if (upper == "COLLECT") return AggregateFunction::Collect;
  return std::nullopt;
}

Value literal_value(const Literal& literal) {
  return std::visit(
      [](const auto& payload) -> Value {
        using T = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return Value::null();
        } else if constexpr (std::is_same_v<T, bool>) {
          return Value::boolean(payload);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          return Value::int64(payload);
        } else if constexpr (std::is_same_v<T, double>) {
          return Value::float64(payload);
        } else {
          return Value::string(payload);
        }
      },
      literal.value);
}

namespace {

BinaryOp binary_op(BinaryOperator op) {
  switch (op) {
    case BinaryOperator::Eq: return BinaryOp::Eq;
    case BinaryOperator::Ne: return BinaryOp::Ne;
    case BinaryOperator::Lt: return BinaryOp::Lt;
    case BinaryOperator::Le: return BinaryOp::Le;
    case BinaryOperator::Gt: return BinaryOp::Gt;
    case BinaryOperator::Ge: return BinaryOp::Ge;
    case BinaryOperator::And: return BinaryOp::And;
    case BinaryOperator::Or: return BinaryOp::Or;
    case BinaryOperator::Add: return BinaryOp::Add;
    case BinaryOperator::Sub: return BinaryOp::Sub;
    case BinaryOperator::Mul: return BinaryOp::Mul;
    case BinaryOperator::Div: return BinaryOp::Div;
    case BinaryOperator::Mod: return BinaryOp::Mod;
  }
  return BinaryOp::Eq;
}

using Translated = Result<LogicalExpression>;

std::vector<LogicalExpression> taken(std::span<Translated> children) {
  std::vector<LogicalExpression> expressions;
  expressions.reserve(children.size());
  for (Translated& child : children) expressions.push_back(std::move(*child));
  return expressions;
}

}  // namespace

Result<LogicalExpression> Translator::expression(const Expr& root, const Scope& scope) {
  // Bottom-up without recursion: a flat chain of operators is as deep as it
  // is long. Only an EXISTS subquery recurses, once per level of nesting.
  return tree::fold<Translated>(
      root, [](const Expr& node, auto&& emit) { for_each_child(node, emit); },
      [&](const Expr& node, std::span<Translated> children) -> Translated {
        for (Translated& child : children) {
          if (!child) return failure(child.error());
        }
        if (const auto* literal = node.as<Literal>()) return LogicalExpression(LiteralExpression{literal_value(*literal)});
        if (const auto* reference = node.as<Variable>()) return LogicalExpression::variable(reference->name);
        if (const auto* parameter = node.as<Parameter>()) return LogicalExpression(ParameterExpression{parameter->name});
        if (const auto* access = node.as<PropertyAccess>()) {
          return LogicalExpression::property(access->variable, access->property);
        }
        if (const auto* binary = node.as<Binary>()) {
          return LogicalExpression::binary(std::move(*children[0]), binary_op(binary->op), std::move(*children[1]));
        }
        if (const auto* unary = node.as<Unary>()) {
          return LogicalExpression::unary(unary->op == UnaryOperator::Not ? UnaryOp::Not : UnaryOp::Neg,
                                          std::move(*children[0]));
        }
        if (const auto* call = node.as<FunctionCall>()) {
          if (call->star && aggregate_function(call->name) != AggregateFunction::Count) {
            return failure(semantic("Only count accepts * as its argument", node.span));
          }
          return LogicalExpression(FunctionCallExpression{call->name, taken(children)});
        }
        if (node.as<List>() != nullptr) return LogicalExpression(ListExpression{taken(children)});
        // EXISTS: the subquery starts from the enclosing row (an Empty leaf
        // stands for it) and sees the enclosing variables.
        const auto& subquery = *std::get<ExistsSubquery>(node.node).query;
        Plan plan;
        if (auto started = start(plan, EmptyOp{}, node.span); !started) return failure(started.error());
        Scope inner = scope;
        for (const Clause& each : subquery.clauses) {
          if (auto added = clause(plan, inner, each); !added) return failure(added.error());
        }
        return LogicalExpression(ExistsSubqueryExpression{std::move(*plan.root)});
      });
}

Status Translator::forbid_aggregates(const LogicalExpression& expression, SourceSpan span, std::string_view place) {
  Status status;
  visit_expression(expression, [&](const LogicalExpression& node) {
    if (const auto* call = node.as<FunctionCallExpression>(); call != nullptr && aggregate_function(call->name)) {
      status = failure(semantic("Aggregate function " + call->name + "() is not allowed in " + std::string(place), span));
      return tree::Step::Stop;
    }
    return tree::Step::Descend;
  });
  return status;
}

}  // namespace velmora::gql
