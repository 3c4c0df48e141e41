#include "core/planning/binder.h"

#include <algorithm>

namespace velmora {

void BindingContext::define(const std::string& name, VariableInfo info) {
  if (!variables.contains(name)) order.push_back(name);
  variables[name] = std::move(info);
}

namespace {

Error semantic_error(std::string message) {
  return Error::query(QueryError(QueryErrorKind::Semantic, std::move(message)));
}

bool is_anonymous(const std::string& name) { return name.starts_with("_anon_"); }

class Binder {
 public:
  explicit Binder(BindingContext& context) : context_(context) {}

  Status walk(const LogicalOperator& plan);
  Status check(const LogicalExpression& expression);

 private:
  Status check_defined(const std::string& name, const std::string& message) {
    if (context_.defines(name)) return {};
    return failure(semantic_error(message));
  }
  Status check_properties(const PropertyExpressions& properties) {
    for (const auto& [name, expression] : properties) {
      if (auto checked = check(expression); !checked) return checked;
    }
    return {};
  }
  Status walk_input(const std::optional<OperatorBox>& input) { return input ? walk(**input) : Status(); }
  // The variable an output column stands for: a plain variable keeps its kind.
  VariableInfo info_of(const LogicalExpression& expression) const {
    if (const auto* variable = expression.as<VariableExpression>()) {
      if (auto found = context_.variables.find(variable->name); found != context_.variables.end()) {
        return found->second;
      }
    }
    return {LogicalTypeId::Any, false, false};
  }

