#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

#include "adapters/storage/wal/directory_lock.h"
#include "adapters/storage/wal/recovery.h"
#include "adapters/storage/wal/wal_commit_log.h"
#include "adapters/storage/wal/wal_manager.h"
#include "core/common/error.h"
#include "core/graph/lpg/store.h"
#include "core/graph/tx/transaction_manager.h"
#include "engine/bulk_import.h"

namespace velmora {

// How a database on disk keeps its log.
struct DurabilityConfig {
  // Force the log to disk at every commit, instead of in batches (at most
  // 1000 records or 100 ms apart) on a thread of the log's own.
  bool sync_every_commit = false;
  // A checkpoint is written once this much has been logged since the last.
  uint64_t checkpoint_threshold = uint64_t{64} << 20;
  // A log file this large is followed by a new one.
  uint64_t max_log_file_size = uint64_t{64} << 20;
  // Room on the disk is reserved ahead of the log in steps of this many
  // bytes: a full disk refuses the commit that needs more, and a log file
  // left by a crash may end in up to this much zeros.
  uint64_t log_reserve_step = uint64_t{1} << 20;
};

// The files of a database on disk: the directory's lock, the write-ahead log
// that every commit goes through, and its checkpoints.
class Persistence {
 public:
  // Locks `directory` (creating it when missing), loads its newest snapshot
  // and replays the log after it into `store`, which must be empty, and opens
  // the log for writing after it. With `keys` (empty too), the import keys
  // come back into it, and every snapshot keeps them.
  static Result<std::unique_ptr<Persistence>> open(const std::filesystem::path& directory,
                                                   const DurabilityConfig& config, LpgStore& store,
                                                   std::shared_ptr<NodeKeys> keys = nullptr);
  ~Persistence();
  Persistence(const Persistence&) = delete;
  Persistence& operator=(const Persistence&) = delete;

  const std::shared_ptr<WalCommitLog>& commit_log() const { return commit_log_; }
  const RecoveryOutcome& recovery() const { return recovery_; }
  const std::filesystem::path& directory() const { return directory_; }

  // Writes a snapshot of the whole graph as one commit epoch shows it, so
  // that the log it covers can go: commits wait only while the log turns to
  // a new file and the epoch is pinned.
  Status checkpoint(LpgStore& store);
  // A checkpoint when the log has grown past the threshold since the last
  // one and no other thread is writing one. A failure is logged, not
  // returned: the commit that triggered it is durable anyway.
  void checkpoint_if_due(LpgStore& store);

  // Refuses later commits ("Database is closed"), writes a last checkpoint,
  // closes the log and releases the directory. Later calls do nothing.
  Status close(LpgStore& store);

 private:
  Persistence(std::filesystem::path directory, DirectoryLock lock)
      : directory_(std::move(directory)), lock_(std::move(lock)) {}

  std::filesystem::path directory_;
  DirectoryLock lock_;
  std::shared_ptr<WalManager> wal_;
  std::shared_ptr<WalCommitLog> commit_log_;
  std::shared_ptr<NodeKeys> keys_;
  RecoveryOutcome recovery_;
  // Serialises checkpoints and closing.
  std::mutex mutex_;
  bool closed_ = false;
};

// The error of a write to a database on disk after it was closed.
Error database_closed();

}  // namespace velmora
