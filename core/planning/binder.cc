/*
 * Checks a logical plan for references to undefined variables and tracks which names each operator
 * brings into scope. bind() visits operators with their inputs first: each one either checks its
 * expressions against the current BindingContext or defines names in it. Projections and
 * aggregations replace the whole context with their output columns, so names they drop are out of
 * scope for later operators. EXISTS subqueries are bound against a copy of the enclosing context.
 * The first failure ends the walk; on success the final context is returned.
 */
#include "core/planning/binder.h"

#include <algorithm>

namespace velmora {

// Redefining a name replaces its info but keeps its first position in order.
void BindingContext::define(const std::string& name, VariableInfo info) {
  if (!variables.contains(name)) order.push_back(name);
  variables[name] = std::move(info);
}

namespace {

Error semantic_error(std::string message) {
  return Error::query(QueryError(QueryErrorKind::Semantic, std::move(message)));
}

// Names with this prefix pass check() even when they are not defined.
bool is_anonymous(const std::string& name) { return name.starts_with("_anon_"); }

class Binder {
 public:
  explicit Binder(BindingContext& context) : context_(context) {}

  // Operators after their inputs, without recursion.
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
  // The checks of one operator, once its inputs are bound.
  Status bind_operator(const LogicalOperator& plan);
  // Gives the variable a LabelsExpression, TypeExpression or IdExpression refers to, or null for
  // any other node.
  static const std::string* variable_of_function(const LogicalExpression& expression) {
    if (const auto* labels = expression.as<LabelsExpression>()) return &labels->variable;
    if (const auto* type = expression.as<TypeExpression>()) return &type->variable;
    if (const auto* id = expression.as<IdExpression>()) return &id->variable;
    return nullptr;
  }
  // The variable an output column stands for: a plain variable keeps its kind.
  VariableInfo info_of(const LogicalExpression& expression) const {
    if (const auto* variable = expression.as<VariableExpression>()) {
      if (auto found = context_.variables.find(variable->name); found != context_.variables.end()) {
        return found->second;
      }
    }
    // Any other expression, or an unknown name, becomes a column of type Any with both flags
    // false.
    return {LogicalTypeId::Any, false, false};
  }

