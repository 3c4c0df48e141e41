#include "core/graph/tx/transaction_manager.h"

#include <algorithm>

namespace velmora {
namespace {

Error invalid_state(const char* text) { return Error::transaction(TransactionError::invalid_state(text)); }

}  // namespace

TransactionManager::TransactionManager(std::shared_ptr<LpgStore> store) : store_(std::move(store)) {}

void TransactionManager::set_commit_log(std::shared_ptr<CommitLog> log) {
  auto commit_lock = store_->lock_commits();
  commit_log_ = std::move(log);
}

void TransactionManager::set_imported_keys_listener(std::shared_ptr<ImportedKeysListener> listener) {
  auto commit_lock = store_->lock_commits();
  keys_listener_ = std::move(listener);
}

// ---- Explicit transactions ----

TxId TransactionManager::begin() {
  const TxId id(next_tx_id_.fetch_add(1, std::memory_order_acq_rel));
  auto transaction = std::make_shared<Transaction>(id, store_->pin_snapshot(true));
  std::unique_lock lock(mutex_);
  active_.emplace(id, std::move(transaction));
  return id;
}

std::shared_ptr<Transaction> TransactionManager::transaction(TxId tx) const {
  std::shared_lock lock(mutex_);
  auto found = active_.find(tx);
  return found == active_.end() ? nullptr : found->second;
}

std::optional<EpochId> TransactionManager::start_epoch(TxId tx) const {
  auto found = transaction(tx);
  if (!found) return std::nullopt;
  return found->start_epoch();
}

bool TransactionManager::is_active(TxId tx) const { return transaction(tx) != nullptr; }

std::vector<TxId> TransactionManager::active_transactions() const {
  std::shared_lock lock(mutex_);
  std::vector<TxId> ids;
  ids.reserve(active_.size());
  for (const auto& [id, transaction] : active_) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

Error TransactionManager::not_active(TxId tx) const {
  // Finished transactions are not kept; ids below the next one were handed out.
  const bool handed_out = tx >= kFirstExplicitTx && tx < next_id();
  return invalid_state(handed_out ? "Transaction is not active" : "Transaction not found");
}

void TransactionManager::finish(TxId tx) {
  std::unique_lock lock(mutex_);
  active_.erase(tx);
}

Result<EpochId> TransactionManager::commit(TxId tx) {
  auto transaction = this->transaction(tx);
  if (!transaction) return failure(not_active(tx));
  std::lock_guard statement_lock(transaction->mutex_);
  if (!transaction->active_) return failure(not_active(tx));
  transaction->active_ = false;
  Result<EpochId> committed;
  {
    auto commit_lock = store_->lock_commits();
    committed = commit_locked(transaction->writes_, commit_lock, true, true, &transaction->snapshot_);
  }
  // A refused commit rolls the transaction back.
  if (!committed) store_->revert(transaction->writes_);
  transaction->snapshot_.release();
  finish(tx);
  return committed;
}

Status TransactionManager::abort(TxId tx) {
  auto transaction = this->transaction(tx);
  if (!transaction) return failure(not_active(tx));
  std::lock_guard statement_lock(transaction->mutex_);
  if (!transaction->active_) return failure(not_active(tx));
  transaction->active_ = false;
  store_->revert(transaction->writes_);
  transaction->snapshot_.release();
  finish(tx);
  return {};
}

// ---- Statements ----

std::unique_ptr<Transaction> TransactionManager::begin_statement() {
  const TxId id(next_tx_id_.fetch_add(1, std::memory_order_acq_rel));
  return std::make_unique<Transaction>(id, store_->pin_snapshot(true));
}

Result<EpochId> TransactionManager::commit(Transaction& statement) {
  if (!statement.active_) return failure(not_active(statement.id()));
  statement.active_ = false;
  if (statement.writes_.empty()) {
    // A statement that changed nothing commits nothing: no lock, no epoch.
    statement.snapshot_.release();
    return store_->current_epoch();
  }
  Result<EpochId> committed;
  {
    auto commit_lock = store_->lock_commits();
    committed = commit_locked(statement.writes_, commit_lock, true, false, &statement.snapshot_);
  }
  if (!committed) store_->revert(statement.writes_);
  statement.snapshot_.release();
  return committed;
}

void TransactionManager::abort(Transaction& statement) {
  if (!statement.active_) return;
  statement.active_ = false;
  store_->revert(statement.writes_);
  statement.snapshot_.release();
}

// ---- Commit ----

std::optional<EntityId> TransactionManager::find_conflict(const PrivateWrites& writes) const {
  // Only writers that committed after this one began can conflict with it.
  std::vector<const WriteSet*> newer;
  for (const Retained& retained : retained_) {
    if (retained.epoch > writes.snapshot()) newer.push_back(&retained.writes);
  }
  if (newer.empty()) return std::nullopt;
  const WriteSet written = WriteSet::of(writes);
  // The first entity in the order of the writer's changes, so that the
  // reported entity does not depend on hashing.
  for (const EntityId& entity : written.entities()) {
    for (const WriteSet* other : newer) {
      if (written.conflicts(entity, *other)) return entity;
    }
  }
  return std::nullopt;
}

Result<EpochId> TransactionManager::commit_locked(PrivateWrites& writes, const std::unique_lock<std::mutex>& commit_lock,
                                                  bool check_conflicts, bool always_advance, PinnedSnapshot* snapshot) {
  if (writes.empty() && !always_advance) return store_->current_epoch();
  if (check_conflicts && !writes.empty()) {
    if (auto conflict = find_conflict(writes)) {
      return failure(Error::transaction(
          TransactionError::write_conflict("Write-write conflict on entity " + debug_text(*conflict))));
    }
  }
  if (auto unique = store_->check_unique(writes); !unique) return failure(unique.error());
  const bool imports_keys = keys_listener_ && !writes.imported_keys().empty();
  if (imports_keys) {
    if (Status checked = keys_listener_->check(*store_, writes); !checked) return failure(checked.error());
  }
  if (commit_log_ && !writes.empty()) {
    CommittedChanges changes(*store_, writes, commit_names_);
    const EpochId epoch(store_->current_epoch().value + 1);
    if (auto appended = commit_log_->append(writes.tx(), epoch, changes); !appended) return failure(appended.error());
  }
  // The writer reads no more; its own pin need not keep anything.
  if (snapshot != nullptr) snapshot->release();
  // Keep this write set while some writer that began before it may still
  // commit; drop the kept ones that no running writer began before.
  // A writer that only created entities has nothing to keep, and leaves the
  // pruning to the next commit.
  const auto keep = [this, &writes](const LpgStore::Published& done) {
    if (!done.touched_existing || !done.oldest_pinned_writer || *done.oldest_pinned_writer >= done.epoch) return;
    WriteSet written = WriteSet::of(writes);
    if (!written.empty()) retained_.push_back(Retained{done.epoch, std::move(written)});
  };
  // Publishing forgets the writer's work: its keys are taken first, and
  // made known once its nodes are visible.
  std::vector<PrivateWrites::Keys> keys = imports_keys ? writes.take_imported_keys() : std::vector<PrivateWrites::Keys>();
  const LpgStore::Published published = store_->publish(writes, commit_lock, always_advance, keep);
  if (imports_keys) keys_listener_->publish(keys);
  if (published.touched_existing) {
    const std::optional<EpochId> oldest = published.oldest_pinned_writer;
    while (!retained_.empty() && (!oldest || retained_.front().epoch <= *oldest)) retained_.pop_front();
  }
  return published.epoch;
}

size_t TransactionManager::retained_write_sets() const {
  auto commit_lock = store_->lock_commits();
  return retained_.size();
}

}  // namespace velmora
