/*
 * Keeps, for one property key, a running index of the nodes that a writer's own change log has
 * touched, so lookups can add them to what a committed index returns. follow() scans only the log
 * entries past position_, collects the ids of node changes, and files each touched node again
 * under the bucket of its current value. bucket_of_ records where each node was last filed so that
 * it can be taken out before it is filed again. filed_ holds the nodes per bucket and unfiled_ the
 * nodes whose value has no bucket. reset() and skip_to_end() move position_ to zero or to the
 * log's current end.
 */
#include "core/execution/operators/own_nodes_by_value.h"

#include <algorithm>

namespace velmora {

void OwnNodesByValue::reset() {
  position_ = 0;
  bucket_of_.clear();
  filed_.clear();
  unfiled_.clear();
}

void OwnNodesByValue::skip_to_end(const ReadView& view) {
  // Without private writes there is no log, so following starts again from zero.
  position_ = view.own == nullptr ? 0 : view.own->changes().size();
}

void OwnNodesByValue::follow(const LpgStore& store, const ReadView& view) {
  const PrivateWrites* own = view.own;
  if (own == nullptr) return;
  const std::vector<Change>& changes = own->changes().changes();
  // After reset() position_ is zero, so the loop below rescans the whole remaining log and
  // rebuilds every bucket.
  if (changes.size() < position_) reset();  // undone work: start over from what is left
  if (changes.size() == position_) return;
  std::vector<uint64_t> touched;
  for (size_t index = position_; index < changes.size(); ++index) {
    switch (changes[index].kind) {
      case ChangeKind::CreateNode:
      case ChangeKind::DeleteNode:
      case ChangeKind::SetNodeProperty:
      case ChangeKind::RemoveNodeProperty:
      case ChangeKind::AddLabel:
      // Only node changes are collected; edge changes fall to the default case and are ignored.
      case ChangeKind::RemoveLabel: touched.push_back(changes[index].id); break;
      default: break;
    }
  }
  position_ = changes.size();
  // Sorting and removing duplicates means a node changed several times since the last call is read
  // from the store and filed only once.
  std::sort(touched.begin(), touched.end());
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
  for (const uint64_t id : touched) {
    const NodeId node(id);
    // The node is removed from its old bucket first, so a node whose value moved from one bucket
    // to another is never listed under both.
    if (auto previous = bucket_of_.find(id); previous != bucket_of_.end()) {
      if (previous->second) {
        auto holders = filed_.find(*previous->second);
        if (holders != filed_.end()) std::erase(holders->second, node);
      } else {
        std::erase(unfiled_, node);
      }
    }
    auto value = store.node_property(node, key_, view);
    // A node without the property, or with a Null value, is dropped from tracking, so empty()
    // turns true once no touched node still holds a value.
    if (!value || value->is_null()) {
      bucket_of_.erase(id);
      continue;
    }
    std::optional<IndexKey> bucket = index_key(*value);
    if (bucket) {
      filed_[*bucket].push_back(node);
    } else {
      unfiled_.push_back(node);
    }
    bucket_of_.insert_or_assign(id, std::move(bucket));
  }
}

void OwnNodesByValue::append_candidates(const std::optional<IndexKey>& bucket, std::vector<NodeId>& out) const {
  if (!bucket) {
    out.insert(out.end(), unfiled_.begin(), unfiled_.end());
    return;
  }
  if (auto holders = filed_.find(*bucket); holders != filed_.end()) {
    out.insert(out.end(), holders->second.begin(), holders->second.end());
  }
}

}  // namespace velmora
