#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "adapters/plugins/algorithms/graph_snapshot.h"
#include "core/common/error.h"
#include "core/graph/lpg/store.h"

namespace velmora {

// Keeps the snapshots that algorithm calls built, so that calls on a graph
// that has not changed since skip the build. One snapshot is kept per set of
// snapshot options (the weight and cost properties), at most kCapacity of
// them, the least recently used dropped first.
//
// A snapshot is handed out only while the store's graph version is still the
// one read before the snapshot was built: any write that completed after that
// read has moved the version, so a stale snapshot is never used. A snapshot
// built while a write ran is still returned to its caller (whose call ran
// alongside that write) but is not kept.
//
// Thread-safe. The cache's own lock is never held while a snapshot is built,
// so building takes the store's locks only.
class SnapshotCache {
 public:
  static constexpr size_t kCapacity = 4;

  // A snapshot of `store` at its current epoch built with `options`: the kept
  // one when it is current, otherwise a new one. Fails as GraphSnapshot::build
  // does.
  Result<std::shared_ptr<const GraphSnapshot>> get(const LpgStore& store, const SnapshotOptions& options);

  // Drops every kept snapshot.
  void clear();
  size_t size() const;

 private:
  struct Entry {
    SnapshotOptions options;
    uint64_t graph_version = 0;
    std::shared_ptr<const GraphSnapshot> snapshot;
    uint64_t last_use = 0;
  };

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  uint64_t use_clock_ = 0;
};

}  // namespace velmora
