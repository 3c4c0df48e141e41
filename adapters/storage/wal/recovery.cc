#include "adapters/storage/wal/recovery.h"

#include <fcntl.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "adapters/storage/wal/log_files.h"
#include "adapters/storage/wal/log_reader.h"
#include "core/common/log.h"

namespace velmora {
namespace {

constexpr std::string_view kTarget = "velmora_adapters::storage::wal::recovery";

using log_format::RecordType;

TxId marker_tx(const WalRecord& record) {
  switch (record.type()) {
    case RecordType::TxCommit: return std::get<WalRecord::TxCommit>(record.body).tx;
    case RecordType::TxAbort: return std::get<WalRecord::TxAbort>(record.body).tx;
    case RecordType::Checkpoint: return std::get<WalRecord::Checkpoint>(record.body).tx;
    default: return TxId(0);
  }
}

// The newest snapshot whose checksums hold, and the sequence of the newest
// damaged one passed over for it.
struct SnapshotChoice {
  std::optional<SnapshotFile> file;
  std::optional<uint64_t> damaged_sequence;
};

Result<SnapshotChoice> choose_snapshot(const std::filesystem::path& log_directory) {
  auto snapshots = list_snapshot_files(log_directory);
  if (!snapshots) return failure(std::move(snapshots.error()));
  SnapshotChoice choice;
  for (const SnapshotFile& file : *snapshots) {
    auto info = verify_snapshot(file.path);
    if (info && info->sequence == file.sequence) {
      choice.file = file;
      break;
    }
    const std::string reason = info ? "it names sequence " + std::to_string(info->sequence) : info.error().to_text();
    emit_log(LogLevel::Warn, kTarget, "Ignoring damaged snapshot " + file.path.string() + ": " + reason);
    if (!choice.damaged_sequence) choice.damaged_sequence = file.sequence;
  }
  return choice;
}

}  // namespace

Result<RecoveryOutcome> recover(const std::filesystem::path& log_directory,
                                const std::optional<CheckpointMeta>& checkpoint, RecoverySink& sink) {
  RecoveryOutcome outcome;
  auto choice = choose_snapshot(log_directory);
  if (!choice) return failure(std::move(choice.error()));
  auto files = list_log_files(log_directory);
  if (!files) return failure(std::move(files.error()));

  uint64_t start = 0;
  if (choice->file) {
    auto info = load_snapshot(choice->file->path, sink);
    if (!info) return failure(std::move(info.error()));
    outcome.snapshot = *info;
    outcome.highest_tx = info->tx;
    start = info->sequence;
    emit_log(LogLevel::Info, kTarget,
             "Recovering from checkpoint at epoch " + std::to_string(info->epoch.value) +
                 ", starting from log sequence " + std::to_string(start));
  } else if (checkpoint) {
    // Metadata without a snapshot stores no graph: every log file is read.
    emit_log(LogLevel::Info, kTarget,
             "Recovering from checkpoint at epoch " + std::to_string(checkpoint->epoch.value) +
                 ", starting from log sequence 0");
  }

  // A damaged snapshot was written after the one loaded, and its checkpoint
  // may have deleted the log files that lead up to it: without all of them
  // the graph cannot be rebuilt, and opening it anyway would lose commits.
  if (choice->damaged_sequence && *choice->damaged_sequence > start) {
    std::set<uint64_t> present;
    for (const LogFile& file : *files) {
      if (file.named_by_sequence) present.insert(file.sequence);
    }
    const uint64_t needed = *choice->damaged_sequence - start;
    for (uint64_t offset = 0; offset < needed; ++offset) {
      const uint64_t sequence = start + offset;
      if (offset >= present.size() || !present.contains(sequence)) {
        return failure(Error::storage(StorageError::recovery_failed(
            "the newest snapshot is damaged and log file " + log_file_name(sequence) +
            ", needed to rebuild the graph without it, is missing")));
      }
    }
  }

  std::vector<WalRecord> pending;
  uint64_t highest_sequence = start;
  bool last_file_damaged = false;
  // The last file ends in room its writer reserved: the next writer must not
  // append after the zeros.
  bool last_file_reserved = false;
  for (const LogFile& file : *files) {
    if (file.sequence < start) {
      emit_log(LogLevel::Debug, kTarget,
               "Skipping log file " + file.path.string() + " (sequence " + std::to_string(file.sequence) +
                   " < checkpoint " + std::to_string(start) + ")");
      continue;
    }
    auto opened = PosixFile::open_if_exists(file.path, O_RDONLY);
    if (!opened) return failure(std::move(opened.error()));
    if (!*opened) continue;  // vanished since the listing
    auto source = FileSource::adopt(std::move(**opened));
    if (!source) return failure(std::move(source.error()));
    LogReader reader(*source);
    bool damaged = false;
    while (true) {
      auto record = reader.read_record();
      if (!record) {
        emit_log(LogLevel::Warn, kTarget,
                 "WAL corruption detected in " + file.path.string() + ": " + record.error().to_text());
        damaged = true;
        break;
      }
      if (!*record) break;
      WalRecord& entry = **record;
      if (!entry.is_marker()) {
        pending.push_back(std::move(entry));
        continue;
      }
      outcome.highest_tx = std::max(outcome.highest_tx, marker_tx(entry));
      switch (entry.type()) {
        case RecordType::TxCommit:
          for (const WalRecord& change : pending) {
            if (Status status = sink.apply(change); !status) return failure(std::move(status.error()));
          }
          outcome.records_applied += pending.size();
          pending.clear();
          break;
        case RecordType::TxAbort: pending.clear(); continue;
        default: pending.clear(); break;
      }
      if (Status status = sink.apply(entry); !status) return failure(std::move(status.error()));
      ++outcome.records_applied;
    }
    // A file that ends inside a length field reads as ending cleanly, but it
    // is as torn as one cut anywhere else, and frames appended after those
    // bytes would be misread: it too is reported and left for a new file.
    if (!damaged && !reader.ended_in_reserved_room() && reader.valid_end() != source->size()) {
      emit_log(LogLevel::Warn, kTarget,
               "WAL corruption detected in " + file.path.string() + ": the file ends " +
                   std::to_string(source->size() - reader.valid_end()) + " bytes into a frame's length field");
      damaged = true;
    }
    if (damaged) ++outcome.damaged_files;
    if (file.named_by_sequence && file.sequence >= highest_sequence) {
      highest_sequence = file.sequence;
      last_file_damaged = damaged;
      last_file_reserved = reader.ended_in_reserved_room();
    }
  }
  outcome.records_discarded = pending.size();
  if (!pending.empty() && !last_file_damaged) {
    // One write puts a writer's records and their marker in the log, so
    // records without one are the rest of a write that was cut short.
    emit_log(LogLevel::Warn, kTarget,
             "WAL corruption detected in " + (log_directory / log_file_name(highest_sequence)).string() + ": it ends with " +
                 std::to_string(pending.size()) + " change records that no commit marker confirms");
  }
  outcome.resume = WalResume{highest_sequence, last_file_damaged || last_file_reserved, !pending.empty()};
  return outcome;
}

namespace {

class CollectingSink final : public RecoverySink {
 public:
  explicit CollectingSink(RecoveredLog& log) : log_(log) {}
  Status load_node(Node node) override {
    log_.nodes.push_back(std::move(node));
    return {};
  }
  Status load_edge(Edge edge) override {
    log_.edges.push_back(std::move(edge));
    return {};
  }
  Status load_counters(const SnapshotCounters& counters) override {
    log_.counters = counters;
    return {};
  }
  Status apply(const WalRecord& record) override {
    log_.records.push_back(record);
    return {};
  }

 private:
  RecoveredLog& log_;
};

}  // namespace

Result<RecoveredLog> recover(const std::filesystem::path& log_directory,
                             const std::optional<CheckpointMeta>& checkpoint) {
  RecoveredLog log;
  CollectingSink sink(log);
  auto outcome = recover(log_directory, checkpoint, sink);
  if (!outcome) return failure(std::move(outcome.error()));
  log.outcome = *outcome;
  return log;
}

}  // namespace velmora
