#include "engine/persistence.h"

#include <optional>
#include <utility>
#include <vector>

#include "adapters/storage/wal/checkpoint_meta.h"
#include "adapters/storage/wal/index_definitions.h"
#include "core/common/log.h"
#include "core/graph/tx/replay.h"

namespace velmora {
namespace {

constexpr std::string_view kLogTarget = "velmora_engine::persistence";

// Fills an empty store from what recovery finds: the snapshot's graph in one
// load, then every confirmed change of the log after it.
class StoreRecovery final : public RecoverySink {
 public:
  StoreRecovery(LpgStore& store, NodeKeys* keys) : store_(store), keys_(keys) {}

  Status load_node(Node node) override {
    nodes_.push_back(std::move(node));
    return {};
  }
  Status load_edge(Edge edge) override {
    edges_.push_back(std::move(edge));
    return {};
  }
  Status load_keys(SnapshotKeys keys) override {
    if (keys_ == nullptr) return {};
    return keys_->restore(keys);
  }
  // The snapshot's last part: its whole graph goes into the store at once.
  Status load_counters(const SnapshotCounters& counters) override {
    return store_.load(std::exchange(nodes_, {}), std::exchange(edges_, {}), counters.next_node_id,
                       counters.next_edge_id);
  }
  Status apply(const WalRecord& record) override {
    std::optional<CommittedChange> change = to_change(record);
    if (!change) return {};  // a marker
    if (change->kind == CommittedChange::Kind::ImportKeys) {
      if (keys_ == nullptr) return {};
      return keys_->restore(ImportedKeys{change->labels, change->text, NodeId(change->id), change->keys});
    }
    if (Status applied = replay(store_, *change); !applied) {
      return failure(Error::storage(StorageError::recovery_failed(
          "the logged change " + debug_text(record) + " does not apply: " + applied.error().to_text())));
    }
    return {};
  }

 private:
  LpgStore& store_;
  NodeKeys* keys_;
  std::vector<Node> nodes_;
  std::vector<Edge> edges_;
};

// The graph as one epoch shows it. It is made while the caller holds the
// store's commit lock, so that the epoch pinned is the last one before the
// log turned to the snapshot's file; the lock goes as soon as it is pinned.
class StoreSnapshotSource final : public SnapshotSource {
 public:
  StoreSnapshotSource(const LpgStore& store, const NodeKeys* keys, std::unique_lock<std::mutex> commit_lock)
      : store_(store), keys_(keys), commit_lock_(std::move(commit_lock)) {}

  Status write_entities(SnapshotOutput& out) override {
    PinnedSnapshot snapshot = store_.pin_snapshot();
    counters_ = SnapshotCounters{store_.next_node_id(), store_.next_edge_id()};
    // Keys change only under the commit lock: these are the epoch's.
    std::vector<SnapshotKeys> keys;
    if (keys_ != nullptr) {
      try {
        keys = keys_->snapshot();
      } catch (const std::exception&) {
        return failure(Error::invalid_value("Out of memory while copying import keys"));
      }
    }
    commit_lock_.unlock();
    const ReadView view = snapshot.view();
    for (NodeId id : store_.node_ids(view)) {
      std::optional<Node> node = store_.get_node(id, view);
      if (!node) continue;
      if (Status added = out.add_node(*node); !added) return added;
    }
    for (EdgeId id : store_.edge_ids(view)) {
      std::optional<Edge> edge = store_.get_edge(id, view);
      if (!edge) continue;
      if (Status added = out.add_edge(*edge); !added) return added;
    }
    for (const SnapshotKeys& label_keys : keys) {
      if (Status added = out.add_keys(label_keys); !added) return added;
    }
    return {};
  }
  SnapshotCounters counters() override { return counters_; }

