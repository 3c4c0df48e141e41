/*
 * Turns a Python timeout argument into a clock duration and sets up the Cancellation for one
 * engine call. A call started on the main thread also gets a poller that runs Python signal
 * handlers under a briefly taken interpreter lock. An exception raised there is kept and thrown
 * only when raise_if_signalled is called after the engine returns.
 */
#include "python/src/interrupt.h"

#include <Python.h>

#include <cmath>
#include <string>

#include "python/src/conversions.h"
#include "python/src/interpreter_lock.h"

namespace velmora::python {
namespace {

// Longer timeouts (about 30 years) are no limit at all; they would overflow
// the clock's range.
constexpr double kLongestTimeoutSeconds = 1e9;

}  // namespace

InterruptibleCall::InterruptibleCall() {
  // Python runs signal handlers only on the main thread, so other threads get no poller.
  if (on_main_thread()) {
    cancellation_.set_poller([this] { return run_signal_handlers(); }, kSignalCheckInterval);
  }
}

std::optional<Cancellation::Clock::duration> timeout_argument(nb::handle timeout, const char* argument) {
  PyObject* object = timeout.ptr();
  if (object == Py_None) return std::nullopt;
  const PyNumberMethods* number = Py_TYPE(object)->tp_as_number;
  // bool is rejected even though it is an int; anything with __float__ or __index__ passes.
  if (PyBool_Check(object) || number == nullptr || (number->nb_float == nullptr && number->nb_index == nullptr)) {
    raise_argument_type_error(argument, "float or None", object);
  }
  const double seconds = PyFloat_AsDouble(object);
  // -1.0 is also a real value, so only a pending error means failure.
  if (seconds == -1.0 && PyErr_Occurred()) throw nb::python_error();
  if (std::isnan(seconds) || seconds < 0) {
    raise_value_error(std::string("argument '") + argument +
                      "': expected a non-negative number of seconds or None, got " +
                      nb::cast<std::string>(nb::repr(timeout)));
  }
  // For example, 1e10 means no limit; 2.5 becomes 2.5 s, truncated to the clock's tick.
  if (seconds > kLongestTimeoutSeconds) return std::nullopt;
  return std::chrono::duration_cast<Cancellation::Clock::duration>(std::chrono::duration<double>(seconds));
}

InterruptibleCall::InterruptibleCall(nb::handle timeout, const char* argument) : InterruptibleCall() {
  if (const auto limit = timeout_argument(timeout, argument)) cancellation_.set_timeout(*limit);
}

bool InterruptibleCall::run_signal_handlers() {
  // While the interpreter shuts down, signal handlers are no longer run.
  if (interpreter_finalizing()) return false;
  const HeldInterpreterLock held;
  if (PyErr_CheckSignals() == 0) return false;
  // This takes the exception and clears Python's error indicator, so the engine's checks can go
  // on.
  raised_ = nb::steal(PyErr_GetRaisedException());
  return true;
}

void InterruptibleCall::raise_if_signalled() {
  if (!raised_.is_valid()) return;
  // release empties raised_, so a second call does nothing; SetRaisedException steals the
  // reference.
  PyErr_SetRaisedException(raised_.release().ptr());
  throw nb::python_error();
}

}  // namespace velmora::python
