#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "core/common/ids.h"
#include "core/graph/lpg/version.h"

namespace velmora {

// The epochs that readers have pinned: statements, transactions, snapshot
// builds, checkpoints, anything that reads at one epoch across several calls.
// Whatever a pinned reader may still see (a deleted node, a replaced value,
// the write set a transaction may conflict with) is kept; the rest can go.
//
// Pinning reads the current epoch under the registry's lock, and a commit
// holds that lock from deciding what to keep until it has published its
// epoch, so no reader can pin an epoch whose data the commit failed to keep.
class SnapshotRegistry {
 public:
  // Registers a reader at the epoch `current()` gives, read under the lock.
  // Writers are also counted apart: only they can conflict with commits.
  template <typename CurrentEpoch>
  EpochId pin(bool writer, CurrentEpoch&& current) {
    std::lock_guard lock(mutex_);
    const EpochId epoch = current();
    ++readers_[epoch.value];
    if (writer) ++writers_[epoch.value];
    return epoch;
  }
  void unpin(EpochId epoch, bool writer) {
    std::lock_guard lock(mutex_);
    release(readers_, epoch);
    if (writer) release(writers_, epoch);
  }

  // For commits: what follows needs `lock()` held.
  std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }
  bool any_pinned() const { return !readers_.empty(); }
  std::optional<EpochId> oldest() const { return first(readers_); }
  std::optional<EpochId> oldest_writer() const { return first(writers_); }
  size_t pinned_count() const {
    size_t count = 0;
    for (const auto& [epoch, readers] : readers_) count += readers;
    return count;
  }

 private:
  static void release(std::map<uint64_t, uint32_t>& counts, EpochId epoch) {
    auto found = counts.find(epoch.value);
    if (found != counts.end() && --found->second == 0) counts.erase(found);
  }
  static std::optional<EpochId> first(const std::map<uint64_t, uint32_t>& counts) {
    if (counts.empty()) return std::nullopt;
    return EpochId(counts.begin()->first);
  }

  std::mutex mutex_;
  std::map<uint64_t, uint32_t> readers_;
  std::map<uint64_t, uint32_t> writers_;
};

// A reader's hold on one epoch: while it lives, the store keeps everything a
// reader at that epoch can see, so that reads through `view()` across many
// store calls all see the graph as it was when the snapshot was pinned.
// Movable; releasing it (or destroying it) lets the store reclaim what only
// this reader needed. The store must outlive it.
class PinnedSnapshot {
 public:
  // Pins nothing: its view is the latest state.
  PinnedSnapshot() = default;
  PinnedSnapshot(PinnedSnapshot&& other) noexcept
      : registry_(std::exchange(other.registry_, nullptr)), epoch_(other.epoch_), writer_(other.writer_) {}
  PinnedSnapshot& operator=(PinnedSnapshot&& other) noexcept {
    if (this != &other) {
      release();
      registry_ = std::exchange(other.registry_, nullptr);
      epoch_ = other.epoch_;
      writer_ = other.writer_;
    }
    return *this;
  }
  ~PinnedSnapshot() { release(); }

  bool pinned() const { return registry_ != nullptr; }
  EpochId epoch() const { return epoch_; }
  ReadView view() const { return ReadView{epoch_}; }

  void release() {
    if (registry_ != nullptr) std::exchange(registry_, nullptr)->unpin(epoch_, writer_);
  }

 private:
  friend class LpgStore;
  PinnedSnapshot(SnapshotRegistry* registry, EpochId epoch, bool writer)
      : registry_(registry), epoch_(epoch), writer_(writer) {}

  SnapshotRegistry* registry_ = nullptr;
  EpochId epoch_ = kLatestEpoch;
  bool writer_ = false;
};

}  // namespace velmora
