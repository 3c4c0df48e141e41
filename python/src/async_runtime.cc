#include "python/src/async_runtime.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "python/src/conversions.h"
#include "python/src/interpreter_lock.h"
#include "python/src/log_bridge.h"

namespace velmora::python {
namespace {

// Deep query plans recurse; a worker gets at least as much stack as a main
// thread usually has.
constexpr size_t kWorkerStackBytes = size_t{16} << 20;

// Keeps workers from taking the interpreter lock once the interpreter has
// begun to exit. Python force-exits a thread that takes the lock during
// finalisation, unwinding its C++ frames, which aborts the process when one of
// them cannot unwind; so at exit the gate closes, waits (without the lock)
// for the workers already past it, and lets no worker in again.
class InterpreterGate {
 public:
  bool enter() {
    std::lock_guard lock(mutex_);
    if (closed_ || interpreter_finalizing()) return false;
    ++inside_;
    return true;
  }
  void leave() {
    std::lock_guard lock(mutex_);
    if (--inside_ == 0) idle_.notify_all();
  }
  // Called at exit, with the interpreter lock held.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      if (inside_ == 0) return;
    }
    ReleasedInterpreterLock unlocked;
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return inside_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  bool closed_ = false;
  int inside_ = 0;
};

// Both live until the process ends: worker threads may still be running when
// static objects are destroyed.
InterpreterGate& gate() {
  static InterpreterGate* gate = new InterpreterGate();
  return *gate;
}

// The module's `_complete_future`, which the loop calls back on its thread.
PyObject* complete_callback = nullptr;

// The process-wide pool of worker threads, made on first use.
class WorkerPool {
 public:
  // The pool, or a RuntimeError when not one thread could be started.
  static WorkerPool& instance() {
    static std::mutex mutex;
    static WorkerPool* pool = nullptr;
    std::lock_guard lock(mutex);
    if (pool == nullptr) {
      auto* made = new WorkerPool();
      std::string error = made->start(std::max(2u, std::thread::hardware_concurrency()));
      if (made->workers_ == 0) {
        delete made;
        raise_exception(PyExc_RuntimeError, "OS can't spawn worker thread: " + error);
      }
      pool = made;
    }
    return *pool;
  }

  void submit(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
  }

 private:
  // Starts up to `count` workers; the text of the first failure, if any.
  std::string start(unsigned count) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kWorkerStackBytes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    std::string error;
    for (unsigned index = 0; index < count; ++index) {
      pthread_t thread;
      if (const int failed = pthread_create(&thread, &attributes, &WorkerPool::run, this); failed != 0) {
        error = std::strerror(failed);
        break;
      }
      ++workers_;
    }
    pthread_attr_destroy(&attributes);
    return error;
  }

  static void* run(void* self) {
    // Signals such as Ctrl-C are the main thread's to handle.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    auto& pool = *static_cast<WorkerPool*>(self);
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(pool.mutex_);
        pool.ready_.wait(lock, [&] { return !pool.tasks_.empty(); });
        task = std::move(pool.tasks_.front());
        pool.tasks_.pop_front();
      }
      task();
    }
    return nullptr;
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  unsigned workers_ = 0;
};

// Completes `future` through its loop; needs the interpreter lock. Nothing
// escapes: a loop that closed refuses the callback, and then the outcome has
// nobody to go to.
void complete(PyObject* future, PyObject* loop, const std::function<AsyncOutcome()>& finish) noexcept {
  try {
    AsyncOutcome outcome;
    try {
      outcome = finish ? finish() : AsyncOutcome{};
    } catch (nb::python_error& error) {
      outcome = AsyncOutcome{nb::borrow(error.value()), true};
    }
    if (!finish) {
      try {
        raise_exception(PyExc_RuntimeError, "Internal error: the asynchronous work failed");
      } catch (nb::python_error& error) {
        outcome = AsyncOutcome{nb::borrow(error.value()), true};
      }
    }
    nb::handle loop_handle(loop);
    if (nb::cast<bool>(loop_handle.attr("is_closed")())) return;
    loop_handle.attr("call_soon_threadsafe")(nb::handle(complete_callback), nb::handle(future), outcome.value,
                                             outcome.failed);
  } catch (nb::python_error&) {
    // Destroying the error clears it.
  } catch (...) {
  }
}

// `_complete_future(future, value, failed)`, run by the loop on its own
// thread: a future that its caller cancelled (or that is done otherwise) is
// left alone.
void complete_future(nb::handle future, nb::handle value, bool failed) {
  if (nb::cast<bool>(future.attr("done")())) return;
  future.attr(failed ? "set_exception" : "set_result")(value);
}

}  // namespace

nb::object run_async(AsyncWork work) {
  nb::object loop = nb::module_::import_("asyncio").attr("get_running_loop")();
  nb::object future = loop.attr("create_future")();
  WorkerPool& pool = WorkerPool::instance();
  // The task owns a reference to each, given back with the interpreter lock,
  // or kept for good once the interpreter has begun to exit.
  PyObject* future_reference = future.inc_ref().ptr();
  PyObject* loop_reference = loop.inc_ref().ptr();
  pool.submit([work = std::move(work), future_reference, loop_reference]() mutable {
    std::function<AsyncOutcome()> finish;
    try {
      finish = work();
    } catch (...) {
      finish = nullptr;
    }
    work = nullptr;
    if (!gate().enter()) return;
    {
      HeldInterpreterLock locked;
      complete(future_reference, loop_reference, finish);
      finish = nullptr;
      Py_DECREF(future_reference);
      Py_DECREF(loop_reference);
      deliver_log_events();
    }
    gate().leave();
  });
  return future;
}

void init_async_runtime(nb::module_& module) {
  module.def("_complete_future", &complete_future, nb::arg("future"), nb::arg("value").none(), nb::arg("failed"),
             "Completes an asyncio future from the velmora worker that ran its work\n"
             "(called by the event loop on its own thread).");
  complete_callback = module.attr("_complete_future").inc_ref().ptr();
  nb::module_::import_("atexit").attr("register")(nb::cpp_function([] { gate().close(); }));
}

}  // namespace velmora::python
