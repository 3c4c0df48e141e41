/*
 * Builds each non-empty SharedString as one malloc block holding the count header and the bytes,
 * and frees it the same way; move assignment hands the block over without touching the count.
 */
#include "core/common/shared_string.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace velmora {

SharedString::SharedString(std::string_view text) {
  // Empty text allocates nothing and leaves rep_ null.
  if (text.empty()) return;
  void* memory = std::malloc(sizeof(Rep) + text.size());
  if (memory == nullptr) throw std::bad_alloc();
  rep_ = new (memory) Rep{{1}, text.size()};
  std::memcpy(rep_->data(), text.data(), text.size());
}

SharedString& SharedString::operator=(SharedString&& other) noexcept {
  if (this != &other) {
    release();
    rep_ = other.rep_;
    other.rep_ = nullptr;
  }
  return *this;
}

void SharedString::destroy() noexcept {
  rep_->~Rep();
  std::free(rep_);
}

}  // namespace velmora
