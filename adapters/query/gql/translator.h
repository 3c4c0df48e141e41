#pragma once

#include <string_view>

#include "core/common/error.h"
#include "core/planning/logical_plan.h"
#include "core/planning/plan_limits.h"

namespace velmora::gql {

// Parses one GQL statement and maps its syntax tree to a logical plan. Syntax
// errors come back as located query errors; statements the plan cannot
// express fail with an internal or semantic error. The plan is bounded by the
// limits for the calling thread's stack (PlanLimits::for_stack), so that
// planning and running it cannot exhaust that stack: a larger query fails
// with a semantic error located where it passes them.
Result<LogicalOperator> translate(std::string_view query);
Result<LogicalOperator> translate(std::string_view query, const PlanLimits& limits);

// A translated statement, whether it asked (EXPLAIN ...) for its plan to be
// shown instead of run, and whether it ends with a write clause instead of a
// RETURN.
// A query that writes and returns nothing answers with one row of counts.
struct Translation {
  LogicalOperator plan;
  bool explain = false;
  bool counts = false;
};
Result<Translation> translate_statement(std::string_view query);
Result<Translation> translate_statement(std::string_view query, const PlanLimits& limits);

}  // namespace velmora::gql
