// INSERT and the stand-alone DELETE.

#include <algorithm>

#include "adapters/query/gql/translator_internal.h"
#include "core/planning/optimizer.h"

namespace velmora::gql {

// Builds a stand-alone INSERT: each pattern stacks create operators onto one plan, and a ReturnOp
// lists the created variables. Property values may use neither variables nor aggregates, and each
// variable is created once.
Result<LogicalOperator> Translator::insert(const InsertStatement& insert) {
  // With no patterns the plan would have no root, which the final ReturnOp dereferences.
  if (insert.patterns.empty()) return failure(Error::internal("Empty INSERT statement"));
  Plan plan;
  std::unordered_set<std::string> created;
  std::vector<std::string> columns;
  // The scope is empty; a value that still refers to a variable after translation is rejected
  // below.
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
    // A name already created is the same node again, so in (a)-[:T]->(b), (b)-[:U]->(c) the second
    // b connects to the first; giving it labels or properties a second time is an error.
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
    // An unnamed node gets a fresh name, so no later mention can refer to it.
    const std::string name = node.variable.value_or(anonymous_name());
    Status grown;
    // The first node created starts the plan with no input; each later operator is stacked on top.
    if (plan.empty()) {
      grown = start(plan, CreateNodeOp{name, node.labels, std::move(*properties), std::nullopt}, node.span);
    } else {
      grown = wrap(plan, node.span, [&](LogicalOperator input) -> LogicalOperator {
        return CreateNodeOp{name, node.labels, std::move(*properties), std::move(input)};
      });
    }
    if (!grown) return failure(grown.error());
    // The name is recorded only once its operator is in the plan.
    created.insert(name);
    return name;
  };
  // The result has a column per node and named edge, in order of appearance.
  auto appears = [&](const std::string& name) {
    // Keeps the first position of each name; unnamed nodes appear too, under their generated
    // names, and a node mentioned twice appears once.
    if (std::find(columns.begin(), columns.end(), name) == columns.end()) columns.push_back(name);
  };

  // Patterns are processed in order and share `created`, so a later pattern can connect to a node
  // an earlier one created.
  for (const Pattern& pattern : insert.patterns) {
    if (const auto* node = std::get_if<NodePattern>(&pattern)) {
      auto made = create_node(*node);
      if (!made) return failure(made.error());
      appears(*made);
      continue;
    }
    // A pattern that is not a lone node is a path.
    const auto& path = std::get<PathPattern>(pattern);
    auto previous = create_node(path.start);
    if (!previous) return failure(previous.error());
    appears(*previous);
    for (const PatternHop& hop : path.hops) {
      // An edge's column goes before the column of the node it leads to, following the text: a, e,
      // b.
      if (hop.edge.variable) appears(*hop.edge.variable);
      auto next = create_node(hop.node);
      if (!next) return failure(next.error());
      appears(*next);
      const EdgePattern& edge = hop.edge;
      // These checks run after the far node is added; an error still abandons the whole plan.
      if (edge.types.size() != 1) {
        return failure(semantic("An inserted edge needs exactly one type", edge.span));
      }
      if (edge.direction == EdgeDirection::Both) {
        return failure(semantic("An inserted edge needs a direction", edge.span));
      }
      // `created` holds node and edge names alike, so an edge can reuse neither.
      if (edge.variable && created.contains(*edge.variable)) {
        return failure(semantic("Variable '" + *edge.variable + "' is already created by this INSERT", edge.span));
      }
      auto properties = properties_of(edge.properties);
      if (!properties) return failure(properties.error());
      // An incoming edge swaps the ends: (a)<-[:T]-(b) creates an edge from b to a.
      const bool outgoing = edge.direction == EdgeDirection::Outgoing;
      auto grown = wrap(plan, edge.span, [&](LogicalOperator input) -> LogicalOperator {
        return CreateEdgeOp{edge.variable,         outgoing ? *previous : *next, outgoing ? *next : *previous,
                            edge.types.front(),    std::move(*properties),       std::move(input)};
      });
      if (!grown) return failure(grown.error());
      if (edge.variable) created.insert(*edge.variable);
      // The node just reached becomes the start of the next hop.
      previous = std::move(next);
    }
  }
  std::vector<velmora::ReturnItem> items;
  for (const std::string& column : columns) items.push_back({LogicalExpression::variable(column), std::nullopt});
  // The first node of the first pattern is always new, so the plan has a root here.
  return LogicalOperator(ReturnOp{std::move(items), false, std::move(*plan.root)});
}

