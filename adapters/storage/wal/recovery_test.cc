/*
 * Tests recover() on log files and snapshots built byte by byte, then on logs written by
 * WalManager and damaged by cutting or bit flips. Each case checks which records reach the sink,
 * how many warnings recovery logs under its target, and the WalResume it returns. The damage
 * sweeps also recover a second time, then let a writer append from that resume point. A third
 * recovery must return the same records plus the new commit.
 */
#include "adapters/storage/wal/recovery.h"

#include <gtest/gtest.h>

#include "adapters/storage/wal/log_files.h"
#include "adapters/storage/wal/log_reader.h"
#include "adapters/storage/wal/test_support.h"

namespace velmora {
namespace {

using testing::frames;
using testing::LogCapture;
using testing::ScratchDirectory;

// Must equal the target recovery logs under, or LogCapture catches none of its events.
constexpr const char* kTarget = "velmora_adapters::storage::wal::recovery";

// Every marker names TxId(1), so markers alone never raise highest_tx past 1.
const WalRecord kCreate = WalRecord::CreateNode{NodeId(1), {"Person"}};
const WalRecord kCreateOther = WalRecord::CreateNode{NodeId(2), {}};
const WalRecord kSet = WalRecord::SetNodeProperty{NodeId(1), "name", Value::string("Ann")};
const WalRecord kCommit = WalRecord::TxCommit{TxId(1)};
const WalRecord kAbort = WalRecord::TxAbort{TxId(1)};
const WalRecord kCheckpoint = WalRecord::Checkpoint{TxId(1)};

// A failed recovery is recorded as a test failure, and an empty RecoveredLog lets the test go on.
RecoveredLog recover_ok(const std::filesystem::path& directory,
                        const std::optional<CheckpointMeta>& checkpoint = std::nullopt) {
  auto recovered = recover(directory, checkpoint);
  EXPECT_TRUE(recovered.has_value()) << recovered.error().to_text();
  return recovered ? std::move(*recovered) : RecoveredLog{};
}

// Bytes of a frame holding `record` whose checksum is wrong.
std::string damaged_frame(const WalRecord& record) {
  std::string frame = frames({record});
  // Changing the last byte keeps the frame's length. The reader takes in the whole frame and
  // reports a checksum mismatch, as the warning test expects, not a cut-off frame.
  testing::increment_byte(frame, frame.size() - 1);
  return frame;
}

TEST(RecoveryTest, AnEmptyOrMissingDirectoryRecoversNothing) {
  ScratchDirectory directory;
  // An existing empty directory and a path that does not exist both recover nothing and resume at
  // sequence 0.
  for (const auto& path : {directory.path(), directory / "missing"}) {
    const RecoveredLog log = recover_ok(path);
    EXPECT_TRUE(log.records.empty());
    EXPECT_FALSE(log.outcome.snapshot.has_value());
    EXPECT_EQ(log.outcome.resume.sequence, 0u);
  }
}

// In the abort case, kCreate is pending when kAbort drops it. kCreateOther is then pending until
// kCheckpoint drops it, and only the marker is applied. In the damage case, the bad frame stops
// file 0 with kCreate pending, so the later kCreateOther and kCommit there are never read. File
// 1's kCommit then confirms kCreate and kSet.
TEST(RecoveryTest, MarkersDecideWhatIsConfirmed) {
  const struct {
    std::vector<std::pair<std::string, std::string>> files;  // name, bytes
    std::vector<WalRecord> expected;
    size_t warnings;
  } cases[] = {
      {{{"wal_00000000.log", frames({kCreate, kSet, kCommit})}}, {kCreate, kSet, kCommit}, 0},
      // A record no marker follows is the rest of a write cut short: a warning.
      {{{"wal_00000000.log", frames({kCreate, kCommit, kCreateOther})}}, {kCreate, kCommit}, 1},
      {{{"wal_00000000.log", frames({kCreate, kAbort, kCreateOther, kCheckpoint})}}, {kCheckpoint}, 0},
      // Pending records carry over into the next file.
      {{{"wal_00000000.log", frames({kCreate})}, {"wal_00000001.log", frames({kSet, kCommit})}},
       {kCreate, kSet, kCommit},
       0},
      // A damaged frame ends its file; the next file is still read, and its
      // marker confirms what was pending before the damage.
      {{{"wal_00000000.log", frames({kCreate}) + damaged_frame(kCommit) + frames({kCreateOther, kCommit})},
        {"wal_00000001.log", frames({kSet, kCommit})}},
       {kCreate, kSet, kCommit},
       1},
      // Files are read by number, not by name.
      {{{"wal_10.log", frames({kCommit})}, {"wal_9.log", frames({kCreate})}}, {kCreate, kCommit}, 0},
      // A name without a number counts as sequence 0.
      {{{"notes.log", frames({kCreate})}, {"wal_00000000.log", frames({kCommit})}}, {kCreate, kCommit}, 0},
      // Records that no marker follows are dropped at the end, with a warning.
      {{{"wal_00000000.log", frames({kCreate, kCommit, kSet})}, {"wal_00000001.log", frames({kCreateOther})}},
       {kCreate, kCommit},
       1},
  };
  for (const auto& test : cases) {
    ScratchDirectory directory;
    // Each case writes its files into a fresh directory.
    for (const auto& [name, bytes] : test.files) testing::write_file(directory / name, bytes);
    LogCapture capture(kTarget);
    const RecoveredLog log = recover_ok(directory.path());
    // The first file name identifies the failing case.
    EXPECT_EQ(log.records, test.expected) << test.files[0].first;
    EXPECT_EQ(capture.messages(LogLevel::Warn).size(), test.warnings);
  }
}

TEST(RecoveryTest, TheWarningNamesTheFileAndTheError) {
  ScratchDirectory directory;
  testing::write_file(directory / "wal_00000000.log", frames({kCreate, kCommit}) + damaged_frame(kSet));
  LogCapture capture(kTarget);
  // The damaged kSet frame ends the file, so only the committed pair is applied.
  const RecoveredLog log = recover_ok(directory.path());
  EXPECT_EQ(log.records, (std::vector<WalRecord>{kCreate, kCommit}));
  EXPECT_EQ(capture.messages(LogLevel::Warn),
            std::vector<std::string>{"WAL corruption detected in " + (directory / "wal_00000000.log").string() +
                                     ": Storage error: Storage corruption: WAL checksum mismatch"});
  EXPECT_EQ(log.outcome.damaged_files, 1u);
  // The file with the highest sequence is damaged, so the writer must not append to it.
  EXPECT_TRUE(log.outcome.resume.start_new_file);
}

// Snapshot sequence 3 sets where replay starts: wal 2 is skipped with a debug event, and wal 3's
// kSet and kCommit are applied. highest_tx comes from the snapshot's TxId(6), since the markers
// name only 1. Resume stays at 3, the snapshot's sequence and the highest file read.
TEST(RecoveryTest, ASnapshotCoversTheFilesBelowItsSequence) {
  ScratchDirectory directory;
  testing::VectorSource graph;
  graph.nodes.push_back(testing::make_node(1, {"Person"}, {{PropertyKey("name"), Value::string("Ann")}}));
  graph.counters_value = {5, 0};
  ASSERT_TRUE(write_snapshot(directory / "snapshot_00000003.snap", SnapshotInfo{3, EpochId(4), TxId(6), 0}, graph)
                  .has_value());
  testing::write_file(directory / "wal_00000002.log", frames({kCreateOther, kCommit}));
  testing::write_file(directory / "wal_00000003.log", frames({kSet, kCommit}));

  LogCapture capture(kTarget);
  const RecoveredLog log = recover_ok(directory.path(), CheckpointMeta{EpochId(4), 3, 0, TxId(6)});
  ASSERT_EQ(log.nodes.size(), 1u);
  EXPECT_EQ(log.nodes[0].id, NodeId(1));
  EXPECT_EQ(log.counters, (SnapshotCounters{5, 0}));
  EXPECT_EQ(log.records, (std::vector<WalRecord>{kSet, kCommit}));
  EXPECT_EQ(log.outcome.snapshot->sequence, 3u);
  EXPECT_EQ(log.outcome.highest_tx, TxId(6));
  EXPECT_EQ(capture.messages(LogLevel::Info),
            std::vector<std::string>{"Recovering from checkpoint at epoch 4, starting from log sequence 3"});
  EXPECT_EQ(capture.messages(LogLevel::Debug),
            std::vector<std::string>{"Skipping log file " + (directory / "wal_00000002.log").string() +
                                     " (sequence 2 < checkpoint 3)"});
  EXPECT_EQ(log.outcome.resume.sequence, 3u);
}

TEST(RecoveryTest, CheckpointMetadataAloneSkipsNothing) {
  // Without a snapshot nothing but the log holds the graph.
  ScratchDirectory directory;
  testing::write_file(directory / "wal_00000002.log", frames({kCreate, kCommit}));
  testing::write_file(directory / "wal_00000003.log", frames({kSet, kCommit}));
  LogCapture capture(kTarget);
  // The metadata names sequence 3, but with no snapshot present replay starts at 0 and both files
  // are read.
  const RecoveredLog log = recover_ok(directory.path(), CheckpointMeta{EpochId(4), 3, 0, TxId(1)});
  EXPECT_EQ(log.records, (std::vector<WalRecord>{kCreate, kCommit, kSet, kCommit}));
  EXPECT_EQ(capture.messages(LogLevel::Info),
            std::vector<std::string>{"Recovering from checkpoint at epoch 4, starting from log sequence 0"});
  EXPECT_TRUE(capture.messages(LogLevel::Debug).empty());
}

// The flipped bit makes snapshot 2 fail verification, so snapshot 1 is loaded and replay starts at
// 1. The damaged snapshot's sequence, 2, is above that, so log file 1 must exist to bridge the
// gap.
TEST(RecoveryTest, ADamagedSnapshotFallsBackToAnOlderOneWhileTheLogBridgesTheGap) {
  ScratchDirectory directory;
  testing::VectorSource older;
  older.nodes.push_back(testing::make_node(1, {}, {}));
  testing::VectorSource newer;
  newer.nodes.push_back(testing::make_node(1, {}, {}));
  newer.nodes.push_back(testing::make_node(2, {}, {}));
  ASSERT_TRUE(write_snapshot(directory / "snapshot_00000001.snap", SnapshotInfo{1, EpochId(0), TxId(0), 0}, older).has_value());
  ASSERT_TRUE(write_snapshot(directory / "snapshot_00000002.snap", SnapshotInfo{2, EpochId(0), TxId(0), 0}, newer).has_value());
  std::string damaged = testing::read_file(directory / "snapshot_00000002.snap");
  testing::flip_bit(damaged, 8 * 20);
  testing::write_file(directory / "snapshot_00000002.snap", damaged);
  testing::write_file(directory / "wal_00000001.log", frames({kCreateOther, kCommit}));
  testing::write_file(directory / "wal_00000002.log", frames({kSet, kCommit}));

  {
    LogCapture capture(kTarget);
    const RecoveredLog log = recover_ok(directory.path());
    EXPECT_EQ(log.outcome.snapshot->sequence, 1u);
    EXPECT_EQ(log.nodes.size(), 1u);
    // Both files are replayed on top of the older snapshot's single node.
    EXPECT_EQ(log.records, (std::vector<WalRecord>{kCreateOther, kCommit, kSet, kCommit}));
    const auto warnings = capture.messages(LogLevel::Warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("Ignoring damaged snapshot " +
                                        (directory / "snapshot_00000002.snap").string() + ": "))
        << warnings[0];
  }

  // Once the files between are gone, the graph cannot be rebuilt: refuse
  // rather than open it with commits missing.
  std::filesystem::remove(directory / "wal_00000001.log");
  // The gap is 2 - 1 = 1 file, sequence 1, which is now absent, so recovery fails with a storage
  // error naming it.
  auto refused = recover(directory.path(), std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::Storage);
  EXPECT_NE(refused.error().to_text().find("wal_00000001.log"), std::string::npos) << refused.error().to_text();
}

// Resume follows the file with the highest sequence, number 7. start_new_file is set when that
// file is damaged, including a tail that stops inside a length field. abort_pending is set when
// change records are left with no marker: the last case has kCreate pending behind a damaged
// kCommit, so both flags are true.
TEST(RecoveryTest, ResumeTellsTheWriterWhereToGoOn) {
  const struct {
    std::string tail;
    WalResume resume;
  } cases[] = {
      {frames({kCreate, kCommit}), {7, false, false}},
      {frames({kCreate, kCommit, kSet}), {7, false, true}},
      {frames({kCreate, kCommit}) + "\x03\x00", {7, true, false}},         // torn length
      {frames({kCreate, kCommit}) + damaged_frame(kSet), {7, true, false}},
      {frames({kCreate}) + damaged_frame(kCommit), {7, true, true}},
  };
  for (const auto& test : cases) {
    ScratchDirectory directory;
    // File 6 is damaged as well, but it is not the last file, so its damage must not show in the
    // resume.
    testing::write_file(directory / "wal_00000006.log", frames({kCommit}) + damaged_frame(kCommit));
    testing::write_file(directory / "wal_00000007.log", test.tail);
    const WalResume resume = recover_ok(directory.path()).outcome.resume;
    EXPECT_EQ(resume.sequence, test.resume.sequence);
    // The tail is printed in hex so a failing case can be told apart.
    EXPECT_EQ(resume.start_new_file, test.resume.start_new_file) << testing::to_hex(test.tail);
    EXPECT_EQ(resume.abort_pending, test.resume.abort_pending) << testing::to_hex(test.tail);
  }
}

// apply fails on the first confirmed record. Its error ends recovery and comes back unchanged.
TEST(RecoveryTest, ASinkFailureEndsRecovery) {
  ScratchDirectory directory;
  testing::write_file(directory / "wal_00000000.log", frames({kCreate, kCommit}));
  class FailingSink final : public RecoverySink {
   public:
    Status load_node(Node) override { return {}; }
    Status load_edge(Edge) override { return {}; }
    Status load_counters(const SnapshotCounters&) override { return {}; }
    Status apply(const WalRecord&) override { return failure(Error::internal("store refused")); }
  } sink;
  auto failed = recover(directory.path(), std::nullopt, sink);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_text(), "Internal error: store refused");
}

// ---- Damage sweep: a log written by the writer, cut and bit-flipped. ----

struct WrittenLog {
  // The whole of wal_00000000.log as the writer left it.
  std::string bytes;
  std::vector<WalRecord> records;     // every frame, in order
  std::vector<uint64_t> frame_ends;   // the offset after each frame
};

// Blocks of 1 to 3 changes, each followed by its commit marker.
std::vector<std::vector<WalRecord>> sweep_blocks() {
  // Block 0 gets all three changes and blocks 1, 5 and 7 get one, so blocks differ in length: 3,
  // 1, 2, 2, 2, 1, 3, 1.
  std::vector<std::vector<WalRecord>> blocks;
  for (uint64_t block = 0; block < 8; ++block) {
    std::vector<WalRecord> changes = {WalRecord::CreateNode{NodeId(block), {"N"}}};
    if (block % 2 == 0) changes.push_back(WalRecord::SetNodeProperty{NodeId(block), "v", Value::int64(block)});
    if (block % 3 == 0) changes.push_back(WalRecord::RemoveNodeProperty{NodeId(block), "gone"});
    blocks.push_back(changes);
  }
  return blocks;
}

WrittenLog write_sweep_log(const std::filesystem::path& directory) {
  {
    WalOptions options;
    options.sync_mode = WalSyncMode::FlushOnly;
    auto wal = WalManager::open(directory, options, WalResume{});
    EXPECT_TRUE(wal.has_value());
    uint64_t tx = 2;
    for (const auto& changes : sweep_blocks()) {
      LogBlock block;
      for (const WalRecord& change : changes) EXPECT_TRUE(block.add(change).has_value());
      EXPECT_TRUE((*wal)->commit(block, TxId(tx++)).has_value());
    }
  }
  WrittenLog log;
  log.bytes = testing::read_file(directory / "wal_00000000.log");
  // The written bytes are parsed again in memory. After each record, valid_end() gives the offset
  // where that frame ends.
  StringSource source(log.bytes);
  LogReader reader(source);
  while (true) {
    auto record = reader.read_record();
    if (!record || !*record) break;
    log.records.push_back(std::move(**record));
    log.frame_ends.push_back(reader.valid_end());
  }
  // The file must hold whole frames and nothing after them.
  EXPECT_EQ(log.frame_ends.back(), log.bytes.size());
  return log;
}

// What recovery must return when only the first `intact_frames` frames can
// be read: every change whose commit marker is among them, with its marker.
std::vector<WalRecord> confirmed_prefix(const WrittenLog& log, size_t intact_frames) {
  // Applies recovery's rule to the first `intact_frames` records. Changes wait until a TxCommit,
  // which confirms them along with itself; any other marker drops them. Changes of a block cut
  // before its commit are not returned.
  std::vector<WalRecord> confirmed;
  std::vector<WalRecord> pending;
  for (size_t index = 0; index < intact_frames; ++index) {
    const WalRecord& record = log.records[index];
    if (!record.is_marker()) {
      pending.push_back(record);
    } else if (record.type() == log_format::RecordType::TxCommit) {
      confirmed.insert(confirmed.end(), pending.begin(), pending.end());
      confirmed.push_back(record);
      pending.clear();
    } else {
      pending.clear();
    }
  }
  return confirmed;
}

// Recovers a damaged log, checks it yields `expected` (twice over), then lets
// the writer go on and checks that what it appends survives the next recovery.
void check_damaged_log(const std::filesystem::path& directory, const std::vector<WalRecord>& expected,
                       bool expect_warning, const std::string& label) {
  LogCapture capture(kTarget);
  const RecoveredLog first = recover_ok(directory);
  EXPECT_EQ(first.records, expected) << label;
  EXPECT_EQ(capture.messages(LogLevel::Warn).size(), expect_warning ? 1u : 0u) << label;
  EXPECT_EQ(recover_ok(directory).records, expected) << label << " (recovered again)";

  WalOptions options;
  options.sync_mode = WalSyncMode::FlushOnly;
  auto wal = WalManager::open(directory, options, first.outcome.resume);
  ASSERT_TRUE(wal.has_value()) << label;
  LogBlock block;
  const WalRecord later = WalRecord::CreateNode{NodeId(99), {"Later"}};
  ASSERT_TRUE(block.add(later).has_value());
  ASSERT_TRUE((*wal)->commit(block, TxId(99)).has_value()) << label;
  // Ending the writer before recovery reads the directory.
  wal->reset();

  std::vector<WalRecord> with_later = expected;
  with_later.push_back(later);
  with_later.push_back(WalRecord::TxCommit{TxId(99)});
  EXPECT_EQ(recover_ok(directory).records, with_later) << label << " (after writing on)";
}

TEST(RecoveryTest, CuttingTheLogAtAnyByteOfItsLastFramesKeepsTheConfirmedPrefix) {
  ScratchDirectory scratch;
  const WrittenLog log = write_sweep_log(scratch / "original");
  // Cuts start at the end of the sixth frame from the end and run through every byte up to the
  // full file.
  const size_t first_cut = log.frame_ends[log.frame_ends.size() - 6];
  for (size_t cut = first_cut; cut <= log.bytes.size(); ++cut) {
    const auto directory = scratch / ("cut" + std::to_string(cut));
    std::filesystem::create_directories(directory);
    testing::write_file(directory / "wal_00000000.log", log.bytes.substr(0, cut));
    size_t intact = 0;
    while (intact < log.frame_ends.size() && log.frame_ends[intact] <= cut) ++intact;
    const uint64_t intact_end = intact == 0 ? 0 : log.frame_ends[intact - 1];
    // Any part of a frame after the last whole one, or whole records that no
    // marker confirms, is a write cut short: both are reported.
    bool unconfirmed = false;
    // Each pass overwrites the flag, so it ends up telling whether the last intact frame is a
    // change record.
    for (size_t index = 0; index < intact; ++index) unconfirmed = !log.records[index].is_marker();
    // Only a cut at the full length, just after a commit, expects no warning.
    const bool warning = cut > intact_end || unconfirmed;
    check_damaged_log(directory, confirmed_prefix(log, intact), warning, "cut at " + std::to_string(cut));
    // Each cut's directory is removed so the sweep does not pile up files.
    std::filesystem::remove_all(directory);
  }
}

// Flips each bit of three frames in the middle of the log, one flip per run. Recovery must keep
// what the frames before the damaged one confirm, with exactly one warning.
TEST(RecoveryTest, FlippingABitInTheMiddleKeepsTheFramesBeforeIt) {
  ScratchDirectory scratch;
  const WrittenLog log = write_sweep_log(scratch / "original");
  const size_t middle = log.frame_ends.size() / 2;
  for (size_t frame = middle; frame < middle + 3; ++frame) {
    // frame_ends[frame - 1] is where this frame starts, so the bits cover this frame and no other.
    for (uint64_t bit = log.frame_ends[frame - 1] * 8; bit < log.frame_ends[frame] * 8; ++bit) {
      const auto directory = scratch / ("bit" + std::to_string(bit));
      std::filesystem::create_directories(directory);
      std::string damaged = log.bytes;
      testing::flip_bit(damaged, bit);
      testing::write_file(directory / "wal_00000000.log", damaged);
      check_damaged_log(directory, confirmed_prefix(log, frame), true, "bit " + std::to_string(bit));
      std::filesystem::remove_all(directory);
    }
  }
}

}  // namespace
}  // namespace velmora
