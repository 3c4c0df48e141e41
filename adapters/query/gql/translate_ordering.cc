// ORDER BY, SKIP and LIMIT of a RETURN or a WITH.

#include <algorithm>

#include "adapters/query/gql/translator_internal.h"
#include "core/planning/optimizer.h"
#include "core/planning/parameters.h"

namespace velmora::gql {

// Gives one sort key per ORDER BY item. A key that matches a returned item sorts by that item's
// column. Any other key is computed into a fresh hidden column, placed before the projection or,
// when after_projection is set, after it.
Result<OrderPlan> Translator::order_by(const std::vector<OrderItem>& order, const Scope& scope,
                                       const ReturnItems& items, bool after_projection) {
  OrderPlan planned;
  // The aliases are defined as plain values so that a key may name an alias that the scope does
  // not otherwise hold.
  Scope key_scope = scope;
  for (const auto& alias : items.aliases) {
    if (alias) key_scope.define(*alias, VariableKind::Value);
  }
  for (const OrderItem& order_item : order) {
    const SortOrder direction = order_item.descending ? SortOrder::Descending : SortOrder::Ascending;
    // A key that is an item (by its alias, its variable or its expression)
    // sorts by the item's column.
    std::optional<std::string> column;
    const auto* reference = order_item.expression.as<Variable>();
    // A bare variable key matches an item by its name, but only when the item has an alias or is
    // itself a variable. RETURN n.name AS x ORDER BY x and RETURN n ORDER BY n both reuse the
    // item's column.
    for (size_t index = 0; index < items.written.size() && !column; ++index) {
      if (reference != nullptr && reference->name == items.names[index] &&
          (items.aliases[index] || items.written[index].as<VariableExpression>() != nullptr)) {
        column = items.columns[index];
      }
    }
    auto translated = expression(order_item.expression, key_scope);
    if (!translated) return failure(translated.error());
    // If the name did not match, the item is matched by its structure instead, so RETURN n.age
    // ORDER BY n.age sorts by that item's column.
    for (size_t index = 0; index < items.written.size() && !column; ++index) {
      if (same_expression(*translated, items.written[index])) column = items.columns[index];
    }
    if (column) {
      planned.keys.push_back({LogicalExpression::variable(*column), direction});
      continue;
    }
    // Replace references to returned items by their columns (after the
    // projection) or by their expressions (before it).
    LogicalExpression key = std::move(*translated);
    // Skip keeps the walk out of a part once it has been replaced, so an item's expression that
    // was put in is not rewritten again.
    visit_expression(key, [&](LogicalExpression& part) {
      for (size_t index = 0; index < items.written.size(); ++index) {
        const auto* name = part.as<VariableExpression>();
        const bool names_alias = name != nullptr && items.aliases[index] && name->name == *items.aliases[index];
        if (names_alias || (after_projection && same_expression(part, items.written[index]))) {
          part = after_projection ? LogicalExpression::variable(items.columns[index]) : items.written[index];
          return tree::Step::Skip;
        }
      }
      return tree::Step::Descend;
    });
    const std::string hidden = anonymous_name();
    // After DISTINCT or aggregation only the returned columns exist. A key that still names a
    // variable no item supplies, such as n in ORDER BY n.age after RETURN DISTINCT n.name, is an
    // error.
    if (after_projection) {
      for (const std::string& name : referenced_variables(key)) {
        if (std::find(items.columns.begin(), items.columns.end(), name) == items.columns.end()) {
          return failure(semantic("ORDER BY can only use the returned columns after DISTINCT or aggregation, "
                                  "found '" + name + "'",
                                  order_item.expression.span));
        }
      }
    }
    if (auto checked = forbid_aggregates(key, order_item.expression.span, "ORDER BY here"); !checked) {
      return failure(checked.error());
    }
    (after_projection ? planned.hidden_after : planned.hidden_before).push_back({std::move(key), hidden});
    planned.keys.push_back({LogicalExpression::variable(hidden), direction});
  }
  return planned;
}

// Accepts a parameter, a literal, or a negated int or float literal. The negation is folded here,
// so row_count_from judges -1 as a value instead of this function rejecting the form. Any other
// expression fails.
Result<size_t> Translator::row_count(const Expr& expression, std::string_view clause,
                                     std::optional<std::string>& parameter) {
  if (const auto* reference = expression.as<Parameter>()) {
    parameter = reference->name;
    // Zero here only marks a count that is not yet known; the parameter's name, set just above,
    // carries the real count.
    return size_t{0};
  }
  std::optional<Value> value;
  if (const auto* literal = expression.as<Literal>()) value = literal_value(*literal);
  if (const auto* negated = expression.as<Unary>(); negated != nullptr && negated->op == UnaryOperator::Neg) {
    if (const auto* literal = negated->operand->as<Literal>()) {
      Value operand = literal_value(*literal);
      if (operand.is(ValueTag::Int64)) value = Value::int64(-operand.as_int64());
      if (operand.is(ValueTag::Float64)) value = Value::float64(-operand.as_float64());
    }
  }
  if (!value) {
    return failure(semantic(std::string(clause) + " requires a non-negative integer literal or parameter",
                            expression.span));
  }
  auto count = row_count_from(*value, clause);
  // Keeps the message from row_count_from but reports it at this expression's span.
  if (!count) return failure(semantic(count.error().query_error()->message(), expression.span));
  return count;
}

// For a WITH that has ORDER BY, the plan is built in this order: a projection that adds hidden key
// columns, a sort, then SKIP and LIMIT, then a projection back to `names`. The hidden columns must
// last until after the limit, because the sort has to come first.
Status Translator::order_projected(Plan& plan, const Scope& scope, const std::vector<std::string>& names,
                                   const WithClause& with) {
  if (with.order_by) {
    // The keys are computed into hidden columns beside the projected ones,
    // sorted by, and dropped again after SKIP and LIMIT.
    std::vector<Projection> extended;
    for (const std::string& name : names) extended.push_back({LogicalExpression::variable(name), std::nullopt});
    std::vector<SortKey> keys;
    for (const OrderItem& item : *with.order_by) {
      auto key = expression(item.expression, scope);
      if (!key) return failure(key.error());
      if (auto checked = forbid_aggregates(*key, item.expression.span, "ORDER BY here"); !checked) {
        return failure(checked.error());
      }
      for (const std::string& name : referenced_variables(*key)) {
        // `scope` holds only what the WITH projects, so a key that names any other variable is
        // rejected.
        if (!scope.find(name)) {
          return failure(semantic("ORDER BY after WITH can only use the columns it projects, found '" + name + "'",
                                  item.expression.span));
        }
      }
      const std::string hidden = anonymous_name();
      extended.push_back({std::move(*key), hidden});
      keys.push_back({LogicalExpression::variable(hidden), item.descending ? SortOrder::Descending : SortOrder::Ascending});
    }
    auto widened = wrap(plan, with.span, [&](LogicalOperator input) -> LogicalOperator {
      return ProjectOp{std::move(extended), std::move(input)};
    });
    if (!widened) return widened;
    auto sorted = wrap(plan, with.span, [&](LogicalOperator input) -> LogicalOperator {
      return SortOp{std::move(keys), std::move(input)};
    });
    if (!sorted) return sorted;
  }
  // SKIP and LIMIT apply whether or not the WITH has ORDER BY.
  if (auto limited = skip_and_limit(plan, with.skip, with.limit); !limited) return limited;
  // Without ORDER BY no hidden columns were added, so there is nothing to drop.
  if (!with.order_by) return {};
  std::vector<Projection> kept;
  for (const std::string& name : names) kept.push_back({LogicalExpression::variable(name), std::nullopt});
  return wrap(plan, with.span, [&](LogicalOperator input) -> LogicalOperator {
    return ProjectOp{std::move(kept), std::move(input)};
  });
}

// LIMIT wraps SKIP, so skipping comes first: SKIP 2 LIMIT 3 over rows 1 to 10 gives rows 3, 4 and
// 5.
Status Translator::skip_and_limit(Plan& plan, const std::optional<Expr>& skip, const std::optional<Expr>& limit) {
  if (skip) {
    std::optional<std::string> parameter;
    auto count = row_count(*skip, "SKIP", parameter);
    if (!count) return failure(count.error());
    auto skipped = wrap(plan, skip->span, [&](LogicalOperator input) -> LogicalOperator {
      return SkipOp{*count, std::move(input), parameter};
    });
    if (!skipped) return skipped;
  }
  if (limit) {
    std::optional<std::string> parameter;
    auto count = row_count(*limit, "LIMIT", parameter);
    if (!count) return failure(count.error());
    return wrap(plan, limit->span, [&](LogicalOperator input) -> LogicalOperator {
      return LimitOp{*count, std::move(input), parameter};
    });
  }
  return {};
}

}  // namespace velmora::gql
