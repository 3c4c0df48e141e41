#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/common/ids.h"

namespace velmora {

using LabelId = uint32_t;
using EdgeTypeId = uint32_t;

// The labels of one node: a small sorted set of label ids.
class LabelSet {
 public:
  bool empty() const { return ids_.empty(); }
  bool contains(LabelId label) const { return std::binary_search(ids_.begin(), ids_.end(), label); }
  // True when the label was not there before.
  bool insert(LabelId label) {
    auto position = std::lower_bound(ids_.begin(), ids_.end(), label);
    if (position != ids_.end() && *position == label) return false;
    ids_.insert(position, label);
    return true;
  }
  bool erase(LabelId label) {
    auto position = std::lower_bound(ids_.begin(), ids_.end(), label);
    if (position == ids_.end() || *position != label) return false;
    ids_.erase(position);
    return true;
  }
  const std::vector<LabelId>& ids() const { return ids_; }

 private:
  std::vector<LabelId> ids_;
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
