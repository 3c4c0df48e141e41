/*
 * Checks the naming, parsing and listing of log and snapshot files, using a scratch directory of
 * empty files whose names alone decide what each listing returns.
 */
#include "adapters/storage/wal/log_files.h"

#include <gtest/gtest.h>

#include "adapters/storage/wal/test_support.h"

namespace velmora {
namespace {

TEST(LogFilesTest, NamesArePaddedToEightDigits) {
  EXPECT_EQ(log_file_name(0), "wal_00000000.log");
  EXPECT_EQ(log_file_name(1), "wal_00000001.log");
  // 123456789 has nine digits, so no padding is added and the name grows past eight digits.
  EXPECT_EQ(log_file_name(123456789), "wal_123456789.log");
  EXPECT_EQ(snapshot_file_name(3), "snapshot_00000003.snap");
}

// The largest 64-bit value parses while one more is refused; a space, a minus sign, a trailing
// .tmp or an upper-case prefix each leave the name unmatched.
TEST(LogFilesTest, ParsingNames) {
  const struct {
    const char* name;
    std::optional<uint64_t> sequence;
  } cases[] = {
      {"wal_00000000.log", 0},
      {"wal_3.log", 3},
      {"wal_12.log", 12},
      {"wal_+5.log", 5},
      {"wal_123456789.log", 123456789},
      {"wal_18446744073709551615.log", 18446744073709551615u},
      {"wal_18446744073709551616.log", std::nullopt},  // beyond 64 bits
      {"wal_x.log", std::nullopt},
      {"wal_.log", std::nullopt},
      {"wal_+.log", std::nullopt},
      {"wal_-1.log", std::nullopt},
      {"wal_1 .log", std::nullopt},
      {"wal_1.log.tmp", std::nullopt},
      {"notes.log", std::nullopt},
      {"WAL_1.log", std::nullopt},
  };
  for (const auto& test : cases) EXPECT_EQ(parse_log_file_name(test.name), test.sequence) << test.name;
  EXPECT_EQ(parse_snapshot_file_name("snapshot_00000003.snap"), 3u);
  // A snapshot still carrying the temporary suffix is not a snapshot.
  EXPECT_EQ(parse_snapshot_file_name("snapshot_00000003.snap.tmp"), std::nullopt);
}

TEST(LogFilesTest, ListingIsInSequenceOrder) {
  testing::ScratchDirectory directory;
  for (const char* name : {"wal_12.log", "wal_3.log", "wal_x.log", "notes.log", "wal_100000000.log",
                           "wal_99999999.log", "checkpoint.meta", "snapshot_00000004.snap"}) {
    testing::write_file(directory / name, "");
  }
  // Not a regular file, so it is left out despite its .log extension; checkpoint.meta and the
  // snapshot are left out by their extensions.
  std::filesystem::create_directory(directory / "folder.log");
  auto files = list_log_files(directory.path());
  ASSERT_TRUE(files.has_value());
  std::vector<std::string> names;
  // notes.log and wal_x.log tie at sequence 0 and go by name; wal_99999999 precedes wal_100000000
  // because sequences compare as numbers, whereas text order would put the nine-digit name first.
  for (const LogFile& file : *files) names.push_back(file.path.filename().string());
  // Unnumbered names count as sequence 0.
  EXPECT_EQ(names, (std::vector<std::string>{"notes.log", "wal_x.log", "wal_3.log", "wal_12.log", "wal_99999999.log",
                                             "wal_100000000.log"}));
  EXPECT_FALSE((*files)[0].named_by_sequence);
  EXPECT_TRUE((*files)[2].named_by_sequence);
  // Unnumbered names take no part, so the answer is the largest parsed sequence.
  EXPECT_EQ(highest_log_sequence(directory.path()), 100000000u);
}

TEST(LogFilesTest, AMissingDirectoryHasNoFiles) {
  testing::ScratchDirectory directory;
  // A missing directory is success with no files, not an Io error.
  auto files = list_log_files(directory / "missing");
  ASSERT_TRUE(files.has_value());
  EXPECT_TRUE(files->empty());
  EXPECT_EQ(highest_log_sequence(directory / "missing"), 0u);
}

TEST(LogFilesTest, SnapshotsAreListedNewestFirst) {
  testing::ScratchDirectory directory;
  for (const char* name : {"snapshot_00000002.snap", "snapshot_00000010.snap", "snapshot_00000005.snap.tmp"}) {
    testing::write_file(directory / name, "");
  }
  auto files = list_snapshot_files(directory.path());
  ASSERT_TRUE(files.has_value());
  // The .snap.tmp file is left out, leaving sequences 10 and 2, newest first.
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].sequence, 10u);
  EXPECT_EQ((*files)[1].sequence, 2u);
}

}  // namespace
}  // namespace velmora
