#include "adapters/query/gql/translator.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "adapters/query/gql/ast.h"
#include "adapters/query/gql/parser.h"
#include "core/planning/optimizer.h"
#include "core/planning/parameters.h"

namespace velmora::gql {
namespace {

// Names for variables the query leaves unnamed, unique within the process.
std::string anonymous_name() {
  static std::atomic<uint32_t> counter{0};
  return "_anon_" + std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
}

enum class VariableKind : uint8_t { Node, Edge, Value };

// The variables visible at a point of the query, with what they hold.
class Scope {
 public:
  std::optional<VariableKind> find(const std::string& name) const {
    auto found = kinds_.find(name);
    if (found == kinds_.end()) return std::nullopt;
    return found->second;
  }
  bool contains(const std::string& name) const { return kinds_.contains(name); }
  void define(const std::string& name, VariableKind kind) {
    if (kinds_.emplace(name, kind).second) order_.push_back(name);
  }
  const std::vector<std::string>& names() const { return order_; }
  // Variables bound by an OPTIONAL MATCH may hold null.
  void mark_nullable(const std::string& name) { nullable_.insert(name); }
  bool nullable(const std::string& name) const { return nullable_.contains(name); }

 private:
  std::unordered_map<std::string, VariableKind> kinds_;
  std::vector<std::string> order_;
  std::unordered_set<std::string> nullable_;
};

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

LogicalExpression variable(const std::string& name) { return LogicalExpression::variable(name); }

// The columns an aggregating WITH or RETURN computes: every aggregate call is
// computed by the aggregation under a fresh name, every expression without one
// is a grouping key, and each item is then computed from those columns.
struct AggregationPlan {
  std::vector<std::pair<LogicalExpression, std::string>> keys;  // (expression, column)
  std::vector<AggregateExpr> aggregates;                        // aliased with their columns
};

class Translator {
 public:
  explicit Translator(std::string_view query) : query_(query) {}

  Result<LogicalOperator> statement(const Statement& statement);

 private:
  // ---- Errors ----
  Error semantic(std::string message, std::optional<SourceSpan> span = std::nullopt) const {
    QueryError error(QueryErrorKind::Semantic, std::move(message));
    if (span) error.with_span(*span).with_source(std::string(query_));
    return Error::query(std::move(error));
  }

  // ---- Statements ----
  Result<LogicalOperator> query(const QueryStatement& query);
  Result<LogicalOperator> insert(const InsertStatement& insert);
  Result<LogicalOperator> remove(const DeleteStatement& statement);

  // ---- Patterns ----
  // Adds a MATCH clause to `plan` (absent before the first clause), with the
  // variables of `scope` already bound.
  Status match_clause(std::optional<LogicalOperator>& plan, Scope& scope, const MatchClause& clause);
  // Extends `plan` by one pattern: from a node it already binds when the
  // pattern names one, else as a new fragment joined on shared variables. What
  // the pattern requires beyond its shape (labels, property maps, repeated
  // variables) is appended to `conditions`.
  Status pattern(std::optional<LogicalOperator>& plan, Scope& scope, const Pattern& pattern,
                 std::vector<LogicalExpression>& conditions);
  // The labels from `first_label` on and the property map of a node pattern,
  // as conditions on the node in `name`.
  Status node_conditions(const std::string& name, const NodePattern& node, size_t first_label,
                         std::vector<LogicalExpression>& conditions);
  Status property_conditions(const std::string& name, const std::vector<std::pair<std::string, Expr>>& properties,
                             std::vector<LogicalExpression>& conditions);
  Result<std::string> node_variable(const NodePattern& node, const Scope& scope, bool& bound);
  // One hop from `from`; returns the name under which the reached node is bound.
  Result<std::string> expand(LogicalOperator& plan, Scope& scope, const std::string& from, const EdgePattern& edge,
                             ExpandDirection direction, const NodePattern& to,
                             std::vector<LogicalExpression>& conditions);
  static Scope values_of(const Scope& scope);
  // Joins `fragment` to `plan` on the variables both define.
  static LogicalOperator join(LogicalOperator plan, const Scope& plan_scope, LogicalOperator fragment,
                              const Scope& fragment_scope);

