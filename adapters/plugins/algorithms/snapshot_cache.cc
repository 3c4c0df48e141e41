#include "adapters/plugins/algorithms/snapshot_cache.h"

#include <algorithm>
#include <utility>

namespace velmora {

Result<std::shared_ptr<const GraphSnapshot>> SnapshotCache::get(const LpgStore& store, const SnapshotOptions& options) {
  // Read before anything of the graph is: a write that completes later moves
  // the version past this value.
  const uint64_t version = store.graph_version();
  {
    std::lock_guard lock(mutex_);
    auto found = std::find_if(entries_.begin(), entries_.end(),
                              [&](const Entry& entry) { return entry.options == options; });
    if (found != entries_.end()) {
      if (found->graph_version == version) {
        found->last_use = ++use_clock_;
        return found->snapshot;
      }
      // Stale: let its memory go before the new snapshot takes its own. A
      // caller still computing on it keeps it alive until it is done.
      if (found->graph_version < version) entries_.erase(found);
    }
  }

  Result<GraphSnapshot> built = GraphSnapshot::build(store, options);
  if (!built) return failure(built.error());
  auto snapshot = std::make_shared<const GraphSnapshot>(std::move(*built));

  // Kept only when no write completed while it was built; otherwise it may
  // miss a change that later readers must see.
  if (store.graph_version() != version) return snapshot;
  std::lock_guard lock(mutex_);
  auto found = std::find_if(entries_.begin(), entries_.end(),
                            [&](const Entry& entry) { return entry.options == options; });
  if (found != entries_.end()) {
    // Another call may have kept a snapshot of a newer graph meanwhile.
    if (found->graph_version > version) return snapshot;
    found->graph_version = version;
    found->snapshot = snapshot;
    found->last_use = ++use_clock_;
    return snapshot;
  }
  if (entries_.size() >= kCapacity) {
    entries_.erase(std::min_element(entries_.begin(), entries_.end(),
                                    [](const Entry& left, const Entry& right) { return left.last_use < right.last_use; }));
  }
  entries_.push_back(Entry{options, version, snapshot, ++use_clock_});
  return snapshot;
}

void SnapshotCache::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

size_t SnapshotCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace velmora