  BindingContext& context_;
};

Status Binder::check(const LogicalExpression& expression) {
  auto accepted = [&](const std::string& name) { return context_.defines(name) || is_anonymous(name); };
  if (const auto* variable = expression.as<VariableExpression>()) {
    if (!accepted(variable->name)) return failure(semantic_error("Undefined variable '" + variable->name + "'"));
    return {};
  }
  if (const auto* property = expression.as<PropertyExpression>()) {
    if (!accepted(property->variable)) {
      return failure(semantic_error("Undefined variable '" + property->variable + "' in property access"));
    }
    return {};
  }
  const std::string* function_variable = nullptr;
  if (const auto* labels = expression.as<LabelsExpression>()) function_variable = &labels->variable;
  if (const auto* type = expression.as<TypeExpression>()) function_variable = &type->variable;
  if (const auto* id = expression.as<IdExpression>()) function_variable = &id->variable;
  if (function_variable != nullptr) {
    if (!accepted(*function_variable)) {
      return failure(semantic_error("Undefined variable '" + *function_variable + "' in function"));
    }
    return {};
  }
  if (const auto* exists = expression.as<ExistsSubqueryExpression>()) {
    // The subquery sees the variables of the enclosing row; what it defines
    // stays inside it.
    BindingContext inner = context_;
    Binder binder(inner);
    return binder.walk(*exists->plan);
  }
  Status status;
  for_each_child(expression, [&](const LogicalExpression& child) {
    if (status) status = check(child);
  });
  return status;
}

Status Binder::walk(const LogicalOperator& plan) {
  return std::visit(
      [&](const auto& op) -> Status {
        using T = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<T, NodeScanOp>) {
          if (auto walked = walk_input(op.input); !walked) return walked;
          context_.define_node(op.variable);
        } else if constexpr (std::is_same_v<T, EdgeScanOp>) {
          if (auto walked = walk_input(op.input); !walked) return walked;
          context_.define_edge(op.variable);
        } else if constexpr (std::is_same_v<T, ExpandOp>) {
          if (auto walked = walk(*op.input); !walked) return walked;
          if (auto defined = check_defined(op.from_variable, "Undefined variable '" + op.from_variable + "' in EXPAND");
              !defined) {
            return defined;
          }
          if (!context_.variables.at(op.from_variable).is_node) {
            return failure(
                semantic_error("Variable '" + op.from_variable + "' is not a node, cannot expand from it"));
          }
          if (op.edge_variable) context_.define_edge(*op.edge_variable);
          context_.define_node(op.to_variable);
        } else if constexpr (std::is_same_v<T, FilterOp>) {
          if (auto walked = walk(*op.input); !walked) return walked;
          return check(op.predicate);
        } else if constexpr (std::is_same_v<T, ProjectOp>) {
          if (auto walked = walk(*op.input); !walked) return walked;
          BindingContext projected;
          for (const Projection& projection : op.projections) {
            if (auto checked = check(projection.expression); !checked) return checked;
            projected.define(projection.alias.value_or(expression_name(projection.expression)),
                             info_of(projection.expression));
          }
          context_ = std::move(projected);
        } else if constexpr (std::is_same_v<T, JoinOp>) {
          if (auto walked = walk(*op.left); !walked) return walked;
          if (auto walked = walk(*op.right); !walked) return walked;
          for (const JoinCondition& condition : op.conditions) {
            if (auto checked = check(condition.left); !checked) return checked;
            if (auto checked = check(condition.right); !checked) return checked;
          }
        } else if constexpr (std::is_same_v<T, AggregateOp>) {
          if (auto walked = walk(*op.input); !walked) return walked;
          BindingContext grouped;
          for (const LogicalExpression& key : op.group_by) {
            if (auto checked = check(key); !checked) return checked;
            grouped.define(expression_name(key), info_of(key));
          }
          for (const AggregateExpr& aggregate : op.aggregates) {
            if (aggregate.expression) {
              if (auto checked = check(*aggregate.expression); !checked) return checked;
            }
            if (aggregate.alias) grouped.define_value(*aggregate.alias);
          }
          context_ = std::move(grouped);
        } else if constexpr (std::is_same_v<T, SortOp>) {
          if (auto walked = walk(*op.input); !walked) return walked;
          for (const SortKey& key : op.keys) {
            if (auto checked = check(key.expression); !checked) return checked;
          }
        } else if constexpr (std::is_same_v<T, LimitOp> || std::is_same_v<T, SkipOp> ||
                             std::is_same_v<T, DistinctOp>) {
          return walk(*op.input);
        } else if constexpr (std::is_same_v<T, CreateNodeOp>) {
          if (auto walked = walk_input(op.input); !walked) return walked;
          context_.define_node(op.variable);
          return check_properties(op.properties);
        } else if constexpr (std::is_same_v<T, CreateEdgeOp>) {
          if (auto walked = walk(*op.input); !walked) return walked;
          if (auto defined = check_defined(op.from_variable,
                                           "Undefined source variable '" + op.from_variable + "' in CREATE EDGE");
              !defined) {
            return defined;
          }
          if (auto defined =
                  check_defined(op.to_variable, "Undefined target variable '" + op.to_variable + "' in CREATE EDGE");
              !defined) {
            return defined;
          }
          if (auto checked = check_properties(op.properties); !checked) return checked;
          if (op.variable) context_.define_edge(*op.variable);
        } else if constexpr (std::is_same_v<T, DeleteNodeOp> || std::is_same_v<T, DeleteEdgeOp>) {
          if (auto walked = walk(*op.input); !walked) return walked;
          return check_defined(op.variable, "Undefined variable '" + op.variable + "' in DELETE");
        } else if constexpr (std::is_same_v<T, SetPropertyOp>) {
          if (auto walked = walk(*op.input); !walked) return walked;
          if (auto defined = check_defined(op.variable, "Undefined variable '" + op.variable + "' in SET"); !defined) {
            return defined;
          }
          return check_properties(op.properties);
        } else if constexpr (std::is_same_v<T, AddLabelOp>) {
          if (auto walked = walk(*op.input); !walked) return walked;
          return check_defined(op.variable, "Undefined variable '" + op.variable + "' in SET labels");
        } else if constexpr (std::is_same_v<T, RemoveLabelOp>) {
          if (auto walked = walk(*op.input); !walked) return walked;
          return check_defined(op.variable, "Undefined variable '" + op.variable + "' in REMOVE labels");
        } else if constexpr (std::is_same_v<T, ReturnOp>) {
          if (auto walked = walk(*op.input); !walked) return walked;
          for (const ReturnItem& item : op.items) {
            if (auto checked = check(item.expression); !checked) return checked;
          }
        } else if constexpr (std::is_same_v<T, LeftJoinOp>) {
          if (auto walked = walk(*op.left); !walked) return walked;
          if (auto walked = walk(*op.right); !walked) return walked;
          if (op.condition) return check(*op.condition);
        } else if constexpr (std::is_same_v<T, AntiJoinOp>) {
          if (auto walked = walk(*op.left); !walked) return walked;
          return walk(*op.right);
        } else if constexpr (std::is_same_v<T, UnionOp>) {
          for (const LogicalOperator& input : op.inputs) {
            if (auto walked = walk(input); !walked) return walked;
          }
        } else if constexpr (std::is_same_v<T, BindOp> || std::is_same_v<T, UnwindOp>) {
          if (auto walked = walk(*op.input); !walked) return walked;
          if (auto checked = check(op.expression); !checked) return checked;
          context_.define_value(op.variable);
        } else if constexpr (std::is_same_v<T, MergeOp>) {
          if (auto walked = walk(*op.input); !walked) return walked;
          for (const auto* properties : {&op.match_properties, &op.on_create, &op.on_match}) {
            if (auto checked = check_properties(*properties); !checked) return checked;
          }
          context_.define_node(op.variable);
        } else if constexpr (std::is_same_v<T, TripleScanOp>) {
          if (auto walked = walk_input(op.input); !walked) return walked;
          for (const TripleComponent* component : {&op.subject, &op.predicate, &op.object}) {
            if (component->kind == TripleComponent::Kind::Variable && !context_.defines(component->text)) {
              context_.define_value(component->text);
            }
          }
        }
        return {};
      },
      plan.node);
}

}  // namespace

Result<BindingContext> bind(const LogicalOperator& plan) {
  BindingContext context;
  Binder binder(context);
  if (auto walked = binder.walk(plan); !walked) return failure(walked.error());
  return context;
}

}  // namespace velmora
