/*
 * Checks the exact bytes of an encoding, that malformed input is refused with a Serialization
 * error, and a write and read round trip in a scratch directory, including the missing-file and
 * oversized-file cases.
 */
#include "adapters/storage/wal/checkpoint_meta.h"

#include <gtest/gtest.h>

#include "adapters/storage/wal/test_support.h"

namespace velmora {
namespace {

using testing::from_hex;
using testing::to_hex;

TEST(CheckpointMetaTest, FourIntegersAndNothingElse) {
  const CheckpointMeta meta{EpochId(7), 300, 1700000000000, TxId(2)};
  // 7 and 2 fit in one byte each; 300 needs a prefix byte and two little-endian bytes (2C 01); the
  // millisecond time exceeds 32 bits and takes a prefix and eight bytes.
  EXPECT_EQ(to_hex(encode_checkpoint_meta(meta)), "07 FB 2C 01 FD 00 68 E5 CF 8B 01 00 00 02");
  auto decoded = decode_checkpoint_meta(encode_checkpoint_meta(meta));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, meta);
}

TEST(CheckpointMetaTest, AnythingButFourIntegersIsRefused) {
  // In order: empty input, only three integers, a fifth byte left over, prefix 255, and a two-byte
  // prefix with only one byte behind it.
  for (const char* hex : {"", "01 02 03", "01 02 03 04 05", "01 02 03 FF", "01 02 03 FB 01"}) {
    auto decoded = decode_checkpoint_meta(from_hex(hex));
    ASSERT_FALSE(decoded.has_value()) << hex;
    EXPECT_EQ(decoded.error().kind(), ErrorKind::Serialization) << hex;
  }
}

TEST(CheckpointMetaTest, WrittenThroughATemporaryFileAndReadBack) {
  testing::ScratchDirectory directory;
  auto missing = read_checkpoint(directory.path());
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());

  const CheckpointMeta meta{EpochId(3), 4, 5, TxId(6)};
  ASSERT_TRUE(write_checkpoint(directory.path(), meta).has_value());
  EXPECT_EQ(to_hex(testing::read_file(directory / "checkpoint.meta")), "03 04 05 06");
  // The temporary file is renamed away, so none is left behind.
  EXPECT_FALSE(std::filesystem::exists(directory / "checkpoint.meta.tmp"));
  auto read = read_checkpoint(directory.path());
  ASSERT_TRUE(read.has_value() && read->has_value());
  EXPECT_EQ(**read, meta);

  testing::write_file(directory / "checkpoint.meta", std::string(100, '\x01'));
  auto too_large = read_checkpoint(directory.path());
  ASSERT_FALSE(too_large.has_value());
  EXPECT_EQ(too_large.error().kind(), ErrorKind::Serialization);
}

}  // namespace
}  // namespace velmora
