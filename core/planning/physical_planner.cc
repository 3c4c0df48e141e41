#include "core/planning/physical_planner.h"

namespace velmora {

Result<PhysicalPlan> PhysicalPlanner::plan(const LogicalOperator& plan) {
  return failure(Error::internal("Queries are not supported yet"));
}

}  // namespace velmora
