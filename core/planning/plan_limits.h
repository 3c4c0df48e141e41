#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

// How large a plan a query may become. Parsing recurses once per level of
// nesting in an expression, and execution once per operator on the longest
// chain of the plan (an operator pulls its input, which pulls its own, ...),
// so both are bounded: by fixed maxima that keep every query well inside the
// stack of a main thread, and by what the calling thread's stack leaves room
// for, so that a thread with a small stack gets an error instead of a crash.
struct PlanLimits {
  // Levels of nesting in one expression (the parser's bound).
  uint32_t max_nesting = 0;
  // Operators on the longest chain of the plan, the plans of subqueries
  // counted beneath the operator that runs them.
  uint32_t max_depth = 0;
  // Operators in the whole plan, subqueries included.
  uint32_t max_operators = 0;
  // Whether the stack, not a fixed maximum, set max_nesting or max_depth.
  bool stack_bound = false;

  static constexpr uint32_t kMaxNesting = 1000;
  static constexpr uint32_t kMaxDepth = 2000;
  static constexpr uint32_t kMaxOperators = 20000;

  // The limits for a thread with `stack_room` bytes of stack left (see
  // stack_room()).
  static PlanLimits for_stack(size_t stack_room);

  bool operator==(const PlanLimits&) const = default;
};

}  // namespace velmora
