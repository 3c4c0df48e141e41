#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/common/error.h"
#include "core/common/ids.h"
#include "core/graph/lpg/change_log.h"
#include "core/graph/lpg/store.h"

namespace velmora {

enum class TxState : uint8_t { Active = 0, Committed = 1, Aborted = 2 };

// Hands out transaction ids (from 2; 1 belongs to writes outside transactions),
// keeps each transaction's start epoch, state and change log, and commits or
// aborts them against the store.
//
// There is one epoch: the store's. A commit stamps the transaction's versions
// with the next epoch and then publishes it, so the transaction's changes
// appear to every reader at once; until then nobody else sees its new or
// deleted versions. Abort reverts every change the transaction made. Commit
// refuses a transaction that wrote an entity that another transaction wrote
// and committed after this one began (first committer wins).
class TransactionManager {
 public:
  explicit TransactionManager(std::shared_ptr<LpgStore> store);

  TxId begin();
  std::optional<EpochId> start_epoch(TxId tx) const;
  std::optional<TxState> state(TxId tx) const;
  EpochId current_epoch() const { return store_->current_epoch(); }
  // The id that the next `begin` hands out.
  TxId next_id() const { return TxId(next_tx_id_.load(std::memory_order_acquire)); }

  // The writer of an active transaction: its start epoch, its id and its change
  // log. Nothing for an unknown or finished transaction. The transaction must
  // be used by one thread at a time.
  std::optional<WriteContext> writer(TxId tx);

  // Returns the commit epoch. Fails with InvalidState "Transaction not found" or
  // "Transaction is not active", or with WriteConflict; a failed commit changes
  // nothing and leaves the transaction active.
  Result<EpochId> commit(TxId tx);
  // Reverts every change of the transaction, newest first, and marks it aborted.
  Status abort(TxId tx);

 private:
  struct TxInfo {
    EpochId start_epoch;
    TxState state = TxState::Active;
    std::optional<EpochId> commit_epoch;
    // Owned by pointer so that writers keep it while the map rehashes.
    std::unique_ptr<ChangeLog> changes = std::make_unique<ChangeLog>();
  };

  // The first entity of `info`'s write set also written by a transaction that
  // committed after `info` began.
  std::optional<EntityId> find_conflict(const TxInfo& info) const;
  // Drops the change logs of committed transactions that no active transaction
  // can conflict with any more.
  void forget_old_write_sets();

  std::shared_ptr<LpgStore> store_;
  std::atomic<uint64_t> next_tx_id_{kFirstExplicitTx.value};
  mutable std::shared_mutex mutex_;
  // Every transaction ever begun, with its final state.
  std::unordered_map<TxId, TxInfo> transactions_;
  // The transactions that are active, and the committed ones whose write sets
  // are still kept for conflict checks.
  std::unordered_set<TxId> active_;
  std::vector<TxId> retained_commits_;
};

}  // namespace velmora
