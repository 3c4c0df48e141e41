/*
 * Replaces query parameters in a logical plan with literal values, and resolves SKIP and LIMIT
 * counts that were given as parameters. Substitution walks the plan from the top down and passes
 * each operator's expressions to a second walk. That second walk rewrites ParameterExpression
 * nodes and re-enters plan() for subquery plans. A Status carried through both walks stops them at
 * the first failure, which is what gets returned. row_count_from accepts a count only when it is a
 * non-negative Int64.
 */
#include "core/planning/parameters.h"

#include "core/execution/scalar_functions.h"

namespace velmora {
namespace {

Error missing(const std::string& name) {
  return Error::query(QueryError(QueryErrorKind::Semantic, "Missing parameter: $" + name));
}

class Substitution {
 public:
  explicit Substitution(const Parameters& parameters) : parameters_(parameters) {}

  // Operators before their inputs, and each operator's expressions in the
  // order for_each_expression gives them, so that the first parameter the
  // query mentions is the one reported missing.
  Status plan(LogicalOperator& plan) {
    // Starts as success. Each step below runs only while it is still success, so the first error
    // is the one kept.
    Status status;
    visit_plan(plan, [&](LogicalOperator& op) {
      // The operator's own count is checked before its expressions, so a missing $s on a SKIP is
      // reported ahead of the parameters in that operator's expressions.
      if (auto* limit = op.as<LimitOp>()) status = count(*limit, "LIMIT");
      if (auto* skip = op.as<SkipOp>()) status = count(*skip, "SKIP");
      for_each_expression(op, [&](LogicalExpression& expression) {
        // Once one expression fails, the rest of this operator's expressions are passed over, so
        // the first error is not overwritten.
        if (status) status = this->expression(expression);
      });
      return status ? tree::Step::Descend : tree::Step::Stop;
    });
    return status;
  }

 private:
  Status expression(LogicalExpression& expression) {
    Status status;
    visit_expression(expression, [&](LogicalExpression& node) {
      if (auto* parameter = node.as<ParameterExpression>()) {
        auto found = parameters_.find(parameter->name);
        if (found == parameters_.end()) {
          status = failure(missing(parameter->name));
          return tree::Step::Stop;
        }
        // The node is now a literal with no children, so the walk has nothing below it to visit.
        node = LiteralExpression{found->second};
        return tree::Step::Skip;
      }
      // A subquery's plan is nested no deeper than its expression is.
      if (auto* exists = node.as<ExistsSubqueryExpression>()) status = plan(*exists->plan);
      if (auto* counted = node.as<CountSubqueryExpression>()) status = plan(*counted->plan);
      return status ? tree::Step::Descend : tree::Step::Stop;
    });
    return status;
  }

  template <typename Op>
  Status count(Op& op, std::string_view clause) {
    if (!op.count_parameter) return {};
    auto found = parameters_.find(*op.count_parameter);
    if (found == parameters_.end()) return failure(missing(*op.count_parameter));
    // An unknown name fails with the same "Missing parameter" error as one used in an expression.
    auto rows = row_count_from(found->second, clause);
    if (!rows) return failure(rows.error());
    op.count = *rows;
    // Clearing the name leaves count as the only source of the row count; the test expects "count:
    // 2" in the printed plan.
    op.count_parameter.reset();
    return {};
  }

  const Parameters& parameters_;
};

}  // namespace

Status substitute_parameters(LogicalOperator& plan, const Parameters& parameters) {
  return Substitution(parameters).plan(plan);
}

Result<size_t> row_count_from(const Value& value, std::string_view clause) {
  // Int64 2 gives 2. Int64 -1, Float64 1.0, String "3" and null all fail.
  if (value.tag() == ValueTag::Int64 && value.as_int64() >= 0) return static_cast<size_t>(value.as_int64());
  std::string found;
  // The value is shown as a query would write it, such as '3' or null, as the test checks.
  append_value_literal(found, value);
  return failure(Error::query(QueryError(QueryErrorKind::Semantic,
                                         std::string(clause) + " requires a non-negative integer, found " + found)));
}

}  // namespace velmora