  BindingContext& context_;
};

Status Binder::check(const LogicalExpression& expression) {
  // Every variable reference in the tree, including inside property access and the three functions
  // above, must be defined or anonymous.
  auto accepted = [&](const std::string& name) { return context_.defines(name) || is_anonymous(name); };
  Status status;
  visit_expression(expression, [&](const LogicalExpression& node) {
    if (const auto* variable = node.as<VariableExpression>()) {
      if (!accepted(variable->name)) status = failure(semantic_error("Undefined variable '" + variable->name + "'"));
    } else if (const auto* property = node.as<PropertyExpression>()) {
      if (!accepted(property->variable)) {
        status = failure(semantic_error("Undefined variable '" + property->variable + "' in property access"));
      }
    } else if (const std::string* function_variable = variable_of_function(node)) {
      if (!accepted(*function_variable)) {
        status = failure(semantic_error("Undefined variable '" + *function_variable + "' in function"));
      }
    } else if (const auto* exists = node.as<ExistsSubqueryExpression>()) {
      // The subquery sees the variables of the enclosing row; what it defines
      // stays inside it. Subqueries nest no deeper than their expressions.
      BindingContext inner = context_;
      // The inner binder's projections and definitions change only the copy.
      Binder binder(inner);
      status = binder.walk(*exists->plan);
    }
    // Once a failure is recorded, Stop is returned instead of Descend.
    return status ? tree::Step::Descend : tree::Step::Stop;
  });
  return status;
}

Status Binder::walk(const LogicalOperator& plan) {
  Status status;
  visit_plan_inputs_first(plan, [&](const LogicalOperator& op) {
    // After the first failing operator, later ones are skipped and status keeps that first error.
    if (status) status = bind_operator(op);
  });
  return status;
}

Status Binder::bind_operator(const LogicalOperator& plan) {
  return std::visit(
      [&](const auto& op) -> Status {
        using T = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<T, NodeScanOp>) {
          context_.define_node(op.variable);
        } else if constexpr (std::is_same_v<T, EdgeScanOp>) {
          context_.define_edge(op.variable);
        } else if constexpr (std::is_same_v<T, ExpandOp>) {
          if (auto defined = check_defined(op.from_variable, "Undefined variable '" + op.from_variable + "' in EXPAND");
              !defined) {
            return defined;
          }
          // Reached only after check_defined has passed for from_variable. A variable defined as
          // an edge or a plain value is rejected here.
          if (!context_.variables.at(op.from_variable).is_node) {
            return failure(
                semantic_error("Variable '" + op.from_variable + "' is not a node, cannot expand from it"));
          }
          if (op.edge_variable) {
            // A variable-length expand binds its edge variable as a plain value, not as an edge.
            if (op.variable_length) {
              context_.define_value(*op.edge_variable);
            } else {
              context_.define_edge(*op.edge_variable);
            }
          }
          context_.define_node(op.to_variable);
        } else if constexpr (std::is_same_v<T, FilterOp>) {
          return check(op.predicate);
        } else if constexpr (std::is_same_v<T, ProjectOp>) {
          // Every expression is checked against the incoming scope, not against earlier aliases.
          // Each column is named by its alias or by expression_name, and afterwards only these
          // columns are in scope. A column that is a plain node variable stays a node, so a later
          // EXPAND can still start from it.
          BindingContext projected;
          for (const Projection& projection : op.projections) {
            if (auto checked = check(projection.expression); !checked) return checked;
            projected.define(projection.alias.value_or(expression_name(projection.expression)),
                             info_of(projection.expression));
          }
          context_ = std::move(projected);
        } else if constexpr (std::is_same_v<T, JoinOp>) {
          for (const JoinCondition& condition : op.conditions) {
            if (auto checked = check(condition.left); !checked) return checked;
            if (auto checked = check(condition.right); !checked) return checked;
          }
        } else if constexpr (std::is_same_v<T, AggregateOp>) {
          // The group keys keep their info, and aliased aggregates become plain values. An
          // aggregate without an alias adds no column, and every other name leaves scope.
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
          for (const SortKey& key : op.keys) {
            if (auto checked = check(key.expression); !checked) return checked;
          }
        } else if constexpr (std::is_same_v<T, CreateNodeOp>) {
          // The node is defined before its properties are checked, so they may refer to the node
          // itself.
          context_.define_node(op.variable);
          return check_properties(op.properties);
        } else if constexpr (std::is_same_v<T, CreateEdgeOp>) {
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
          // The properties are checked before the edge variable is defined, so they may refer to
          // it only if it was already in scope.
          if (auto checked = check_properties(op.properties); !checked) return checked;
          if (op.variable) context_.define_edge(*op.variable);
        } else if constexpr (std::is_same_v<T, DeleteNodeOp> || std::is_same_v<T, DeleteEdgeOp>) {
          if (auto defined = check_defined(op.variable, "Undefined variable '" + op.variable + "' in DELETE"); !defined) {
            return defined;
          }
          // Without the input rows, a delete answers with its count.
          if (!op.pass_rows) context_.define_value("deleted_count");
        } else if constexpr (std::is_same_v<T, SetPropertyOp>) {
          if (auto defined = check_defined(op.variable, "Undefined variable '" + op.variable + "' in SET"); !defined) {
            return defined;
          }
          return check_properties(op.properties);
        } else if constexpr (std::is_same_v<T, AddLabelOp>) {
          // Label changes only need their variable to be in scope.
          return check_defined(op.variable, "Undefined variable '" + op.variable + "' in SET labels");
        } else if constexpr (std::is_same_v<T, RemoveLabelOp>) {
          return check_defined(op.variable, "Undefined variable '" + op.variable + "' in REMOVE labels");
        } else if constexpr (std::is_same_v<T, ReturnOp>) {
          for (const ReturnItem& item : op.items) {
            if (auto checked = check(item.expression); !checked) return checked;
          }
        } else if constexpr (std::is_same_v<T, LeftJoinOp>) {
          // A left join without a condition has nothing to check.
          if (op.condition) return check(*op.condition);
        } else if constexpr (std::is_same_v<T, BindOp> || std::is_same_v<T, UnwindOp>) {
          // The expression is checked before its variable is defined, so it cannot use that name
          // unless it was already in scope.
          if (auto checked = check(op.expression); !checked) return checked;
          context_.define_value(op.variable);
        } else if constexpr (std::is_same_v<T, MergeOp>) {
          // What is set on a match or a creation may use the merged entity.
          if (auto checked = check_properties(op.match_properties); !checked) return checked;
          if (op.edge_type) {
            // Merging an edge requires both end variables to be defined. Without an edge type, a
            // non-empty variable becomes a node.
            for (const std::string* end : {&op.from_variable, &op.to_variable}) {
              if (auto defined = check_defined(*end, "Undefined variable '" + *end + "' in MERGE"); !defined) {
                return defined;
              }
            }
            context_.define_edge(op.variable);
          } else if (!op.variable.empty()) {
            context_.define_node(op.variable);
          }
          for (const auto* properties : {&op.on_create, &op.on_match}) {
            if (auto checked = check_properties(*properties); !checked) return checked;
          }
        } else if constexpr (std::is_same_v<T, TripleScanOp>) {
          for (const TripleComponent* component : {&op.subject, &op.predicate, &op.object}) {
            // Only variables not yet in scope are defined, as plain values. One that is already
            // defined keeps its node or edge info.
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

// The returned context is the scope after the root operator, the names its output carries.
Result<BindingContext> bind(const LogicalOperator& plan) {
  BindingContext context;
  Binder binder(context);
  if (auto walked = binder.walk(plan); !walked) return failure(walked.error());
  return context;
}

}  // namespace velmora
