#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace velmora {

// A table keyed by a 64-bit identifier. Identifiers are handed out densely from
// 0, so most slots live in a vector indexed by id; ids far beyond the filled
// range (set through recovery, or through a property set on an id that was
// never created) go to a hash map instead, so that one stray id can never make
// the table allocate memory in proportion to its value.
//
// `T` must be default-constructible and report `empty()` for a slot that holds
// nothing. The table is not synchronised; its owner locks around it.
template <typename T>
class IdTable {
 public:
  // The slot of `id`, or nullptr when no slot was ever made for it.
  T* find(uint64_t id) {
    if (id < dense_.size()) return &dense_[id];
    if (sparse_.empty()) return nullptr;
    auto found = sparse_.find(id);
    return found == sparse_.end() ? nullptr : &found->second;
  }
  const T* find(uint64_t id) const { return const_cast<IdTable*>(this)->find(id); }

  // Starts loading the slot of `id` into the cache without waiting for it,
  // so that a read can have the slots of several tables on their way at once.
  // Ids outside the dense part are left alone.
  void prefetch(uint64_t id) const {
    if (id >= dense_.size()) return;
    const char* slot = reinterpret_cast<const char*>(&dense_[id]);
    __builtin_prefetch(slot);
    // A slot may straddle two cache lines.
    __builtin_prefetch(slot + sizeof(T) - 1);
  }

  // The slot of `id`, made empty when it did not exist yet.
  T& slot(uint64_t id) {
    if (id >= dense_.size() && should_grow_to(id)) grow_to(id);
    if (id < dense_.size()) {
      if (dense_[id].empty()) ++filled_;
      return dense_[id];
    }
    auto [position, inserted] = sparse_.try_emplace(id);
    if (inserted) ++filled_;
    return position->second;
  }

  // Empties the slot of `id`.
  void erase(uint64_t id) {
    if (id < dense_.size()) {
      if (!dense_[id].empty()) --filled_;
      dense_[id] = T();
      return;
    }
    if (sparse_.erase(id) > 0) --filled_;
  }
  // Drops the slot of `id`, which held something until its owner emptied it
  // in place (erase would no longer see that it was filled).
  void erase_emptied(uint64_t id) {
    if (id < dense_.size()) {
      --filled_;
      dense_[id] = T();
      return;
    }
    if (sparse_.erase(id) > 0) --filled_;
  }

  void reserve(size_t count) { dense_.reserve(count); }
  // Ids below this have their slot in the vector part.
  size_t dense_size() const { return dense_.size(); }
  // The slots of the ids below dense_size(), by id, empty ones included.
  std::span<const T> dense() const { return dense_; }

  // Visits every non-empty slot: dense ids in ascending order, then the others.
  template <typename Visitor>
  void for_each(Visitor&& visit) const {
    for (size_t id = 0; id < dense_.size(); ++id) {
      if (!dense_[id].empty()) visit(static_cast<uint64_t>(id), dense_[id]);
    }
    for (const auto& [id, value] : sparse_) {
      if (!value.empty()) visit(id, value);
    }
  }
  // Visits every non-empty slot outside the dense part (ids of dense_size()
  // and above), in no defined order.
  template <typename Visitor>
  void for_each_sparse(Visitor&& visit) const {
    for (const auto& [id, value] : sparse_) {
      if (!value.empty()) visit(id, value);
    }
  }
  template <typename Visitor>
  void for_each_mutable(Visitor&& visit) {
    for (size_t id = 0; id < dense_.size(); ++id) {
      if (!dense_[id].empty()) visit(static_cast<uint64_t>(id), dense_[id]);
    }
    for (auto& [id, value] : sparse_) {
      if (!value.empty()) visit(id, value);
    }
  }

 private:
  static constexpr size_t kMinimumDenseSize = 1024;
  // The dense part may grow while at least one slot in this many is filled.
  static constexpr size_t kMaximumSparseness = 16;

  bool should_grow_to(uint64_t id) const {
    if (id < kMinimumDenseSize) return true;
    return id / kMaximumSparseness <= filled_;
  }

  void grow_to(uint64_t id) {
    const size_t wanted = static_cast<size_t>(id) + 1;
    const size_t grown = std::max({wanted, dense_.size() + dense_.size() / 2, kMinimumDenseSize});
    dense_.resize(std::min(grown, std::max(wanted, (filled_ + 1) * kMaximumSparseness)));
    // Bring sparse entries that the dense part now covers into it.
    for (auto iterator = sparse_.begin(); iterator != sparse_.end();) {
      if (iterator->first < dense_.size()) {
        dense_[iterator->first] = std::move(iterator->second);
        iterator = sparse_.erase(iterator);
      } else {
        ++iterator;
      }
    }
  }

  std::vector<T> dense_;
  std::unordered_map<uint64_t, T> sparse_;
  size_t filled_ = 0;
};

}  // namespace velmora
