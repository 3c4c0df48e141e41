#include "python/src/interrupt.h"

#include <Python.h>
#include <pythread.h>

#include "python/src/log_bridge.h"

namespace velmora::python {
namespace {

// The identity of Python's main thread, the one that runs signal handlers.
unsigned long main_thread_ident() {
  static const unsigned long ident = [] {
    nb::object threading = nb::module_::import_("threading");
    return nb::cast<unsigned long>(threading.attr("main_thread")().attr("ident"));
  }();
  return ident;
}

}  // namespace

InterruptibleCall::InterruptibleCall() {
  if (PyThread_get_thread_ident() != main_thread_ident()) return;
  cancellation_.set_poller([this] {
    if (interpreter_finalizing()) return false;
    nb::gil_scoped_acquire acquire;
    if (PyErr_CheckSignals() == 0) return false;
    pending_ = PyErr_GetRaisedException();
    return true;
  });
}

InterruptibleCall::~InterruptibleCall() { Py_XDECREF(pending_); }

void InterruptibleCall::raise_if_interrupted(const Error& error) {
  if (pending_ == nullptr || error.kind() != ErrorKind::Interrupted) return;
  PyObject* exception = pending_;
  pending_ = nullptr;
  PyErr_SetRaisedException(exception);
  throw nb::python_error();
}

}  // namespace velmora::python
