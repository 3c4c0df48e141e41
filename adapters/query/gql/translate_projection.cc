// WITH and RETURN: projection, grouping and aggregation.

#include <algorithm>
#include <utility>

#include "adapters/query/gql/translator_internal.h"

namespace velmora::gql {
namespace {

// Wraps a column name as a variable reference; the rewrites below put these in place of
// subexpressions whose values now live in columns.
LogicalExpression variable(const std::string& name) { return LogicalExpression::variable(name); }

// True only for a function call whose name aggregate_function recognises; any other kind of node,
// and a call to a non-aggregate function, gives false.
bool is_aggregate_call(const LogicalExpression& expression) {
  const auto* call = expression.as<FunctionCallExpression>();
  return call != nullptr && aggregate_function(call->name);
}

bool contains_aggregate(const LogicalExpression& expression) {
  // The walk stops at the first aggregate call it meets, and the negated result of
  // visit_expression reports that stop as an aggregate being present; an expression with none is
  // walked to the end and gives false.
  return !visit_expression(expression, [](const LogicalExpression& node) {
    return is_aggregate_call(node) ? tree::Step::Stop : tree::Step::Descend;
  });
}

// The column name of an unaliased item: aggregate calls are named by their
// function ("Count(...)"), everything else by expression_name.
std::string item_name(const LogicalExpression& expression) {
  // The argument is not part of the name, so count(a) and count(b) get the same name here;
  // column_name settles such clashes.
  if (const auto* call = expression.as<FunctionCallExpression>()) {
    if (auto function = aggregate_function(call->name)) return std::string(to_string(*function)) + "(...)";
  }
  return expression_name(expression);
}

// The name of an item: its alias; a variable as written (a path variable
// stands for an expression); else item_name, unless an earlier column of the
// clause already has that name (two counts, two computed values), when it is
// the item as written in `query`, so that different items never clash.
std::string column_name(std::string_view query, const ReturnItem& item, const LogicalExpression& translated,
                        const std::vector<std::string>& earlier) {
  // An alias is returned unchecked even when it repeats an earlier column, so the caller's
  // duplicate check reports it.
  if (item.alias) return *item.alias;
  // Tests the written item, not the translated one, so a written variable keeps its own name
  // whatever it translated to.
  if (const auto* reference = item.expression.as<Variable>()) return reference->name;
  std::string name = item_name(translated);
  const SourceSpan span = item.expression.span;
  // The source text is used only on a clash, and only when the span lies inside the query: for
  // RETURN count(a), count(b) the first column keeps item_name's name and the second becomes its
  // written text "count(b)". An empty or out-of-range span leaves the clashing name for the caller
  // to reject.
  if (std::find(earlier.begin(), earlier.end(), name) != earlier.end() && span.start < span.end &&
      span.end <= query.size()) {
    name = std::string(query.substr(span.start, span.end - span.start));
  }
  return name;
}

// The first variable `expression` names outside subqueries that is not one of
// `available`.
std::optional<std::string> unavailable_variable(const LogicalExpression& expression,
                                                const std::vector<std::string>& available) {
  std::optional<std::string> missing;
  // Only variable, property, label, type and id nodes name a variable here. The first name not in
  // `available` is kept and stops the walk; nullopt means every named variable is available or
  // none is named.
  visit_expression(expression, [&](const LogicalExpression& node) {
    const std::string* name = nullptr;
    if (const auto* reference = node.as<VariableExpression>()) name = &reference->name;
    if (const auto* property = node.as<PropertyExpression>()) name = &property->variable;
    if (const auto* labels = node.as<LabelsExpression>()) name = &labels->variable;
    if (const auto* type = node.as<TypeExpression>()) name = &type->variable;
    if (const auto* id = node.as<IdExpression>()) name = &id->variable;
    if (name != nullptr && std::find(available.begin(), available.end(), *name) == available.end()) {
      missing = *name;
      return tree::Step::Stop;
    }
    return tree::Step::Descend;
  });
  return missing;
}

// The items `*` stands for in WITH or RETURN: each variable the query has
// named and can still see, in the order they were bound, as if written out.
std::vector<ReturnItem> variables_in_scope(const Scope& scope, SourceSpan star) {
  std::vector<ReturnItem> items;
  for (const std::string& name : scope.names()) {
    // Names with the "_anon_" prefix are left out, so * expands only to variables the query named
    // itself.
    if (name.starts_with("_anon_")) continue;
    // Each item carries the span of the `*`, so errors about it point there, and has no alias, so
    // column_name names it after its variable.
    items.push_back(ReturnItem{Expr(Variable{name}, star), std::nullopt});
  }
  return items;
}

}  // namespace

// Rewrites `expression` in place so it reads only aggregation columns: a subexpression equal to a
// grouping key becomes that key's column, and an aggregate call becomes the column of a matching
// entry in aggregation.aggregates, added if none matches. Keys are tried before aggregates at
// every node, and replaced nodes are not descended into. The first error stops the walk and is
// returned. Precondition: aggregation.keys is already complete.
Status Translator::rewrite_over_aggregation(LogicalExpression& expression, AggregationPlan& aggregation,
                                            SourceSpan span) {
  Status status;
  visit_expression(expression, [&](LogicalExpression& node) {
    for (const auto& [key, column] : aggregation.keys) {
      if (same_expression(node, key)) {
        node = variable(column);
        return tree::Step::Skip;
      }
    }
    auto* call = node.as<FunctionCallExpression>();
    const auto function = call != nullptr ? aggregate_function(call->name) : std::nullopt;
    if (!function) return tree::Step::Descend;
    std::optional<LogicalExpression> argument;
    if (!call->args.empty()) {
      // A nested aggregate such as count(sum(x)) is rejected before the argument is taken.
      status = forbid_aggregates(call->args.front(), span, "the argument of another aggregate");
      if (!status) return tree::Step::Stop;
      // The argument is moved out of the call; the call node is replaced by a column reference
      // below, so nothing reads it again.
      argument = std::move(call->args.front());
    } else if (*function != AggregateFunction::Count) {
      status = failure(semantic(call->name + "() needs an argument", span));
      return tree::Step::Stop;
    }
    // The same aggregate written twice is computed once.
    for (const AggregateExpr& existing : aggregation.aggregates) {
      // Two aggregates are the same when function and DISTINCT flag match and either both lack an
      // argument or their arguments are equal: in RETURN count(x), count(x) + 1 both items read
      // one column.
      const bool same_argument = existing.expression.has_value() == argument.has_value() &&
                                 (!argument || same_expression(*existing.expression, *argument));
      if (existing.function == *function && same_argument && existing.distinct == call->distinct) {
        // Each aggregate this method adds carries its column as alias, so the dereference holds
        // for every entry it made.
        node = variable(*existing.alias);
        return tree::Step::Skip;
      }
    }
    // A new aggregate gets a fresh column name, which also serves as its alias.
    const std::string column = anonymous_name();
    aggregation.aggregates.push_back({*function, std::move(argument), call->distinct, column});
    node = variable(column);
    return tree::Step::Skip;
  });
  return status;
}

// Returns an empty optional, leaving `items` untouched, when no item has an aggregate; otherwise
// it fills the plan and rewrites each item in place to read only key and aggregate columns.
// `spans` needs one entry per item, and `clause` names WITH or RETURN in messages.
Result<std::optional<AggregationPlan>> Translator::plan_aggregation(std::vector<LogicalExpression>& items,
                                                                     const std::vector<SourceSpan>& spans,
                                                                     std::string_view clause) {
  const bool aggregating = std::any_of(items.begin(), items.end(), contains_aggregate);
  if (!aggregating) return std::optional<AggregationPlan>();
  AggregationPlan aggregation;
  // Items without aggregates are the grouping keys; a plain variable groups
  // under its own name, so that a node stays a node.
  for (const LogicalExpression& item : items) {
    // Keys are compared with same_expression, so an expression written twice groups once. In
    // RETURN n, n.city, count(*) the keys are n under column "n" and n.city under a fresh name.
    if (contains_aggregate(item)) continue;
    const bool known = std::any_of(aggregation.keys.begin(), aggregation.keys.end(),
                                   [&](const auto& key) { return same_expression(key.first, item); });
    if (known) continue;
    const auto* plain = item.as<VariableExpression>();
    aggregation.keys.emplace_back(item, plain != nullptr ? plain->name : anonymous_name());
  }
  for (size_t index = 0; index < items.size(); ++index) {
    // Each item is rewritten with its own span, so errors point at the item that caused them; an
    // item that is itself a key becomes that key's column.
    if (auto rewritten = rewrite_over_aggregation(items[index], aggregation, spans[index]); !rewritten) {
      return failure(rewritten.error());
    }
  }
  // After the aggregation only the keys and the aggregates exist: an item
  // that still names a variable of the rows mixes it with an aggregate.
  std::vector<std::string> available;
  for (const auto& [key, column] : aggregation.keys) available.push_back(column);
  for (const AggregateExpr& each : aggregation.aggregates) available.push_back(*each.alias);
  // Example: in RETURN n, n.age + count(*) the property names n, which is key column "n", so it
  // passes; in RETURN n.name, n.age + count(*) the name n is neither a key column nor an aggregate
  // column, and that item is rejected.
  for (size_t index = 0; index < items.size(); ++index) {
    if (auto name = unavailable_variable(items[index], available)) {
      return failure(semantic("Variable '" + *name + "' is used with an aggregate but is not grouped by: add it as " +
                                  "an item of its own in " + std::string(clause) + ", or use it inside the aggregate",
                              spans[index]));
    }
  }
  return std::optional<AggregationPlan>(std::move(aggregation));
}

// The grouping keys and the aggregate arguments are first projected to plain
// columns, so that the aggregation only ever groups and aggregates columns.
Status Translator::aggregate(Plan& plan, const AggregationPlan& aggregation, SourceSpan where) {
  // Builds a projection that computes each key and each aggregate argument into a column, then an
  // aggregation that groups by the key columns, with each aggregate reading its argument column.
  std::vector<Projection> inputs;
  std::vector<LogicalExpression> group_by;
  // Each column is projected once: a key n and the argument n of count(n) share the column "n".
  std::unordered_set<std::string> projected;
  auto project = [&](const LogicalExpression& expression, const std::string& column) {
    if (projected.insert(column).second) inputs.push_back({expression, column});
  };
  for (const auto& [key, column] : aggregation.keys) {
    project(key, column);
    group_by.push_back(variable(column));
  }
  std::vector<AggregateExpr> aggregates;
  for (const AggregateExpr& each : aggregation.aggregates) {
    AggregateExpr planned = each;
    if (each.expression) {
      const auto* plain = each.expression->as<VariableExpression>();
      // A plain variable argument keeps its name as its column; any other argument gets a fresh
      // one.
      const std::string column = plain != nullptr ? plain->name : anonymous_name();
      project(*each.expression, column);
      planned.expression = variable(column);
    }
    aggregates.push_back(std::move(planned));
  }
  // Counting rows needs no column at all.
  if (!inputs.empty()) {
    // The projection is wrapped first, so the aggregation sits above it and reads its output.
    auto wrapped = wrap(plan, where, [&](LogicalOperator input) -> LogicalOperator {
      return ProjectOp{std::move(inputs), std::move(input)};
    });
    // If the projection cannot be added, the aggregation is not built and the error is returned.
    if (!wrapped) return wrapped;
  }
  return wrap(plan, where, [&](LogicalOperator input) -> LogicalOperator {
    return AggregateOp{std::move(group_by), std::move(aggregates), std::move(input)};
  });
}

Result<std::vector<ReturnItem>> Translator::star_items(const Scope& scope, bool all_variables, SourceSpan span,
                                                       std::string_view clause) const {
  // Without *, no items are added; with * and no named variable visible, it is an error.
  if (!all_variables) return std::vector<ReturnItem>();
  std::vector<ReturnItem> items = variables_in_scope(scope, span);
  if (items.empty()) return failure(semantic(std::string(clause) + " * needs at least one variable in scope", span));
  return items;
}

// Translates the starred and written items, names them and rejects repeats, then builds the new
// scope, runs any aggregation, projects the items under their names and replaces the scope;
// DISTINCT, ordering and WHERE follow, in that order, over the projected rows.
Status Translator::clause(Plan& plan, Scope& scope, const WithClause& with) {
  std::vector<LogicalExpression> items;
  std::vector<SourceSpan> spans;
  std::vector<std::string> names;
  auto starred = star_items(scope, with.all_variables, with.span, "WITH");
  if (!starred) return failure(starred.error());
  // Items from * come first, then the written ones, so a written item that repeats a starred
  // variable is reported as defined twice.
  for (const auto* list : {&std::as_const(*starred), &with.items}) {
    for (const ReturnItem& item : *list) {
      auto translated = expression(item.expression, scope);
      if (!translated) return failure(translated.error());
      // `names` holds only earlier items at this call, so column_name compares against them; the
      // count then catches a repeat made by an alias or a variable.
      names.push_back(column_name(query_, item, *translated, names));
      if (std::count(names.begin(), names.end(), names.back()) > 1) {
        return failure(semantic("Column '" + names.back() + "' is defined twice in WITH", item.expression.span));
      }
      items.push_back(std::move(*translated));
      spans.push_back(item.expression.span);
    }
  }
  Scope projected;
  for (size_t index = 0; index < items.size(); ++index) {
    const auto* plain = items[index].as<VariableExpression>();
    // Kinds are read from the translated items before aggregation rewrites them, so WITH n AS m
    // keeps m a node, while anything computed is a Value.
    const auto kind = plain != nullptr ? scope.find(plain->name) : std::nullopt;
    projected.define(names[index], kind.value_or(VariableKind::Value));
    // A computed value that may carry an entity, such as collect(n), is marked so later clauses
    // treat it as holding entities.
    if (kind.value_or(VariableKind::Value) == VariableKind::Value && entity_in_value(items[index], scope)) {
      projected.mark_holds_entities(names[index]);
    }
  }
  auto aggregation = plan_aggregation(items, spans, "WITH");
  if (!aggregation) return failure(aggregation.error());
  if (*aggregation) {
    if (auto aggregated = aggregate(plan, **aggregation, with.span); !aggregated) return aggregated;
  }
  std::vector<Projection> projections;
  for (size_t index = 0; index < items.size(); ++index) {
    const auto* plain = items[index].as<VariableExpression>();
    std::optional<std::string> alias;
    // An alias is given only when the column's name differs from the variable the item now reads:
    // WITH n needs none; WITH n AS m and any computed item do.
    if (plain == nullptr || plain->name != names[index]) alias = names[index];
    projections.push_back({std::move(items[index]), std::move(alias)});
  }
  auto wrapped = wrap(plan, with.span, [&](LogicalOperator input) -> LogicalOperator {
    return ProjectOp{std::move(projections), std::move(input)};
  });
  if (!wrapped) return wrapped;
  // The old scope is replaced only after the projection is built; from here on only the projected
  // names are visible.
  scope = std::move(projected);
  if (with.distinct) {
    auto distinct = wrap(plan, with.span,
                         [](LogicalOperator input) -> LogicalOperator { return DistinctOp{std::move(input)}; });
    if (!distinct) return distinct;
  }
  // Ordering and WHERE see the projected scope and names, and WHERE is applied after DISTINCT and
  // ordering.
  if (auto ordered = order_projected(plan, scope, names, with); !ordered) return ordered;
  if (!with.where_clause) return {};
  return where(plan, scope, *with.where_clause);
}

Status Translator::clause(Plan& plan, Scope& scope, const ReturnClause& result) {
  // The items are computed into internal columns, which the final return
  // names; ORDER BY keys that are not items get hidden columns of their own.
  ReturnItems items;
  auto starred = star_items(scope, result.all_variables, result.span, "RETURN");
  if (!starred) return failure(starred.error());
  for (const auto* list : {&std::as_const(*starred), &result.items}) {
    for (const ReturnItem& item : *list) {
      auto translated = expression(item.expression, scope);
      if (!translated) return failure(translated.error());
      items.names.push_back(column_name(query_, item, *translated, items.names));
      if (std::count(items.names.begin(), items.names.end(), items.names.back()) > 1) {
        return failure(semantic("Column '" + items.names.back() + "' is defined twice in RETURN", item.expression.span));
      }
      items.aliases.push_back(item.alias);
      // Each item gets an internal column; the name the user sees is applied only by the final
      // ReturnOp.
      items.columns.push_back(anonymous_name());
      items.spans.push_back(item.expression.span);
      items.written.push_back(std::move(*translated));
    }
  }
  // `written` keeps the translated items as they were; `computed` is the copy that
  // plan_aggregation rewrites to read aggregation columns.
  items.computed = items.written;

  auto aggregation = plan_aggregation(items.computed, items.spans, "RETURN");
  if (!aggregation) return failure(aggregation.error());
  const bool grouped = aggregation->has_value();

  OrderPlan order;
  if (result.order_by) {
    // ORDER BY is planned after the items are rewritten but before any operator is added, and is
    // told whether rows are grouped or deduplicated.
    auto planned = order_by(*result.order_by, scope, items, grouped || result.distinct);
    if (!planned) return failure(planned.error());
    order = std::move(*planned);
  }

  if (grouped) {
    if (auto aggregated = aggregate(plan, **aggregation, result.span); !aggregated) return aggregated;
  }
  std::vector<Projection> projections;
  for (size_t index = 0; index < items.computed.size(); ++index) {
    // Items go into their internal columns, followed by the hidden ORDER BY columns that must be
    // computed at this point.
    projections.push_back({std::move(items.computed[index]), items.columns[index]});
  }
  for (Projection& projection : order.hidden_before) projections.push_back(std::move(projection));
  auto projected = wrap(plan, result.span, [&](LogicalOperator input) -> LogicalOperator {
    return ProjectOp{std::move(projections), std::move(input)};
  });
  if (!projected) return projected;
  // DISTINCT compares the item columns together with the hidden_before columns.
  if (result.distinct) {
    auto distinct = wrap(plan, result.span,
                         [](LogicalOperator input) -> LogicalOperator { return DistinctOp{std::move(input)}; });
    if (!distinct) return distinct;
  }
  // Hidden columns added after DISTINCT take no part in deduplication; this projection passes
  // every item column through unchanged and appends them.
  if (!order.hidden_after.empty()) {
    std::vector<Projection> extended;
    for (const std::string& column : items.columns) extended.push_back({variable(column), std::nullopt});
    for (Projection& projection : order.hidden_after) extended.push_back(std::move(projection));
    auto wrapped = wrap(plan, result.span, [&](LogicalOperator input) -> LogicalOperator {
      return ProjectOp{std::move(extended), std::move(input)};
    });
    if (!wrapped) return wrapped;
  }
  if (!order.keys.empty()) {
    auto sorted = wrap(plan, result.span, [&](LogicalOperator input) -> LogicalOperator {
      return SortOp{std::move(order.keys), std::move(input)};
    });
    if (!sorted) return sorted;
  }
  // Skip and limit apply to the sorted rows.
  if (auto limited = skip_and_limit(plan, result.skip, result.limit); !limited) return limited;
  std::vector<velmora::ReturnItem> returned;
  for (size_t index = 0; index < items.columns.size(); ++index) {
    // The final operator maps each internal column to the name of its item.
    returned.push_back({variable(items.columns[index]), items.names[index]});
  }
  return wrap(plan, result.span, [&](LogicalOperator input) -> LogicalOperator {
    return ReturnOp{std::move(returned), false, std::move(input)};
  });
}

}  // namespace velmora::gql
