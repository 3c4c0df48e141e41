#pragma once

#include <cstdint>
#include <limits>

#include "core/common/ids.h"

namespace velmora {

// The created epoch of a version written by a transaction that has not
// committed yet; commit replaces it by the commit epoch. The same value as a
// deleted epoch marks a deletion that is not committed yet.
inline constexpr EpochId kPendingEpoch{std::numeric_limits<uint64_t>::max()};

// Who reads: the viewing epoch and the reading transaction (kAutoCommitTx for
// readers outside explicit transactions).
struct ReadView {
  EpochId epoch;
  TxId tx = kAutoCommitTx;
};

// The stamps of one version of a node or an edge. A slot that never held a
// version, or whose creation was rolled back, has `created_by` 0.
struct Version {
  EpochId created;
  TxId created_by{0};
  EpochId deleted;
  TxId deleted_by{0};

  bool empty() const { return created_by.value == 0; }
  bool is_deleted() const { return deleted_by.value != 0; }
};

// Whether `version` exists for `view`.
// - A version created by the reader's own explicit transaction is visible
//   exactly while it carries no deletion.
// - Any other version is visible once its creation is committed at an epoch at
//   or before the viewing epoch, until a deletion committed at or before the
//   viewing epoch, or a deletion by the reader's own transaction.
// Changes of transactions that have not committed are thus seen by nobody else.
inline bool is_visible(const Version& version, const ReadView& view) {
  if (version.empty()) return false;
  const bool explicit_reader = view.tx != kAutoCommitTx;
  if (explicit_reader && version.created_by == view.tx) return !version.is_deleted();
  if (version.created > view.epoch) return false;  // also excludes kPendingEpoch
  if (!version.is_deleted()) return true;
  if (explicit_reader && version.deleted_by == view.tx) return false;
  return view.epoch < version.deleted;
}

}  // namespace velmora
