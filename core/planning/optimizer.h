#pragma once

#include <set>
#include <string>

#include "core/planning/logical_plan.h"

namespace velmora {

// Every variable name that occurs in the expression. A subquery counts as the
// name "" (it may use any variable of the row), which no operator defines.
std::set<std::string> referenced_variables(const LogicalExpression& expression);
// The names an operator subtree makes available to the operators above it.
std::set<std::string> defined_variables(const LogicalOperator& plan);

// Rewrites a checked plan before physical planning. Its transformation is
// filter push-down: conjunctions are split and each conjunct is moved below
// the operators that do not need its result, as close to the scans as the
// plan allows. Filters that end up in one place keep the order in which they
// were written, lower ones first. It never fails and never changes the result
// of the plan, and its work grows linearly with the plan (plus, for each
// distinct set of names a conjunct uses, the length of the path it travels).
class PlanOptimizer {
 public:
  bool filter_push_down = true;

  LogicalOperator optimize(LogicalOperator plan) const;
};

}  // namespace velmora
