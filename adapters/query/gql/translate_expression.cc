// Expressions: the syntax tree's expressions as logical expressions.

#include <cctype>
#include <span>

#include "adapters/query/gql/translator_internal.h"
#include "core/execution/scalar_functions.h"

namespace velmora::gql {

// Matches without regard to case on an uppercased copy, so "count", "Count" and "COUNT" all give
// Count. Any other name gives nullopt, which callers read as "not an aggregate".
std::optional<AggregateFunction> aggregate_function(std::string_view name) {
  std::string upper(name);
  // The cast to unsigned char keeps bytes above 127 from reaching std::toupper as negative values,
  // which it does not accept.
  for (char& character : upper) character = static_cast<char>(std::toupper(static_cast<unsigned char>(character)));
  if (upper == "COUNT") return AggregateFunction::Count;
  if (upper == "SUM") return AggregateFunction::Sum;
  if (upper == "AVG") return AggregateFunction::Avg;
  if (upper == "MIN") return AggregateFunction::Min;
  if (upper == "MAX") return AggregateFunction::Max;
  if (upper == "COLLECT") return AggregateFunction::Collect;
  return std::nullopt;
}

// The monostate, bool, int64_t and double alternatives map to their own Value kinds; every other
// alternative falls to the last branch and becomes a string.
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

// Maps each syntax operator to the logical operator of the same meaning, one to one.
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
    case BinaryOperator::Xor: return BinaryOp::Xor;
    case BinaryOperator::In: return BinaryOp::In;
    case BinaryOperator::StartsWith: return BinaryOp::StartsWith;
    case BinaryOperator::EndsWith: return BinaryOp::EndsWith;
    case BinaryOperator::Contains: return BinaryOp::Contains;
    case BinaryOperator::Regex: return BinaryOp::Regex;
    case BinaryOperator::Concat: return BinaryOp::Concat;
  }
  // Reached only for a value outside the listed enumerators.
  return BinaryOp::Eq;
}

UnaryOp unary_op(UnaryOperator op) {
  switch (op) {
    case UnaryOperator::Not: return UnaryOp::Not;
    case UnaryOperator::Neg: return UnaryOp::Neg;
    case UnaryOperator::IsNull: return UnaryOp::IsNull;
    case UnaryOperator::IsNotNull: return UnaryOp::IsNotNull;
  }
  return UnaryOp::Not;
}

using Translated = Result<LogicalExpression>;

// Moves each child's value out, so every child must already be checked as a success, as the first
// loop in expression() does. The children are left moved-from.
std::vector<LogicalExpression> taken(std::span<Translated> children) {
  std::vector<LogicalExpression> expressions;
  expressions.reserve(children.size());
  for (Translated& child : children) expressions.push_back(std::move(*child));
  return expressions;
}

}  // namespace

