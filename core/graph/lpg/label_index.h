#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "core/common/ids.h"

namespace velmora {

using LabelId = uint32_t;
using EdgeTypeId = uint32_t;

// The labels of one node: a small sorted set of label ids. Nodes carry few
// labels, so up to kInlineCapacity ids are held in the set itself: reading a
// node's labels then touches no memory beyond its slot. More spill to a heap
// block whose first element is its capacity.
class LabelSet {
 public:
  static constexpr uint32_t kInlineCapacity = 3;

  LabelSet() noexcept : inline_{} {}
  LabelSet(const LabelSet& other) : LabelSet() { assign(other.ids()); }
  LabelSet(LabelSet&& other) noexcept : size_(other.size_), inline_{} {
    if (other.is_inline()) {
      std::copy_n(other.inline_, size_, inline_);
    } else {
      heap_ = other.heap_;
    }
    other.size_ = 0;
  }
  LabelSet& operator=(const LabelSet& other) {
    if (this != &other) assign(other.ids());
    return *this;
  }
  LabelSet& operator=(LabelSet&& other) noexcept {
    if (this != &other) {
      release();
      size_ = other.size_;
      if (other.is_inline()) {
        std::copy_n(other.inline_, size_, inline_);
      } else {
        heap_ = other.heap_;
      }
      other.size_ = 0;
    }
    return *this;
  }
  ~LabelSet() { release(); }

  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  std::span<const LabelId> ids() const { return {data(), size_}; }
  bool contains(LabelId label) const { return std::binary_search(data(), data() + size_, label); }

  // True when the label was not there before.
  bool insert(LabelId label) {
    const LabelId* begin = data();
    const auto index = static_cast<uint32_t>(std::lower_bound(begin, begin + size_, label) - begin);
    if (index < size_ && begin[index] == label) return false;
    if (size_ < capacity()) {
      LabelId* ids = mutable_data();
      std::copy_backward(ids + index, ids + size_, ids + size_ + 1);
      ids[index] = label;
    } else {
      // Full: move to a heap block of twice the size.
      const uint32_t grown = capacity() * 2;
      auto* block = new LabelId[grown + 1];
      block[0] = grown;
      std::copy_n(begin, index, block + 1);
      block[index + 1] = label;
      std::copy(begin + index, begin + size_, block + index + 2);
      release_heap();
      heap_ = block;
    }
    ++size_;
    return true;
  }

  // True when the label was there. A set that shrinks back to the inline
  // capacity moves its ids back into itself.
  bool erase(LabelId label) {
    LabelId* ids = mutable_data();
    LabelId* position = std::lower_bound(ids, ids + size_, label);
    if (position == ids + size_ || *position != label) return false;
    std::copy(position + 1, ids + size_, position);
    const bool was_on_heap = !is_inline();
    --size_;
    if (was_on_heap && is_inline()) {
      LabelId* block = heap_;
      std::copy_n(block + 1, size_, inline_);
      delete[] block;
    }
    return true;
  }

 private:
  bool is_inline() const { return size_ <= kInlineCapacity; }
  uint32_t capacity() const { return is_inline() ? kInlineCapacity : heap_[0]; }
  const LabelId* data() const { return is_inline() ? inline_ : heap_ + 1; }
  LabelId* mutable_data() { return is_inline() ? inline_ : heap_ + 1; }

  void assign(std::span<const LabelId> ids) {
    release();
    size_ = 0;
    if (ids.size() > kInlineCapacity) {
      heap_ = new LabelId[ids.size() + 1];
      heap_[0] = static_cast<LabelId>(ids.size());
    }
    size_ = static_cast<uint32_t>(ids.size());
    std::copy(ids.begin(), ids.end(), mutable_data());
  }
  void release_heap() {
    if (!is_inline()) delete[] heap_;
  }
  void release() {
    release_heap();
    size_ = 0;
  }

  uint32_t size_ = 0;
  // The ids themselves while they fit, otherwise the heap block.
  union {
    LabelId inline_[kInlineCapacity];
    LabelId* heap_;
  };
};

// The nodes that carry one label, in ascending id order. Removal leaves a
// tombstone, so that removing many members costs no more than adding them;
// tombstones are swept once they make up half the list.
class LabelMembers {
 public:
  void insert(NodeId node) {
    if (members_.empty() || members_.back() < node) {
      members_.push_back(node);
      removed_.push_back(false);
      return;
    }
    auto position = std::lower_bound(members_.begin(), members_.end(), node);
    const auto index = static_cast<size_t>(position - members_.begin());
    if (position != members_.end() && *position == node) {
      if (removed_[index]) {
        removed_[index] = false;
        --tombstones_;
      }
      return;
    }
    members_.insert(position, node);
    removed_.insert(removed_.begin() + static_cast<std::ptrdiff_t>(index), false);
  }

  void erase(NodeId node) {
    auto position = std::lower_bound(members_.begin(), members_.end(), node);
    if (position == members_.end() || *position != node) return;
    const auto index = static_cast<size_t>(position - members_.begin());
    if (removed_[index]) return;
    removed_[index] = true;
    if (++tombstones_ * 2 > members_.size()) sweep();
  }

  template <typename Visitor>
  void for_each(Visitor&& visit) const {
    for (size_t index = 0; index < members_.size(); ++index) {
      if (!removed_[index]) visit(members_[index]);
    }
  }

  // Appends the members to `out` in ascending order, as for_each visits them.
  void append_to(std::vector<NodeId>& out) const {
    if (tombstones_ == 0) {
      out.insert(out.end(), members_.begin(), members_.end());
      return;
    }
    out.reserve(out.size() + size());
    for_each([&](NodeId node) { out.push_back(node); });
  }

  size_t size() const { return members_.size() - tombstones_; }

 private:
  void sweep() {
    size_t kept = 0;
    for (size_t index = 0; index < members_.size(); ++index) {
      if (!removed_[index]) members_[kept++] = members_[index];
    }
    members_.resize(kept);
    removed_.assign(kept, false);
    tombstones_ = 0;
  }

  std::vector<NodeId> members_;
  std::vector<bool> removed_;
  size_t tombstones_ = 0;
};

}  // namespace velmora
