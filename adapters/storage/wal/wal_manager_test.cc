/*
 * Drives WalManager against scratch directories and checks what lands on disk: opening fresh or
 * resumed logs, moving to the next file at a size limit, batched and background syncing,
 * concurrent commits, failed writes, closing, and checkpoints. Helpers open a manager, build one
 * LogBlock per commit, and read a log file back through LogReader so each test can compare the
 * whole record sequence. A clock that only moves when the test advances it makes the time-based
 * sync rules deterministic.
 */
#include "adapters/storage/wal/wal_manager.h"

#include <gtest/gtest.h>

#include <thread>

#include "adapters/storage/wal/checkpoint_meta.h"
#include "adapters/storage/wal/log_files.h"
#include "adapters/storage/wal/log_reader.h"
#include "adapters/storage/wal/test_support.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::ScratchDirectory;

// A clock that moves only when told to.
struct ManualClock {
  // Held through a shared_ptr so the copy of the function stored in WalOptions and this clock see
  // the same time point; advance() then moves the manager's clock too.
  std::shared_ptr<std::chrono::steady_clock::time_point> now =
      std::make_shared<std::chrono::steady_clock::time_point>();
  void advance(std::chrono::milliseconds by) { *now += by; }
  std::function<std::chrono::steady_clock::time_point()> function() const {
    return [now = now] { return *now; };
  }
};

// The failure message calls error() only when the expectation fails, so it never reads the error
// of a successful result; on failure the helper returns nullptr.
std::unique_ptr<WalManager> open_wal(const std::filesystem::path& directory, WalOptions options = {},
                                     WalResume resume = {}) {
  auto manager = WalManager::open(directory, std::move(options), resume);
  EXPECT_TRUE(manager.has_value()) << manager.error().to_text();
  return manager ? std::move(*manager) : nullptr;
}

// Reads frames until the reader returns a result with no record, which marks the end; a read error
// records a test failure and returns the records read so far.
std::vector<WalRecord> records_in(const std::filesystem::path& file) {
  auto source = FileSource::open(file);
  EXPECT_TRUE(source.has_value());
  LogReader reader(*source);
  std::vector<WalRecord> records;
  while (true) {
    auto record = reader.read_record();
    EXPECT_TRUE(record.has_value()) << record.error().to_text();
    if (!record || !*record) return records;
    records.push_back(std::move(**record));
  }
}

// All changes go into one LogBlock, so the manager writes them as a unit; the expected files below
// show wal.commit then appends a TxCommit carrying tx.
Status commit(WalManager& wal, std::vector<WalRecord> changes, TxId tx) {
  LogBlock block;
  for (const WalRecord& change : changes) EXPECT_TRUE(block.add(change).has_value());
  return wal.commit(block, tx);
}

// The marker written at the start of a new file carries transaction 0, so tests compare against
// this value.
const WalRecord kAbort = WalRecord::TxAbort{TxId(0)};

TEST(WalManagerTest, AFreshDirectoryStartsWithFileZero) {
  ScratchDirectory directory;
  auto wal = open_wal(directory / "wal");
  ASSERT_TRUE(commit(*wal, {WalRecord::CreateNode{NodeId(0), {"A"}}}, TxId(1)).has_value());
  EXPECT_EQ(wal->current_sequence(), 0u);
  // Every file the writer starts opens with a marker that confirms nothing.
  EXPECT_EQ(records_in(directory / "wal" / "wal_00000000.log"),
            (std::vector<WalRecord>{kAbort, WalRecord::CreateNode{NodeId(0), {"A"}}, WalRecord::TxCommit{TxId(1)}}));
  // Two, not three: the file-opening marker is not counted, only the change and its TxCommit.
  EXPECT_EQ(wal->records_written(), 2u);
}

