#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "adapters/storage/wal/log_block.h"
#include "adapters/storage/wal/wal_manager.h"
#include "adapters/storage/wal/wal_record.h"
#include "core/common/error.h"
#include "core/common/ids.h"
#include "core/graph/tx/commit_log.h"

namespace velmora {

// The log record of a committed change, and back: nothing for a marker.
WalRecord to_record(const CommittedChange& change);
std::optional<CommittedChange> to_change(const WalRecord& record);
// Appends the encoding of the change's log record (as to_record would build
// it) to `out` without building the record, so no text or value is copied; on
// failure `out` is as it was.
Status encode_change(const ChangeView& change, std::string& out);
Status encode_change(const CommittedChange& change, std::string& out);

// The durable log of a database on disk: every committed writer becomes one
// block of change records closed by its TxCommit marker, handed to the
// operating system before append returns and forced to disk as the log's sync mode says.
//
// Commits are serialised by whoever calls append (the store's commit lock), so
// one block is reused from commit to commit.
class WalCommitLog final : public CommitLog {
 public:
  explicit WalCommitLog(std::shared_ptr<WalManager> wal) : wal_(std::move(wal)) {}

  Status append(TxId writer, EpochId commit_epoch, CommittedChanges& changes) override;

  // Refuses every later commit with `error` (once the database is closed).
  // Needs the same serialisation as append.
  void refuse(Error error) { refusal_ = std::move(error); }
  const std::optional<Error>& refusal() const { return refusal_; }

  // True when the log since the last checkpoint has passed its threshold and
  // no one else has claimed the checkpoint: the caller writes it and then
  // calls checkpoint_done.
  bool claim_checkpoint();
  void checkpoint_done() { checkpoint_claimed_.store(false, std::memory_order_release); }

  const std::shared_ptr<WalManager>& wal() const { return wal_; }
  // Commits logged so far. Needs the same serialisation as append.
  uint64_t commits() const { return commits_; }

 private:
  std::shared_ptr<WalManager> wal_;
  LogBlock block_;
  std::optional<Error> refusal_;
  uint64_t commits_ = 0;
  std::atomic<bool> checkpoint_claimed_{false};
};

}  // namespace velmora