// Scans nodes under the first variable and deletes them; each further variable adds another
// DeleteNodeOp on top of that plan.
Result<LogicalOperator> Translator::remove(const DeleteStatement& statement) {
  if (statement.variables.empty()) return failure(Error::internal("DELETE requires at least one variable"));
  const std::string& first = statement.variables.front();
  LogicalOperator plan = DeleteNodeOp{first, NodeScanOp{first, std::nullopt, std::nullopt}};
  for (size_t index = 1; index < statement.variables.size(); ++index) {
    plan = DeleteNodeOp{statement.variables[index], std::move(plan)};
  }
  // Deleting counts per chunk of nodes; the statement answers with one row.
  std::vector<AggregateExpr> total;
  // With no grouping keys, the sum folds every deleted_count value into a single row.
  total.push_back({AggregateFunction::Sum, LogicalExpression::variable("deleted_count"), false, "deleted_count"});
  return AggregateOp{{}, std::move(total), std::move(plan)};
}

}  // namespace velmora::gql

// ---------------------------------------------------------------------------
// Write clauses of a query: each works on every row the clauses before it
// produce.

namespace velmora::gql {
namespace {

bool is_entity(std::optional<VariableKind> kind) {
  // nullopt, for a name not in scope, gives false.
  return kind == VariableKind::Node || kind == VariableKind::Edge;
}

// Functions whose result holds (some of) their arguments' values, or a
// path's nodes or edges.
bool passes_values_on(std::string_view function) {
  static constexpr std::string_view kNames[] = {"coalesce", "collect", "head",          "last",  "tail", "reverse",
                                                "nodes",    "edges",   "relationships", "min",   "max"};
  // Names are matched exactly, case included.
  return std::find(std::begin(kNames), std::end(kNames), function) != std::end(kNames);
}

}  // namespace

// Returns the first variable in `expression` that is a node or edge or is marked as holding
// entities, "a path" for a _path call, or nullopt. The root is checked first, so `n` alone gives
// "n"; the walk goes only into nodes that pass values on, so [n, 1] and coalesce(n, m) give "n".
std::optional<std::string> entity_in_value(const LogicalExpression& expression, const Scope& scope) {
  std::optional<std::string> entity;
  visit_expression(expression, [&](const LogicalExpression& node) {
    if (const auto* reference = node.as<VariableExpression>(); reference != nullptr) {
      // A Value marked as holding entities, such as an UNWIND variable over a list of nodes,
      // counts like an entity.
      if (is_entity(scope.find(reference->name)) || scope.holds_entities(reference->name)) entity = reference->name;
    }
    const auto* call = node.as<FunctionCallExpression>();
    if (call != nullptr && call->name == "_path") entity = "a path";
    if (entity) return tree::Step::Stop;
    // `+` and `||` join lists as well as numbers and texts.
    const auto* binary = node.as<BinaryExpression>();
    const bool joins = binary != nullptr && (binary->op == BinaryOp::Add || binary->op == BinaryOp::Concat);
    const bool passes_values = joins || node.as<ListExpression>() != nullptr ||
                               node.as<MapExpression>() != nullptr || node.as<CaseExpression>() != nullptr ||
                               node.as<IndexAccessExpression>() != nullptr ||
                               node.as<SliceAccessExpression>() != nullptr ||
                               (call != nullptr && passes_values_on(call->name));
    // Other nodes, such as n.name or an unlisted call, produce a new value, so their children are
    // not searched.
    return passes_values ? tree::Step::Descend : tree::Step::Skip;
  });
  return entity;
}

// Returns the variable's kind when it can be written to: a node always, an edge only when `edges`
// is set. An undefined name or a wrong kind is an error naming the clause.
Result<VariableKind> Translator::write_target(const Scope& scope, const std::string& name, bool edges,
                                              std::string_view clause, SourceSpan span) const {
  const auto kind = scope.find(name);
  if (!kind) return failure(semantic("Variable '" + name + "' is not defined", span));
  if (*kind == VariableKind::Node || (edges && *kind == VariableKind::Edge)) return *kind;
  return failure(semantic(std::string(clause) + " needs " + (edges ? "a node or an edge" : "a node") + ": '" + name +
                              "' is " + (*kind == VariableKind::Edge ? "an edge" : "not an entity"),
                          span));
}

// Every value written to a property passes here: translated in `scope`, then rejected if it holds
// an aggregate or an entity, with the clause's name in the message.
Result<LogicalExpression> Translator::stored_value(const Expr& value, const Scope& scope, std::string_view clause) {
  auto translated = expression(value, scope);
  if (!translated) return failure(translated.error());
  if (auto checked = forbid_aggregates(*translated, value.span, clause); !checked) return failure(checked.error());
  // A node or an edge is no property value: not on its own, nor inside a
  // list, a map or a choice among values.
  if (std::optional<std::string> entity = entity_in_value(*translated, scope)) {
    return failure(semantic("A property value cannot hold a node, an edge or a path (" + *entity + ")", value.span));
  }
  return std::move(*translated);
}

Status Translator::gather_writes(Plan& plan, SourceSpan where) {
  // A join with one row on its left gathers every row of its right side
  // before it emits one.
  pending_writes_ = false;
  // The cross join with an EmptyOp on its left goes on top of the plan, so every write so far
  // finishes before a row moves on.
  return wrap(plan, where, [](LogicalOperator input) -> LogicalOperator {
    return JoinOp{EmptyOp{}, std::move(input), JoinType::Cross, {}};
  });
}

Status Translator::clause(Plan& plan, Scope& scope, const UnwindClause& unwind) {
  auto list = expression(unwind.list, scope);
  if (!list) return failure(list.error());
  // The list is checked for aggregates and the name for reuse before the plan changes.
  if (auto checked = forbid_aggregates(*list, unwind.list.span, "UNWIND"); !checked) return checked;
  if (scope.contains(unwind.variable)) {
    return failure(semantic("Variable '" + unwind.variable + "' is already defined", unwind.span));
  }
  // The elements of a list of entities are entities too.
  const bool holds_entities = entity_in_value(*list, scope).has_value();
  auto grown = wrap(plan, unwind.span, [&](LogicalOperator input) -> LogicalOperator {
    return UnwindOp{std::move(*list), unwind.variable, std::move(input)};
  });
  if (!grown) return grown;
  // The variable is always a Value, even over a list of nodes; the mark lets later checks see the
  // entities in it.
  scope.define(unwind.variable, VariableKind::Value);
  if (holds_entities) scope.mark_holds_entities(unwind.variable);
  return {};
}

Status Translator::clause(Plan& plan, Scope& scope, const InsertClause& insert) {
  // Patterns are inserted in order into the same scope, so a later pattern connects to nodes an
  // earlier one created.
  for (const Pattern& pattern : insert.patterns) {
    if (auto inserted = insert_pattern(plan, scope, pattern, insert.span); !inserted) return inserted;
  }
  // Marks writes as waiting to be gathered.
  pending_writes_ = true;
  return {};
}

// Stacks create operators for one pattern onto `plan` and defines the new variables in `scope`.
// With `merged` set it builds MERGE's creation side, naming MERGE in errors and requiring each
// property value to be non-null.
Status Translator::insert_pattern(Plan& plan, Scope& scope, const Pattern& pattern, SourceSpan span, bool merged) {
  // New nodes and edges get their variables as they are created; nodes bound
  // before are connected, not created.
  auto properties_of = [&](const std::vector<std::pair<std::string, Expr>>& map) -> Result<PropertyExpressions> {
    PropertyExpressions properties;
    for (const auto& [key, value] : map) {
      auto translated = stored_value(value, scope, merged ? "MERGE" : "INSERT");
      if (!translated) return failure(translated.error());
      // A property stored as null could not be found again by the MERGE's own pattern, so the
      // value is wrapped in _require with a message naming the key.
      if (merged) {
        // What a MERGE matched on must be there to match it again.
        translated = LogicalExpression(FunctionCallExpression{
            "_require",
            {std::move(*translated),
             LiteralExpression{Value::string("MERGE cannot match property '" + key + "' with null")}}});
      }
      properties.emplace_back(key, std::move(*translated));
    }
    return properties;
  };
  auto node = [&](const NodePattern& pattern) -> Result<std::string> {
    if (pattern.variable) {
      // A bound variable is connected, not created, and must be a node without labels or
      // properties; a variable this pattern already created is bound by then too.
      if (const auto kind = scope.find(*pattern.variable)) {
        if (Status checked = check_bound_node(pattern, *kind, "INSERT"); !checked) return failure(checked.error());
        return *pattern.variable;
      }
    }
    auto properties = properties_of(pattern.properties);
    if (!properties) return failure(properties.error());
    const std::string name = pattern.variable.value_or(anonymous_name());
    auto grown = wrap(plan, pattern.span, [&](LogicalOperator input) -> LogicalOperator {
      return CreateNodeOp{name, pattern.labels, std::move(*properties), std::move(input)};
    });
    if (!grown) return failure(grown.error());
    // Defined right after creation, so a later hop or pattern that names it connects to it.
    scope.define(name, VariableKind::Node);
    return name;
  };
  if (const auto* lone = std::get_if<NodePattern>(&pattern)) {
    if (auto made = node(*lone); !made) return failure(made.error());
    return {};
  }
  {
    const auto& path = std::get<PathPattern>(pattern);
    // A named path or a shortest path cannot be inserted.
    if (path.variable || path.shortest) return failure(semantic("INSERT takes no path variable", span));
    auto previous = node(path.start);
    if (!previous) return failure(previous.error());
    for (const PatternHop& hop : path.hops) {
      const EdgePattern& edge = hop.edge;
      // Each edge is checked before its far node is created.
      if (edge.types.size() != 1) return failure(semantic("An inserted edge needs exactly one type", edge.span));
      if (edge.direction == EdgeDirection::Both) {
        return failure(semantic("An inserted edge needs a direction", edge.span));
      }
      if (edge.quantifier) return failure(semantic("An inserted edge cannot repeat", edge.span));
      if (edge.variable && scope.contains(*edge.variable)) {
        return failure(semantic("Variable '" + *edge.variable + "' is already bound", edge.span));
      }
      // The far node exists before the edge is created, so both ends are bound when CreateEdgeOp
      // runs.
      auto next = node(hop.node);
      if (!next) return failure(next.error());
      auto properties = properties_of(edge.properties);
      if (!properties) return failure(properties.error());
      // An incoming edge swaps the ends, as in the stand-alone INSERT.
      const bool outgoing = edge.direction == EdgeDirection::Outgoing;
      auto grown = wrap(plan, edge.span, [&](LogicalOperator input) -> LogicalOperator {
        return CreateEdgeOp{edge.variable,      outgoing ? *previous : *next, outgoing ? *next : *previous,
                            edge.types.front(), std::move(*properties),       std::move(input)};
      });
      if (!grown) return grown;
      // The edge variable is defined only after its create operator is added.
      if (edge.variable) scope.define(*edge.variable, VariableKind::Edge);
      previous = std::move(next);
    }
  }
  return {};
}

// Adds one write operator per SET item, in order, and marks writes as pending. Labels may go only
// on nodes; properties on nodes or edges.
Status Translator::set_items(Plan& plan, const Scope& scope, const std::vector<SetItem>& items) {
  for (const SetItem& item : items) {
    const bool labels = item.kind == SetItemKind::Labels;
    auto kind = write_target(scope, item.variable, !labels, "SET", item.span);
    if (!kind) return failure(kind.error());
    Status grown;
    if (labels) {
      grown = wrap(plan, item.span, [&](LogicalOperator input) -> LogicalOperator {
        return AddLabelOp{item.variable, item.labels, std::move(input), true};
      });
    } else {
      PropertyExpressions properties;
      bool replace = false;
      if (item.kind == SetItemKind::Property) {
        auto value = stored_value(*item.value, scope, "SET");
        if (!value) return failure(value.error());
        // n.key = value gives a single entry.
        properties.emplace_back(item.key, std::move(*value));
      } else {
        // n += map, n = map: a map literal sets its entries; any other value
        // must turn out to be a map when the statement runs.
        replace = item.kind == SetItemKind::ReplaceMap;
        if (const auto* map = item.value->as<MapLiteral>()) {
          for (size_t index = 0; index < map->keys.size(); ++index) {
            auto value = stored_value(map->values[index], scope, "SET");
            if (!value) return failure(value.error());
            properties.emplace_back(map->keys[index], std::move(*value));
          }
        } else {
          auto value = stored_value(*item.value, scope, "SET");
          if (!value) return failure(value.error());
          // A non-literal value is kept whole under an empty key, to be taken as a map when the
          // statement runs.
          properties.emplace_back(std::string(), std::move(*value));
        }
      }
      grown = wrap(plan, item.span, [&](LogicalOperator input) -> LogicalOperator {
        return SetPropertyOp{item.variable, std::move(properties), replace, std::move(input)};
      });
    }
    if (!grown) return grown;
  }
  // Set even when `items` is empty.
  pending_writes_ = true;
  return {};
}

Status Translator::clause(Plan& plan, Scope& scope, const SetClause& set) { return set_items(plan, scope, set.items); }

Status Translator::clause(Plan& plan, Scope& scope, const RemoveClause& remove) {
  for (const RemoveItem& item : remove.items) {
    // An item without a key removes labels and needs a node; an item with a key may target a node
    // or an edge.
    const bool labels = item.key == std::nullopt;
    auto kind = write_target(scope, item.variable, !labels, "REMOVE", item.span);
    if (!kind) return failure(kind.error());
    auto grown = wrap(plan, item.span, [&](LogicalOperator input) -> LogicalOperator {
      if (labels) return RemoveLabelOp{item.variable, item.labels, std::move(input), true};
      PropertyExpressions removed;
      // Removing a property is written as setting it to null, without replacing the other
      // properties.
      removed.emplace_back(*item.key, LogicalExpression(LiteralExpression{Value::null()}));
      return SetPropertyOp{item.variable, std::move(removed), false, std::move(input)};
    });
    if (!grown) return grown;
  }
  pending_writes_ = true;
  return {};
}

Status Translator::clause(Plan& plan, Scope& scope, const DeleteClause& remove) {
  // Edges first, so that deleting a node and its edge in one clause deletes
  // each once; a node takes its remaining edges with it.
  std::vector<std::pair<std::string, bool>> targets;  // (variable, is node)
  for (const auto& [name, span] : remove.variables) {
    const auto kind = scope.find(name);
    if (!kind) return failure(semantic("Variable '" + name + "' is not defined", span));
    // A Value is accepted only when the scope records it as a list of edges.
    if (*kind == VariableKind::Value && !scope.edge_list(name)) {
      return failure(semantic("DELETE needs a node, an edge or a list of edges: '" + name + "' is a value", span));
    }
    // Edges and edge lists are not nodes, so they go to DeleteEdgeOp.
    targets.emplace_back(name, *kind == VariableKind::Node);
  }
  // Non-nodes move to the front and each group keeps its written order: DELETE n, r, m deletes r,
  // then n, then m.
  std::stable_partition(targets.begin(), targets.end(), [](const auto& target) { return !target.second; });
  for (const auto& [name, node] : targets) {
    auto grown = wrap(plan, remove.span, [&](LogicalOperator input) -> LogicalOperator {
      if (node) return DeleteNodeOp{name, std::move(input), true};
      return DeleteEdgeOp{name, std::move(input), true};
    });
    if (!grown) return grown;
  }
  pending_writes_ = true;
  return {};
}

// A path pattern goes to merge_edge. A node MERGE must introduce a new variable, and an unnamed
// one gets a fresh name; the node is defined in scope only after the MergeOp is added.
Status Translator::clause(Plan& plan, Scope& scope, const MergeClause& merge) {
  const auto* node = std::get_if<NodePattern>(&merge.pattern);
  if (node == nullptr) return merge_edge(plan, scope, merge);
  if (node->variable && scope.contains(*node->variable)) {
    return failure(semantic("Variable '" + *node->variable + "' is already bound; MERGE finds or creates a new one",
                            node->span));
  }
  const std::string name = node->variable.value_or(anonymous_name());
  auto properties = merge_properties(scope, merge, node->properties, name, VariableKind::Node);
  if (!properties) return failure(properties.error());
  auto grown = wrap(plan, merge.span, [&](LogicalOperator input) -> LogicalOperator {
    return MergeOp{name,
                   node->labels,
                   std::move(properties->match),
                   std::move(properties->on_create),
                   std::move(properties->on_match),
                   std::move(input)};
  });
  if (!grown) return grown;
  scope.define(name, VariableKind::Node);
  pending_writes_ = true;
  return {};
}

// Pattern properties are translated in the caller's scope, so they cannot refer to the merged
// variable; ON CREATE and ON MATCH values use a copy of the scope with it defined, so ON CREATE
// SET n.copy = n.key is allowed. Only property items on the merged variable are accepted.
Result<Translator::MergeProperties> Translator::merge_properties(
    const Scope& scope, const MergeClause& merge, const std::vector<std::pair<std::string, Expr>>& pattern_properties,
    const std::string& name, VariableKind kind) {
  MergeProperties properties;
  for (const auto& [key, value] : pattern_properties) {
    auto translated = stored_value(value, scope, "MERGE");
    if (!translated) return failure(translated.error());
    properties.match.emplace_back(key, std::move(*translated));
  }
  Scope merged = scope;
  merged.define(name, kind);
  for (const auto* items : {&merge.on_create, &merge.on_match}) {
    // The target list is chosen by comparing the address of the item list.
    PropertyExpressions& target = items == &merge.on_create ? properties.on_create : properties.on_match;
    for (const SetItem& item : *items) {
      if (item.variable != name || item.kind != SetItemKind::Property) {
        return failure(semantic(std::string("ON CREATE SET and ON MATCH SET take properties of the merged ") +
                                    (kind == VariableKind::Node ? "node" : "edge") + ": " + name + ".key = value",
                                item.span));
      }
      auto value = stored_value(*item.value, merged, "MERGE");
      if (!value) return failure(value.error());
      target.emplace_back(item.key, std::move(*value));
    }
  }
  return properties;
}

Status Translator::merge_edge(Plan& plan, Scope& scope, const MergeClause& merge) {
  // One edge between two nodes bound before the MERGE; any other path is
  // merged as a whole.
  const auto& path = std::get<PathPattern>(merge.pattern);
  if (path.variable || path.shortest) return failure(semantic("MERGE takes no path variable", merge.span));
  const auto bound = [&](const NodePattern& node) {
    return node.variable && scope.find(*node.variable) == VariableKind::Node;
  };
  // Only a single hop with both ends already bound as nodes is merged as one edge here; every
  // other path goes to merge_path.
  if (path.hops.size() != 1 || !bound(path.start) || !bound(path.hops.front().node)) {
    return merge_path(plan, scope, merge);
  }
  const EdgePattern& edge = path.hops.front().edge;
  std::string ends[2];
  const NodePattern* patterns[] = {&path.start, &path.hops.front().node};
  for (size_t index = 0; index < 2; ++index) {
    const NodePattern& end = *patterns[index];
    if (!end.variable || scope.find(*end.variable) != VariableKind::Node) {
      return failure(semantic("MERGE of an edge needs both of its ends bound to nodes by an earlier clause", end.span));
    }
    // Bound ends are fixed nodes, so they may carry no labels or properties.
    if (!end.labels.empty() || !end.properties.empty()) {
      return failure(semantic("The ends of a merged edge are bound: they take no labels or properties", end.span));
    }
    ends[index] = *end.variable;
  }
  if (edge.types.size() != 1) return failure(semantic("A merged edge needs exactly one type", edge.span));
  if (edge.quantifier) return failure(semantic("A merged edge cannot repeat", edge.span));
  if (edge.variable && scope.contains(*edge.variable)) {
    return failure(semantic("Variable '" + *edge.variable + "' is already bound; MERGE finds or creates a new one",
                            edge.span));
  }
  const std::string name = edge.variable.value_or(anonymous_name());
  auto properties = merge_properties(scope, merge, edge.properties, name, VariableKind::Edge);
  if (!properties) return failure(properties.error());
  // An incoming edge swaps the ends; an undirected edge keeps the written order and sets
  // both_ways, which merge_path does not accept.
  const bool incoming = edge.direction == EdgeDirection::Incoming;
  auto grown = wrap(plan, merge.span, [&](LogicalOperator input) -> LogicalOperator {
    MergeOp op{name,
               {},
               std::move(properties->match),
               std::move(properties->on_create),
               std::move(properties->on_match),
               std::move(input)};
    op.edge_type = edge.types.front();
    op.from_variable = incoming ? ends[1] : ends[0];
    op.to_variable = incoming ? ends[0] : ends[1];
    op.both_ways = edge.direction == EdgeDirection::Both;
    return op;
  });
  if (!grown) return grown;
  scope.define(name, VariableKind::Edge);
  pending_writes_ = true;
  return {};
}

// Requires pattern.variable to be set. Fails unless the kind is Node and the pattern adds no
// labels or properties; `clause` names the clause in the message.
Status Translator::check_bound_node(const NodePattern& pattern, VariableKind kind, std::string_view clause) const {
  if (kind != VariableKind::Node) {
    return failure(semantic("Variable '" + *pattern.variable + "' is not a node", pattern.span));
  }
  if (!pattern.labels.empty() || !pattern.properties.empty()) {
    return failure(semantic("Variable '" + *pattern.variable + "' is already bound; " + std::string(clause) +
                                " cannot give it labels or properties",
                            pattern.span));
  }
  return {};
}

Status Translator::merge_path(Plan& plan, Scope& scope, const MergeClause& merge) {
  // Nodes bound before are fixed; the other nodes and the edges are the
  // MERGE's own, matched or created. Unnamed ones need no common name: no
  // later clause can refer to them.
  const auto& path = std::get<PathPattern>(merge.pattern);
  // Collects the names of nodes and edges this MERGE introduces, each once.
  std::unordered_set<std::string> fresh;
  auto check_node = [&](const NodePattern& node) -> Status {
    if (!node.variable) return {};
    if (const auto kind = scope.find(*node.variable)) return check_bound_node(node, *kind, "MERGE");
    // A fresh node named again is a reference to it, so only its first mention may carry labels or
    // properties.
    if (!fresh.insert(*node.variable).second && (!node.labels.empty() || !node.properties.empty())) {
      return failure(semantic("Variable '" + *node.variable +
                                  "' appears again in the MERGE pattern; give its labels and properties where it "
                                  "first appears",
                              node.span));
    }
    return {};
  };
  if (auto checked = check_node(path.start); !checked) return checked;
  for (const PatternHop& hop : path.hops) {
    const EdgePattern& edge = hop.edge;
    if (edge.types.size() != 1) return failure(semantic("A merged edge needs exactly one type", edge.span));
    if (edge.direction == EdgeDirection::Both) {
      return failure(semantic("An edge merged with a new node needs a direction", edge.span));
    }
    if (edge.quantifier) return failure(semantic("A merged edge cannot repeat", edge.span));
    // An edge name must be new both to the scope and within the pattern.
    if (edge.variable && (scope.contains(*edge.variable) || !fresh.insert(*edge.variable).second)) {
      return failure(semantic("Variable '" + *edge.variable + "' is already bound; MERGE finds or creates a new one",
                              edge.span));
    }
    if (auto checked = check_node(hop.node); !checked) return checked;
  }
  // What the pattern matches is stored when it is created.
  std::vector<const std::vector<std::pair<std::string, Expr>>*> maps{&path.start.properties};
  for (const PatternHop& hop : path.hops) {
    maps.push_back(&hop.edge.properties);
    maps.push_back(&hop.node.properties);
  }
  // Each property value is checked here in the original scope, so a bad value fails before either
  // sub-plan is built; the translated values are discarded and insert_pattern translates them
  // again.
  for (const auto* map : maps) {
    for (const auto& [key, value] : *map) {
      if (auto stored = stored_value(value, scope, "MERGE"); !stored) return failure(stored.error());
    }
  }

  // The match: the whole path from each row, then what ON MATCH sets.
  Plan match;
  Scope match_scope = scope;
  {
    // The guard saves clause_edges_, empties it for this pattern and restores it when the block
    // ends, also on an early return, so the pattern's edges stay apart from those of the enclosing
    // clause.
    struct EdgesOfClause {
      std::vector<std::string>& edges;
      std::vector<std::string> enclosing = std::exchange(edges, {});
      ~EdgesOfClause() { edges = std::move(enclosing); }
    } edges_of_clause{clause_edges_};
    // The match side starts from EmptyOp in its own plan, and match_scope is a copy, so the
    // match's bindings stay out of the outer scope.
    if (auto started = start(match, EmptyOp{}, merge.span); !started) return started;
    if (auto added = pattern(match, match_scope, merge.pattern); !added) return added;
    if (auto distinct = distinct_clause_edges(match, merge.span); !distinct) return distinct;
  }
  // ON MATCH items act only on the rows the match finds.
  if (auto set = set_items(match, match_scope, merge.on_match); !set) return set;

  // The creation: the path's new nodes and edges, then what ON CREATE sets.
  Plan create;
  // The create side starts over from its own copy of the scope, so names bound by the match are
  // free to be created here.
  Scope create_scope = scope;
  if (auto started = start(create, EmptyOp{}, merge.span); !started) return started;
  std::vector<const NodePattern*> nodes{&path.start};
  for (const PatternHop& hop : path.hops) nodes.push_back(&hop.node);
  for (const NodePattern* node : nodes) {
    // Only named nodes bound before the MERGE are checked; fresh and unnamed nodes are created.
    if (!node->variable || fresh.contains(*node->variable)) continue;
    // A bound node that is null (from an OPTIONAL MATCH) cannot be connected.
    LogicalExpression required = FunctionCallExpression{
        "_require",
        {LogicalExpression::variable(*node->variable),
         LiteralExpression{Value::string("MERGE cannot connect a null node")}}};
    // _require turns a null bound node into an error carrying the message, before anything is
    // connected to it.
    auto checked = wrap(create, node->span, [&](LogicalOperator input) -> LogicalOperator {
      return FilterOp{FunctionCallExpression{"exists", {std::move(required)}}, std::move(input)};
    });
    if (!checked) return checked;
  }
  // With merged set, every created property value must be non-null.
  if (auto made = insert_pattern(create, create_scope, merge.pattern, merge.span, true); !made) return made;
  if (auto set = set_items(create, create_scope, merge.on_create); !set) return set;

  // plan.depth keeps the largest of the outer plan's and the two sub-plans' depths.
  plan.depth = std::max({plan.depth, match.depth, create.depth});
  auto grown = wrap(plan, merge.span, [&](LogicalOperator input) -> LogicalOperator {
    // The MergeOp has no name or property lists of its own; the two sub-plans hold the match and
    // the creation.
    MergeOp op{"", {}, {}, {}, {}, std::move(input)};
    op.pattern = std::move(*match.root);
    op.create = std::move(*create.root);
    return op;
  });
  if (!grown) return grown;
  // Fresh names take the kind the creation side gave them; unnamed parts are never defined, so
  // later clauses cannot see them.
  for (const std::string& name : fresh) {
    scope.define(name, *create_scope.find(name));
  }
  pending_writes_ = true;
  return {};
}

}  // namespace velmora::gql
