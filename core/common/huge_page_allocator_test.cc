/*
 * Checks that vectors on HugePageAllocator store, grow and copy values alike on both sides of the
 * size threshold.
 */
#include "core/common/huge_page_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace velmora {
namespace {

TEST(HugePageAllocatorTest, SmallAndLargeVectorsWorkAlike) {
  // 16 elements use the ordinary allocator. The second count is three elements past one huge page,
  // so that block must be aligned.
  for (size_t count : {size_t{16}, kHugePageSize / sizeof(uint64_t) + 3}) {
    std::vector<uint64_t, HugePageAllocator<uint64_t>> values(count);
    for (size_t index = 0; index < count; ++index) values[index] = index * 3;
    values.push_back(7);  // grows into a new block and moves the old contents
    EXPECT_EQ(values[count - 1], (count - 1) * 3);
    EXPECT_EQ(values.back(), 7u);
    if (count * sizeof(uint64_t) >= kHugePageSize) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(values.data()) % kHugePageSize, 0u);
    }
  }
}

}  // namespace
}  // namespace velmora
