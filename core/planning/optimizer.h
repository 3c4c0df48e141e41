#pragma once

#include <set>
#include <string>

#include "core/planning/logical_plan.h"

namespace velmora {

// Every variable name that occurs in the expression (subqueries are not
// looked into).
std::set<std::string> referenced_variables(const LogicalExpression& expression);
// The names an operator subtree makes available to the operators above it.
std::set<std::string> defined_variables(const LogicalOperator& plan);

// Rewrites a checked plan before physical planning. Its transformation is
// filter push-down: conjunctions are split and each conjunct is moved below
// the operators that do not need its result, as close to the scans as the
// plan allows. It never fails and never changes the result of the plan.
class PlanOptimizer {
 public:
  bool filter_push_down = true;

  LogicalOperator optimize(LogicalOperator plan) const;
  // Places a filter with `predicate` over the already optimised `plan`, as
  // deep as the rules allow.
  LogicalOperator push_filter(LogicalExpression predicate, LogicalOperator plan) const;
};

}  // namespace velmora
