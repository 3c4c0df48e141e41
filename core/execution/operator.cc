/*
 * Operator::next checks a per-thread cancellation installed by CancellationScope, skips empty
 * chunks and latches exhaustion, while OperatorDeleter destroys operator trees without recursion.
 */
#include "core/execution/operator.h"

namespace velmora {
namespace {

thread_local Cancellation* current_cancellation = nullptr;

}  // namespace

// Each scope saves the pointer it replaces, so nested scopes restore correctly when they are
// destroyed in reverse order.
CancellationScope::CancellationScope(Cancellation* cancellation) : previous_(current_cancellation) {
  current_cancellation = cancellation;
}

CancellationScope::~CancellationScope() { current_cancellation = previous_; }

OperatorResult Operator::next() {
  while (!exhausted_) {
    // Checked on every pass, so that an operator whose chunks keep coming out
    // empty (a filter that rejects everything) stops as well.
    if (Cancellation* cancellation = current_cancellation; cancellation != nullptr && cancellation->should_stop())
        [[unlikely]] {
      return std::unexpected(OperatorError::execution(cancellation->error().to_text()));
    }
    OperatorResult result = next_chunk();
    if (!result) return result;
    if (!result->has_value()) {
      exhausted_ = true;
      break;
    }
    if ((*result)->visible_count() > 0) return result;
  }
  return std::optional<DataChunk>();
}

void OperatorDeleter::operator()(Operator* op) const {
  std::vector<OperatorPtr> pending;
  op->release_inputs(pending);
  delete op;
  // Each popped operator is deleted at the end of its iteration, after its inputs were moved out.
  // Its own deleter therefore finds nothing to release, and nesting never goes deeper than one
  // level.
  while (!pending.empty()) {
    OperatorPtr next = std::move(pending.back());
    pending.pop_back();
    next->release_inputs(pending);
  }
}

void release_input(OperatorPtr& input, std::vector<OperatorPtr>& inputs) {
  if (input) inputs.push_back(std::move(input));
}

void Operator::reset() {
  exhausted_ = false;
  reset_state();
}

}  // namespace velmora
