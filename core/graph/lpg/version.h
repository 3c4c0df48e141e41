#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "core/common/ids.h"

namespace velmora {

// The created epoch of a version whose writer has not committed yet; commit
// replaces it by the commit epoch. As a deleted epoch it means "not deleted".
inline constexpr EpochId kPendingEpoch{std::numeric_limits<uint64_t>::max()};
// The viewing epoch of a reader that wants the latest committed state as it is
// when the reader holds the store's locks: every commit that became visible
// before, nothing that did not. Point reads of the direct API read this way.
inline constexpr EpochId kLatestEpoch{std::numeric_limits<uint64_t>::max() - 1};

class PrivateWrites;

// Who reads: the viewing epoch and, for a writer, its own uncommitted writes,
// which it sees on top of the committed state.
struct ReadView {
  EpochId epoch = kLatestEpoch;
  const PrivateWrites* own = nullptr;

  bool is_latest() const { return epoch == kLatestEpoch; }
};

// The stamps of a node or an edge. Ids are never reused, so one version per id
// is enough: a slot that never held a version, or whose creation was rolled
// back, has `created_by` 0.
struct Version {
  EpochId created;
  TxId created_by{0};
  // The epoch of the committed deletion; kPendingEpoch while there is none.
  // Deletions of writers that have not committed live in their private writes.
  EpochId deleted = kPendingEpoch;

  bool empty() const { return created_by.value == 0; }
  bool is_pending() const { return created == kPendingEpoch; }
  bool is_deleted() const { return deleted != kPendingEpoch; }
};

// What a table of versions holds, in brief: how many versions are pending or
// deleted (not yet reclaimed), and the latest epoch at which a version was
// created. While none is pending or deleted, a reader at that epoch or later
// sees exactly the versions the table holds, so a filled slot needs no test
// of its stamps. The table's owner reports every change of a slot's version
// under the table's lock.
class VersionCensus {
 public:
  // A slot's version goes from `before` to `after` (an emptied slot: an empty
  // Version).
  void replace(const Version& before, const Version& after) {
    unsettled_ -= unsettled(before) ? 1 : 0;
    unsettled_ += unsettled(after) ? 1 : 0;
    if (!after.empty() && !after.is_pending() && latest_created_ < after.created) latest_created_ = after.created;
  }
  // Whether every filled slot is visible at `epoch`, by stamps alone.
  bool settled_at(EpochId epoch) const { return unsettled_ == 0 && latest_created_ <= epoch; }

 private:
  static bool unsettled(const Version& version) {
    return !version.empty() && (version.is_pending() || version.is_deleted());
  }

  size_t unsettled_ = 0;
  EpochId latest_created_{0};
};

}  // namespace velmora