// The combine step reads children by position: Binary as [left, right], Subscript as [base, key],
// Slice as [base, start?, end?], Case as [operand?, when, then, ..., else?], and a map's values in
// the order of its keys.
Result<LogicalExpression> Translator::expression(const Expr& root, const Scope& scope) {
  // Bottom-up without recursion: a flat chain of operators is as deep as it
  // is long. Only an EXISTS subquery recurses, once per level of nesting.
  return tree::fold<Translated>(
      root, [](const Expr& node, auto&& emit) { for_each_child(node, emit); },
      [&](const Expr& node, std::span<Translated> children) -> Translated {
        // The first failed child in child order decides the error, and no node is ever built over
        // a failed child.
        for (Translated& child : children) {
          if (!child) return failure(child.error());
        }
        if (const auto* literal = node.as<Literal>()) return LogicalExpression(LiteralExpression{literal_value(*literal)});
        if (const auto* reference = node.as<Variable>()) {
          // A name the scope maps to a path expression is replaced by a copy of that expression;
          // any other name stays a plain variable reference.
          if (const LogicalExpression* path = scope.path(reference->name)) return *path;
          return LogicalExpression::variable(reference->name);
        }
        if (const auto* parameter = node.as<Parameter>()) return LogicalExpression(ParameterExpression{parameter->name});
        if (const auto* access = node.as<PropertyAccess>()) {
          return LogicalExpression::property(access->variable, access->property);
        }
        if (const auto* binary = node.as<Binary>()) {
          return LogicalExpression::binary(std::move(*children[0]), binary_op(binary->op), std::move(*children[1]));
        }
        if (const auto* unary = node.as<Unary>()) return LogicalExpression::unary(unary_op(unary->op), std::move(*children[0]));
        if (const auto* call = node.as<FunctionCall>()) {
          // The call is checked only after its arguments have translated, so an argument's error
          // is reported before the call's own.
          if (auto checked = check_call(*call, node.span); !checked) return failure(checked.error());
          return LogicalExpression(FunctionCallExpression{call->name, taken(children), call->distinct});
        }
        if (node.as<List>() != nullptr) return LogicalExpression(ListExpression{taken(children)});
        if (const auto* map = node.as<MapLiteral>()) {
          MapExpression translated;
          for (size_t index = 0; index < map->keys.size(); ++index) {
            translated.entries.emplace_back(map->keys[index], std::move(*children[index]));
          }
          return LogicalExpression(std::move(translated));
        }
        if (node.as<Subscript>() != nullptr) {
          // v['key'] reads what v.key reads: a node's or edge's property, or
          // a map's entry.
          const auto* base = children[0]->as<VariableExpression>();
          const auto* key = children[1]->as<LiteralExpression>();
          // Only a variable base with a string-literal key becomes a property read: n['age'] gives
          // property(n, "age"). Forms such as n[0] or m[k] become an index access.
          if (base != nullptr && key != nullptr && key->value.is(ValueTag::String)) {
            return LogicalExpression::property(base->name, std::string(key->value.as_string()));
          }
          return LogicalExpression(IndexAccessExpression{std::move(*children[0]), std::move(*children[1])});
        }
        if (const auto* slice = node.as<Slice>()) {
          // The start and end take the next children only when present. For x[..3], has_start is
          // false, so children[1] is the end.
          SliceAccessExpression translated{std::move(*children[0]), std::nullopt, std::nullopt};
          size_t next = 1;
          if (slice->has_start) translated.start.emplace(std::move(*children[next++]));
          if (slice->has_end) translated.end.emplace(std::move(*children[next++]));
          return LogicalExpression(std::move(translated));
        }
        if (const auto* choice = node.as<Case>()) {
          CaseExpression translated;
          size_t next = 0;
          if (choice->has_operand) translated.operand.emplace(std::move(*children[next++]));
          // Trace of CASE x WHEN 1 THEN 'a' ELSE 'b' END: the children are [x, 1, 'a', 'b']. The
          // operand takes index 0 and next becomes 1, and end is 3. The loop pairs (1, 'a') and
          // moves next to 3, where 4 < 3 fails. The else is children[3].
          const size_t end = children.size() - (choice->has_else ? 1 : 0);
          for (; next + 1 < end; next += 2) {
            translated.when_clauses.emplace_back(std::move(*children[next]), std::move(*children[next + 1]));
          }
          if (choice->has_else) translated.else_clause.emplace(std::move(*children[end]));
          return LogicalExpression(std::move(translated));
        }
        // EXISTS: the subquery starts from the enclosing row (an Empty leaf
        // stands for it) and sees the enclosing variables.
        const auto& subquery = *std::get<ExistsSubquery>(node.node).query;
        Plan plan;
        if (auto started = start(plan, EmptyOp{}, node.span); !started) return failure(started.error());
        // A copy, so variables the subquery's clauses define stay inside it and never reach the
        // enclosing scope.
        Scope inner = scope;
        for (const Clause& each : subquery.clauses) {
          if (auto added = any_clause(plan, inner, each); !added) return failure(added.error());
        }
        return LogicalExpression(ExistsSubqueryExpression{std::move(*plan.root)});
      });
}

// An error comes from the first failing check, in this order: a star argument, then the aggregate
// rules, then the known-function lookup, DISTINCT and the argument count.
Status Translator::check_call(const FunctionCall& call, SourceSpan span) const {
  const bool aggregate = aggregate_function(call.name).has_value();
  // A non-aggregate also gives nullopt, which differs from Count, so sum(*) and any scalar f(*)
  // are rejected while count(*) passes.
  if (call.star && aggregate_function(call.name) != AggregateFunction::Count) {
    return failure(semantic("Only count accepts * as its argument", span));
  }
  if (aggregate) {
    // Aggregates take zero or one argument. With zero, DISTINCT is refused, as in count(DISTINCT).
    if (call.args.size() > 1) return failure(semantic("Function " + call.name + "() takes one argument", span));
    if (call.distinct && call.args.empty()) {
      return failure(semantic("DISTINCT in " + call.name + "() needs an argument", span));
    }
    return {};
  }
  // Names starting with _ are the system's own.
  const FunctionInfo* info = call.name.starts_with("_") ? nullptr : find_function(call.name);
  if (info == nullptr) return failure(semantic("Unknown function '" + call.name + "'", span));
  if (call.distinct) return failure(semantic("DISTINCT is only allowed in aggregate functions", span));
  // Examples of the message: min 1, max 3 gives "1 to 3 arguments"; min 1, max 1 gives "1
  // argument"; min 2, max 255 gives "2 or more arguments", with 255 read as no upper bound.
  if (call.args.size() < info->min_arguments || call.args.size() > info->max_arguments) {
    std::string expected = std::to_string(info->min_arguments);
    if (info->max_arguments == 255) {
      expected += " or more arguments";
    } else {
      if (info->max_arguments != info->min_arguments) expected += " to " + std::to_string(info->max_arguments);
      expected += info->max_arguments == 1 ? " argument" : " arguments";
    }
    return failure(semantic("Function " + std::string(info->name) + "() takes " + expected + ", not " +
                                std::to_string(call.args.size()),
                            span));
  }
  return {};
}

// Walks the whole expression and stops at the first aggregate call it meets. When there is none,
// the status stays the default success. `place` completes the message, as in "not allowed in
// WHERE".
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
