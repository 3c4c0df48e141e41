#include "python/src/interpreter_lock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "core/common/stack_room.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace velmora::python {
namespace {

// Past this point a thread must not touch Python again: either it would be
// ended inside the binding, or its thread state is already gone. The thread
// that shuts the interpreter down (the main thread) keeps the lock as it
// pleases.
bool interpreter_unavailable() { return (interpreter_finalizing() && !on_main_thread()) || !Py_IsInitialized(); }

std::atomic<unsigned long> main_thread_ident{0};

}  // namespace

bool interpreter_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

bool holds_interpreter_lock() {
#if PY_VERSION_HEX >= 0x030D0000
  return PyThreadState_GetUnchecked() != nullptr;
#else
  return _PyThreadState_UncheckedGet() != nullptr;
#endif
}

bool on_main_thread() { return PyThread_get_thread_ident() == main_thread_ident.load(std::memory_order_relaxed); }

void forget_unwound_frames() {
#if defined(__SANITIZE_ADDRESS__)
  // Everything below this frame, down to the deepest frame the unwinding can
  // have passed (bounded, for a thread whose stack bounds are unknown).
  constexpr size_t kMostUnwound = size_t{1} << 20;
  const size_t below = std::min(stack_room(), kMostUnwound);
  char* const here = static_cast<char*>(__builtin_frame_address(0));
  __asan_unpoison_memory_region(here - below, below);
#endif
}

void stop_thread_for_exit() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// The check before asking for the lock covers a thread that comes back from
// engine work after shutdown has begun. A thread that was already waiting for
// the lock when it began is ended by Python as soon as it gets the lock: that
// unwinding is caught here, before it reaches any frame of the binding, and
// never resumed. Nothing else is thrown through Python's C code, and the
// unwinding carries no exception object, so it is caught with `...`.
ReleasedInterpreterLock::~ReleasedInterpreterLock() {
  if (interpreter_unavailable()) stop_thread_for_exit();
  try {
    PyEval_RestoreThread(state_);
  } catch (...) {
    forget_unwound_frames();
    stop_thread_for_exit();
  }
}

HeldInterpreterLock::HeldInterpreterLock() {
  if (interpreter_unavailable()) stop_thread_for_exit();
  try {
    state_ = PyGILState_Ensure();
  } catch (...) {
    forget_unwound_frames();
    stop_thread_for_exit();
  }
}

void init_interpreter_lock() {
  main_thread_ident.store(nb::cast<unsigned long>(nb::module_::import_("threading").attr("main_thread")().attr("ident")),
                          std::memory_order_relaxed);
  nb::module_::import_("atexit").attr("register")(nb::cpp_function([] {
    // Exit hooks run after the threads that are not daemons have been joined.
    if (nb::cast<int>(nb::module_::import_("threading").attr("active_count")()) > 1) nb::set_leak_warnings(false);
  }));
}

}  // namespace velmora::python
