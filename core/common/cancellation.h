#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "core/common/error.h"

namespace velmora {

// A request to stop long work early: a query, an algorithm, an import. The
// work asks `should_stop` between units of work (a chunk, a pass, a few
// thousand nodes) and, when told to stop, undoes what it changed and returns
// `error()`. Any thread may `cancel`. A deadline stops the work once it has
// passed; a poller, asked on the working thread at most once per interval,
// lets the host decide (Python asks whether Ctrl-C was pressed). The working
// thread must hold no engine lock when it calls `should_stop`, because the
// poller may wait for the host's own lock.
//
// One working thread calls `should_stop`; `cancel` and `cancelled` may be
// called from any thread at any time.
class Cancellation {
 public:
  enum class Reason : uint8_t { None = 0, Interrupted, TimedOut };
  using Clock = std::chrono::steady_clock;

  Cancellation() = default;
  Cancellation(const Cancellation&) = delete;
  Cancellation& operator=(const Cancellation&) = delete;

  // Stops the work at its next check. The first reason given is kept.
  void cancel(Reason reason = Reason::Interrupted) {
    uint8_t expected = 0;
    reason_.compare_exchange_strong(expected, static_cast<uint8_t>(reason), std::memory_order_acq_rel);
  }
  // Stops the work once `timeout` has passed from now.
  void set_timeout(Clock::duration timeout) {
    timeout_seconds_ = std::chrono::duration<double>(timeout).count();
    deadline_ = Clock::now() + timeout;
  }
  // `poller` returns true to stop the work. It runs on the working thread.
  void set_poller(std::function<bool()> poller, Clock::duration interval = std::chrono::milliseconds(20)) {
    poller_ = std::move(poller);
    poll_interval_ = interval;
  }

  bool cancelled() const { return reason_.load(std::memory_order_acquire) != 0; }
  Reason reason() const { return static_cast<Reason>(reason_.load(std::memory_order_acquire)); }

  // True once the work should stop. Without a deadline or a poller this is one
  // atomic load; with them, a clock read as well.
  bool should_stop() {
    if (cancelled()) return true;
    if (!deadline_ && !poller_) return false;
    const Clock::time_point now = Clock::now();
    if (deadline_ && now >= *deadline_) {
      cancel(Reason::TimedOut);
      return true;
    }
    if (poller_ && now >= next_poll_) {
      next_poll_ = now + poll_interval_;
      if (poller_()) {
        cancel(Reason::Interrupted);
        return true;
      }
    }
    return false;
  }

  // The error that ends cancelled work: Interrupted, or TimedOut naming the
  // timeout.
  Error error() const {
    return reason() == Reason::TimedOut ? Error::timed_out(timeout_seconds_) : Error::interrupted();
  }

 private:
  std::atomic<uint8_t> reason_{0};
  std::optional<Clock::time_point> deadline_;
  double timeout_seconds_ = 0;
  std::function<bool()> poller_;
  Clock::duration poll_interval_{};
  Clock::time_point next_poll_{};
};

}  // namespace velmora