TEST(WalManagerTest, ReopeningAppendsToTheHighestFile) {
  ScratchDirectory directory;
  testing::write_file(directory / "wal_00000000.log", testing::frames({WalRecord::TxCommit{TxId(1)}}));
  testing::write_file(directory / "wal_00000001.log", testing::frames({WalRecord::TxCommit{TxId(2)}}));
  // Resuming at the highest existing sequence (1) appends straight after that file's last frame
  // with no leading marker, and leaves file 0 untouched.
  auto wal = open_wal(directory.path(), {}, WalResume{highest_log_sequence(directory.path())});
  ASSERT_TRUE(wal->log(WalRecord::TxCommit{TxId(3)}).has_value());
  EXPECT_EQ(records_in(directory / "wal_00000001.log"),
            (std::vector<WalRecord>{WalRecord::TxCommit{TxId(2)}, WalRecord::TxCommit{TxId(3)}}));
  EXPECT_EQ(records_in(directory / "wal_00000000.log").size(), 1u);
}

TEST(WalManagerTest, ResumingAfterDamageOrUnconfirmedRecords) {
  ScratchDirectory directory;
  // A whole frame followed by two bytes that do not form a complete frame.
  const std::string torn = testing::frames({WalRecord::DeleteNode{NodeId(1)}}) + "\x05\x00";
  testing::write_file(directory / "wal_00000004.log", torn);
  {
    // A damaged tail: the writer goes on in the next file.
    auto wal = open_wal(directory.path(), {}, WalResume{4, true, false});
    ASSERT_TRUE(wal->log(WalRecord::TxCommit{TxId(1)}).has_value());
    EXPECT_EQ(wal->current_sequence(), 5u);
    EXPECT_EQ(testing::read_file(directory / "wal_00000004.log"), torn);
  }
  {
    // Unconfirmed records at a clean end: a TxAbort goes first.
    auto wal = open_wal(directory.path(), {}, WalResume{5, false, true});
    ASSERT_TRUE(wal->log(WalRecord::TxCommit{TxId(2)}).has_value());
    EXPECT_EQ(records_in(directory / "wal_00000005.log"),
              (std::vector<WalRecord>{kAbort, WalRecord::TxCommit{TxId(1)}, kAbort, WalRecord::TxCommit{TxId(2)}}));
  }
}

TEST(WalManagerTest, AFullFileIsFollowedByTheNextSequence) {
  ScratchDirectory directory;
  WalOptions options;
  options.max_file_size = 200;
  // An existing empty file resumed into gets no leading marker, which is why the record count
  // below equals the number of appends exactly.
  testing::write_file(directory / "wal_00000001.log", "");
  auto wal = open_wal(directory.path(), options, WalResume{1});
  const WalRecord record = WalRecord::SetNodeProperty{NodeId(1), "k", Value::string(std::string(40, 'x'))};
  size_t appended = 0;
  // Each append is checked to stay in file 1 while the file is still under the limit; the limit is
  // tested before writing, not against the frame's size.
  while (wal->current_file_size() < 200) {
    ASSERT_TRUE(wal->log(record).has_value());
    ++appended;
    EXPECT_EQ(wal->current_sequence(), 1u);
  }
  // The frame that crossed the limit stays in the full file.
  EXPECT_EQ(records_in(directory / "wal_00000001.log").size(), appended);
  EXPECT_GE(std::filesystem::file_size(directory / "wal_00000001.log"), 200u);
  ASSERT_TRUE(wal->log(record).has_value());
  EXPECT_EQ(wal->current_sequence(), 2u);
  // The new file opens with the marker, then the record that could not go into the full file.
  EXPECT_EQ(records_in(directory / "wal_00000002.log"), (std::vector<WalRecord>{kAbort, record}));
}

TEST(WalManagerTest, BatchedSyncFollowsCountAndTime) {
  ScratchDirectory directory;
  ManualClock clock;
  WalOptions options;
  options.background_sync = false;
  // Background syncing is off and the clock only moves by hand, so every sync counted here comes
  // from an append meeting the count or time rule.
  options.clock = clock.function();
  auto wal = open_wal(directory.path(), options);
  const WalRecord record = WalRecord::DeleteNode{NodeId(1)};
  // With the defaults, 999 unsynced appends do not sync; the 1000th does.
  for (int index = 0; index < 999; ++index) ASSERT_TRUE(wal->log(record).has_value());
  EXPECT_EQ(wal->sync_count(), 0u);
  ASSERT_TRUE(wal->log(record).has_value());
  EXPECT_EQ(wal->sync_count(), 1u);

  // Time is measured from the last sync: 99 ms after it no sync happens, and at 100 ms the next
  // append syncs.
  clock.advance(99ms);
  ASSERT_TRUE(wal->log(record).has_value());
  EXPECT_EQ(wal->sync_count(), 1u);
  clock.advance(1ms);
  ASSERT_TRUE(wal->log(record).has_value());
  EXPECT_EQ(wal->sync_count(), 2u);
}

