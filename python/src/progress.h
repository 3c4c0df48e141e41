#pragma once

#include <nanobind/nanobind.h>

#include <cstddef>

namespace velmora::python {

namespace nb = nanobind;

// A progress bar for long work when the caller asked for one (tqdm when it is
// installed, nothing otherwise), closed when the object goes however the work
// ends. `total` is a count, or an object whose len() gives one (or none).
// Needs the interpreter lock throughout.
class ProgressBar {
 public:
  ProgressBar(bool wanted, nb::handle total, const char* description, const char* unit = "rows") {
    if (wanted) bar_ = nb::module_::import_("velmora._import").attr("progress_bar")(total, description, unit);
  }
  ~ProgressBar() {
    if (active()) {
      try {
        bar_.attr("close")();
      } catch (nb::python_error& error) {
        error.discard_as_unraisable("closing a progress bar");
      }
    }
  }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  bool active() const { return bar_.is_valid() && !bar_.is_none(); }
  void update(size_t count) {
    if (active()) bar_.attr("update")(count);
  }

 private:
  nb::object bar_;
};

}  // namespace velmora::python
