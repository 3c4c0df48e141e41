#pragma once

#include <nanobind/nanobind.h>

#include "python/src/interpreter_lock.h"

namespace velmora::python {

namespace nb = nanobind;

// Routes the engine's structured log events to Python's `logging`: each event
// goes to the logger named by its target, at the level that matches its own
// (error, warning, info, debug, and level 5 for trace).
//
// Events may be emitted on any thread and while engine locks are held, so the
// sink only queues them. The queue is handed to `logging` from Python-facing
// code once engine locks are released: after each call that reaches the
// engine, and when a database is dropped.
void install_log_bridge();

// Hands every queued event to `logging`. Needs the interpreter lock and must
// be called with no engine lock held. Never raises: an error inside a logging
// handler goes to `sys.unraisablehook`, and an exception that is being raised
// when this runs is kept.
void deliver_log_events() noexcept;

// A call guard for bound functions that reach the engine: delivers the events
// the call produced before it returns to Python.
struct DeliverLogEvents {
  DeliverLogEvents() = default;
  DeliverLogEvents(const DeliverLogEvents&) = delete;
  DeliverLogEvents& operator=(const DeliverLogEvents&) = delete;
  ~DeliverLogEvents() { deliver_log_events(); }
};

// Registers the module's private helpers of the log bridge.
void init_log_bridge(nb::module_& module);

}  // namespace velmora::python
