#pragma once

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/common/ids.h"
#include "core/graph/lpg/change_log.h"
#include "core/graph/lpg/label_index.h"
#include "core/graph/lpg/property_table.h"
#include "core/graph/lpg/version.h"

namespace velmora {

// The labels a writer added to and removed from a node it did not create.
struct LabelChanges {
  LabelSet added;
  LabelSet removed;

  bool empty() const { return added.empty() && removed.empty(); }
};

// What one writer has changed and nobody else sees before it commits: a
// transaction, a statement outside transactions, or one operation of the
// direct graph API.
//
// - Nodes and edges it creates go into the store's tables at once, with a
//   pending version that only this writer sees; so do the labels and
//   properties it gives them.
// - Everything else it changes stays here: its deletions, and its property
//   and label changes of entities others can see. It reads them on top of its
//   snapshot; the store makes them visible when it commits.
// - The change log records every change in order, to undo a failed statement
//   or the whole writer, and to hand the committed work to a durable log.
//
// A writer belongs to one thread at a time. The store reads and changes it
// under its own locks; nothing here is synchronised.
class PrivateWrites {
 public:
  // `snapshot` is the epoch the writer reads at: the epoch of its pinned
  // snapshot, or kLatestEpoch for a writer that does all its work under the
  // store's commit lock.
  PrivateWrites(TxId tx, EpochId snapshot) : tx_(tx), snapshot_(snapshot) {}
  PrivateWrites(const PrivateWrites&) = delete;
  PrivateWrites& operator=(const PrivateWrites&) = delete;

  TxId tx() const { return tx_; }
  EpochId snapshot() const { return snapshot_; }
  ReadView view() const { return ReadView{snapshot_, this}; }
  const ChangeLog& changes() const { return changes_; }
  // True while the writer has changed nothing (or undid all of it).
  bool empty() const { return changes_.empty(); }

  // ---- The writer's own work, as its reads see it ----

  bool deletes_node(uint64_t id) const { return !deleted_nodes_.empty() && deleted_nodes_.contains(id); }
  bool deletes_edge(uint64_t id) const { return !deleted_edges_.empty() && deleted_edges_.contains(id); }
  bool deletes_edges() const { return !deleted_edges_.empty(); }
  // The writer's own property values of a node (edge) it did not create;
  // nullptr when it changed none.
  const OwnProperties* node_properties(uint64_t id) const { return find_properties(node_properties_, id); }
  const OwnProperties* edge_properties(uint64_t id) const { return find_properties(edge_properties_, id); }
  bool changes_node_properties() const { return !node_properties_.empty(); }
  bool changes_edge_properties() const { return !edge_properties_.empty(); }
  const LabelChanges* label_changes(uint64_t id) const {
    if (label_changes_.empty()) return nullptr;
    auto found = label_changes_.find(id);
    return found == label_changes_.end() ? nullptr : &found->second;
  }
  bool changes_labels() const { return !label_changes_.empty(); }

  // ---- What it wrote, for its commit ----

  const std::unordered_set<uint64_t>& deleted_nodes() const { return deleted_nodes_; }
  const std::unordered_set<uint64_t>& deleted_edges() const { return deleted_edges_; }
  const std::unordered_map<uint64_t, OwnProperties>& node_property_writes() const { return node_properties_; }
  const std::unordered_map<uint64_t, OwnProperties>& edge_property_writes() const { return edge_properties_; }
  const std::unordered_map<uint64_t, LabelChanges>& label_writes() const { return label_changes_; }
  // The existing nodes that the writer's new edges attach to, two per edge
  // (source, target; nodes it created itself included).
  const std::vector<NodeId>& edge_endpoints() const { return edge_endpoints_; }

  // The keys that the writer's imports gave their nodes, in import order.
  // They belong to the changes made before them: undoing those drops them.
  struct Keys {
    size_t after_changes;
    ImportedKeys keys;
  };
  const std::vector<Keys>& imported_keys() const { return imported_keys_; }
  void add_imported_keys(ImportedKeys keys) { imported_keys_.push_back({changes_.size(), std::move(keys)}); }
  std::vector<Keys> take_imported_keys() { return std::exchange(imported_keys_, {}); }

  // Whether the writer changed anything that others could already see:
  // deletions, changes of their properties or labels, or new edges to their
  // nodes. A writer that only created entities replaces nothing.
  bool touches_existing() const {
    return !deleted_nodes_.empty() || !deleted_edges_.empty() || !node_properties_.empty() ||
           !edge_properties_.empty() || !label_changes_.empty() || !edge_endpoints_.empty();
  }

  // Forgets everything (after the store committed or undid it).
  void clear() {
    changes_.truncate(0);
    if (!deleted_nodes_.empty()) deleted_nodes_.clear();
    if (!deleted_edges_.empty()) deleted_edges_.clear();
    if (!node_properties_.empty()) node_properties_.clear();
    if (!edge_properties_.empty()) edge_properties_.clear();
    if (!label_changes_.empty()) label_changes_.clear();
    edge_endpoints_.clear();
    if (!imported_keys_.empty()) imported_keys_.clear();
  }

 private:
  friend class LpgStore;

  static const OwnProperties* find_properties(const std::unordered_map<uint64_t, OwnProperties>& table, uint64_t id) {
    if (table.empty()) return nullptr;
    auto found = table.find(id);
    return found == table.end() ? nullptr : &found->second;
  }

  TxId tx_;
  EpochId snapshot_;
  ChangeLog changes_;
  std::unordered_set<uint64_t> deleted_nodes_;
  std::unordered_set<uint64_t> deleted_edges_;
  std::unordered_map<uint64_t, OwnProperties> node_properties_;
  std::unordered_map<uint64_t, OwnProperties> edge_properties_;
  std::unordered_map<uint64_t, LabelChanges> label_changes_;
  std::vector<NodeId> edge_endpoints_;
  std::vector<Keys> imported_keys_;
};

}  // namespace velmora
