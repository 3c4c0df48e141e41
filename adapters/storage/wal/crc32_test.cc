/*
 * Checks the standard check value, the empty input, and that extending a checksum in two pieces
 * matches checksumming the whole.
 */
#include "adapters/storage/wal/crc32.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(Crc32Test, MatchesTheIeeeCheckValue) {
  EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc32(""), 0u);
}

TEST(Crc32Test, ExtendingEqualsChecksummingTheWhole) {
  EXPECT_EQ(crc32_extend(crc32("1234"), "56789"), 0xCBF43926u);
  EXPECT_EQ(crc32_extend(crc32("123456789"), ""), 0xCBF43926u);
}

}  // namespace
}  // namespace velmora
