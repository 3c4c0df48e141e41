// INSERT and the stand-alone DELETE.

#include <algorithm>

#include "adapters/query/gql/translator_internal.h"
#include "core/planning/optimizer.h"

namespace velmora::gql {

Result<LogicalOperator> Translator::insert(const InsertStatement& insert) {
  if (insert.patterns.empty()) return failure(Error::internal("Empty INSERT statement"));
  Plan plan;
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
    Status grown;
    if (plan.empty()) {
      grown = start(plan, CreateNodeOp{name, node.labels, std::move(*properties), std::nullopt}, node.span);
    } else {
      grown = wrap(plan, node.span, [&](LogicalOperator input) -> LogicalOperator {
        return CreateNodeOp{name, node.labels, std::move(*properties), std::move(input)};
      });
    }
    if (!grown) return failure(grown.error());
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
      auto grown = wrap(plan, edge.span, [&](LogicalOperator input) -> LogicalOperator {
        return CreateEdgeOp{edge.variable,         outgoing ? *previous : *next, outgoing ? *next : *previous,
                            edge.types.front(),    std::move(*properties),       std::move(input)};
      });
      if (!grown) return failure(grown.error());
      if (edge.variable) created.insert(*edge.variable);
      previous = std::move(next);
    }
  }
  std::vector<velmora::ReturnItem> items;
  for (const std::string& column : columns) items.push_back({LogicalExpression::variable(column), std::nullopt});
  return LogicalOperator(ReturnOp{std::move(items), false, std::move(*plan.root)});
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

}  // namespace velmora::gql
