#pragma once

#include <nanobind/nanobind.h>

#include <chrono>
#include <optional>

#include "core/common/cancellation.h"

namespace velmora::python {

namespace nb = nanobind;

// A timeout argument: None (no limit) or a non-negative number of seconds;
// another type raises TypeError and a negative or NaN number ValueError, both
// naming `argument`. Nothing for None and for limits too long to matter.
std::optional<Cancellation::Clock::duration> timeout_argument(nb::handle timeout, const char* argument);

// The cancellation of one call from Python into long engine work (a query, an
// algorithm) that a timeout or Ctrl-C can stop. Make one per call, with the
// interpreter lock held, before releasing the lock for the engine work, and
// pass `get()` to the engine.
//
// It stops the work once the call's timeout has passed and, when the work
// runs on the main thread (the only one Python delivers signals to), once a
// signal handler raises: every kSignalCheckInterval the engine's checks take
// the interpreter lock briefly and run the handlers of the signals that
// arrived (PyErr_CheckSignals), so Ctrl-C raises KeyboardInterrupt while the
// engine works. The engine checks only while it holds none of its locks, so
// taking the interpreter lock there cannot deadlock. The handler's exception
// is kept and raised by `raise_if_signalled` once the engine has returned
// (and undone what the stopped work changed); each handler runs once. On
// other threads only the timeout stops the work.
//
// Lives in the bound function's frame, on the thread that runs the work;
// destroy it with the interpreter lock held.
class InterruptibleCall {
 public:
  // Often enough that Ctrl-C answers at once; rarely enough that the work,
  // which waits for the interpreter lock at each check, is not held up much
  // by other Python threads that keep the lock busy.
  static constexpr std::chrono::milliseconds kSignalCheckInterval{50};

  // Without a timeout.
  InterruptibleCall();
  // `timeout` is None (no limit) or a non-negative number of seconds; another
  // type raises TypeError and a negative or NaN number ValueError, both
  // naming `argument`. The work stopped by the timeout returns TimedOut, which
  // raises TimeoutError.
  explicit InterruptibleCall(nb::handle timeout, const char* argument = "timeout");
  InterruptibleCall(const InterruptibleCall&) = delete;
  InterruptibleCall& operator=(const InterruptibleCall&) = delete;

  Cancellation* get() { return &cancellation_; }

  // Raises the exception that a signal handler raised while the engine
  // worked, if one did, even when the work finished regardless: the exception
  // must not be lost. Call it once the engine has returned, before looking at
  // its result.
  void raise_if_signalled();

 private:
  // The poller: runs the pending signal handlers with the interpreter lock
  // held; true when one raised.
  bool run_signal_handlers();

  Cancellation cancellation_;
  nb::object raised_;
};

}  // namespace velmora::python
