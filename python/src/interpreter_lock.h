#pragma once

// Releasing and taking back the interpreter lock without ever letting Python
// end a thread inside the binding.
//
// While the interpreter shuts down, Python 3.12 ends every other thread that
// asks for the interpreter lock by unwinding its stack (pthread_exit). Daemon
// threads still calling into the module at exit get there, typically when
// they take the lock back after engine work. That unwinding must not cross
// the binding's frames: a destructor or noexcept frame on the way, or the
// catch-all handler that nanobind wraps around every bound function, aborts
// the process ("terminate called without an active exception"). The helpers
// here take the lock back only where the unwinding can be caught, and stop
// the thread there for good instead: it sleeps, holding no engine lock, until
// the process exits, which is what the interpreter wanted from it.
//
// Use these instead of nanobind's gil_scoped_release and gil_scoped_acquire.
// Whatever a thread holds when it is stopped (engine locks above all) stays
// held until exit, so the lock is released only around work that gives up
// every engine lock before it ends, as all engine calls do.

#include <Python.h>
#include <nanobind/nanobind.h>

namespace velmora::python {

namespace nb = nanobind;

// True once the interpreter has begun to shut down: Python code can no longer
// be relied on, and a thread other than the one shutting it down (the main
// thread) that asks for the interpreter lock is stopped.
bool interpreter_finalizing();

// Whether the calling thread holds the interpreter lock.
bool holds_interpreter_lock();

// Whether the calling thread is Python's main thread: the one that runs
// signal handlers and shuts the interpreter down. Needs no interpreter lock.
bool on_main_thread();

// Stops the calling thread until the process exits; it never returns. For a
// thread that may no longer run Python code because the interpreter is gone.
[[noreturn]] void stop_thread_for_exit();

// To be called first in a `catch (...)` that may hold Python's unwinding of a
// thread it ends at exit (pthread_exit). Unlike a C++ throw, that unwinding
// does not tell AddressSanitizer that the frames it passed are gone, so the
// guard zones they leave below the catching frame would be taken for
// overflows by the next code to use that stack: the sanitizer's own handling
// of a call that does not return (its intercepted sigaltstack writes there).
// Does nothing in other builds.
void forget_unwound_frames();

// Releases the interpreter lock for as long as the object lives; the calling
// thread must hold it. Taking it back at the end stops the thread for good
// when the interpreter is shutting down (see above).
class ReleasedInterpreterLock {
 public:
  ReleasedInterpreterLock() : state_(PyEval_SaveThread()) {}
  ~ReleasedInterpreterLock();
  ReleasedInterpreterLock(const ReleasedInterpreterLock&) = delete;
  ReleasedInterpreterLock& operator=(const ReleasedInterpreterLock&) = delete;

 private:
  PyThreadState* state_;
};

// Takes the interpreter lock for as long as the object lives, on a thread that
// does not hold it: one that released it for engine work, or one that Python
// did not start. Stops the thread for good instead when the interpreter is
// shutting down.
class HeldInterpreterLock {
 public:
  HeldInterpreterLock();
  ~HeldInterpreterLock() { PyGILState_Release(state_); }
  HeldInterpreterLock(const HeldInterpreterLock&) = delete;
  HeldInterpreterLock& operator=(const HeldInterpreterLock&) = delete;

 private:
  PyGILState_STATE state_;
};

// Notes which thread is the main one, and registers an exit hook: objects
// that daemon threads still hold when the interpreter exits are never freed,
// like everything else those threads hold, and the hook keeps nanobind from
// reporting them as leaks when such threads are alive. Runs when the module
// is imported.
void init_interpreter_lock();

}  // namespace velmora::python
