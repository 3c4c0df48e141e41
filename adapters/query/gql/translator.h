#pragma once

#include <string_view>

#include "core/common/error.h"
#include "core/planning/logical_plan.h"

namespace velmora::gql {

// Parses one GQL statement and maps its syntax tree to a logical plan. Syntax
// errors come back as located query errors; statements the plan cannot
// express fail with an internal or semantic error.
Result<LogicalOperator> translate(std::string_view query);

}  // namespace velmora::gql