  // ---- Projections ----
  // WITH: the items become the only visible variables.
  Status with_clause(LogicalOperator& plan, Scope& scope, const WithClause& with);
  Status return_clause(LogicalOperator& plan, const Scope& scope, const ReturnClause& clause);
  Result<std::optional<AggregationPlan>> plan_aggregation(std::vector<LogicalExpression>& items,
                                                           const std::vector<SourceSpan>& spans);
  // Replaces each aggregate call in `expression` by a column computed by the
  // aggregation, and each grouping key by its column.
  Status rewrite_over_aggregation(LogicalExpression& expression, AggregationPlan& aggregation, SourceSpan span);
  Result<size_t> row_count(const Expr& expression, std::string_view clause, std::optional<std::string>& parameter);

  // ---- Expressions ----
  Result<LogicalExpression> expression(const Expr& expression, const Scope& scope);
  // Rejects aggregate calls where no aggregation can compute them.
  Status forbid_aggregates(const LogicalExpression& expression, SourceSpan span, std::string_view place);

  std::string_view query_;
};

// ---------------------------------------------------------------------------
// Statements

Result<LogicalOperator> Translator::statement(const Statement& statement) {
  if (const auto* query_statement = std::get_if<QueryStatement>(&statement)) return query(*query_statement);
  if (const auto* modification = std::get_if<DataModificationStatement>(&statement)) {
    if (const auto* insert_statement = std::get_if<InsertStatement>(modification)) return insert(*insert_statement);
    return remove(std::get<DeleteStatement>(*modification));
  }
  return failure(Error::internal("Schema statements not yet supported"));
}

Result<LogicalOperator> Translator::query(const QueryStatement& query) {
  std::optional<LogicalOperator> plan;
  Scope scope;
  size_t next_match = 0;
  auto match_up_to = [&](size_t end) -> Status {
    for (; next_match < end && next_match < query.match_clauses.size(); ++next_match) {
      if (auto added = match_clause(plan, scope, query.match_clauses[next_match]); !added) return added;
    }
    return {};
  };
  const size_t first_run = query.with_clauses.empty() ? query.match_clauses.size()
                                                      : query.with_clauses.front().match_clauses_before;
  if (auto matched = match_up_to(first_run); !matched) return failure(matched.error());
  if (!plan) return failure(Error::internal("Empty MATCH clause"));
  if (query.where_clause) {
    auto predicate = expression(*query.where_clause, scope);
    if (!predicate) return failure(predicate.error());
    if (auto checked = forbid_aggregates(*predicate, query.where_clause->span, "WHERE"); !checked) {
      return failure(checked.error());
    }
    plan = FilterOp{std::move(*predicate), std::move(*plan)};
  }
  for (size_t index = 0; index < query.with_clauses.size(); ++index) {
    if (auto projected = with_clause(*plan, scope, query.with_clauses[index]); !projected) {
      return failure(projected.error());
    }
    const size_t end = index + 1 < query.with_clauses.size() ? query.with_clauses[index + 1].match_clauses_before
                                                              : query.match_clauses.size();
    if (auto matched = match_up_to(end); !matched) return failure(matched.error());
  }
  if (auto returned = return_clause(*plan, scope, query.return_clause); !returned) return failure(returned.error());
  return std::move(*plan);
}

Result<LogicalOperator> Translator::insert(const InsertStatement& insert) {
  if (insert.patterns.empty()) return failure(Error::internal("Empty INSERT statement"));
  std::optional<LogicalOperator> plan;
  std::unordered_set<std::string> created;
  std::vector<std::string> columns;
  Scope no_variables;

  auto properties_of = [&](const std::vector<std::pair<std::string, Expr>>& map) -> Result<PropertyExpressions> {
    PropertyExpressions properties;
    for (const auto& [key, value] : map) {
      auto translated = expression(value, no_variables);
      if (!translated) return failure(translated.error());
      if (auto checked = forbid_aggregates(*translated, value.span, "INSERT"); !checked) {
        return failure(checked.error());
      }
      if (!referenced_variables(*translated).empty()) {
        return failure(semantic("INSERT property values cannot refer to variables", value.span));
      }
      properties.emplace_back(key, std::move(*translated));
    }
    return properties;
  };
  auto create_node = [&](const NodePattern& node) -> Result<std::string> {
    if (node.variable && created.contains(*node.variable)) {
      if (!node.labels.empty() || !node.properties.empty()) {
        return failure(semantic("Variable '" + *node.variable +
                                    "' is already created by this INSERT; give its labels and properties where it "
                                    "first appears",
                                node.span));
      }
      return *node.variable;
    }
    auto properties = properties_of(node.properties);
    if (!properties) return failure(properties.error());
    const std::string name = node.variable.value_or(anonymous_name());
    std::optional<OperatorBox> input;
    if (plan) input = std::move(*plan);
    plan = CreateNodeOp{name, node.labels, std::move(*properties), std::move(input)};
    created.insert(name);
    return name;
  };
  // The result has a column per node and named edge, in order of appearance.
  auto appears = [&](const std::string& name) {
    if (std::find(columns.begin(), columns.end(), name) == columns.end()) columns.push_back(name);
  };

  for (const Pattern& pattern : insert.patterns) {
    if (const auto* node = std::get_if<NodePattern>(&pattern)) {
      auto made = create_node(*node);
      if (!made) return failure(made.error());
      appears(*made);
      continue;
    }
    const auto& path = std::get<PathPattern>(pattern);
    auto previous = create_node(path.start);
    if (!previous) return failure(previous.error());
    appears(*previous);
    for (const PatternHop& hop : path.hops) {
      if (hop.edge.variable) appears(*hop.edge.variable);
      auto next = create_node(hop.node);
      if (!next) return failure(next.error());
      appears(*next);
      const EdgePattern& edge = hop.edge;
      if (edge.types.size() != 1) {
        return failure(semantic("An inserted edge needs exactly one type", edge.span));
      }
      if (edge.direction == EdgeDirection::Both) {
        return failure(semantic("An inserted edge needs a direction", edge.span));
      }
      if (edge.variable && created.contains(*edge.variable)) {
        return failure(semantic("Variable '" + *edge.variable + "' is already created by this INSERT", edge.span));
      }
      auto properties = properties_of(edge.properties);
      if (!properties) return failure(properties.error());
      const bool outgoing = edge.direction == EdgeDirection::Outgoing;
      plan = CreateEdgeOp{edge.variable, outgoing ? *previous : *next, outgoing ? *next : *previous, edge.types.front(),
                          std::move(*properties), std::move(*plan)};
      if (edge.variable) created.insert(*edge.variable);
      previous = std::move(next);
    }
  }
  std::vector<velmora::ReturnItem> items;
  for (const std::string& column : columns) items.push_back({variable(column), std::nullopt});
  return LogicalOperator(ReturnOp{std::move(items), false, std::move(*plan)});
}

Result<LogicalOperator> Translator::remove(const DeleteStatement& statement) {
  if (statement.variables.empty()) return failure(Error::internal("DELETE requires at least one variable"));
  const std::string& first = statement.variables.front();
  LogicalOperator plan = DeleteNodeOp{first, NodeScanOp{first, std::nullopt, std::nullopt}};
  for (size_t index = 1; index < statement.variables.size(); ++index) {
    plan = DeleteNodeOp{statement.variables[index], std::move(plan)};
  }
  return plan;
}

// ---------------------------------------------------------------------------
// Patterns

Status Translator::match_clause(std::optional<LogicalOperator>& plan, Scope& scope, const MatchClause& clause) {
  if (clause.patterns.empty()) return failure(Error::internal("Empty MATCH clause"));
  std::vector<LogicalExpression> conditions;
  auto apply = [&](LogicalOperator& target) {
    // The conditions go on top; the optimizer moves each down to where its
    // variables are bound.
    for (LogicalExpression& condition : conditions) target = FilterOp{std::move(condition), std::move(target)};
  };
  if (!clause.optional || !plan) {
    for (const Pattern& each : clause.patterns) {
      if (auto added = pattern(plan, scope, each, conditions); !added) return added;
    }
    apply(*plan);
    return {};
  }
  // OPTIONAL MATCH: the clause is matched from each row of the query so far
  // (an Empty leaf stands for that row, so patterns continue from the
  // variables it binds) and left-joined, so that a row without a match is
  // kept once, with nulls for what the clause adds.
  std::optional<LogicalOperator> fragment = LogicalOperator(EmptyOp{});
  Scope fragment_scope = scope;
  for (const Pattern& each : clause.patterns) {
    if (auto added = pattern(fragment, fragment_scope, each, conditions); !added) return added;
  }
  apply(*fragment);
  plan = LeftJoinOp{std::move(*plan), std::move(*fragment), std::nullopt};
  for (const std::string& name : fragment_scope.names()) {
    if (scope.contains(name)) continue;
    scope.define(name, *fragment_scope.find(name));
    scope.mark_nullable(name);
  }
  return {};
}

Scope Translator::values_of(const Scope& scope) {
  // Bound values keep their kind in a new fragment, so that using one as a
  // node fails; nodes and edges are bound again by the fragment and joined on.
  Scope values;
  for (const std::string& name : scope.names()) {
    if (scope.find(name) == VariableKind::Value) values.define(name, VariableKind::Value);
  }
  return values;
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

Result<std::string> Translator::expand(LogicalOperator& plan, Scope& scope, const std::string& from,
                                       const EdgePattern& edge, ExpandDirection direction, const NodePattern& to,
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

  ExpandOp op{from, target, edge_name, direction, std::nullopt, 1, 1, std::move(plan), {}};
  if (!edge.types.empty()) {
    op.edge_type = edge.types.front();
    op.additional_edge_types.assign(edge.types.begin() + 1, edge.types.end());
  }
  plan = std::move(op);
  if (edge_name) {
    if (auto added = property_conditions(*edge_name, edge.properties, conditions); !added) return failure(added.error());
  }
  if (edge.variable && !scope.contains(*edge.variable)) scope.define(*edge.variable, VariableKind::Edge);
  if (!to_bound) scope.define(target, VariableKind::Node);
  if (auto added = node_conditions(*to_name, to, 0, conditions); !added) return failure(added.error());
  return *to_name;
}

Status Translator::pattern(std::optional<LogicalOperator>& plan, Scope& scope, const Pattern& pattern,
                           std::vector<LogicalExpression>& conditions) {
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
  // Start from a node the plan already binds when the pattern names one, and
  // walk the path from there in both directions.
  std::optional<size_t> anchor;
  if (plan) {
    for (size_t index = 0; index < nodes.size() && !anchor; ++index) {
      if (nodes[index]->variable && scope.find(*nodes[index]->variable) == VariableKind::Node) anchor = index;
    }
  }
  auto walk = [&](LogicalOperator& target, Scope& target_scope, size_t start) -> Status {
    std::string previous = *nodes[start]->variable;
    for (size_t index = start + 1; index < nodes.size(); ++index) {
      auto reached = expand(target, target_scope, previous, *edges[index - 1],
                            expand_direction(edges[index - 1]->direction), *nodes[index], conditions);
      if (!reached) return failure(reached.error());
      previous = std::move(*reached);
    }
    previous = *nodes[start]->variable;
    for (size_t index = start; index > 0; --index) {
      auto reached = expand(target, target_scope, previous, *edges[index - 1],
                            reversed(expand_direction(edges[index - 1]->direction)), *nodes[index - 1], conditions);
      if (!reached) return failure(reached.error());
      previous = std::move(*reached);
    }
    return {};
  };
  if (anchor) {
    const std::string& start = *nodes[*anchor]->variable;
    // A node an OPTIONAL MATCH left null matches no pattern.
    if (scope.nullable(start)) {
      conditions.push_back(LogicalExpression::unary(UnaryOp::IsNotNull, variable(start)));
    }
    if (auto added = node_conditions(start, *nodes[*anchor], 0, conditions); !added) return added;
    return walk(*plan, scope, *anchor);
  }

  // A new fragment: scan the first node and expand along the path; then join
  // it to what the plan has matched so far on the variables both bind.
  Scope fragment_scope = values_of(scope);
  bool unused = false;
  auto start = node_variable(*nodes.front(), fragment_scope, unused);
  if (!start) return failure(start.error());
  std::optional<std::string> label;
  if (!nodes.front()->labels.empty()) label = nodes.front()->labels.front();
  LogicalOperator fragment = NodeScanOp{*start, label, std::nullopt};
  fragment_scope.define(*start, VariableKind::Node);
  if (auto added = node_conditions(*start, *nodes.front(), label ? 1 : 0, conditions); !added) return added;
  NodePattern named_start;  // the walk needs the start's name, which may be generated
  named_start.variable = *start;
  const NodePattern* written_start = nodes.front();
  nodes.front() = &named_start;
  auto walked = walk(fragment, fragment_scope, 0);
  nodes.front() = written_start;
  if (!walked) return walked;
  if (!plan) {
    plan = std::move(fragment);
  } else {
    plan = join(std::move(*plan), scope, std::move(fragment), fragment_scope);
  }
  for (const std::string& name : fragment_scope.names()) scope.define(name, *fragment_scope.find(name));
  return {};
}

LogicalOperator Translator::join(LogicalOperator plan, const Scope& plan_scope, LogicalOperator fragment,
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

// ---------------------------------------------------------------------------
// Projections

Status Translator::forbid_aggregates(const LogicalExpression& expression, SourceSpan span, std::string_view place) {
  if (const auto* call = expression.as<FunctionCallExpression>(); call != nullptr && aggregate_function(call->name)) {
    return failure(semantic("Aggregate function " + call->name + "() is not allowed in " + std::string(place), span));
  }
  Status status;
  for_each_child(expression, [&](const LogicalExpression& child) {
    if (status) status = forbid_aggregates(child, span, place);
  });
  return status;
}

Status Translator::rewrite_over_aggregation(LogicalExpression& expression, AggregationPlan& aggregation,
                                            SourceSpan span) {
  for (const auto& [key, column] : aggregation.keys) {
    if (same_expression(expression, key)) {
      expression = variable(column);
      return {};
    }
  }
  if (auto* call = expression.as<FunctionCallExpression>()) {
    if (auto function = aggregate_function(call->name)) {
      std::optional<LogicalExpression> argument;
      if (!call->args.empty()) {
        if (auto nested = forbid_aggregates(call->args.front(), span, "the argument of another aggregate"); !nested) {
          return nested;
        }
        argument = call->args.front();
      } else if (*function != AggregateFunction::Count) {
        return failure(semantic(call->name + "() needs an argument", span));
      }
      // The same aggregate written twice is computed once.
      for (const AggregateExpr& existing : aggregation.aggregates) {
        const bool same_argument = existing.expression.has_value() == argument.has_value() &&
                                   (!argument || same_expression(*existing.expression, *argument));
        if (existing.function == *function && same_argument) {
          expression = variable(*existing.alias);
          return {};
        }
      }
      const std::string column = anonymous_name();
      aggregation.aggregates.push_back({*function, std::move(argument), false, column});
      expression = variable(column);
      return {};
    }
  }
  Status status;
  for_each_child(expression, [&](const LogicalExpression& child) {
    if (status) status = rewrite_over_aggregation(const_cast<LogicalExpression&>(child), aggregation, span);
  });
  return status;
}

namespace {

bool contains_aggregate(const LogicalExpression& expression) {
  if (const auto* call = expression.as<FunctionCallExpression>(); call != nullptr && aggregate_function(call->name)) {
    return true;
  }
  bool found = false;
  for_each_child(expression, [&](const LogicalExpression& child) { found = found || contains_aggregate(child); });
  return found;
}

}  // namespace

Result<std::optional<AggregationPlan>> Translator::plan_aggregation(std::vector<LogicalExpression>& items,
                                                                     const std::vector<SourceSpan>& spans) {
  const bool aggregating = std::any_of(items.begin(), items.end(), contains_aggregate);
  if (!aggregating) return std::optional<AggregationPlan>();
  AggregationPlan aggregation;
  // Items without aggregates are the grouping keys; a plain variable groups
  // under its own name, so that a node stays a node.
  for (const LogicalExpression& item : items) {
    if (contains_aggregate(item)) continue;
    const bool known = std::any_of(aggregation.keys.begin(), aggregation.keys.end(),
                                   [&](const auto& key) { return same_expression(key.first, item); });
    if (known) continue;
    const auto* plain = item.as<VariableExpression>();
    aggregation.keys.emplace_back(item, plain != nullptr ? plain->name : anonymous_name());
  }
  for (size_t index = 0; index < items.size(); ++index) {
    if (auto rewritten = rewrite_over_aggregation(items[index], aggregation, spans[index]); !rewritten) {
      return failure(rewritten.error());
    }
  }
  return std::optional<AggregationPlan>(std::move(aggregation));
}

namespace {

// Computes an aggregation over `plan`: the grouping keys and the aggregate
// arguments are first projected to plain columns, so that the aggregation
// only ever groups and aggregates columns.
LogicalOperator aggregate(LogicalOperator plan, const AggregationPlan& aggregation) {
  std::vector<Projection> inputs;
  std::vector<LogicalExpression> group_by;
  std::unordered_set<std::string> projected;
  auto project = [&](const LogicalExpression& expression, const std::string& column) {
    if (projected.insert(column).second) inputs.push_back({expression, column});
  };
  for (const auto& [key, column] : aggregation.keys) {
    project(key, column);
    group_by.push_back(variable(column));
  }
  std::vector<AggregateExpr> aggregates;
  for (const AggregateExpr& aggregate : aggregation.aggregates) {
    AggregateExpr planned = aggregate;
    if (aggregate.expression) {
      const auto* plain = aggregate.expression->as<VariableExpression>();
      const std::string column = plain != nullptr ? plain->name : anonymous_name();
      project(*aggregate.expression, column);
      planned.expression = variable(column);
    }
    aggregates.push_back(std::move(planned));
  }
  // Counting rows needs no column at all.
  if (inputs.empty()) return AggregateOp{std::move(group_by), std::move(aggregates), std::move(plan)};
  LogicalOperator projected_input = ProjectOp{std::move(inputs), std::move(plan)};
  return AggregateOp{std::move(group_by), std::move(aggregates), std::move(projected_input)};
}

// The column name of an unaliased item: aggregate calls are named by their
// function ("Count(...)"), everything else by expression_name.
std::string item_name(const LogicalExpression& expression) {
  if (const auto* call = expression.as<FunctionCallExpression>()) {
    if (auto function = aggregate_function(call->name)) return std::string(to_string(*function)) + "(...)";
  }
  return expression_name(expression);
}

}  // namespace

Status Translator::with_clause(LogicalOperator& plan, Scope& scope, const WithClause& with) {
  std::vector<LogicalExpression> items;
  std::vector<SourceSpan> spans;
  std::vector<std::string> names;
  for (const ReturnItem& item : with.items) {
    auto translated = expression(item.expression, scope);
    if (!translated) return failure(translated.error());
    names.push_back(item.alias.value_or(item_name(*translated)));
    if (std::count(names.begin(), names.end(), names.back()) > 1) {
      return failure(semantic("Column '" + names.back() + "' is defined twice in WITH", item.expression.span));
    }
    items.push_back(std::move(*translated));
    spans.push_back(item.expression.span);
  }
  Scope projected;
  for (size_t index = 0; index < items.size(); ++index) {
    const auto* plain = items[index].as<VariableExpression>();
    const auto kind = plain != nullptr ? scope.find(plain->name) : std::nullopt;
    projected.define(names[index], kind.value_or(VariableKind::Value));
  }
  auto aggregation = plan_aggregation(items, spans);
  if (!aggregation) return failure(aggregation.error());
  if (*aggregation) plan = aggregate(std::move(plan), **aggregation);
  std::vector<Projection> projections;
  for (size_t index = 0; index < items.size(); ++index) {
    const auto* plain = items[index].as<VariableExpression>();
    std::optional<std::string> alias;
    if (plain == nullptr || plain->name != names[index]) alias = names[index];
    projections.push_back({std::move(items[index]), std::move(alias)});
  }
  plan = ProjectOp{std::move(projections), std::move(plan)};
  scope = std::move(projected);
  if (with.where_clause) {
    auto predicate = expression(*with.where_clause, scope);
    if (!predicate) return failure(predicate.error());
    if (auto checked = forbid_aggregates(*predicate, with.where_clause->span, "WHERE"); !checked) return checked;
    plan = FilterOp{std::move(*predicate), std::move(plan)};
  }
  if (with.distinct) plan = DistinctOp{std::move(plan)};
  return {};
}

Result<size_t> Translator::row_count(const Expr& expression, std::string_view clause,
                                     std::optional<std::string>& parameter) {
  if (const auto* reference = expression.as<Parameter>()) {
    parameter = reference->name;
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
  if (!count) return failure(semantic(count.error().query_error()->message(), expression.span));
  return count;
}

Status Translator::return_clause(LogicalOperator& plan, const Scope& scope, const ReturnClause& clause) {
  // The items are computed into internal columns r_i, which the final return
  // names; ORDER BY keys that are not items get hidden columns of their own.
  std::vector<LogicalExpression> items;
  std::vector<SourceSpan> spans;
  std::vector<std::string> names;
  std::vector<std::string> columns;
  std::vector<std::optional<std::string>> aliases;
  for (const ReturnItem& item : clause.items) {
    auto translated = expression(item.expression, scope);
    if (!translated) return failure(translated.error());
    names.push_back(item.alias.value_or(item_name(*translated)));
    aliases.push_back(item.alias);
    columns.push_back(anonymous_name());
    spans.push_back(item.expression.span);
    items.push_back(std::move(*translated));
  }
  const std::vector<LogicalExpression> written = items;

  auto aggregation = plan_aggregation(items, spans);
  if (!aggregation) return failure(aggregation.error());
  const bool grouped = aggregation->has_value();
  // With DISTINCT or aggregation, ORDER BY can only see the returned columns.
  const bool keys_after_projection = grouped || clause.distinct;

  struct PlannedKey {
    std::string column;
    SortOrder order;
  };
  std::vector<PlannedKey> keys;
  std::vector<Projection> hidden_before;  // computed with the items, over the input
  std::vector<Projection> hidden_after;   // computed over the returned columns
  if (clause.order_by) {
    for (const OrderItem& order_item : *clause.order_by) {
      const SortOrder order = order_item.descending ? SortOrder::Descending : SortOrder::Ascending;
      std::optional<std::string> column;
      const auto* reference = order_item.expression.as<Variable>();
      for (size_t index = 0; index < items.size() && !column; ++index) {
        if (reference != nullptr && reference->name == names[index] &&
            (aliases[index] || written[index].as<VariableExpression>() != nullptr)) {
          column = columns[index];
        }
      }
      Scope key_scope = scope;
      for (size_t index = 0; index < items.size(); ++index) {
        if (aliases[index]) key_scope.define(*aliases[index], VariableKind::Value);
      }
      auto translated = expression(order_item.expression, key_scope);
      if (!translated) return failure(translated.error());
      for (size_t index = 0; index < items.size() && !column; ++index) {
        if (same_expression(*translated, written[index])) column = columns[index];
      }
      if (column) {
        keys.push_back({*column, order});
        continue;
      }
      // Replace references to returned items by their columns (after the
      // projection) or by their expressions (before it).
      LogicalExpression key = std::move(*translated);
      std::function<void(LogicalExpression&)> substitute = [&](LogicalExpression& part) {
        for (size_t index = 0; index < items.size(); ++index) {
          const auto* name = part.as<VariableExpression>();
          const bool names_alias = name != nullptr && aliases[index] && name->name == *aliases[index];
          if (names_alias || (keys_after_projection && same_expression(part, written[index]))) {
            part = keys_after_projection ? variable(columns[index]) : written[index];
            return;
          }
        }
        for_each_child(part, [&](const LogicalExpression& child) {
          substitute(const_cast<LogicalExpression&>(child));
        });
      };
      substitute(key);
      const std::string hidden = anonymous_name();
      if (keys_after_projection) {
        for (const std::string& name : referenced_variables(key)) {
          if (std::find(columns.begin(), columns.end(), name) == columns.end()) {
            return failure(semantic("ORDER BY can only use the returned columns after DISTINCT or aggregation, "
                                    "found '" + name + "'",
                                    order_item.expression.span));
          }
        }
        if (auto checked = forbid_aggregates(key, order_item.expression.span, "ORDER BY here"); !checked) {
          return checked;
        }
        hidden_after.push_back({std::move(key), hidden});
      } else {
        if (auto checked = forbid_aggregates(key, order_item.expression.span, "ORDER BY here"); !checked) {
          return checked;
        }
        hidden_before.push_back({std::move(key), hidden});
      }
      keys.push_back({hidden, order});
    }
  }

  if (grouped) plan = aggregate(std::move(plan), **aggregation);
  std::vector<Projection> projections;
  for (size_t index = 0; index < items.size(); ++index) projections.push_back({items[index], columns[index]});
  for (Projection& projection : hidden_before) projections.push_back(std::move(projection));
  plan = ProjectOp{std::move(projections), std::move(plan)};
  if (clause.distinct) plan = DistinctOp{std::move(plan)};
  if (!hidden_after.empty()) {
    std::vector<Projection> extended;
    for (const std::string& column : columns) extended.push_back({variable(column), std::nullopt});
    for (Projection& projection : hidden_after) extended.push_back(std::move(projection));
    plan = ProjectOp{std::move(extended), std::move(plan)};
  }
  if (!keys.empty()) {
    std::vector<SortKey> sort_keys;
    for (const PlannedKey& key : keys) sort_keys.push_back({variable(key.column), key.order});
    plan = SortOp{std::move(sort_keys), std::move(plan)};
  }
  if (clause.skip) {
    std::optional<std::string> parameter;
    auto count = row_count(*clause.skip, "SKIP", parameter);
    if (!count) return failure(count.error());
    plan = SkipOp{*count, std::move(plan), parameter};
  }
  if (clause.limit) {
    std::optional<std::string> parameter;
    auto count = row_count(*clause.limit, "LIMIT", parameter);
    if (!count) return failure(count.error());
    plan = LimitOp{*count, std::move(plan), parameter};
  }
  std::vector<velmora::ReturnItem> returned;
  for (size_t index = 0; index < items.size(); ++index) returned.push_back({variable(columns[index]), names[index]});
  plan = ReturnOp{std::move(returned), false, std::move(plan)};
  return {};
}

// ---------------------------------------------------------------------------
// Expressions

Result<LogicalExpression> Translator::expression(const Expr& expr, const Scope& scope) {
  if (const auto* literal = expr.as<Literal>()) return LogicalExpression(LiteralExpression{literal_value(*literal)});
  if (const auto* reference = expr.as<Variable>()) return variable(reference->name);
  if (const auto* parameter = expr.as<Parameter>()) return LogicalExpression(ParameterExpression{parameter->name});
  if (const auto* access = expr.as<PropertyAccess>()) return LogicalExpression::property(access->variable, access->property);
  if (const auto* binary = expr.as<Binary>()) {
    auto left = expression(*binary->left, scope);
    if (!left) return left;
    auto right = expression(*binary->right, scope);
    if (!right) return right;
    return LogicalExpression::binary(std::move(*left), binary_op(binary->op), std::move(*right));
  }
  if (const auto* unary = expr.as<Unary>()) {
    auto operand = expression(*unary->operand, scope);
    if (!operand) return operand;
    return LogicalExpression::unary(unary->op == UnaryOperator::Not ? UnaryOp::Not : UnaryOp::Neg,
                                    std::move(*operand));
  }
  if (const auto* call = expr.as<FunctionCall>()) {
    if (call->star) {
      if (aggregate_function(call->name) != AggregateFunction::Count) {
        return failure(semantic("Only count accepts * as its argument", expr.span));
      }
      return LogicalExpression(FunctionCallExpression{call->name, {}});
    }
    std::vector<LogicalExpression> args;
    for (const Expr& arg : call->args) {
      auto translated = expression(arg, scope);
      if (!translated) return translated;
      args.push_back(std::move(*translated));
    }
    return LogicalExpression(FunctionCallExpression{call->name, std::move(args)});
  }
  if (const auto* list = expr.as<List>()) {
    std::vector<LogicalExpression> elements;
    for (const Expr& element : list->elements) {
      auto translated = expression(element, scope);
      if (!translated) return translated;
      elements.push_back(std::move(*translated));
    }
    return LogicalExpression(ListExpression{std::move(elements)});
  }
  const auto& subquery = *std::get<ExistsSubquery>(expr.node).query;
  // The subquery starts from the enclosing row (an Empty leaf stands for it)
  // and sees the enclosing variables.
  std::optional<LogicalOperator> plan = LogicalOperator(EmptyOp{});
  Scope inner = scope;
  for (const MatchClause& clause : subquery.match_clauses) {
    if (auto added = match_clause(plan, inner, clause); !added) return failure(added.error());
  }
  if (subquery.where_clause) {
    auto predicate = expression(*subquery.where_clause, inner);
    if (!predicate) return predicate;
    if (auto checked = forbid_aggregates(*predicate, subquery.where_clause->span, "WHERE"); !checked) {
      return failure(checked.error());
    }
    plan = FilterOp{std::move(*predicate), std::move(*plan)};
  }
  return LogicalExpression(ExistsSubqueryExpression{std::move(*plan)});
}

}  // namespace

Result<LogicalOperator> translate(std::string_view query) {
  auto statement = GqlParser::parse(query);
  if (!statement) return failure(statement.error());
  return Translator(query).statement(*statement);
}

}  // namespace velmora::gql
