#pragma once

#include <nanobind/nanobind.h>

#include <functional>

namespace velmora::python {

namespace nb = nanobind;

// What finished work gives its future: a result, or an exception to raise
// from the `await`. Made on a worker thread with the interpreter lock held.
struct AsyncOutcome {
  nb::object value;
  bool failed = false;
};

// Work for the asynchronous runtime: runs on a worker thread without the
// interpreter lock (it must hold no Python object), and returns what to do
// with the interpreter lock once it is done: make the future's outcome.
using AsyncWork = std::function<std::function<AsyncOutcome()>()>;

// Creates an asyncio future on the calling thread's running loop (without
// one, asyncio's RuntimeError propagates), hands `work` to the process-wide
// pool of worker threads, and returns the future. The worker completes the
// future through the loop's thread-safe callback. A future its caller
// cancelled is left alone, and a loop that closed meanwhile drops the
// outcome. Once the interpreter begins to exit, workers never take the
// interpreter lock again: outcomes that finish later are dropped.
nb::object run_async(AsyncWork work);

// Registers the runtime's private helpers and its exit hook.
void init_async_runtime(nb::module_& module);

}  // namespace velmora::python
