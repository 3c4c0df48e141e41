#include "core/planning/plan_limits.h"

#include <algorithm>

namespace velmora {
namespace {

// Stack the pipeline takes per level, from the high-water mark of the stack
// while the deepest queries of each shape run (a chain of expansions, of
// projections, of aggregations, of joins, of optional matches, of inserts;
// nested lists, calls, operators and subqueries), with a margin of half as
// much again: at most 1000 bytes per operator and 600 per level of nesting in
// an optimised build. Sanitizer builds have frames up to six times larger.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kScale = 6;
#else
constexpr size_t kScale = 1;
#endif
constexpr size_t kStackPerOperator = 1536 * kScale;
constexpr size_t kStackPerNestingLevel = 1024 * kScale;
// Kept free for what runs around the pipeline: the caller, the store's own
// calls at the bottom of an operator chain, the result collector.
constexpr size_t kStackReserve = 96 * 1024 * kScale;

}  // namespace

PlanLimits PlanLimits::for_stack(size_t stack_room) {
  const size_t usable = stack_room > kStackReserve ? stack_room - kStackReserve : 0;
  // A nested expression may be evaluated at the deepest operator: the two
  // share the room, three quarters to the plan.
  const size_t depth_room = usable / 4 * 3;
  const size_t nesting_room = usable - depth_room;
  PlanLimits limits;
  limits.max_depth = static_cast<uint32_t>(std::min<size_t>(kMaxDepth, depth_room / kStackPerOperator));
  limits.max_nesting = static_cast<uint32_t>(std::min<size_t>(kMaxNesting, nesting_room / kStackPerNestingLevel));
  limits.max_operators = kMaxOperators;
  limits.stack_bound = limits.max_depth < kMaxDepth || limits.max_nesting < kMaxNesting;
  return limits;
}

}  // namespace velmora
