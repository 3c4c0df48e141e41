#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "core/common/ids.h"
#include "core/common/value.h"

namespace velmora {

enum class ChangeKind : uint8_t {
  CreateNode,
  CreateEdge,
  DeleteNode,
  DeleteEdge,
  SetNodeProperty,
  SetEdgeProperty,
  RemoveNodeProperty,
  RemoveEdgeProperty,
  AddLabel,
  RemoveLabel,
};

// One change the store made on behalf of a writer, with what is needed to undo
// it (`previous`) and to replay it (`value`).
struct Change {
  ChangeKind kind;
  // Property key id for property changes, label id for label changes.
  uint32_t key = 0;
  // Node or edge id.
  uint64_t id = 0;
  // The property value before the change; absent when there was none.
  std::optional<Value> previous;
  // The value a SetNodeProperty or SetEdgeProperty stored.
  Value value;
};

// The record of every change one writer made, in order: a transaction, or a
// single statement outside transactions. The store appends to it on every
// write; reverting it newest first undoes the writer's work, and its entity set
// is the writer's write set.
class ChangeLog {
 public:
  void record(Change change) {
    write_set_.insert(entity_of(change));
    changes_.push_back(std::move(change));
  }
  // Adds an entity to the write set without a change (a write that was refused
  // because another transaction holds the entity).
  void touch(EntityId entity) { write_set_.insert(entity); }

  const std::vector<Change>& changes() const { return changes_; }
  size_t size() const { return changes_.size(); }
  bool empty() const { return changes_.empty(); }
  const std::unordered_set<EntityId>& write_set() const { return write_set_; }

  // Forgets the changes from `mark` on (after the store reverted them). The
  // write set keeps their entities: they were written, even if undone.
  void truncate(size_t mark) { changes_.resize(mark); }
  void clear() {
    changes_.clear();
    write_set_.clear();
  }

  static EntityId entity_of(const Change& change) {
    switch (change.kind) {
      case ChangeKind::CreateEdge:
      case ChangeKind::DeleteEdge:
      case ChangeKind::SetEdgeProperty:
      case ChangeKind::RemoveEdgeProperty:
        return EntityId::edge(EdgeId(change.id));
      default:
        return EntityId::node(NodeId(change.id));
    }
  }

 private:
  std::vector<Change> changes_;
  std::unordered_set<EntityId> write_set_;
};

}  // namespace velmora
