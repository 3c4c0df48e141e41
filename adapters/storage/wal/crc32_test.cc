#include "adapters/storage/wal/crc32.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(Crc32Test, MatchesTheIeeeCheckValue) {
  EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc32(""), 0u);
}

}  // namespace
}  // namespace velmora