// Waits until the log has synced `count` times; the test's own time limit
// ends a wait that never would.
void wait_for_syncs(const WalManager& wal, uint64_t count) {
  while (wal.sync_count() < count) std::this_thread::sleep_for(1ms);
}

TEST(WalManagerTest, BackgroundSyncForcesAFullBatchWithoutTheAppender) {
  ScratchDirectory directory;
  WalOptions options;
  options.batch_size = 10;
  // An hour-long interval rules out time-based syncs, so only the full batch of 10 can make the
  // background thread sync.
  options.sync_interval = std::chrono::hours(1);
  auto wal = open_wal(directory.path(), options);
  for (int index = 0; index < 9; ++index) ASSERT_TRUE(wal->log(WalRecord::DeleteNode{NodeId(1)}).has_value());
  ASSERT_TRUE(wal->log(WalRecord::DeleteNode{NodeId(1)}).has_value());
  wait_for_syncs(*wal, 1);
  // Far more records than the unsynced batches allowed: the appender is held
  // back while the disk is behind, and the sync keeps up.
  for (int index = 0; index < 1000; ++index) ASSERT_TRUE(wal->log(WalRecord::DeleteNode{NodeId(1)}).has_value());
  EXPECT_EQ(wal->records_written(), 1010u);
  ASSERT_TRUE(wal->close().has_value());
  // 1011 is the 1010 written records plus the file-opening marker.
  EXPECT_EQ(records_in(directory / "wal_00000000.log").size(), 1011u);
}

TEST(WalManagerTest, AppendsWaitWhileTheDiskIsTooFarBehind) {
  ScratchDirectory directory;
  WalOptions options;
  options.batch_size = 10;
  // Only one batch may be unsynced, so each tenth append blocks until its batch has been synced.
  options.max_unsynced_batches = 1;
  options.sync_interval = std::chrono::hours(1);
  auto wal = open_wal(directory.path(), options);
  for (int index = 0; index < 100; ++index) ASSERT_TRUE(wal->log(WalRecord::DeleteNode{NodeId(1)}).has_value());
  // Every tenth append waited until its batch was on disk.
  EXPECT_GE(wal->sync_count(), 10u);
}

TEST(WalManagerTest, BackgroundSyncForcesAnIdleTailWithinTheInterval) {
  ScratchDirectory directory;
  WalOptions options;
  // A 1 ms interval lets the background thread sync the single committed block without a further
  // append.
  options.sync_interval = 1ms;
  auto wal = open_wal(directory.path(), options);
  ASSERT_TRUE(commit(*wal, {WalRecord::DeleteNode{NodeId(1)}}, TxId(1)).has_value());
  // No further append comes, yet the record reaches the disk.
  wait_for_syncs(*wal, 1);
}

TEST(WalManagerTest, SyncModes) {
  const struct {
    WalSyncMode mode;
    uint64_t syncs_after_two_commits_and_a_change;
  } cases[] = {
      {WalSyncMode::SyncOnCommit, 2},
      {WalSyncMode::Batched, 0},
      {WalSyncMode::FlushOnly, 0},
  };
  for (const auto& test : cases) {
    ScratchDirectory directory;
    ManualClock clock;
    WalOptions options;
    options.sync_mode = test.mode;
    options.background_sync = false;
    options.clock = clock.function();
    auto wal = open_wal(directory.path(), options);
    ASSERT_TRUE(commit(*wal, {WalRecord::DeleteNode{NodeId(1)}}, TxId(1)).has_value());
    ASSERT_TRUE(commit(*wal, {WalRecord::DeleteNode{NodeId(2)}}, TxId(1)).has_value());
    ASSERT_TRUE(wal->log(WalRecord::DeleteNode{NodeId(3)}).has_value());
    EXPECT_EQ(wal->sync_count(), test.syncs_after_two_commits_and_a_change) << static_cast<int>(test.mode);
    // An explicit sync() adds exactly one to the count in every mode.
    ASSERT_TRUE(wal->sync().has_value());
    EXPECT_EQ(wal->sync_count(), test.syncs_after_two_commits_and_a_change + 1);
  }
}

