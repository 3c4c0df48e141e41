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

}  // namespace velmora::gql
