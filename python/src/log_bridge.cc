#include "python/src/log_bridge.h"

#include <Python.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/common/log.h"
#include "python/src/conversions.h"

namespace velmora::python {
namespace {

// More events than this waiting for delivery means nobody is calling into the
// module; further events are counted and dropped rather than kept forever.
constexpr size_t kMaxQueuedEvents = 10'000;
constexpr int kTraceLevel = 5;

struct EventQueue {
  std::mutex mutex;
  std::vector<LogEvent> events;
  size_t dropped = 0;
  // Lets the common case, nothing to deliver, skip the mutex.
  std::atomic<bool> pending{false};
};

EventQueue& queue() {
  // Never destroyed: events may still arrive from other threads while the
  // process exits.
  static EventQueue* events = new EventQueue();
  return *events;
}

void enqueue(LogEvent event) {
  EventQueue& events = queue();
  std::lock_guard lock(events.mutex);
  if (events.events.size() < kMaxQueuedEvents) {
    events.events.push_back(std::move(event));
  } else {
    ++events.dropped;
  }
  events.pending.store(true, std::memory_order_release);
}

int logging_level(LogLevel level) {
  switch (level) {
    case LogLevel::Error:
      return 40;
    case LogLevel::Warn:
      return 30;
    case LogLevel::Info:
      return 20;
    case LogLevel::Debug:
      return 10;
    case LogLevel::Trace:
      return kTraceLevel;
  }
  return 0;
}

void deliver(nb::handle logging, const std::string& target, int level, const std::string& message) {
  try {
    logging.attr("getLogger")(target).attr("log")(level, message);
  } catch (nb::python_error& error) {
    error.discard_as_unraisable("velmora: delivering a log event");
  } catch (...) {
    // The interpreter began to shut down while a handler ran Python code, and
    // Python ends this thread: stop it here rather than unwind through the
    // binding.
    forget_unwound_frames();
    if (interpreter_finalizing()) stop_thread_for_exit();
  }
}

std::optional<LogLevel> level_from_name(std::string_view name) {
  if (name == "error") return LogLevel::Error;
  if (name == "warn") return LogLevel::Warn;
  if (name == "info") return LogLevel::Info;
  if (name == "debug") return LogLevel::Debug;
  if (name == "trace") return LogLevel::Trace;
  return std::nullopt;
}

// While the interpreter shuts down `logging` is gone or closed; warnings and
// errors (a database that fails to close at exit) still must not vanish.
void write_to_stderr(const std::vector<LogEvent>& batch) {
  for (const LogEvent& event : batch) {
    if (event.level <= LogLevel::Warn) std::fprintf(stderr, "%s: %s\n", event.target.c_str(), event.message.c_str());
  }
}

}  // namespace

void install_log_bridge() { set_log_sink(enqueue); }

void deliver_log_events() noexcept {
  EventQueue& events = queue();
  if (!events.pending.load(std::memory_order_acquire)) return;
  std::vector<LogEvent> batch;
  size_t dropped = 0;
  {
    std::lock_guard lock(events.mutex);
    batch.swap(events.events);
    std::swap(dropped, events.dropped);
    events.pending.store(false, std::memory_order_relaxed);
  }
  if (interpreter_finalizing()) {
    write_to_stderr(batch);
    return;
  }

  // An exception that is on its way out of the current call must survive the
  // logging calls.
  PyObject* raised_type = nullptr;
  PyObject* raised_value = nullptr;
  PyObject* raised_traceback = nullptr;
  PyErr_Fetch(&raised_type, &raised_value, &raised_traceback);
  try {
    nb::module_ logging = nb::module_::import_("logging");
    for (const LogEvent& event : batch) deliver(logging, event.target, logging_level(event.level), event.message);
    if (dropped > 0) {
      deliver(logging, "velmora", logging_level(LogLevel::Warn),
              std::to_string(dropped) + " log events were dropped because none were delivered for too long");
    }
  } catch (nb::python_error& error) {
    error.discard_as_unraisable("velmora: delivering log events");
  } catch (...) {
    forget_unwound_frames();
    if (interpreter_finalizing()) stop_thread_for_exit();
  }
  PyErr_Restore(raised_type, raised_value, raised_traceback);
}

void init_log_bridge(nb::module_& module) {
  module.def(
      "_emit_log_event",
      [](nb::handle target, nb::handle level, nb::handle message) {
        const std::string_view level_name = text_argument(level, "level");
        const auto parsed = level_from_name(level_name);
        if (!parsed) raise_value_error("Unknown log level: " + std::string(level_name));
        emit_log(*parsed, text_argument(target, "target"), std::string(text_argument(message, "message")));
      },
      nb::arg("target").none(), nb::arg("level").none(), nb::arg("message").none(), nb::call_guard<DeliverLogEvents>(),
      nb::sig("def _emit_log_event(target: str, level: str, message: str) -> None"),
      "Emits a structured log event the way the engine does, so that the route\n"
      "to `logging` can be checked. `level` is one of \"error\", \"warn\",\n"
      "\"info\", \"debug\" and \"trace\".");
}

}  // namespace velmora::python
