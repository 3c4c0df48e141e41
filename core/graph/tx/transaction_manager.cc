#include "core/graph/tx/transaction_manager.h"

#include <algorithm>
#include <mutex>

namespace velmora {
namespace {

Error invalid_state(const char* text) { return Error::transaction(TransactionError::invalid_state(text)); }

}  // namespace

TransactionManager::TransactionManager(std::shared_ptr<LpgStore> store) : store_(std::move(store)) {}

TxId TransactionManager::begin() {
  const TxId id(next_tx_id_.fetch_add(1, std::memory_order_acq_rel));
  std::unique_lock lock(mutex_);
  TxInfo info;
  info.start_epoch = store_->current_epoch();
  transactions_.emplace(id, std::move(info));
  active_.insert(id);
  return id;
}

std::optional<EpochId> TransactionManager::start_epoch(TxId tx) const {
  std::shared_lock lock(mutex_);
  auto found = transactions_.find(tx);
  if (found == transactions_.end()) return std::nullopt;
  return found->second.start_epoch;
}

std::optional<TxState> TransactionManager::state(TxId tx) const {
  std::shared_lock lock(mutex_);
  auto found = transactions_.find(tx);
  if (found == transactions_.end()) return std::nullopt;
  return found->second.state;
}

std::optional<WriteContext> TransactionManager::writer(TxId tx) {
  std::shared_lock lock(mutex_);
  auto found = transactions_.find(tx);
  if (found == transactions_.end() || found->second.state != TxState::Active) return std::nullopt;
  return WriteContext{found->second.start_epoch, tx, found->second.changes.get()};
}

std::optional<EntityId> TransactionManager::find_conflict(const TxInfo& info) const {
  if (info.changes->write_set().empty()) return std::nullopt;
  // Walk the write set in the order the changes were made, so that the
  // reported entity does not depend on hashing.
  std::vector<EntityId> written;
  written.reserve(info.changes->size());
  for (const Change& change : info.changes->changes()) written.push_back(ChangeLog::entity_of(change));
  for (const EntityId& entity : info.changes->write_set()) written.push_back(entity);
  for (const EntityId& entity : written) {
    for (TxId other_id : retained_commits_) {
      const TxInfo& other = transactions_.at(other_id);
      if (*other.commit_epoch <= info.start_epoch) continue;
      if (other.changes->write_set().contains(entity)) return entity;
    }
  }
  return std::nullopt;
}

Result<EpochId> TransactionManager::commit(TxId tx) {
  std::unique_lock lock(mutex_);
  auto found = transactions_.find(tx);
  if (found == transactions_.end()) return failure(invalid_state("Transaction not found"));
  TxInfo& info = found->second;
  if (info.state != TxState::Active) return failure(invalid_state("Transaction is not active"));
  if (auto conflict = find_conflict(info)) {
    return failure(Error::transaction(
        TransactionError::write_conflict("Write-write conflict on entity " + debug_text(*conflict))));
  }
  const EpochId commit_epoch(store_->current_epoch().value + 1);
  store_->commit_changes(*info.changes, tx, commit_epoch);
  store_->publish_epoch(commit_epoch);
  info.state = TxState::Committed;
  info.commit_epoch = commit_epoch;
  active_.erase(tx);
  if (!info.changes->write_set().empty()) retained_commits_.push_back(tx);
  forget_old_write_sets();
  return commit_epoch;
}

Status TransactionManager::abort(TxId tx) {
  std::unique_lock lock(mutex_);
  auto found = transactions_.find(tx);
  if (found == transactions_.end()) return failure(invalid_state("Transaction not found"));
  TxInfo& info = found->second;
  if (info.state != TxState::Active) return failure(invalid_state("Transaction is not active"));
  store_->revert(*info.changes);
  info.changes->clear();
  info.state = TxState::Aborted;
  active_.erase(tx);
  forget_old_write_sets();
  return {};
}

void TransactionManager::forget_old_write_sets() {
  // A committed transaction can only conflict with transactions that began
  // before its commit epoch; once none of those is active, its write set is
  // never consulted again.
  std::optional<EpochId> oldest_active;
  for (TxId id : active_) {
    const EpochId start = transactions_.at(id).start_epoch;
    if (!oldest_active || start < *oldest_active) oldest_active = start;
  }
  std::erase_if(retained_commits_, [&](TxId id) {
    TxInfo& info = transactions_.at(id);
    if (oldest_active && *info.commit_epoch > *oldest_active) return false;
    info.changes->clear();
    return true;
  });
}

}  // namespace velmora
