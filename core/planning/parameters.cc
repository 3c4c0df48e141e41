#include "core/planning/parameters.h"

namespace velmora {
namespace {

class Substitution {
 public:
  explicit Substitution(const Parameters& parameters) : parameters_(parameters) {}

  Status expression(LogicalExpression& expression) {
    if (auto* parameter = expression.as<ParameterExpression>()) {
      auto found = parameters_.find(parameter->name);
      if (found == parameters_.end()) return failure(Error::internal("Missing parameter: $" + parameter->name));
      expression = LiteralExpression{found->second};
      return {};
    }
    if (auto* exists = expression.as<ExistsSubqueryExpression>()) return plan(*exists->plan);
    if (auto* count = expression.as<CountSubqueryExpression>()) return plan(*count->plan);
    Status status;
    for_each_child(expression, [&](const LogicalExpression& child) {
      // The children belong to `expression`, which this pass may rewrite.
      if (status) status = this->expression(const_cast<LogicalExpression&>(child));
    });
    return status;
  }

  Status properties(PropertyExpressions& properties) {
    for (auto& [name, value] : properties) {
      if (auto done = expression(value); !done) return done;
    }
    return {};
  }

  template <typename Op>
  Status count(Op& op, std::string_view clause) {
    if (!op.count_parameter) return {};
    auto found = parameters_.find(*op.count_parameter);
    if (found == parameters_.end()) return failure(Error::internal("Missing parameter: $" + *op.count_parameter));
    auto rows = row_count_from(found->second, clause);
    if (!rows) return failure(rows.error());
    op.count = *rows;
    op.count_parameter.reset();
    return {};
  }

  Status plan(LogicalOperator& plan) {
    return std::visit(
        [&](auto& op) -> Status {
          using T = std::decay_t<decltype(op)>;
          auto input = [&](auto& box) -> Status { return this->plan(*box); };
          auto optional_input = [&](auto& box) -> Status { return box ? this->plan(**box) : Status(); };
          if constexpr (std::is_same_v<T, NodeScanOp> || std::is_same_v<T, EdgeScanOp> ||
                        std::is_same_v<T, TripleScanOp>) {
            return optional_input(op.input);
          } else if constexpr (std::is_same_v<T, FilterOp>) {
            if (auto done = expression(op.predicate); !done) return done;
            return input(op.input);
          } else if constexpr (std::is_same_v<T, ProjectOp>) {
            for (Projection& projection : op.projections) {
              if (auto done = expression(projection.expression); !done) return done;
            }
            return input(op.input);
          } else if constexpr (std::is_same_v<T, ReturnOp>) {
            for (ReturnItem& item : op.items) {
              if (auto done = expression(item.expression); !done) return done;
            }
            return input(op.input);
          } else if constexpr (std::is_same_v<T, JoinOp>) {
            for (JoinCondition& condition : op.conditions) {
              if (auto done = expression(condition.left); !done) return done;
              if (auto done = expression(condition.right); !done) return done;
            }
            if (auto done = input(op.left); !done) return done;
            return input(op.right);
          } else if constexpr (std::is_same_v<T, LeftJoinOp>) {
            if (op.condition) {
              if (auto done = expression(*op.condition); !done) return done;
            }
            if (auto done = input(op.left); !done) return done;
            return input(op.right);
          } else if constexpr (std::is_same_v<T, AntiJoinOp>) {
            if (auto done = input(op.left); !done) return done;
            return input(op.right);
          } else if constexpr (std::is_same_v<T, AggregateOp>) {
            for (LogicalExpression& key : op.group_by) {
              if (auto done = expression(key); !done) return done;
            }
            for (AggregateExpr& aggregate : op.aggregates) {
              if (aggregate.expression) {
                if (auto done = expression(*aggregate.expression); !done) return done;
              }
            }
            return input(op.input);
          } else if constexpr (std::is_same_v<T, SortOp>) {
            for (SortKey& key : op.keys) {
              if (auto done = expression(key.expression); !done) return done;
            }
            return input(op.input);
          } else if constexpr (std::is_same_v<T, LimitOp>) {
            if (auto done = count(op, "LIMIT"); !done) return done;
            return input(op.input);
          } else if constexpr (std::is_same_v<T, SkipOp>) {
            if (auto done = count(op, "SKIP"); !done) return done;
            return input(op.input);
          } else if constexpr (std::is_same_v<T, CreateNodeOp>) {
            if (auto done = properties(op.properties); !done) return done;
            return optional_input(op.input);
          } else if constexpr (std::is_same_v<T, CreateEdgeOp> || std::is_same_v<T, SetPropertyOp>) {
            if (auto done = properties(op.properties); !done) return done;
            return input(op.input);
          } else if constexpr (std::is_same_v<T, MergeOp>) {
            for (auto* list : {&op.match_properties, &op.on_create, &op.on_match}) {
              if (auto done = properties(*list); !done) return done;
            }
            return input(op.input);
          } else if constexpr (std::is_same_v<T, BindOp> || std::is_same_v<T, UnwindOp>) {
            if (auto done = expression(op.expression); !done) return done;
            return input(op.input);
          } else if constexpr (std::is_same_v<T, UnionOp>) {
            for (LogicalOperator& each : op.inputs) {
              if (auto done = this->plan(each); !done) return done;
            }
            return {};
          } else if constexpr (std::is_same_v<T, EmptyOp>) {
            return {};
          } else {
            return input(op.input);
          }
        },
        plan.node);
  }

 private:
  const Parameters& parameters_;
};

}  // namespace

Status substitute_parameters(LogicalOperator& plan, const Parameters& parameters) {
  return Substitution(parameters).plan(plan);
}

Result<size_t> row_count_from(const Value& value, std::string_view clause) {
  if (value.tag() == ValueTag::Int64 && value.as_int64() >= 0) return static_cast<size_t>(value.as_int64());
  return failure(Error::query(QueryError(QueryErrorKind::Semantic, std::string(clause) +
                                                                       " requires a non-negative integer, found " +
                                                                       value.debug_text())));
}

}  // namespace velmora
