#pragma once

#include <cstddef>

namespace velmora {

// Blocks of this size and larger are aligned to it and backed by huge pages.
inline constexpr size_t kHugePageSize = size_t{2} << 20;

// Memory for large arrays that are read at random, such as the dense part of
// the store's tables. A block of at least kHugePageSize bytes is aligned to
// that size and the operating system is asked to back it with huge pages: a
// random read of a big array then seldom misses in address translation on top
// of its cache miss. Smaller blocks come from the ordinary allocator. Failure
// to allocate throws std::bad_alloc, as the standard allocator does.
void* allocate_huge_page_block(size_t bytes);
// Frees a block from allocate_huge_page_block; `bytes` is the size it was
// asked for.
void free_huge_page_block(void* block, size_t bytes) noexcept;

// A standard allocator over those blocks, for std::vector and its kin.
template <typename T>
class HugePageAllocator {
 public:
  using value_type = T;

  HugePageAllocator() noexcept = default;
  template <typename U>
  HugePageAllocator(const HugePageAllocator<U>&) noexcept {}  // NOLINT: rebinding is implicit.

  T* allocate(size_t count) { return static_cast<T*>(allocate_huge_page_block(count * sizeof(T))); }
  void deallocate(T* block, size_t count) noexcept { free_huge_page_block(block, count * sizeof(T)); }

  friend bool operator==(const HugePageAllocator&, const HugePageAllocator&) noexcept { return true; }
};

}  // namespace velmora
