#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/common/error.h"
#include "core/common/ids.h"
#include "core/graph/lpg/private_writes.h"
#include "core/graph/lpg/store.h"
#include "core/graph/tx/commit_log.h"
#include "core/graph/tx/write_set.h"

namespace velmora {

// One writer with a snapshot of its own: an explicit transaction, or a
// statement outside transactions. It reads the graph as it was when it
// began, plus its own work, and writes privately until it commits.
//
// Its statements run one at a time: whoever runs one holds `mutex()` and
// checks `is_active()` first.
class Transaction {
 public:
  Transaction(TxId id, PinnedSnapshot snapshot)
      : snapshot_(std::move(snapshot)), writes_(id, snapshot_.epoch()) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  TxId id() const { return writes_.tx(); }
  EpochId start_epoch() const { return writes_.snapshot(); }
  ReadView view() const { return writes_.view(); }
  WriteContext writer() { return WriteContext{&writes_}; }
  PrivateWrites& writes() { return writes_; }
  const PrivateWrites& writes() const { return writes_; }

  std::mutex& mutex() { return mutex_; }
  // False once committed or rolled back. Read under `mutex()`.
  bool is_active() const { return active_; }

 private:
  friend class TransactionManager;

  PinnedSnapshot snapshot_;
  PrivateWrites writes_;
  std::mutex mutex_;
  bool active_ = true;
};

// Hands out transaction ids (from 2; 1 marks the direct graph API's writes),
// keeps the active explicit transactions, and commits every writer:
// explicit transactions, statements outside transactions, and the direct
// graph API's operations.
//
// A commit runs under the store's commit lock: it checks for write-write
// conflicts with the writers that committed since the committing one began
// (first committer wins), tells the durable log, then has the store make the
// writer's changes visible at the next epoch. A refused commit undoes the
// writer's changes and ends it. Write sets of committed writers are kept
// only while a writer that began before them is still running, so that with
// no transaction or statement running nothing is kept at all.
class TransactionManager {
 public:
  explicit TransactionManager(std::shared_ptr<LpgStore> store);
  TransactionManager(const TransactionManager&) = delete;
  TransactionManager& operator=(const TransactionManager&) = delete;

  const std::shared_ptr<LpgStore>& store() const { return store_; }
  // The durable log told about every commit; none (the default) for a
  // database kept in memory only.
  void set_commit_log(std::shared_ptr<CommitLog> log);
  // Told about the keys of committing imports; none by default.
  void set_imported_keys_listener(std::shared_ptr<ImportedKeysListener> listener);

  EpochId current_epoch() const { return store_->current_epoch(); }
  // The id that the next `begin` hands out.
  TxId next_id() const { return TxId(next_tx_id_.load(std::memory_order_acquire)); }

  // ---- Explicit transactions ----

  TxId begin();
  std::optional<EpochId> start_epoch(TxId tx) const;
  bool is_active(TxId tx) const;
  // The active transaction `tx`, to run a statement in; nothing for an
  // unknown or finished one.
  std::shared_ptr<Transaction> transaction(TxId tx) const;
  std::vector<TxId> active_transactions() const;
  // Returns the commit epoch; every commit of an explicit transaction
  // publishes one, even when it changed nothing. A refused commit
  // (WriteConflict, or a failure of the durable log) rolls the transaction
  // back and ends it. Fails with InvalidState "Transaction not found" for an
  // id never handed out and "Transaction is not active" for a finished one.
  Result<EpochId> commit(TxId tx);
  // Undoes every change of the transaction and ends it.
  Status abort(TxId tx);

  // ---- Writers outside explicit transactions ----

  // A statement: a writer with its own snapshot and id, not listed among
  // the explicit transactions.
  std::unique_ptr<Transaction> begin_statement();
  // Commits a statement; refused, its changes are undone. Either way it ends.
  Result<EpochId> commit(Transaction& statement);
  // Undoes a statement's changes and ends it.
  void abort(Transaction& statement);

  // Runs `write` (a callable taking a WriteContext and returning a Result) as
  // one writer that reads the latest committed state and commits at once,
  // all under the commit lock: what it checks cannot change before it
  // commits. A failure of `write` or of the commit undoes its changes.
  template <typename Write>
  auto write_directly(Write&& write) -> std::invoke_result_t<Write&, const WriteContext&>;

  // How many committed write sets are kept for conflict checks.
  size_t retained_write_sets() const;

 private:
  struct Retained {
    EpochId epoch;
    WriteSet writes;
  };

  // Needs the commit lock. `snapshot` (may be null) is the writer's own pin,
  // released before its changes are published.
  Result<EpochId> commit_locked(PrivateWrites& writes, const std::unique_lock<std::mutex>& commit_lock,
                                bool check_conflicts, bool always_advance, PinnedSnapshot* snapshot);
  std::optional<EntityId> find_conflict(const PrivateWrites& writes) const;
  Error not_active(TxId tx) const;
  // Ends an explicit transaction: drops it from the active ones.
  void finish(TxId tx);

  std::shared_ptr<LpgStore> store_;
  std::atomic<uint64_t> next_tx_id_{kFirstExplicitTx.value};
  mutable std::shared_mutex mutex_;
  std::unordered_map<TxId, std::shared_ptr<Transaction>> active_;
  // Guarded by the store's commit lock.
  std::shared_ptr<CommitLog> commit_log_;
  // The texts the log has asked for so far, kept from commit to commit.
  DictionaryNames commit_names_;
  std::shared_ptr<ImportedKeysListener> keys_listener_;
  std::deque<Retained> retained_;
  PrivateWrites direct_writes_{kAutoCommitTx, kLatestEpoch};
};

template <typename Write>
auto TransactionManager::write_directly(Write&& write) -> std::invoke_result_t<Write&, const WriteContext&> {
  auto commit_lock = store_->lock_commits();
  // Direct writers follow one another under the commit lock, so they share
  // one set of private writes, which keeps its allocations between them.
  PrivateWrites& writes = direct_writes_;
  // Undoes the changes unless they were committed, also when `write` throws.
  struct Undo {
    LpgStore& store;
    PrivateWrites& writes;
    ~Undo() {
      if (!writes.empty()) store.revert(writes);
    }
  } undo{*store_, writes};
  auto result = write(WriteContext{&writes});
  if (!result) return result;
  auto committed = commit_locked(writes, commit_lock, false, false, nullptr);
  if (!committed) return failure(committed.error());
  return result;
}

}  // namespace velmora
