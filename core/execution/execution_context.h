#pragma once

#include <memory>

#include "core/common/cancellation.h"
#include "core/graph/lpg/store.h"

namespace velmora {

// What a query's operators share: the store, the snapshot every read sees (the
// viewing epoch and the reading transaction, whose own new versions are
// visible to it) and the writer every change goes through (the same epoch and
// transaction, and the change log that lets a failed statement be undone).
struct ExecutionContext {
  std::shared_ptr<LpgStore> store;
  ReadView view;
  WriteContext writer;
  // The request that stops the statement early, if the caller gave one; the
  // result collector makes the operators check it. Owned by the caller, who
  // keeps it alive until the statement has ended.
  Cancellation* cancellation = nullptr;

  // A context that reads and writes at the store's current epoch outside
  // transactions, recording into `changes` when given.
  static ExecutionContext at_current_epoch(std::shared_ptr<LpgStore> store, ChangeLog* changes = nullptr) {
    const WriteContext writer = store->direct_writer(changes);
    return ExecutionContext{std::move(store), writer.view(), writer, nullptr};
  }
};

}  // namespace velmora
