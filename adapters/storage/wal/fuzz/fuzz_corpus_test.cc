#include <gtest/gtest.h>

#include <filesystem>

#include "adapters/storage/wal/fuzz/fuzz_targets.h"
#include "adapters/storage/wal/log_reader.h"
#include "adapters/storage/wal/snapshot.h"
#include "adapters/storage/wal/test_support.h"

namespace velmora {
namespace {

// Runs a fuzz target over every file of its corpus: the seeds and every input
// a fuzzing run found worth keeping, crashes included once they are fixed.
size_t replay(const std::filesystem::path& corpus, int (*target)(const uint8_t*, size_t)) {
  size_t inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    const std::string bytes = testing::read_file(entry.path());
    EXPECT_EQ(target(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0) << entry.path();
    ++inputs;
  }
  return inputs;
}

TEST(FuzzCorpusTest, LogFrames) {
  EXPECT_GT(replay(std::filesystem::path(VELMORA_WAL_FUZZ_CORPUS) / "log_frames", fuzz_log_frames), 0u);
}

TEST(FuzzCorpusTest, Snapshot) {
  EXPECT_GT(replay(std::filesystem::path(VELMORA_WAL_FUZZ_CORPUS) / "snapshot", fuzz_snapshot), 0u);
}

// The seeds are meant to reach deep into the decoders, so they must be sound
// inputs themselves.
TEST(FuzzCorpusTest, TheSeedsAreSoundInputs) {
  const std::filesystem::path corpus(VELMORA_WAL_FUZZ_CORPUS);
  const std::string log = testing::read_file(corpus / "log_frames" / "log_committed");
  StringSource source(log);
  LogReader reader(source);
  size_t records = 0;
  while (true) {
    auto record = reader.read_record();
    ASSERT_TRUE(record.has_value()) << record.error().to_text();
    if (!*record) break;
    ++records;
  }
  EXPECT_EQ(records, 8u);

  testing::VectorSink sink;
  auto info = load_snapshot_bytes(testing::read_file(corpus / "snapshot" / "small_graph"), sink);
  ASSERT_TRUE(info.has_value()) << info.error().to_text();
  EXPECT_EQ(sink.nodes.size(), 3u);
  EXPECT_EQ(sink.edges.size(), 2u);
  EXPECT_EQ(sink.counters, (SnapshotCounters{20, 9}));
}

}  // namespace
}  // namespace velmora