TEST(WalManagerTest, BlocksOfConcurrentWritersNeverInterleave) {
  ScratchDirectory directory;
  auto wal = open_wal(directory.path());
  constexpr int kThreads = 4;
  constexpr int kCommits = 200;
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([&, thread] {
      for (int index = 0; index < kCommits; ++index) {
        // Node id and transaction id are both 100 plus the thread number, so each record in a
        // block names its writer.
        const uint64_t tx = 100 + thread;
        EXPECT_TRUE(commit(*wal,
                           {WalRecord::CreateNode{NodeId(tx), {}}, WalRecord::DeleteNode{NodeId(tx)},
                            WalRecord::DeleteEdge{EdgeId(index)}},
                           TxId(tx))
                        .has_value());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::vector<WalRecord> records = records_in(directory / "wal_00000000.log");
  // Each commit writes three changes plus its TxCommit, after the one file-opening marker: 1 + 4 ×
  // 200 × 4 = 3201 records.
  ASSERT_EQ(records.size(), 1u + kThreads * kCommits * 4);
  for (size_t block = 1; block < records.size(); block += 4) {
    const auto& create = std::get<WalRecord::CreateNode>(records[block].body);
    EXPECT_EQ(std::get<WalRecord::DeleteNode>(records[block + 1].body).id, create.id);
    // If blocks interleaved, a block would mix ids from two threads or std::get would meet the
    // wrong member and throw; the DeleteEdge at block + 2 is not checked.
    EXPECT_EQ(std::get<WalRecord::TxCommit>(records[block + 3].body).tx.value, create.id.value);
  }
}

TEST(WalManagerTest, AFailedWriteLeavesNoTornBlockBehind) {
  ScratchDirectory directory;
  WalOptions options;
  options.reserve_step = 1;  // every append needs more room
  auto wal = open_wal(directory.path(), options);
  const std::filesystem::path file = directory / "wal_00000000.log";
  ASSERT_TRUE(commit(*wal, {WalRecord::DeleteNode{NodeId(1)}}, TxId(1)).has_value());
  const std::string before = testing::read_file(file);
  {
    // The file may grow only 20 bytes past its current size, too little for a frame holding a
    // 100-character value.
    testing::FileSizeLimit full(before.size() + 20);
    auto failed = commit(*wal, {WalRecord::SetNodeProperty{NodeId(2), "k", Value::string(std::string(100, 'x'))}},
                         TxId(1));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), ErrorKind::Io);
    EXPECT_NE(failed.error().to_text().find("wal_00000000.log"), std::string::npos) << failed.error().to_text();
  }
  // The file is byte-for-byte what it was before the failed commit, and the next commit follows
  // the last complete block.
  EXPECT_EQ(testing::read_file(file), before);
  ASSERT_TRUE(commit(*wal, {WalRecord::DeleteNode{NodeId(3)}}, TxId(1)).has_value());
  EXPECT_EQ(records_in(file),
            (std::vector<WalRecord>{kAbort, WalRecord::DeleteNode{NodeId(1)}, WalRecord::TxCommit{TxId(1)},
                                    WalRecord::DeleteNode{NodeId(3)}, WalRecord::TxCommit{TxId(1)}}));
}

TEST(WalManagerTest, AClosedLogRefusesAppends) {
  ScratchDirectory directory;
  auto wal = open_wal(directory.path());
  ASSERT_TRUE(wal->close().has_value());
  // A second close() also succeeds.
  ASSERT_TRUE(wal->close().has_value());
  auto refused = wal->log(WalRecord::TxCommit{TxId(1)});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_text(), "Internal error: WAL writer not available");
}

