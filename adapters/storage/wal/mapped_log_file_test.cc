#include "adapters/storage/wal/mapped_log_file.h"

#include <gtest/gtest.h>

#include <string>

#include "adapters/storage/wal/test_support.h"

namespace velmora {
namespace {

using testing::ScratchDirectory;

// The file holds the appended bytes, then nothing but zeros up to its length.
void expect_appended(const std::filesystem::path& path, const std::string& appended) {
  const std::string bytes = testing::read_file(path);
  ASSERT_GE(bytes.size(), appended.size());
  EXPECT_EQ(bytes.substr(0, appended.size()), appended);
  EXPECT_EQ(bytes.find_first_not_of('\0', appended.size()), std::string::npos);
}

TEST(MappedLogFileTest, AppendsThroughReservedRoomAndClosesToItsBytes) {
  ScratchDirectory directory;
  const auto path = directory / "log";
  // Steps smaller than, equal to and larger than the appends; the larger
  // ones span several pages, so the window moves.
  for (const uint64_t step : {uint64_t{1}, uint64_t{7}, uint64_t{5000}, uint64_t{1} << 20}) {
    SCOPED_TRACE(step);
    std::filesystem::remove(path);
    auto file = MappedLogFile::create(path, step);
    ASSERT_TRUE(file.has_value()) << file.error().to_text();
    std::string appended;
    for (int index = 0; index < 3000; ++index) {
      const std::string piece(1 + index % 13, static_cast<char>('a' + index % 26));
      ASSERT_TRUE(file->append(piece).has_value());
      appended += piece;
    }
    EXPECT_EQ(file->size(), appended.size());
    expect_appended(path, appended);
    ASSERT_TRUE(file->sync().has_value());
    // Taking the last bytes back leaves zeros, which later appends fill.
    ASSERT_TRUE(file->cut(appended.size() - 10).has_value());
    appended.resize(appended.size() - 10);
    expect_appended(path, appended);
    ASSERT_TRUE(file->append("tail").has_value());
    appended += "tail";
    ASSERT_TRUE(file->close().has_value());
    EXPECT_EQ(testing::read_file(path), appended);

    // Reopened, it appends after its last byte.
    auto reopened = MappedLogFile::open_existing(path, step);
    ASSERT_TRUE(reopened.has_value());
    EXPECT_EQ(reopened->size(), appended.size());
    ASSERT_TRUE(reopened->append("more").has_value());
    ASSERT_TRUE(reopened->close().has_value());
    EXPECT_EQ(testing::read_file(path), appended + "more");
  }
}

TEST(MappedLogFileTest, NoRoomFailsTheAppendAndChangesNothing) {
  ScratchDirectory directory;
  auto file = MappedLogFile::create(directory / "log", 1);
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(file->append("first").has_value());
  {
    testing::FileSizeLimit full(8);
    auto failed = file->append("does not fit");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), ErrorKind::Io);
    EXPECT_NE(failed.error().to_text().find("log"), std::string::npos);
  }
  EXPECT_EQ(file->size(), 5u);
  ASSERT_TRUE(file->append(" then more").has_value());
  ASSERT_TRUE(file->close().has_value());
  EXPECT_EQ(testing::read_file(directory / "log"), "first then more");
  EXPECT_FALSE(MappedLogFile::create(directory / "log", 1).has_value());  // never over an existing file
}

}  // namespace
}  // namespace velmora
