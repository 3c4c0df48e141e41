#pragma once

#include <cstddef>

#include "core/common/cancellation.h"

namespace velmora {

// How a long algorithm asks its caller's Cancellation whether to stop: it
// counts units of work (edges relaxed, rows scanned, passes) and asks once
// every kStepsPerCheck of them, so that a check costs nothing measurable and
// still comes every few microseconds. Without a cancellation it never stops.
//
// An algorithm told to stop returns at once with an incomplete result; the
// caller sees that the cancellation was cancelled and reports its error
// instead of the result.
class StopCheck {
 public:
  static constexpr size_t kStepsPerCheck = 4096;

  explicit StopCheck(Cancellation* cancellation) : cancellation_(cancellation) {}

  // Counts `steps` units of work; true once the work should stop.
  bool operator()(size_t steps = 1) {
    if (cancellation_ == nullptr) return false;
    if (stopped_) return true;
    pending_ += steps;
    if (pending_ < kStepsPerCheck) return false;
    pending_ = 0;
    stopped_ = cancellation_->should_stop();
    return stopped_;
  }

  bool stopped() const { return stopped_; }

 private:
  Cancellation* cancellation_;
  size_t pending_ = 0;
  bool stopped_ = false;
};

}  // namespace velmora
