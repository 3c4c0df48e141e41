#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <utility>

namespace velmora::python {

// A vector that keeps its first `Inline` elements inside itself and allocates
// only beyond them. It is neither copied nor moved: it stays where it was
// made, typically inside a Python object.
template <typename T, size_t Inline>
class InlineVector {
 public:
  InlineVector() noexcept : data_(inline_data()) {}
  InlineVector(const InlineVector&) = delete;
  InlineVector& operator=(const InlineVector&) = delete;
  ~InlineVector() {
    std::destroy_n(data_, size_);
    if (data_ != inline_data()) std::allocator<T>().deallocate(data_, capacity_);
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  const T& operator[](size_t position) const { return data_[position]; }
  std::span<const T> span() const { return {data_, size_}; }

  void reserve(size_t count) {
    if (count <= capacity_) return;
    T* grown = std::allocator<T>().allocate(count);
    std::uninitialized_move_n(data_, size_, grown);
    std::destroy_n(data_, size_);
    if (data_ != inline_data()) std::allocator<T>().deallocate(data_, capacity_);
    data_ = grown;
    capacity_ = count;
  }

  template <typename... Arguments>
  T& emplace_back(Arguments&&... arguments) {
    if (size_ == capacity_) reserve(capacity_ * 2);
    T* element = std::construct_at(data_ + size_, std::forward<Arguments>(arguments)...);
    ++size_;
    return *element;
  }

 private:
  T* inline_data() noexcept { return reinterpret_cast<T*>(inline_storage_); }

  T* data_;
  size_t size_ = 0;
  size_t capacity_ = Inline;
  alignas(T) std::byte inline_storage_[Inline * sizeof(T)];
};

}  // namespace velmora::python
