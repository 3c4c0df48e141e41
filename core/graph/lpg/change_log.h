#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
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

// What a property (or a label) held before a change, as far as the writer
// could see: nothing, a value, or a removal the writer had made itself.
enum class Prior : uint8_t { Absent, Value, Removed };

// One change a writer made, with what is needed to undo it and to replay it.
struct Change {
  ChangeKind kind;
  // The change went straight into the store's tables, because it concerns an
  // entity the writer created itself (nobody else can see it yet); otherwise
  // it went into the writer's private overlay.
  bool in_place = false;
  // Property and label changes: what was there before.
  Prior prior = Prior::Absent;
  // Property key id for property changes, label id for label changes.
  uint32_t key = 0;
  // Node or edge id.
  uint64_t id = 0;
  // The value a SetNodeProperty or SetEdgeProperty stored.
  Value value;
  // The value before the change when `prior` is Prior::Value.
  Value previous;
};

// The keys a bulk import gave to the nodes it created, for edges to name
// them by: `values[i]` names node `first + i` under each of `labels`, as the
// value its property `column` had at the import.
struct ImportedKeys {
  std::vector<std::string> labels;
  std::string column;
  NodeId first;
  // Shared, so that handing the keys on to the durable log copies nothing.
  std::shared_ptr<const std::vector<Value>> values;
};

// The changes of one writer in the order it made them: a transaction, a
// statement outside transactions, or one operation of the direct graph API.
// Undoing them newest first restores what the writer saw; replaying them in
// order on the committed state redoes its work.
class ChangeLog {
 public:
  void record(Change change) {
    // Most writers make a handful of changes: one allocation covers them.
    if (changes_.capacity() == 0) changes_.reserve(8);
    changes_.push_back(std::move(change));
  }

  // Makes room for `count` more changes.
  // Room for `count` more changes; the room grows geometrically, so that a
  // statement reserving chunk after chunk moves its changes O(1) times each.
  void reserve_more(size_t count) {
    const size_t needed = changes_.size() + count;
    if (needed > changes_.capacity()) changes_.reserve(std::max(needed, 2 * changes_.capacity()));
  }

  const std::vector<Change>& changes() const { return changes_; }
  size_t size() const { return changes_.size(); }
  bool empty() const { return changes_.empty(); }

  // Forgets the changes from `mark` on (after the store undid them).
  void truncate(size_t mark) { changes_.resize(mark); }

 private:
  std::vector<Change> changes_;
};

}  // namespace velmora
