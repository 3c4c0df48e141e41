// MATCH and OPTIONAL MATCH: patterns as scans, expansions and joins.

#include "adapters/query/gql/translator_internal.h"
#include "core/planning/optimizer.h"

namespace velmora::gql {
namespace {

ExpandDirection expand_direction(EdgeDirection direction) {
  switch (direction) {
    case EdgeDirection::Outgoing: return ExpandDirection::Outgoing;
    case EdgeDirection::Incoming: return ExpandDirection::Incoming;
    case EdgeDirection::Both: return ExpandDirection::Both;
  }
  return ExpandDirection::Outgoing;
}

ExpandDirection reversed(ExpandDirection direction) {
  switch (direction) {
    case ExpandDirection::Outgoing: return ExpandDirection::Incoming;
    case ExpandDirection::Incoming: return ExpandDirection::Outgoing;
    case ExpandDirection::Both: return ExpandDirection::Both;
  }
  return direction;
}

LogicalExpression variable(const std::string& name) { return LogicalExpression::variable(name); }

// Bound values keep their kind in a new fragment, so that using one as a node
// fails; nodes and edges are bound again by the fragment and joined on.
Scope values_of(const Scope& scope) {
  Scope values;
  for (const std::string& name : scope.names()) {
    if (scope.find(name) == VariableKind::Value) values.define(name, VariableKind::Value);
  }
  return values;
}

// Joins `fragment` to `plan` on the variables both define.
LogicalOperator join(LogicalOperator plan, const Scope& plan_scope, LogicalOperator fragment,
                     const Scope& fragment_scope) {
  std::vector<JoinCondition> conditions;
  for (const std::string& name : fragment_scope.names()) {
    if (fragment_scope.find(name) != VariableKind::Value && plan_scope.contains(name)) {
      conditions.push_back({variable(name), variable(name)});
    }
  }
  const JoinType type = conditions.empty() ? JoinType::Cross : JoinType::Inner;
  return JoinOp{std::move(plan), std::move(fragment), type, std::move(conditions)};
}

SourceSpan pattern_span(const Pattern& pattern) {
  if (const auto* node = std::get_if<NodePattern>(&pattern)) return node->span;
  const auto& path = std::get<PathPattern>(pattern);
  return SourceSpan{path.start.span.start, path.hops.back().node.span.end, path.start.span.line,
                    path.start.span.column};
}

}  // namespace

Status Translator::apply_conditions(Plan& plan, std::vector<LogicalExpression>& conditions, SourceSpan where) {
  for (LogicalExpression& condition : conditions) {
    auto wrapped = wrap(plan, where, [&](LogicalOperator input) -> LogicalOperator {
      return FilterOp{std::move(condition), std::move(input)};
    });
    if (!wrapped) return wrapped;
  }
  conditions.clear();
  return {};
}

Status Translator::where(Plan& plan, const Scope& scope, const Expr& predicate) {
  auto translated = expression(predicate, scope);
  if (!translated) return failure(translated.error());
  if (auto checked = forbid_aggregates(*translated, predicate.span, "WHERE"); !checked) return checked;
  return wrap(plan, predicate.span, [&](LogicalOperator input) -> LogicalOperator {
    return FilterOp{std::move(*translated), std::move(input)};
  });
}

Status Translator::clause(Plan& plan, Scope& scope, const MatchClause& match) {
  if (match.patterns.empty()) return failure(Error::internal("Empty MATCH clause"));
  if (!match.optional || plan.empty()) {
    for (const Pattern& each : match.patterns) {
      if (auto added = pattern(plan, scope, each); !added) return added;
    }
  } else {
    // OPTIONAL MATCH: the clause is matched from each row of the query so far
    // (an Empty leaf stands for that row, so patterns continue from the
    // variables it binds) and left-joined, so that a row without a match is
    // kept once, with nulls for what the clause adds.
    Plan fragment;
    if (auto started = start(fragment, EmptyOp{}, match.span); !started) return started;
    Scope fragment_scope = scope;
    for (const Pattern& each : match.patterns) {
      if (auto added = pattern(fragment, fragment_scope, each); !added) return added;
    }
    auto joined = combine(plan, std::move(fragment), match.span, [](LogicalOperator left, LogicalOperator right) {
      return LeftJoinOp{std::move(left), std::move(right), std::nullopt};
    });
    if (!joined) return joined;
    for (const std::string& name : fragment_scope.names()) {
      if (scope.contains(name)) continue;
      scope.define(name, *fragment_scope.find(name));
      scope.mark_nullable(name);
    }
  }
  if (match.where_clause) return where(plan, scope, *match.where_clause);
  return {};
}

Result<std::string> Translator::node_variable(const NodePattern& node, const Scope& scope, bool& bound) {
  bound = false;
  if (!node.variable) return anonymous_name();
  const auto kind = scope.find(*node.variable);
  if (!kind) return *node.variable;
  if (*kind != VariableKind::Node) {
    return failure(semantic("Variable '" + *node.variable + "' is not a node", node.span));
  }
  bound = true;
  return *node.variable;
}

Status Translator::node_conditions(const std::string& name, const NodePattern& node, size_t first_label,
                                   std::vector<LogicalExpression>& conditions) {
  for (size_t index = first_label; index < node.labels.size(); ++index) {
    conditions.push_back(FunctionCallExpression{
        "haslabel", {variable(name), LiteralExpression{Value::string(node.labels[index])}}});
  }
  return property_conditions(name, node.properties, conditions);
}

Status Translator::property_conditions(const std::string& name,
                                       const std::vector<std::pair<std::string, Expr>>& properties,
                                       std::vector<LogicalExpression>& conditions) {
  Scope no_variables;
  for (const auto& [key, value] : properties) {
    auto translated = expression(value, no_variables);
    if (!translated) return failure(translated.error());
    if (auto checked = forbid_aggregates(*translated, value.span, "a pattern"); !checked) return checked;
    conditions.push_back(LogicalExpression::binary(LogicalExpression::property(name, key), BinaryOp::Eq,
                                                   std::move(*translated)));
  }
  return {};
}

Result<std::string> Translator::expand(Plan& plan, Scope& scope, const std::string& from, const EdgePattern& edge,
                                       ExpandDirection direction, const NodePattern& to,
                                       std::vector<LogicalExpression>& conditions) {
  bool to_bound = false;
  auto to_name = node_variable(to, scope, to_bound);
  if (!to_name) return to_name;
  // A node or an edge that is already bound is matched through a fresh column
  // that must hold the same entity.
  std::string target = *to_name;
  if (to_bound) {
    target = anonymous_name();
    conditions.push_back(LogicalExpression::binary(IdExpression{target}, BinaryOp::Eq, IdExpression{*to_name}));
  }
  std::optional<std::string> edge_name = edge.variable;
  if (edge_name) {
    if (auto kind = scope.find(*edge_name)) {
      if (*kind != VariableKind::Edge) {
        return failure(semantic("Variable '" + *edge_name + "' is not an edge", edge.span));
      }
      const std::string fresh = anonymous_name();
      conditions.push_back(LogicalExpression::binary(IdExpression{fresh}, BinaryOp::Eq, IdExpression{*edge_name}));
      edge_name = fresh;
    }
  }
  // Edge properties are conditions on the edge, which then needs a name.
  if (!edge_name && !edge.properties.empty()) edge_name = anonymous_name();

  auto expanded = wrap(plan, edge.span, [&](LogicalOperator input) -> LogicalOperator {
    ExpandOp op{from, target, edge_name, direction, std::nullopt, 1, 1, std::move(input), {}};
    if (!edge.types.empty()) {
      op.edge_type = edge.types.front();
      op.additional_edge_types.assign(edge.types.begin() + 1, edge.types.end());
    }
    return op;
  });
  if (!expanded) return failure(expanded.error());
  if (edge_name) {
    if (auto added = property_conditions(*edge_name, edge.properties, conditions); !added) return failure(added.error());
  }
  if (edge.variable && !scope.contains(*edge.variable)) scope.define(*edge.variable, VariableKind::Edge);
  if (!to_bound) scope.define(target, VariableKind::Node);
  if (auto added = node_conditions(*to_name, to, 0, conditions); !added) return failure(added.error());
  return *to_name;
}

Status Translator::pattern(Plan& plan, Scope& scope, const Pattern& pattern) {
  // The path as nodes n0..nk joined by edges e1..ek.
  std::vector<const NodePattern*> nodes;
  std::vector<const EdgePattern*> edges;
  if (const auto* node = std::get_if<NodePattern>(&pattern)) {
    nodes.push_back(node);
  } else {
    const auto& path = std::get<PathPattern>(pattern);
    nodes.push_back(&path.start);
    for (const PatternHop& hop : path.hops) {
      edges.push_back(&hop.edge);
      nodes.push_back(&hop.node);
    }
  }
  for (const NodePattern* node : nodes) {
    if (node->variable) {
      if (auto kind = scope.find(*node->variable); kind && *kind != VariableKind::Node) {
        return failure(semantic("Variable '" + *node->variable + "' is not a node", node->span));
      }
    }
  }
  // What the pattern requires beyond its shape (labels, property maps,
  // repeated variables) filters the rows as soon as the variables it names are
  // bound, so that the plan is built the shape the optimizer leaves it in.
  std::vector<LogicalExpression> conditions;
  // A condition on a value bound before the pattern (a property map naming a
  // WITH item, a subquery) is tested once a fragment scanned on its own has
  // been joined to the rows that hold the value.
  const Scope outer_values = values_of(scope);
  std::vector<LogicalExpression> deferred;
  auto defer_outer = [&] {
    std::erase_if(conditions, [&](LogicalExpression& condition) {
      for (const std::string& name : referenced_variables(condition)) {
        if (name.empty() || outer_values.contains(name)) {
          deferred.push_back(std::move(condition));
          return true;
        }
      }
      return false;
    });
  };
  // Start from a node the plan already binds when the pattern names one, and
  // walk the path from there in both directions.
  std::optional<size_t> anchor;
  if (!plan.empty()) {
    for (size_t index = 0; index < nodes.size() && !anchor; ++index) {
      if (nodes[index]->variable && scope.find(*nodes[index]->variable) == VariableKind::Node) anchor = index;
    }
  }
  auto walk = [&](Plan& target, Scope& target_scope, const std::string& start_name, size_t origin) -> Status {
    auto hop = [&](const std::string& from, size_t edge, ExpandDirection direction, size_t to) -> Result<std::string> {
      auto reached = expand(target, target_scope, from, *edges[edge], direction, *nodes[to], conditions);
      if (!reached) return reached;
      if (&target != &plan) defer_outer();
      if (auto applied = apply_conditions(target, conditions, edges[edge]->span); !applied) {
        return failure(applied.error());
      }
      return reached;
    };
    std::string previous = start_name;
    for (size_t index = origin + 1; index < nodes.size(); ++index) {
      auto reached = hop(previous, index - 1, expand_direction(edges[index - 1]->direction), index);
      if (!reached) return failure(reached.error());
      previous = std::move(*reached);
    }
    previous = start_name;
    for (size_t index = origin; index > 0; --index) {
      auto reached = hop(previous, index - 1, reversed(expand_direction(edges[index - 1]->direction)), index - 1);
      if (!reached) return failure(reached.error());
      previous = std::move(*reached);
    }
    return {};
  };
  if (anchor) {
    const std::string& bound = *nodes[*anchor]->variable;
    // A node an OPTIONAL MATCH left null matches no pattern.
    if (scope.nullable(bound)) {
      conditions.push_back(LogicalExpression::unary(UnaryOp::IsNotNull, variable(bound)));
    }
    if (auto added = node_conditions(bound, *nodes[*anchor], 0, conditions); !added) return added;
    if (auto applied = apply_conditions(plan, conditions, nodes[*anchor]->span); !applied) return applied;
    return walk(plan, scope, bound, *anchor);
  }

  // A new fragment: scan the first node and expand along the path; then join
  // it to what the plan has matched so far on the variables both bind.
  Scope fragment_scope = outer_values;
  bool unused = false;
  auto first = node_variable(*nodes.front(), fragment_scope, unused);
  if (!first) return failure(first.error());
  std::optional<std::string> label;
  if (!nodes.front()->labels.empty()) label = nodes.front()->labels.front();
  Plan fragment;
  if (auto started = start(fragment, NodeScanOp{*first, label, std::nullopt}, nodes.front()->span); !started) {
    return started;
  }
  fragment_scope.define(*first, VariableKind::Node);
  if (auto added = node_conditions(*first, *nodes.front(), label ? 1 : 0, conditions); !added) return added;
  defer_outer();
  if (auto applied = apply_conditions(fragment, conditions, nodes.front()->span); !applied) return applied;
  if (auto walked = walk(fragment, fragment_scope, *first, 0); !walked) return walked;
  if (plan.empty()) {
    plan = std::move(fragment);
  } else {
    auto joined = combine(plan, std::move(fragment), pattern_span(pattern),
                          [&](LogicalOperator left, LogicalOperator right) {
                            return join(std::move(left), scope, std::move(right), fragment_scope);
                          });
    if (!joined) return joined;
  }
  for (const std::string& name : fragment_scope.names()) scope.define(name, *fragment_scope.find(name));
  return apply_conditions(plan, deferred, pattern_span(pattern));
}

}  // namespace velmora::gql
