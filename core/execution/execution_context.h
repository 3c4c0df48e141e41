#pragma once

#include <memory>

#include "core/common/cancellation.h"
#include "core/graph/lpg/store.h"

namespace velmora {

// What a query's operators share: the store, the snapshot every read sees (the
// viewing epoch and the reading writer, whose own uncommitted work is visible
// to it) and the writer every change goes through (its private writes, which
// let a failed statement be undone and a finished one be committed).
struct ExecutionContext {
  std::shared_ptr<LpgStore> store;
  ReadView view;
  WriteContext writer;
  // The request that stops the statement early, if the caller gave one; the
  // result collector makes the operators check it. Owned by the caller, who
  // keeps it alive until the statement has ended.
  Cancellation* cancellation = nullptr;
  // Whether the statement changes nothing. At a fixed epoch (not the latest
  // state) what the view sees then stays the same while the statement runs,
  // so an operator may read a set once (the members of a label, say) and
  // test rows against it instead of reading the store for each row.
  bool reads_only = false;

  bool view_is_fixed() const { return reads_only && !view.is_latest(); }

  // A context that reads the latest committed state, or, given a writer, what
  // that writer sees, and writes through that writer (without one, each write
  // commits on its own at once).
  static ExecutionContext at_current_epoch(std::shared_ptr<LpgStore> store, PrivateWrites* writes = nullptr) {
    const WriteContext writer{writes};
    return ExecutionContext{std::move(store), writer.view(), writer, nullptr};
  }
};

}  // namespace velmora
