#pragma once

#include <nanobind/nanobind.h>

#include "core/common/cancellation.h"
#include "core/common/error.h"

namespace velmora::python {

namespace nb = nanobind;

// The cancellation of one call into the engine that Ctrl-C can stop. Make one
// per call, with the interpreter lock held, before releasing the lock for the
// engine work, and pass `get()` to the engine.
//
// On the main thread (the only one Python delivers signals to) the engine's
// checks ask Python, at most every 20 ms, whether a signal arrived: the
// poller takes the interpreter lock, runs the signal handlers
// (PyErr_CheckSignals) and, when a handler raised (KeyboardInterrupt for
// Ctrl-C), keeps that exception and stops the work. The engine asks only
// while it holds none of its locks, so taking the interpreter lock there
// cannot deadlock. On other threads, and once the interpreter is shutting
// down, there is no poller: nothing is waited for.
//
// Destroy it with the interpreter lock held.
class InterruptibleCall {
 public:
  InterruptibleCall();
  ~InterruptibleCall();
  InterruptibleCall(const InterruptibleCall&) = delete;
  InterruptibleCall& operator=(const InterruptibleCall&) = delete;

  Cancellation* get() { return &cancellation_; }

  // With the interpreter lock held, after the engine returned `error`: when
  // the work stopped for a signal, raises the signal handler's exception
  // (KeyboardInterrupt); otherwise returns and the caller raises `error`.
  void raise_if_interrupted(const Error& error);

 private:
  Cancellation cancellation_;
  // The exception a signal handler raised, owned; null when none did.
  PyObject* pending_ = nullptr;
};

}  // namespace velmora::python
