#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "adapters/storage/wal/log_block.h"
#include "adapters/storage/wal/mapped_log_file.h"
#include "adapters/storage/wal/posix_file.h"
#include "adapters/storage/wal/snapshot.h"
#include "adapters/storage/wal/wal_record.h"
#include "core/common/error.h"
#include "core/common/ids.h"

namespace velmora {

// When appended frames are forced to disk. Every append hands its bytes to
// the operating system (its page cache) before it returns, whatever the mode, so a
// process that is killed loses nothing that was acknowledged; the mode decides
// what a power failure may take.
enum class WalSyncMode : uint8_t {
  // Force to disk after every TxCommit marker: every commit is durable when
  // it returns.
  SyncOnCommit = 0,
  // Force to disk once `batch_size` records have been appended since the last
  // sync, or when `sync_interval` has passed since it, tested at each append:
  // a power failure loses at most the records since the last sync.
  Batched = 1,
  // Never force to disk except at a checkpoint or an explicit sync.
  FlushOnly = 2,
};

struct WalOptions {
  WalSyncMode sync_mode = WalSyncMode::Batched;
  std::chrono::milliseconds sync_interval{100};
  uint64_t batch_size = 1000;
  // A log file that has reached this size is followed by a new one before
  // the next append. A block is never split: it may take a file past it.
  uint64_t max_file_size = uint64_t{64} << 20;
  // Room is reserved ahead of the writer in steps of this many bytes; a file
  // left by a crash may end in up to this much zeros, which read as the end.
  uint64_t reserve_step = uint64_t{1} << 20;
  // checkpoint_due() answers true once this much has been logged since the
  // last checkpoint.
  uint64_t checkpoint_threshold = uint64_t{64} << 20;
  // Batched mode: force to disk on a thread of the log's own, so that an
  // append never waits for the disk. It syncs once `batch_size` records wait
  // or `sync_interval` after the first of them was appended, whether or not
  // more appends come, and again as soon as the next batch is full. An
  // append waits only while `max_unsynced_batches` batches wait: the disk
  // has fallen that far behind, and a power failure must not take more.
  // Without it, the policy is tested at each append and the appending
  // thread syncs.
  bool background_sync = true;
  uint64_t max_unsynced_batches = 8;
  // The clock of the batched policy tested at each append; steady_clock when
  // empty.
  std::function<std::chrono::steady_clock::time_point()> clock;
};

// Where the writer goes on after recovery (RecoveryOutcome::resume).
struct WalResume {
  // The highest log sequence in the directory; the writer appends to it.
  uint64_t sequence = 0;
  // The file ends in bytes recovery could not read, or in room a writer
  // reserved and never filled: continue in a new file, so that nothing
  // appended is stranded behind them.
  bool start_new_file = false;
  // The log ends with change records that no marker confirms (a writer that
  // stopped mid-block): a TxAbort marker goes first, so that no later marker
  // confirms them.
  bool abort_pending = false;
};

// Appends to the log files of one log directory and writes its checkpoints.
// Thread-safe: one mutex serialises appending, syncing and switching files.
//
// A block of records is appended as one piece (MappedLogFile), all or
// nothing: room for it is reserved before any byte is copied, and should a
// torn block remain all the same the next block goes to a new file, so a file
// never holds a torn block followed by later ones. Every file the writer starts begins with a TxAbort marker, so records
// left unconfirmed at the end of an earlier file are never confirmed by a
// marker in it. A failed sync leaves the data's fate unknown, so it is final:
// every later append fails with that error until the log is opened again.
//
// Lock order: checkpoint_mutex_, then mutex_. The background sync forces the
// file to disk without holding mutex_, through a descriptor of its own.
class WalManager {
 public:
  static Result<std::unique_ptr<WalManager>> open(const std::filesystem::path& log_directory, WalOptions options,
                                                  const WalResume& resume);
  ~WalManager();
  WalManager(const WalManager&) = delete;
  WalManager& operator=(const WalManager&) = delete;

  // Appends the records of `block`, then a TxCommit marker for `writer`, as
  // one contiguous piece, and syncs as the mode says. On success the frames
  // are with the operating system; on failure none of them will be replayed.
  // The marker is added to `block`.
  Status commit(LogBlock& block, TxId writer);
  // Appends one record (a TxCommit marker is synced as a commit).
  Status log(const WalRecord& record);
  // Forces everything appended so far to disk.
  Status sync();
  // Continues in the next sequence's file.
  Status rotate();

  // Writes a checkpoint: a Checkpoint marker carrying `tx`, a sync, and a new
  // log file whose sequence S the snapshot is named for; then the snapshot of
  // `source` (which must hold every change logged so far), verified once
  // written; then "checkpoint.meta" (`epoch`, S, now, `tx`); and finally
  // removes the log files below S and older snapshots. Appends may go on
  // meanwhile: they land in file S or later, which recovery replays. Failure
  // of any step before the clean-up is returned and leaves every earlier
  // snapshot and log file in place.
  Status checkpoint(TxId tx, EpochId epoch, SnapshotSource& source);
  // Whether the log since the last checkpoint has passed the threshold.
  bool checkpoint_due() const;

  // Stops the background sync, syncs and closes the current file. Later
  // appends fail. Closing twice is harmless.
  Status close();

  const std::filesystem::path& directory() const { return directory_; }
  uint64_t current_sequence() const;
  uint64_t current_file_size() const;
  uint64_t records_written() const;
  uint64_t sync_count() const;
  uint64_t bytes_since_checkpoint() const;
  std::optional<EpochId> last_checkpoint_epoch() const;

 private:
  WalManager(std::filesystem::path directory, WalOptions options);

  std::chrono::steady_clock::time_point now() const;
  bool syncs_in_background() const {
    return options_.sync_mode == WalSyncMode::Batched && options_.background_sync;
  }
  // Writes `bytes` (`records` frames) at the end of the current file. `lock`
  // holds mutex_; it is let go only while waiting for the background sync.
  Status append_locked(std::unique_lock<std::mutex>& lock, std::string_view bytes, uint64_t records, bool is_commit);
  Status sync_locked();
  // Syncs the current file, then opens `sequence`'s file (or the next free
  // one) and writes its opening TxAbort marker.
  Status start_file_locked(uint64_t sequence);
  Status usable_locked() const;
  void remove_covered_files(uint64_t covered_sequence);
  void background_sync_loop();

  const std::filesystem::path directory_;
  const WalOptions options_;

  mutable std::mutex mutex_;
  MappedLogFile file_;
  uint64_t sequence_ = 0;
  uint64_t file_size_ = 0;
  uint64_t records_written_ = 0;
  uint64_t records_since_sync_ = 0;
  uint64_t sync_count_ = 0;
  uint64_t bytes_logged_ = 0;
  uint64_t bytes_logged_at_checkpoint_ = 0;
  std::chrono::steady_clock::time_point last_sync_;
  // A write failed and could not be cut off: the next append starts a file.
  bool needs_new_file_ = false;
  bool closed_ = false;
  // The failed sync that ended the log's use.
  std::optional<Error> failed_;
  std::optional<EpochId> last_checkpoint_epoch_;

  // Serialises checkpoints; taken before mutex_, never while holding it.
  std::mutex checkpoint_mutex_;

  // The background sync: woken when records start to wait and when a batch
  // is full; appenders held back by it wait for sync_done_.
  std::condition_variable sync_wanted_;
  std::condition_variable sync_done_;
  std::chrono::steady_clock::time_point first_unsynced_;
  bool stopping_ = false;
  std::thread syncer_;
};

}  // namespace velmora
