#include "core/planning/optimizer.h"

#include <algorithm>

namespace velmora {
namespace {

void collect_references(const LogicalExpression& expression, std::set<std::string>& names) {
  if (const auto* variable = expression.as<VariableExpression>()) {
    names.insert(variable->name);
  } else if (const auto* property = expression.as<PropertyExpression>()) {
    names.insert(property->variable);
  } else if (const auto* labels = expression.as<LabelsExpression>()) {
    names.insert(labels->variable);
  } else if (const auto* type = expression.as<TypeExpression>()) {
    names.insert(type->variable);
  } else if (const auto* id = expression.as<IdExpression>()) {
    names.insert(id->variable);
  } else if (expression.as<ExistsSubqueryExpression>() != nullptr ||
             expression.as<CountSubqueryExpression>() != nullptr) {
    // A correlated subquery may use any variable of the row: such a predicate
    // must not move at all, which an unknown name guarantees.
    names.insert("");
  }
  for_each_child(expression, [&](const LogicalExpression& child) { collect_references(child, names); });
}

void split_conjunction(LogicalExpression expression, std::vector<LogicalExpression>& conjuncts) {
  if (auto* binary = expression.as<BinaryExpression>(); binary != nullptr && binary->op == BinaryOp::And) {
    split_conjunction(std::move(*binary->left), conjuncts);
    split_conjunction(std::move(*binary->right), conjuncts);
    return;
  }
  conjuncts.push_back(std::move(expression));
}

bool includes(const std::set<std::string>& outer, const std::set<std::string>& inner) {
  return std::includes(outer.begin(), outer.end(), inner.begin(), inner.end());
}

LogicalOperator keep_above(LogicalExpression predicate, LogicalOperator plan) {
  return FilterOp{std::move(predicate), std::move(plan)};
}

}  // namespace

std::set<std::string> referenced_variables(const LogicalExpression& expression) {
  std::set<std::string> names;
  collect_references(expression, names);
  return names;
}

std::set<std::string> defined_variables(const LogicalOperator& plan) {
  std::set<std::string> names;
  std::visit(
      [&](const auto& op) {
        using T = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<T, NodeScanOp> || std::is_same_v<T, EdgeScanOp>) {
          names.insert(op.variable);
        } else if constexpr (std::is_same_v<T, ExpandOp>) {
          names.insert(op.to_variable);
          if (op.edge_variable) names.insert(*op.edge_variable);
          names.merge(defined_variables(*op.input));
        } else if constexpr (std::is_same_v<T, FilterOp> || std::is_same_v<T, LimitOp> || std::is_same_v<T, SkipOp> ||
                             std::is_same_v<T, SortOp> || std::is_same_v<T, DistinctOp> ||
                             std::is_same_v<T, ReturnOp>) {
          names = defined_variables(*op.input);
        } else if constexpr (std::is_same_v<T, ProjectOp>) {
          // A projection's output columns are exactly its items.
          for (const Projection& projection : op.projections) {
            names.insert(projection.alias.value_or(expression_name(projection.expression)));
          }
        } else if constexpr (std::is_same_v<T, JoinOp> || std::is_same_v<T, LeftJoinOp>) {
          names = defined_variables(*op.left);
          names.merge(defined_variables(*op.right));
        } else if constexpr (std::is_same_v<T, AggregateOp>) {
          for (const LogicalExpression& key : op.group_by) names.insert(expression_name(key));
          for (const AggregateExpr& aggregate : op.aggregates) {
            if (aggregate.alias) names.insert(*aggregate.alias);
          }
        }
      },
      plan.node);
  return names;
}

LogicalOperator PlanOptimizer::optimize(LogicalOperator plan) const {
  if (!filter_push_down) return plan;
  if (auto* filter = plan.as<FilterOp>()) {
    LogicalOperator input = optimize(std::move(*filter->input));
    std::vector<LogicalExpression> conjuncts;
    split_conjunction(std::move(filter->predicate), conjuncts);
    // A subquery runs a plan per row: test it after the cheaper conditions,
    // on the rows they leave.
    std::stable_partition(conjuncts.begin(), conjuncts.end(), [](const LogicalExpression& conjunct) {
      return !referenced_variables(conjunct).contains("");
    });
    for (LogicalExpression& conjunct : conjuncts) input = push_filter(std::move(conjunct), std::move(input));
    return input;
  }
  std::visit(
      [&](auto& op) {
        using T = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<T, ExpandOp> || std::is_same_v<T, ProjectOp> || std::is_same_v<T, AggregateOp> ||
                      std::is_same_v<T, LimitOp> || std::is_same_v<T, SkipOp> || std::is_same_v<T, SortOp> ||
                      std::is_same_v<T, DistinctOp> || std::is_same_v<T, ReturnOp>) {
          *op.input = optimize(std::move(*op.input));
        } else if constexpr (std::is_same_v<T, JoinOp> || std::is_same_v<T, LeftJoinOp>) {
          *op.left = optimize(std::move(*op.left));
          *op.right = optimize(std::move(*op.right));
        }
      },
      plan.node);
  return plan;
}

namespace {

// Whether a predicate that uses `references` can move below `plan`: the rules
// of push_filter, without moving anything.
bool sinks_below(const std::set<std::string>& references, const LogicalOperator& plan) {
  if (const auto* expand = plan.as<ExpandOp>()) {
    const bool needs_expansion = references.contains(expand->to_variable) ||
                                 (expand->edge_variable && references.contains(*expand->edge_variable));
    return !needs_expansion && includes(defined_variables(*expand->input), references);
  }
  if (const auto* project = plan.as<ProjectOp>()) {
    std::set<std::string> passed_through;
    for (const Projection& projection : project->projections) {
      if (projection.alias) {
        if (references.contains(*projection.alias)) return false;
      } else if (const auto* variable = projection.expression.as<VariableExpression>()) {
        passed_through.insert(variable->name);
      }
    }
    return includes(passed_through, references);
  }
  if (const auto* join = plan.as<JoinOp>()) {
    if (join->join_type != JoinType::Inner && join->join_type != JoinType::Cross) return false;
    return !references.empty() &&
           (includes(defined_variables(*join->left), references) ||
            includes(defined_variables(*join->right), references));
  }
  if (const auto* filter = plan.as<FilterOp>()) return sinks_below(references, *filter->input);
  return plan.kind() == OperatorKind::Return;
}

}  // namespace

LogicalOperator PlanOptimizer::push_filter(LogicalExpression predicate, LogicalOperator plan) const {
  const std::set<std::string> references = referenced_variables(predicate);
  if (!sinks_below(references, plan)) return keep_above(std::move(predicate), std::move(plan));
  if (auto* expand = plan.as<ExpandOp>()) {
    *expand->input = push_filter(std::move(predicate), std::move(*expand->input));
  } else if (auto* project = plan.as<ProjectOp>()) {
    *project->input = push_filter(std::move(predicate), std::move(*project->input));
  } else if (auto* join = plan.as<JoinOp>()) {
    OperatorBox& side = includes(defined_variables(*join->left), references) ? join->left : join->right;
    *side = push_filter(std::move(predicate), std::move(*side));
  } else if (auto* filter = plan.as<FilterOp>()) {
    // Filters commute: a filter that can go further down passes another on
    // its way; one that cannot stays above it, keeping the written order.
    *filter->input = push_filter(std::move(predicate), std::move(*filter->input));
  } else if (auto* result = plan.as<ReturnOp>()) {
    *result->input = push_filter(std::move(predicate), std::move(*result->input));
  }
  return plan;
}

}  // namespace velmora
