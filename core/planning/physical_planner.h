#pragma once

#include "core/common/error.h"
#include "core/execution/execution_context.h"
#include "core/execution/result_collector.h"
#include "core/planning/logical_plan.h"

namespace velmora {

// Turns a checked, optimised logical plan into a tree of physical operators
// and names and types its output columns. One planner plans one query.
class PhysicalPlanner {
 public:
  explicit PhysicalPlanner(ExecutionContext context) : context_(std::move(context)) {}

  Result<PhysicalPlan> plan(const LogicalOperator& plan);

 private:
  ExecutionContext context_;
};

}  // namespace velmora
