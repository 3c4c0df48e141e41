/*
 * Hands out and frees raw blocks, choosing by byte size between the ordinary allocator and
 * aligned, huge-page-advised memory.
 */
#include "core/common/huge_page_allocator.h"

#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace velmora {

void* allocate_huge_page_block(size_t bytes) {
  if (bytes < kHugePageSize) return ::operator new(bytes);
  // aligned_alloc takes a multiple of the alignment, so 3 MiB rounds up to 4 MiB.
  const size_t rounded = (bytes + kHugePageSize - 1) / kHugePageSize * kHugePageSize;
  void* block = std::aligned_alloc(kHugePageSize, rounded);
  if (block == nullptr) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
  // Only advice: without huge pages the block works the same.
  (void)madvise(block, rounded, MADV_HUGEPAGE);
#endif
  return block;
}

void free_huge_page_block(void* block, size_t bytes) noexcept {
  // The same size test as allocation picks the matching release.
  if (bytes < kHugePageSize) {
    ::operator delete(block);
  } else {
    std::free(block);
  }
}

}  // namespace velmora
