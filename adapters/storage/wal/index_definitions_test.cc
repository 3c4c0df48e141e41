/*
 * Tests the index definition encoding byte for byte, its refusal of damaged input, and the round
 * trip through a database directory.
 */
#include "adapters/storage/wal/index_definitions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/storage/wal/log_format.h"
#include "adapters/storage/wal/posix_file.h"
#include "adapters/storage/wal/test_support.h"

namespace velmora {
namespace {

TEST(IndexDefinitionsTest, EncodesCountThenLabelKeyAndFlag) {
  const std::vector<IndexDefinition> definitions = {{"Person", "uid", true}, {"", "é", false}};
  const std::string bytes = encode_index_definitions(definitions);
  // The expected bytes hold the count, each label and key as length-prefixed text, and the flag;
  // the second definition has an empty label and a two-byte UTF-8 key. The explicit length of 18
  // keeps the embedded zero bytes in the string.
  EXPECT_EQ(bytes, std::string("\x02\x06Person\x03uid\x01\x00\x02\xc3\xa9\x00", 18));
  auto decoded = decode_index_definitions(bytes);
  ASSERT_TRUE(decoded) << decoded.error().to_text();
  EXPECT_EQ(*decoded, definitions);
}

TEST(IndexDefinitionsTest, RefusesDamagedBytes) {
  const std::string whole = encode_index_definitions(std::vector<IndexDefinition>{{"A", "k", false}});
  struct Case {
    std::string name;
    std::string bytes;
  };
  // Each case breaks one rule: a final byte cut off, a byte too many, a count that no remaining
  // bytes can hold, a label byte that is not UTF-8, and a flag of neither zero nor one.
  const std::vector<Case> cases = {
      {"truncated", whole.substr(0, whole.size() - 1)},
      {"stray byte", whole + '\0'},
      {"count beyond the bytes", std::string("\xfa", 1)},
      {"label not UTF-8", std::string("\x01\x01\xff\x01k\x00", 6)},
      {"flag not a boolean", std::string("\x01\x01" "A\x01k\x07", 6)},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(decode_index_definitions(c.bytes)) << c.name;
  }
}

TEST(IndexDefinitionsTest, ReadsWhatWasWrittenAndNothingWithoutAFile) {
  testing::ScratchDirectory directory;
  // Reading a directory without the file gives no definitions rather than an error.
  auto none = read_index_definitions(directory.path());
  ASSERT_TRUE(none) << none.error().to_text();
  EXPECT_TRUE(none->empty());

  const std::vector<IndexDefinition> definitions = {{"Person", "name", false}};
  ASSERT_TRUE(write_index_definitions(directory.path(), definitions));
  auto read = read_index_definitions(directory.path());
  ASSERT_TRUE(read) << read.error().to_text();
  EXPECT_EQ(*read, definitions);
  // A write that succeeded must leave no temporary file with the suffix behind.
  EXPECT_FALSE(std::filesystem::exists(directory.path() / (std::string(log_format::kIndexDefinitionsName) +
                                                           std::string(log_format::kTemporarySuffix))));
}

}  // namespace
}  // namespace velmora
