#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace velmora {

// Immutable text shared by reference count. Copying a SharedString never copies
// its bytes; the count is atomic, so copies may live on different threads.
// The empty text needs no allocation.
class SharedString {
 public:
  SharedString() noexcept = default;
  explicit SharedString(std::string_view text);
  SharedString(const SharedString& other) noexcept : rep_(other.rep_) { retain(); }
  SharedString(SharedString&& other) noexcept : rep_(other.rep_) { other.rep_ = nullptr; }
  SharedString& operator=(const SharedString& other) noexcept {
    other.retain();
    release();
    rep_ = other.rep_;
    return *this;
  }
  SharedString& operator=(SharedString&& other) noexcept;
  ~SharedString() { release(); }

  std::string_view view() const noexcept {
    return rep_ == nullptr ? std::string_view() : std::string_view(rep_->data(), rep_->size);
  }
  const char* data() const noexcept { return rep_ == nullptr ? "" : rep_->data(); }
  size_t size() const noexcept { return rep_ == nullptr ? 0 : rep_->size; }
  bool empty() const noexcept { return size() == 0; }
  std::string str() const { return std::string(view()); }
  // Starts loading the shared count into the cache, for a copy that is about
  // to be made: the copy then need not wait for memory.
  void prefetch() const noexcept {
    if (rep_ != nullptr) __builtin_prefetch(rep_, 1);
  }

  friend bool operator==(const SharedString& a, const SharedString& b) noexcept {
    return a.rep_ == b.rep_ || a.view() == b.view();
  }
  friend std::strong_ordering operator<=>(const SharedString& a, const SharedString& b) noexcept {
    return a.view() <=> b.view();
  }

 private:
  // The bytes follow the header in the same allocation.
  struct Rep {
    std::atomic<uint32_t> references;
    size_t size;
    char* data() noexcept { return reinterpret_cast<char*>(this + 1); }
  };

  void retain() const noexcept {
    if (rep_ != nullptr) rep_->references.fetch_add(1, std::memory_order_relaxed);
  }
  void release() noexcept {
    if (rep_ != nullptr && rep_->references.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy();
    rep_ = nullptr;
  }
  // Frees the text once its last holder lets go.
  void destroy() noexcept;

  Rep* rep_ = nullptr;
};

}  // namespace velmora

template <>
struct std::hash<velmora::SharedString> {
  size_t operator()(const velmora::SharedString& text) const noexcept {
    return std::hash<std::string_view>{}(text.view());
  }
};