TEST(WalManagerTest, ACheckpointWritesASnapshotAndRemovesWhatItCovers) {
  ScratchDirectory directory;
  WalOptions options;
  options.checkpoint_threshold = 100;
  // A 64-byte file limit makes the four commits reach at least file 1, and their size passes the
  // 100 threshold, so a checkpoint is due.
  options.max_file_size = 64;
  auto wal = open_wal(directory.path(), options);
  for (uint64_t id = 0; id < 4; ++id) {
    ASSERT_TRUE(commit(*wal, {WalRecord::CreateNode{NodeId(id), {"Person"}}}, TxId(1)).has_value());
  }
  EXPECT_GE(wal->current_sequence(), 1u);
  EXPECT_TRUE(wal->checkpoint_due());
  // A file that is not a log file must survive the checkpoint, while the leftover temporary
  // snapshot is removed.
  testing::write_file(directory / "notes.log", "kept");
  testing::write_file(directory / "snapshot_00000000.snap.tmp", "left by a crash");

  testing::VectorSource graph;
  for (uint64_t id = 0; id < 4; ++id) graph.nodes.push_back(testing::make_node(id, {"Person"}, {}));
  ASSERT_TRUE(wal->checkpoint(TxId(7), EpochId(9), graph).has_value());
  const uint64_t covered = wal->current_sequence();
  EXPECT_FALSE(wal->checkpoint_due());
  EXPECT_EQ(wal->last_checkpoint_epoch(), EpochId(9));

  auto meta = read_checkpoint(directory.path());
  ASSERT_TRUE(meta.has_value() && meta->has_value());
  EXPECT_EQ((*meta)->epoch, EpochId(9));
  EXPECT_EQ((*meta)->sequence, covered);
  EXPECT_EQ((*meta)->tx, TxId(7));
  EXPECT_GT((*meta)->time_ms, 0u);

  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  // Only the metadata, the unrelated file, the snapshot and the log for the covered sequence
  // remain; older log files are gone.
  EXPECT_EQ(names, (std::vector<std::string>{"checkpoint.meta", "notes.log", snapshot_file_name(covered),
                                             log_file_name(covered)}));
  auto info = verify_snapshot(directory / snapshot_file_name(covered));
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->sequence, covered);
  // The log goes on in the file the snapshot is named for.
  ASSERT_TRUE(commit(*wal, {WalRecord::DeleteNode{NodeId(0)}}, TxId(8)).has_value());
  EXPECT_EQ(records_in(directory / log_file_name(covered)).back(), WalRecord(WalRecord::TxCommit{TxId(8)}));
}

TEST(WalManagerTest, AFailedCheckpointKeepsEverything) {
  ScratchDirectory directory;
  auto wal = open_wal(directory.path());
  ASSERT_TRUE(commit(*wal, {WalRecord::CreateNode{NodeId(0), {}}}, TxId(1)).has_value());
  // Metadata already on disk before the checkpoint attempt, which must still be there after it
  // fails.
  ASSERT_TRUE(write_checkpoint(directory.path(), CheckpointMeta{EpochId(1), 0, 1, TxId(1)}).has_value());
  class FailingSource final : public SnapshotSource {
   public:
    Status write_entities(SnapshotOutput&) override { return failure(Error::io("disk gone")); }
    SnapshotCounters counters() override { return {}; }
  } failing;
  auto failed = wal->checkpoint(TxId(2), EpochId(2), failing);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_text(), "I/O error: disk gone");
  EXPECT_TRUE(std::filesystem::exists(directory / "wal_00000000.log"));
  EXPECT_FALSE(list_snapshot_files(directory.path())->size());
  EXPECT_EQ(read_checkpoint(directory.path())->value().epoch, EpochId(1));
  // The manager's own checkpoint epoch is unset, although epoch 1 is written on disk.
  EXPECT_EQ(wal->last_checkpoint_epoch(), std::nullopt);
  // Writing goes on.
  EXPECT_TRUE(commit(*wal, {WalRecord::DeleteNode{NodeId(0)}}, TxId(3)).has_value());
}

}  // namespace
}  // namespace velmora
