#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.h"
#include "core/common/shared_string.h"
#include "core/common/ids.h"
#include "core/common/value.h"
#include "core/graph/lpg/change_log.h"
#include "core/graph/lpg/label_index.h"
#include "core/graph/lpg/property_table.h"
#include "core/graph/lpg/private_writes.h"

namespace velmora {

class LpgStore;

// One change of a committed writer, complete enough to replay on an empty
// store: ids as the store gave them, and texts (labels, edge types, property
// keys) spelled out rather than as this process's dictionary ids. The fields
// a kind does not use are left empty.
struct CommittedChange {
  enum class Kind : uint8_t {
    CreateNode,          // id, labels
    CreateEdge,          // id, source, target, text (the edge type)
    DeleteNode,          // id
    DeleteEdge,          // id
    SetNodeProperty,     // id, text (the key), value
    SetEdgeProperty,     // id, text (the key), value
    RemoveNodeProperty,  // id, text (the key)
    RemoveEdgeProperty,  // id, text (the key)
    AddLabel,            // id, text (the label)
    RemoveLabel,         // id, text (the label)
    ImportKeys,          // id (the first node), labels, text (the key column), keys
  };

  Kind kind = Kind::CreateNode;
  // The node or edge changed.
  uint64_t id = 0;
  NodeId source;
  NodeId target;
  std::string text;
  std::vector<std::string> labels;
  Value value;
  // ImportKeys: the key of node `id + i` is `(*keys)[i]` (see ImportedKeys).
  std::shared_ptr<const std::vector<Value>> keys;

  static CommittedChange create_node(NodeId id, std::vector<std::string> labels);
  static CommittedChange create_edge(EdgeId id, NodeId source, NodeId target, std::string type);
  static CommittedChange delete_node(NodeId id);
  static CommittedChange delete_edge(EdgeId id);
  static CommittedChange set_node_property(NodeId id, std::string key, Value value);
  static CommittedChange set_edge_property(EdgeId id, std::string key, Value value);
  static CommittedChange remove_node_property(NodeId id, std::string key);
  static CommittedChange remove_edge_property(EdgeId id, std::string key);
  static CommittedChange add_label(NodeId id, std::string label);
  static CommittedChange remove_label(NodeId id, std::string label);
  static CommittedChange import_keys(const ImportedKeys& keys);

  bool is_edge_change() const {
    return kind == Kind::CreateEdge || kind == Kind::DeleteEdge || kind == Kind::SetEdgeProperty ||
           kind == Kind::RemoveEdgeProperty;
  }
  // "CreateEdge(3, 0 -> 1, \"KNOWS\")", "SetNodeProperty(0, \"age\", Int64(30))", ...
  std::string debug_text() const;
};

// Told about the keys that a committing writer's imports gave their nodes,
// under the store's commit lock, so that they become known exactly when the
// nodes become visible and in commit order.
class ImportedKeysListener {
 public:
  virtual ~ImportedKeysListener() = default;
  // Before the writer's changes are logged: a failure (keys that a writer
  // committed meanwhile already hold) refuses the commit.
  virtual Status check(const LpgStore& store, const PrivateWrites& writes) = 0;
  // Once the changes are visible, the keys that `check` passed; cannot
  // refuse anything any more.
  virtual void publish(std::span<const PrivateWrites::Keys> keys) = 0;
};

// One change of a committed writer with its texts borrowed rather than
// copied: what a durable log encodes. Valid until the cursor that gave it
// moves on. The fields a kind does not use are left empty, as in
// CommittedChange.
struct ChangeView {
  CommittedChange::Kind kind = CommittedChange::Kind::CreateNode;
  uint64_t id = 0;
  NodeId source;
  NodeId target;
  std::string_view text;
  std::span<const std::string_view> labels;
  // Set*Property: the value set.
  const Value* value = nullptr;
  // ImportKeys: the whole change (its keys are shared, not borrowed).
  const CommittedChange* import = nullptr;

  CommittedChange to_change() const;
};

// The texts of a store's dictionary ids, read once and then kept: a
// dictionary never renames or removes an id. Serves one store at a time (it
// forgets what it kept when handed another); not locked.
class DictionaryNames {
 public:
  std::string_view label(const LpgStore& store, LabelId id);
  std::string_view edge_type(const LpgStore& store, EdgeTypeId id);
  std::string_view node_key(const LpgStore& store, PropertyKeyId id);
  std::string_view edge_key(const LpgStore& store, PropertyKeyId id);

 private:
  enum Kind : uint8_t { Labels = 0, EdgeTypes, NodeKeys, EdgeKeys };
  template <typename Resolve>
  std::string_view name(const LpgStore& store, Kind kind, uint32_t id, Resolve&& resolve);

  const LpgStore* store_ = nullptr;
  // Shared texts, so that a kept name does not move when its list grows.
  std::vector<std::optional<SharedString>> names_[4];
};

// The changes of a writer in the order it made them, its imported keys last,
// each with its texts resolved from the store (through `names`). Needs the
// store's commit lock, so that no other commit runs meanwhile.
class CommittedChanges {
 public:
  CommittedChanges(const LpgStore& store, const PrivateWrites& writes, DictionaryNames& names)
      : store_(store), writes_(writes), names_(names) {}

  const LpgStore& store() const { return store_; }
  const PrivateWrites& writes() const { return writes_; }

  // The next change, or nothing when all have been read.
  const ChangeView* next();
  // The changes not read yet, copied.
  std::vector<CommittedChange> copy();

 private:
  const LpgStore& store_;
  const PrivateWrites& writes_;
  DictionaryNames& names_;
  size_t change_ = 0;
  size_t import_ = 0;
  ChangeView view_;
  std::vector<std::string_view> labels_;
  CommittedChange import_change_;
};

// A durable log of commits. The transaction manager tells it about every
// writer that changed something, in commit order, before the writer's changes
// become visible to anyone; a failure refuses the commit, the writer's
// changes are undone and the error goes to whoever committed.
class CommitLog {
 public:
  virtual ~CommitLog() = default;
  // Called with commits serialised, in commit order, before the writer's
  // changes become visible to anyone; the changes of one writer are handed
  // over together (never interleaved with another's), in the order the writer
  // made them, so a node's deletion comes after the deletions of its edges.
  virtual Status append(TxId writer, EpochId commit_epoch, CommittedChanges& changes) = 0;
};

// The changes of `writes` with their texts resolved from `store`, copied.
// Needs the store's commit lock, so that no other commit runs meanwhile.
std::vector<CommittedChange> committed_changes(const LpgStore& store, const PrivateWrites& writes);

}  // namespace velmora
