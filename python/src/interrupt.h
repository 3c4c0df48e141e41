#pragma once

#include <nanobind/nanobind.h>

#include <chrono>

#include "core/common/cancellation.h"

namespace velmora::python {

namespace nb = nanobind;

// The cancellation of one call from Python into long engine work (a query, an
// algorithm), made while the call converts its arguments and handed to the
// engine, which then runs with the interpreter lock released.
//
// It stops the work once the call's timeout has passed and, when the work
// runs on the main thread, once a signal handler raises: every
// kSignalCheckInterval the working thread takes the interpreter lock briefly
// and runs the handlers of the signals that arrived, so Ctrl-C raises
// KeyboardInterrupt while the engine works. The exception is kept and raised
// by `raise_if_signalled` once the engine has returned (and undone what the
// stopped work changed); each handler runs once. Only the main thread runs
// signal handlers: elsewhere only the timeout stops the work.
//
// Lives in the bound function's frame, on the thread that runs the work; all
// members need the interpreter lock except `get`.
class CallCancellation {
 public:
  static constexpr std::chrono::milliseconds kSignalCheckInterval{50};

  // `timeout` is None (no limit) or a non-negative number of seconds; another
  // type raises TypeError and a negative or NaN number ValueError, both
  // naming `argument`.
  explicit CallCancellation(nb::handle timeout, const char* argument = "timeout");
  CallCancellation(const CallCancellation&) = delete;
  CallCancellation& operator=(const CallCancellation&) = delete;

  Cancellation* get() { return &cancellation_; }

  // Raises the exception that a signal handler raised while the engine
  // worked, if one did, even when the work had finished regardless.
  void raise_if_signalled();

 private:
  // The poller: runs the pending signal handlers with the interpreter lock
  // held; true when one raised.
  bool run_signal_handlers();

  Cancellation cancellation_;
  nb::object raised_;
};

}  // namespace velmora::python