 private:
  const LpgStore& store_;
  const NodeKeys* keys_;
  std::unique_lock<std::mutex> commit_lock_;
  SnapshotCounters counters_;
};

WalOptions wal_options(const DurabilityConfig& config) {
  WalOptions options;
  options.sync_mode = config.sync_every_commit ? WalSyncMode::SyncOnCommit : WalSyncMode::Batched;
  options.checkpoint_threshold = config.checkpoint_threshold;
  options.max_file_size = config.max_log_file_size;
  options.reserve_step = config.log_reserve_step;
  return options;
}

// Builds the indexes the directory defines again from the recovered graph.
// Indexes only serve lookups, so one that cannot be read or built is left
// out with a warning rather than refusing the graph.
void restore_indexes(const std::filesystem::path& directory, LpgStore& store) {
  auto definitions = read_index_definitions(directory);
  if (!definitions) {
    emit_log(LogLevel::Warn, kLogTarget, "Ignoring unreadable index definitions: " + definitions.error().to_text());
    return;
  }
  for (const IndexDefinition& definition : *definitions) {
    if (Status built = store.create_index(definition.label, definition.key, definition.unique); !built) {
      emit_log(LogLevel::Warn, kLogTarget, "Leaving out an index: " + built.error().to_text());
    }
  }
}

}  // namespace

Error database_closed() { return Error::closed(); }

Result<std::unique_ptr<Persistence>> Persistence::open(const std::filesystem::path& directory,
                                                       const DurabilityConfig& config, LpgStore& store,
                                                       std::shared_ptr<NodeKeys> keys) {
  auto lock = DirectoryLock::acquire(directory);
  if (!lock) return failure(std::move(lock.error()));
  std::unique_ptr<Persistence> persistence(new Persistence(directory, std::move(*lock)));

  // The metadata only names the last checkpoint; the snapshots present decide
  // where replay starts, so a damaged file is no reason to refuse the graph.
  std::optional<CheckpointMeta> meta;
  if (auto read = read_checkpoint(directory); read) {
    meta = *read;
  } else {
    emit_log(LogLevel::Warn, kLogTarget, "Ignoring unreadable checkpoint metadata: " + read.error().to_text());
  }
  persistence->keys_ = std::move(keys);
  StoreRecovery sink(store, persistence->keys_.get());
  auto recovered = recover(directory, meta, sink);
  if (!recovered) return failure(std::move(recovered.error()));
  persistence->recovery_ = *recovered;

  auto wal = WalManager::open(directory, wal_options(config), recovered->resume);
  if (!wal) return failure(std::move(wal.error()));
  persistence->wal_ = std::shared_ptr<WalManager>(std::move(*wal));
  persistence->commit_log_ = std::make_shared<WalCommitLog>(persistence->wal_);
  restore_indexes(directory, store);
  store.set_index_definitions_hook(
      [directory = std::filesystem::path(directory),
       commit_log = persistence->commit_log_](std::span<const LpgStore::IndexDescription> indexes) -> Status {
        // Under the commit lock, as the commit log's refusal is set.
        if (const std::optional<Error>& refusal = commit_log->refusal()) return failure(*refusal);
        std::vector<IndexDefinition> definitions;
        definitions.reserve(indexes.size());
        for (const LpgStore::IndexDescription& index : indexes) definitions.push_back({index.label, index.key, index.unique});
        return write_index_definitions(directory, definitions);
      });
  return persistence;
}

Persistence::~Persistence() {
  if (wal_) {
    if (Status closed = wal_->close(); !closed) {
      emit_log(LogLevel::Error, kLogTarget, "Error closing the log: " + closed.error().to_text());
    }
  }
}

Status Persistence::checkpoint(LpgStore& store) {
  std::lock_guard lock(mutex_);
  if (closed_) return failure(database_closed());
  auto commit_lock = store.lock_commits();
  const EpochId epoch = store.current_epoch();
  StoreSnapshotSource source(store, keys_.get(), std::move(commit_lock));
  return wal_->checkpoint(kAutoCommitTx, epoch, source);
}

void Persistence::checkpoint_if_due(LpgStore& store) {
  if (!commit_log_->claim_checkpoint()) return;
  if (Status written = checkpoint(store); !written && written.error().kind() != ErrorKind::Closed) {
    emit_log(LogLevel::Warn, kLogTarget, "Automatic checkpoint failed: " + written.error().to_text());
  }
  commit_log_->checkpoint_done();
}

Status Persistence::close(LpgStore& store) {
  std::lock_guard lock(mutex_);
  if (closed_) return {};
  closed_ = true;
  {
    auto commit_lock = store.lock_commits();
    commit_log_->refuse(database_closed());
  }
  Status result;
  // A directory whose snapshot already holds the whole graph needs none.
  const bool changed = commit_log_->commits() > 0 || recovery_.records_applied > 0 || recovery_.damaged_files > 0;
  if (changed) {
    auto commit_lock = store.lock_commits();
    const EpochId epoch = store.current_epoch();
    StoreSnapshotSource source(store, keys_.get(), std::move(commit_lock));
    result = wal_->checkpoint(kAutoCommitTx, epoch, source);
  }
  if (Status closed = wal_->close(); !closed && result) result = closed;
  lock_.release();
  return result;
}

}  // namespace velmora
