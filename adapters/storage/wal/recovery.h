#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "adapters/storage/wal/checkpoint_meta.h"
#include "adapters/storage/wal/snapshot.h"
#include "adapters/storage/wal/wal_manager.h"
#include "adapters/storage/wal/wal_record.h"
#include "core/common/error.h"
#include "core/graph/lpg/store.h"

namespace velmora {

// Takes what recovery finds, in order: the graph of the newest snapshot
// (SnapshotSink), then every confirmed record of the log after it.
class RecoverySink : public SnapshotSink {
 public:
  // A change record that a marker confirmed, or that marker (TxCommit or
  // Checkpoint), in log order. Whatever it returns as a failure ends recovery.
  virtual Status apply(const WalRecord& record) = 0;

 protected:
  ~RecoverySink() = default;
};

struct RecoveryOutcome {
  // The snapshot loaded, if any.
  std::optional<SnapshotInfo> snapshot;
  // Records handed to apply (changes and markers).
  uint64_t records_applied = 0;
  // Unconfirmed change records dropped at the end of the log.
  uint64_t records_discarded = 0;
  // Log files that ended in bytes that could not be read.
  uint64_t damaged_files = 0;
  // The highest transaction id in a marker or the snapshot.
  TxId highest_tx{0};
  // Where the log writer goes on.
  WalResume resume;
};

// Recovers a log directory: loads the newest snapshot whose checksums hold
// (a damaged one is passed over with a warning), then reads the log files it
// does not cover in sequence order, verifying every frame, and hands `sink`
// each change record once a TxCommit or Checkpoint marker confirms it. Change
// records still waiting for a marker carry over from one file to the next; a
// TxAbort or Checkpoint marker drops them, and so does the end of the log. A
// file that ends in a damaged or cut-off frame is read up to it, with a
// warning event, and recovery goes on with the next file.
//
// `checkpoint` (from read_checkpoint) is only reported: where replay starts is
// decided by the snapshots present, so no log file that a snapshot does not
// cover is ever skipped. Recovery never modifies files: running it twice
// hands the sink the same graph.
//
// Log events, target velmora_adapters::storage::wal::recovery:
//   info  "Recovering from checkpoint at epoch E, starting from log sequence S"
//   debug "Skipping log file P (sequence s < checkpoint S)"
//   warn  "WAL corruption detected in P: <error>"
//   warn  "Ignoring damaged snapshot P: <error>"
//
// Fails when a log file or snapshot cannot be opened or read (other than a
// file that vanished), when the sink fails, and when the only way past a
// damaged snapshot is through log files that are gone.
Result<RecoveryOutcome> recover(const std::filesystem::path& log_directory,
                                const std::optional<CheckpointMeta>& checkpoint, RecoverySink& sink);

// All of a recovery held in memory.
struct RecoveredLog {
  std::vector<Node> nodes;
  std::vector<Edge> edges;
  std::optional<SnapshotCounters> counters;
  // Confirmed change records and the markers that confirmed them.
  std::vector<WalRecord> records;
  RecoveryOutcome outcome;
};

Result<RecoveredLog> recover(const std::filesystem::path& log_directory,
                             const std::optional<CheckpointMeta>& checkpoint);

}  // namespace velmora
