#pragma once

#include <concepts>
#include <memory>
#include <type_traits>
#include <utility>

namespace velmora {

// A uniquely owned, heap-allocated value with value semantics: copying a Box
// copies what it holds. Recursive plan and syntax-tree nodes hold their
// children in boxes.
template <typename T>
class Box {
 public:
  Box(T value) : pointer_(std::make_unique<T>(std::move(value))) {}  // NOLINT: boxing is implicit.
  // Anything T can be made from boxes directly, so nested records need no
  // spelled-out conversions.
  template <typename U>
    requires(!std::same_as<std::decay_t<U>, Box> && !std::same_as<std::decay_t<U>, T> &&
             std::convertible_to<U, T>)
  Box(U&& value) : pointer_(std::make_unique<T>(std::forward<U>(value))) {}  // NOLINT
  Box(const Box& other) : pointer_(std::make_unique<T>(*other.pointer_)) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) pointer_ = std::make_unique<T>(*other.pointer_);
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;

  T& operator*() { return *pointer_; }
  const T& operator*() const { return *pointer_; }
  T* operator->() { return pointer_.get(); }
  const T* operator->() const { return pointer_.get(); }
  T& get() { return *pointer_; }
  const T& get() const { return *pointer_; }
  // False only for a box whose value was moved away with the box itself
  // (`Box other = std::move(box)`); such a box may only be destroyed or
  // assigned to. Teardown code that empties trees checks it.
  bool has_value() const { return pointer_ != nullptr; }

 private:
  std::unique_ptr<T> pointer_;
};

}  // namespace velmora
