#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "adapters/arrow/importer.h"
#include "adapters/storage/wal/snapshot.h"
#include "core/common/error.h"
#include "core/common/ids.h"
#include "core/common/value.h"
#include "core/graph/lpg/store.h"
#include "core/graph/tx/commit_log.h"
#include "core/graph/tx/transaction_manager.h"

namespace velmora {

// Tables imported as nodes or edges. Each import is one writer, or part of
// an explicit transaction: it checks every row first, then creates all of
// its entities, and they are committed through the transaction manager like
// any other writer's work (isolated until the commit, and told to the
// durable log). A failure stores nothing.
// Every column becomes a property of that name on every entity; a null cell
// gives that entity no such property. Rows are numbered from 0 in messages.

// Where imported edges get their endpoints: the columns that hold them, and
// for each either node ids (no label) or keys of the nodes of a label.
struct EdgeImportSpec {
  std::string source = "source";
  std::string target = "target";
  std::optional<std::string> source_label;
  std::optional<std::string> target_label;
};

// What an import created: `count` entities with the consecutive ids from
// `first`, in the order of the rows.
struct ImportedIds {
  uint64_t first = 0;
  size_t count = 0;
};

// The keys of imported nodes, so that edges can name their endpoints by key.
//
// Keys are remembered per label: importing nodes with `key` makes that
// column the key of each of their labels, and remembers every row's value as
// naming the node made from it. A label has one key column (a later import
// naming another one for it is refused) and keys of one kind (all texts, all
// integers, ...). Keys are scalar (no lists or maps), never null and unique
// within a label among the nodes that still exist: an import that repeats a
// key, within itself or against an earlier import, is refused. The keys are
// the values at import: changing or removing the property later does not
// change them, and a deleted node's key is free for a new one.
//
// An import's keys belong to its writer: private to its transaction until
// it commits, and forgotten when it rolls back. The commit checks them again
// against the keys committed meanwhile (a clash refuses it), logs them with
// the nodes, and makes them known once the nodes are visible. A database on
// disk keeps them in its snapshots too, and restores them at open.
class NodeKeys final : public ImportedKeysListener {
 public:
  struct ValueHash {
    size_t operator()(const Value& value) const noexcept { return value.hash(); }
  };
  // Keys to nodes in one open-addressed table: a lookup is one probe of a
  // contiguous array in the common case, and lookups of many keys can load
  // their slots ahead.
  class KeyMap {
   public:
    static uint64_t hash(const Value& key) noexcept;
    const NodeId* find(const Value& key, uint64_t hash) const noexcept;
    const NodeId* find(const Value& key) const noexcept { return find(key, hash(key)); }
    void prefetch(uint64_t hash) const noexcept {
      if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
    }
    // Room for `count` keys in all; false when memory is short. Inserting up
    // to that many never allocates.
    bool reserve(size_t count);
    void insert_or_assign(const Value& key, NodeId node);
    size_t size() const { return size_; }
    template <typename Visit>
    void for_each(Visit&& visit) const {
      for (const Slot& slot : slots_) {
        if (!slot.key.is_null()) visit(slot.key, slot.node);
      }
    }

   private:
    struct Slot {
      uint64_t hash = 0;
      NodeId node;
      // Null while the slot is empty.
      Value key;
    };
    std::vector<Slot> slots_;
    size_t size_ = 0;
  };
  struct LabelKeys {
    std::string column;
    ValueTag kind = ValueTag::Null;
    KeyMap nodes;
  };

  // The committed keys of `label`; nullptr when none were imported. For
  // tests and tools: the answer stays valid only while nothing commits.
  const LabelKeys* find(std::string_view label) const;

  // ---- Commits (see ImportedKeysListener) ----
  Status check(const LpgStore& store, const PrivateWrites& writes) override;
  void publish(std::span<const PrivateWrites::Keys> keys) override;

  // ---- On disk ----
  // Every committed key, per label, for a snapshot. Taken under the store's
  // commit lock, so that it matches the epoch the snapshot shows.
  std::vector<SnapshotKeys> snapshot() const;
  // Keys read back at open, from a snapshot and then from the log, in order.
  Status restore(const SnapshotKeys& keys);
  Status restore(const ImportedKeys& keys);

 private:
  friend Result<ImportedIds> import_nodes(TransactionManager& transactions, NodeKeys& keys,
                                          std::span<const std::string> labels, const arrow::ImportedTable& table,
                                          std::optional<std::string_view> key, Transaction* transaction);
  friend Result<ImportedIds> import_edges(TransactionManager& transactions, NodeKeys& keys, std::string_view type,
                                          const arrow::ImportedTable& table, const EdgeImportSpec& spec,
                                          Transaction* transaction);

  // Makes room for `count` more keys of `label`, keyed by `column`.
  Result<LabelKeys*> make_room(const std::string& label, std::string_view column, ValueTag kind, size_t count);

  // Imports read the keys shared and commits change them exclusively, under
  // the store's commit lock: taken after that lock, never before it.
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, LabelKeys> labels_;
};

// Creates a node with `labels` per row of `table`. With `key`, that column's
// values become the keys of the new nodes under each of their labels (see
// NodeKeys). Inside `transaction` (active, its mutex held by the caller) the
// nodes and their keys are the transaction's until it commits; without one
// the import commits at once.
Result<ImportedIds> import_nodes(TransactionManager& transactions, NodeKeys& keys, std::span<const std::string> labels,
                                 const arrow::ImportedTable& table, std::optional<std::string_view> key,
                                 Transaction* transaction = nullptr);

// Creates an edge of `type` per row of `table`, between the nodes that the
// row's source and target cells name (see EdgeImportSpec). Every column but
// those two becomes a property of the edges. Inside `transaction`, as above;
// there keys name the transaction's own imported nodes too.
Result<ImportedIds> import_edges(TransactionManager& transactions, NodeKeys& keys, std::string_view type,
                                 const arrow::ImportedTable& table, const EdgeImportSpec& spec,
                                 Transaction* transaction = nullptr);

}  // namespace velmora
