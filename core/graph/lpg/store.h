#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/common/ids.h"
#include "core/common/reader_writer_lock.h"
#include "core/common/value.h"
#include "core/graph/lpg/change_log.h"
#include "core/graph/lpg/dictionary.h"
#include "core/graph/lpg/id_table.h"
#include "core/graph/lpg/label_index.h"
#include "core/graph/lpg/property_table.h"
#include "core/graph/lpg/version.h"

namespace velmora {

struct StoreConfig {
  size_t initial_node_capacity = 1024;
  size_t initial_edge_capacity = 4096;
  // Without reverse adjacency, incoming traversal finds nothing.
  bool keep_reverse_adjacency = true;
};

enum class Direction : uint8_t { Outgoing = 0, Incoming = 1, Both = 2 };

// One adjacency entry: the node at the other end and the connecting edge.
struct Neighbor {
  NodeId node;
  EdgeId edge;
  friend bool operator==(const Neighbor&, const Neighbor&) = default;
};

// A snapshot of one node as read from the store. Properties are ordered by key.
struct Node {
  NodeId id;
  std::vector<SharedString> labels;
  std::vector<MapEntry> properties;

  const Value* property(std::string_view key) const;
  bool has_label(std::string_view label) const;
};

// A snapshot of one edge as read from the store. Properties are ordered by key.
struct Edge {
  EdgeId id;
  NodeId source;
  NodeId target;
  SharedString type;
  std::vector<MapEntry> properties;

  const Value* property(std::string_view key) const;
};

struct EdgeEndpoints {
  NodeId source;
  NodeId target;
  EdgeTypeId type;
};

// Receives one node or edge from read_node or read_edge, for a caller that
// keeps entities in a form of its own instead of Node or Edge. First comes
// reserve, then the properties ordered by key, then a node's labels or an
// edge's type. The store calls it while it holds its table locks: it may only
// copy what it is handed, never call back into the store or wait.
class EntitySink {
 public:
  // How many labels (none for an edge) and properties follow.
  virtual void reserve(size_t label_count, size_t property_count) = 0;
  // The value as the store holds it, which copies without allocating.
  virtual void add_property(const PropertyKey& key, const StoredValue& value) = 0;
  virtual void add_label(const SharedString& label) {}
  virtual void set_type(const SharedString& type) {}

 protected:
  ~EntitySink() = default;
};

// Who writes: the epoch and transaction stamped on new versions and deletions,
// and the change log that records every change for undo (and later replay).
// Writes of an explicit transaction (tx other than kAutoCommitTx) stay private
// to it until the transaction manager commits them.
struct WriteContext {
  EpochId epoch;
  TxId tx = kAutoCommitTx;
  ChangeLog* changes = nullptr;

  ReadView view() const { return {epoch, tx}; }
  bool is_explicit_transaction() const { return tx != kAutoCommitTx; }
};

// The in-memory labeled property graph: nodes with labels, edges with a source,
// a target and a type, properties on both, adjacency in both directions and a
// label index. Nodes and edges are versioned by epoch and transaction;
// properties, labels and adjacency change in place, and every change made with
// a change log can be reverted.
//
// Thread-safe: every table has its own reader-writer lock, held for the length
// of one operation. Where an operation holds several, it takes them in this
// order: nodes, label index, node labels, edges, forward adjacency, reverse
// adjacency, node properties, edge properties; a dictionary's own two locks
// come after all of them. The locks prefer writers, so readers too must keep
// this order and never take a lock they already hold: a writer waiting in
// between would otherwise hold them up for good.
//
// A whole-node read holds the nodes, node labels and node properties locks
// together (a whole-edge read the edges and edge properties locks), so that
// it sees a node that is being deleted either whole or not at all.
class LpgStore {
 public:
  explicit LpgStore(StoreConfig config = {});
  LpgStore(const LpgStore&) = delete;
  LpgStore& operator=(const LpgStore&) = delete;

  const StoreConfig& config() const { return config_; }

  // ---- Epochs ----

  // The epoch of readers and writers that are not given one: the direct graph
  // API, statistics, algorithms and result materialisation. Commits advance it.
  EpochId current_epoch() const { return EpochId(current_epoch_.load(std::memory_order_acquire)); }
  ReadView current_view() const { return {current_epoch(), kAutoCommitTx}; }
  // A writer outside transactions at the current epoch, without a change log.
  WriteContext direct_writer(ChangeLog* changes = nullptr) const { return {current_epoch(), kAutoCommitTx, changes}; }

  // A counter that every write which can change the graph's shape or its edge
  // properties advances once it is done: creating, deleting, reverting and
  // committing nodes and edges, setting and removing edge properties, and
  // publishing an epoch. Labels and node properties leave it alone. Whoever
  // keeps something derived from the graph reads the counter before deriving
  // it; while the counter still shows that value, no such write has completed
  // since, so the derived copy is current.
  uint64_t graph_version() const { return graph_version_.load(std::memory_order_acquire); }

  // ---- Reads of whole entities ----

  std::optional<Node> get_node(NodeId id) const { return get_node(id, current_view()); }
  std::optional<Node> get_node(NodeId id, EpochId epoch) const { return get_node(id, ReadView{epoch}); }
  std::optional<Node> get_node_at(NodeId id, EpochId epoch, TxId tx) const { return get_node(id, ReadView{epoch, tx}); }
  std::optional<Node> get_node(NodeId id, const ReadView& view) const;

  std::optional<Edge> get_edge(EdgeId id) const { return get_edge(id, current_view()); }
  std::optional<Edge> get_edge(EdgeId id, EpochId epoch) const { return get_edge(id, ReadView{epoch}); }
  std::optional<Edge> get_edge_at(EdgeId id, EpochId epoch, TxId tx) const { return get_edge(id, ReadView{epoch, tx}); }
  std::optional<Edge> get_edge(EdgeId id, const ReadView& view) const;

  // The same reads for a caller with its own form of an entity: the parts go
  // to `sink`. False (nothing) when no node (edge) is visible to `view`; the
  // sink is then handed nothing.
  bool read_node(NodeId id, const ReadView& view, EntitySink& sink) const;
  std::optional<EdgeEndpoints> read_edge(EdgeId id, const ReadView& view, EntitySink& sink) const;

  // The same reads for a caller that must not wait for a lock (one that holds
  // the Python interpreter lock): when a lock they need is taken or wanted by
  // a writer, they give up at once with Busy, and the sink has been handed
  // nothing. Readers that hold a lock for long (a walk over every edge) with a
  // writer queued behind them make Busy last; the caller then reads again with
  // read_node or read_edge, after giving up whatever it must not hold while it
  // waits.
  enum class ReadAttempt : uint8_t { Found, Absent, Busy };
  ReadAttempt try_read_node(NodeId id, const ReadView& view, EntitySink& sink) const;
  // Found also sets `endpoints`.
  ReadAttempt try_read_edge(EdgeId id, const ReadView& view, EntitySink& sink, EdgeEndpoints& endpoints) const;

  // ---- Point reads that assemble nothing ----

  bool node_visible(NodeId id, const ReadView& view) const;
  bool edge_visible(EdgeId id, const ReadView& view) const;
  std::optional<EdgeEndpoints> edge_endpoints(EdgeId id, const ReadView& view) const;
  // The type of the edge visible at the current epoch.
  std::optional<SharedString> edge_type(EdgeId id) const;

  std::optional<LabelId> label_id(std::string_view label) const { return labels_.find(label); }
  std::optional<SharedString> label_name(LabelId label) const { return labels_.name(label); }
  std::optional<EdgeTypeId> edge_type_id(std::string_view type) const { return edge_types_.find(type); }
  std::optional<SharedString> edge_type_name(EdgeTypeId type) const { return edge_types_.name(type); }
  std::vector<LabelId> node_label_ids(NodeId id) const;
  std::vector<SharedString> node_labels(NodeId id) const;
  bool node_has_label(NodeId id, LabelId label) const;
  // Whether the node visible to `view` carries the label; nothing when the node
  // is not visible.
  std::optional<bool> node_has_label(NodeId id, LabelId label, const ReadView& view) const;

  // Property keys are resolved once and then used for any number of reads.
  std::optional<PropertyKeyId> node_property_key(std::string_view name) const;
  std::optional<PropertyKeyId> edge_property_key(std::string_view name) const;
  std::optional<Value> node_property(NodeId id, PropertyKeyId key) const;
  std::optional<Value> edge_property(EdgeId id, PropertyKeyId key) const;
  std::optional<Value> node_property(NodeId id, std::string_view name) const;
  std::optional<Value> edge_property(EdgeId id, std::string_view name) const;
  // One property of a node (edge) that is visible to `view`, checked and read
  // under one acquisition of the locks: nothing when the entity is not visible
  // or lacks the property.
  std::optional<Value> node_property(NodeId id, PropertyKeyId key, const ReadView& view) const;
  std::optional<Value> edge_property(EdgeId id, PropertyKeyId key, const ReadView& view) const;
  std::vector<MapEntry> node_properties(NodeId id) const;
  std::vector<MapEntry> edge_properties(EdgeId id) const;

  // ---- Enumeration and traversal ----

  // Nodes visible at the current epoch (or to `view`), ascending by id except
  // for ids far outside the dense range, which come last in no defined order.
  std::vector<NodeId> node_ids() const { return node_ids(current_view()); }
  std::vector<NodeId> node_ids(const ReadView& view) const;
  // Members of the label index, without a visibility test; empty for an
  // unknown label.
  std::vector<NodeId> nodes_with_label(std::string_view label) const;
  // Members of the label index that are visible to `view`.
  std::vector<NodeId> nodes_with_label(LabelId label, const ReadView& view) const;

  // Outgoing entries of edges visible at the current epoch, in insertion order.
  std::vector<Neighbor> out_neighbors(NodeId id) const;
  // Outgoing entries, incoming entries, or outgoing followed by incoming.
  std::vector<Neighbor> neighbors(NodeId id, Direction direction) const;
  // Appends to `out` the entries of `id` in `direction` whose edge is visible
  // to `view` and, when `types` is not empty, has one of those types; with
  // `require_visible_neighbor`, also whose other end is visible to `view`.
  void append_neighbors(NodeId id, Direction direction, const ReadView& view, std::span<const EdgeTypeId> types,
                        bool require_visible_neighbor, std::vector<Neighbor>& out) const;

  // Calls visit(source, neighbor) for every edge visible to `view`, grouped by
  // source in node enumeration order and in insertion order within a source.
  // Holds the edge and adjacency read locks for the whole walk: `visit` must not
  // call back into the store.
  template <typename Visitor>
  void visit_out_edges(const ReadView& view, Visitor&& visit) const {
    std::shared_lock edges_lock(edges_mutex_);
    std::shared_lock forward_lock(forward_mutex_);
    // Visibility is read in one sweep of the edge table, a bit per densely
    // numbered edge, instead of one random reach into the table per entry;
    // edges with far-off ids are looked up one by one.
    const size_t dense_edges = edges_.dense_size();
    std::vector<uint64_t> visible((dense_edges + 63) / 64, 0);
    edges_.for_each([&](uint64_t id, const EdgeSlot& edge) {
      if (id < dense_edges && is_visible(edge.version, view)) visible[id / 64] |= uint64_t{1} << (id % 64);
    });
    forward_.for_each([&](uint64_t source, const AdjacencyList& list) {
      for (const Neighbor& entry : list.entries) {
        const uint64_t id = entry.edge.value;
        bool seen = false;
        if (id < dense_edges) {
          seen = (visible[id / 64] >> (id % 64)) & 1;
        } else {
          const EdgeSlot* edge = edges_.find(id);
          seen = edge != nullptr && is_visible(edge->version, view);
        }
        if (seen) visit(NodeId(source), entry);
      }
    });
  }

  // Calls visit(position, value) for every edge of `edges` that holds a value
  // under `key`, where position is the edge's place in `edges`. Holds the edge
  // properties' read lock for the whole walk: `visit` must not call back into
  // the store.
  template <typename Visitor>
  void visit_edge_property(PropertyKeyId key, std::span<const EdgeId> edges, Visitor&& visit) const {
    std::shared_lock lock(edge_properties_mutex_);
    for (size_t position = 0; position < edges.size(); ++position) {
      visit_stored(position, edge_properties_.get(edges[position].value, key), [&](size_t at, const Value* value) {
        if (value != nullptr) visit(at, *value);
      });
    }
  }

  // ---- Counts ----

  size_t node_count() const;
  size_t edge_count() const;
  // Every label text ever used, whether or not a node still carries it.
  size_t label_count() const { return labels_.size(); }
  size_t edge_type_count() const { return edge_types_.size(); }
  // Node property columns plus edge property columns, empty ones included.
  size_t property_key_count() const;

  // ---- Writes ----
  // Every write takes the writer's context: new versions and deletions carry
  // its epoch and transaction, and each change is recorded in its change log.

  NodeId create_node(std::span<const std::string> labels, const WriteContext& writer);
  NodeId create_node(std::span<const std::string> labels, EpochId epoch, TxId tx) {
    return create_node(labels, WriteContext{epoch, tx});
  }
  // Recovery: a node with a given id, at the current epoch. Replaces a node
  // stored under that id and keeps later ids above it.
  void create_node_with_id(NodeId id, std::span<const std::string> labels);

  EdgeId create_edge(NodeId source, NodeId target, std::string_view type, const WriteContext& writer);
  EdgeId create_edge(NodeId source, NodeId target, std::string_view type, EpochId epoch, TxId tx) {
    return create_edge(source, target, type, WriteContext{epoch, tx});
  }
  void create_edge_with_id(EdgeId id, NodeId source, NodeId target, std::string_view type);

  // True when a node visible to the writer was deleted. Its edges stay. A
  // deletion outside transactions also removes the node's labels and
  // properties at once; a transaction's deletion does so when it commits.
  bool delete_node(NodeId id, const WriteContext& writer);
  bool delete_node(NodeId id, EpochId epoch) { return delete_node(id, WriteContext{epoch}); }
  bool delete_edge(EdgeId id, const WriteContext& writer);
  bool delete_edge(EdgeId id, EpochId epoch) { return delete_edge(id, WriteContext{epoch}); }
  // Deletes every edge of the node visible to the writer, outgoing first.
  void delete_node_edges(NodeId id, const WriteContext& writer);
  void delete_node_edges(NodeId id) { delete_node_edges(id, direct_writer()); }

  // Property writes need no existence check: a value set on an id without a
  // node is kept and shows once a node has that id.
  void set_node_property(NodeId id, std::string_view key, Value value, ChangeLog* changes = nullptr);
  void set_edge_property(EdgeId id, std::string_view key, Value value, ChangeLog* changes = nullptr);
  std::optional<Value> remove_node_property(NodeId id, std::string_view key, ChangeLog* changes = nullptr);
  std::optional<Value> remove_edge_property(EdgeId id, std::string_view key, ChangeLog* changes = nullptr);

  // True when the label was added (removed); the node must be visible to the
  // writer. An invisible node leaves the label dictionary untouched.
  bool add_label(NodeId id, std::string_view label, const WriteContext& writer);
  bool add_label(NodeId id, std::string_view label) { return add_label(id, label, direct_writer()); }
  bool remove_label(NodeId id, std::string_view label, const WriteContext& writer);
  bool remove_label(NodeId id, std::string_view label) { return remove_label(id, label, direct_writer()); }

  // ---- Undo and commit ----

  // Undoes the changes of `changes` from `mark` on, newest first, and drops
  // them from the log.
  void revert(ChangeLog& changes, size_t mark = 0);
  // Makes the changes of transaction `tx` visible from `commit_epoch` on:
  // pending versions and deletions receive the commit epoch, and deleted nodes
  // and edges lose their labels and properties. The caller then publishes the
  // epoch.
  void commit_changes(const ChangeLog& changes, TxId tx, EpochId commit_epoch);
  void publish_epoch(EpochId epoch) {
    current_epoch_.store(epoch.value, std::memory_order_release);
    advance_graph_version();
  }

  // ---- Batched reads ----
  // The point reads above, for many entities at once: each batch takes the
  // locks it needs once instead of once per entity, and hands values to a
  // visitor by reference instead of copying them. Visitors run while the
  // store's read locks are held: they must not call back into the store.

  // A String property value kept in place in its column. Visitors of the
  // batched property reads that accept one get short texts this way, without
  // a String being made for them.
  struct ShortText {
    std::string_view text;
  };

  // Calls visit(position, value) for every position of `nodes` in order,
  // where value points to the node's property under `key`, or is nullptr when
  // the node is not visible to `view` or lacks the property. A visitor that
  // also takes (position, ShortText) gets short Strings that way.
  template <typename Visitor>
  void for_each_node_property(const ReadView& view, PropertyKeyId key, std::span<const NodeId> nodes,
                              Visitor&& visit) const {
    std::shared_lock nodes_lock(nodes_mutex_);
    std::shared_lock properties_lock(node_properties_mutex_);
    for (size_t position = 0; position < nodes.size(); ++position) {
      const NodeSlot* slot = nodes_.find(nodes[position].value);
      const bool visible = slot != nullptr && is_visible(slot->version, view);
      visit_stored(position, visible ? node_properties_.get(nodes[position].value, key) : nullptr, visit);
    }
  }

  // The same for edges.
  template <typename Visitor>
  void for_each_edge_property(const ReadView& view, PropertyKeyId key, std::span<const EdgeId> edges,
                              Visitor&& visit) const {
    std::shared_lock edges_lock(edges_mutex_);
    std::shared_lock properties_lock(edge_properties_mutex_);
    for (size_t position = 0; position < edges.size(); ++position) {
      const EdgeSlot* slot = edges_.find(edges[position].value);
      const bool visible = slot != nullptr && is_visible(slot->version, view);
      visit_stored(position, visible ? edge_properties_.get(edges[position].value, key) : nullptr, visit);
    }
  }

  // Calls visit(position, carries) for every position of `nodes` in order,
  // with what node_has_label(id, label, view) would answer.
  template <typename Visitor>
  void for_each_node_has_label(const ReadView& view, LabelId label, std::span<const NodeId> nodes,
                               Visitor&& visit) const {
    std::shared_lock nodes_lock(nodes_mutex_);
    std::shared_lock labels_lock(node_labels_mutex_);
    for (size_t position = 0; position < nodes.size(); ++position) {
      const NodeSlot* node = nodes_.find(nodes[position].value);
      if (node == nullptr || !is_visible(node->version, view)) {
        visit(position, std::optional<bool>());
        continue;
      }
      const LabelSlot* slot = node_labels_.find(nodes[position].value);
      visit(position, std::optional<bool>(slot != nullptr && slot->labels.contains(label)));
    }
  }

  // append_neighbors for the nodes of `sources` in turn, under one acquisition
  // of the locks: after the entries of each source, the length of `out` is
  // appended to `ends`. Stops after the first source that brings `out` to at
  // least `soft_limit` entries, and returns how many sources it read.
  size_t append_neighbor_lists(std::span<const NodeId> sources, Direction direction, const ReadView& view,
                               std::span<const EdgeTypeId> types, bool require_visible_neighbor, size_t soft_limit,
                               std::vector<Neighbor>& out, std::vector<size_t>& ends) const;

 private:
  struct NodeSlot {
    Version version;
    bool empty() const { return version.empty(); }
  };
  struct EdgeSlot {
    Version version;
    NodeId source;
    NodeId target;
    EdgeTypeId type = 0;
    bool empty() const { return version.empty(); }
  };
  struct AdjacencyList {
    std::vector<Neighbor> entries;
    bool empty() const { return entries.empty(); }
  };
  struct LabelSlot {
    LabelSet labels;
    bool empty() const { return labels.empty(); }
  };

  // Hands a stored property to a batched read's visitor: a held value by
  // reference; a String kept in place as a ShortText when the visitor takes
  // one, else as a String made for the call.
  template <typename Visitor>
  static void visit_stored(size_t position, const StoredValue* stored, Visitor&& visit) {
    if (stored == nullptr || stored->empty()) {
      visit(position, static_cast<const Value*>(nullptr));
    } else if (const Value* held = stored->held(); held != nullptr) {
      visit(position, held);
    } else if constexpr (std::is_invocable_v<Visitor&, size_t, ShortText>) {
      visit(position, ShortText{stored->short_text()});
    } else {
      const Value text = stored->to_value();
      visit(position, &text);
    }
  }

  // The whole-entity reads behind get_node and read_node (get_edge and
  // read_edge); the edge's type is left to the caller.
  template <typename Sink>
  bool read_node_into(NodeId id, const ReadView& view, Sink& sink) const;
  template <typename Sink>
  std::optional<EdgeEndpoints> read_edge_into(EdgeId id, const ReadView& view, Sink& sink) const;

  // Appends the entries of `list` whose edge (and, when asked, neighbour) is
  // visible to `view` and whose edge has one of `types` (any when empty). The
  // caller holds the edges' lock, the nodes' lock when neighbours are tested,
  // and the lock of the table `list` lives in.
  void append_visible_entries(const AdjacencyList* list, const ReadView& view, std::span<const EdgeTypeId> types,
                              bool require_visible_neighbor, std::vector<Neighbor>& out) const;

  static Version new_version(const WriteContext& writer);
  // Stamps a deletion on `version` if the writer may; false when it is not
  // visible or carries a deletion of another writer already.
  static bool stamp_deletion(Version& version, const WriteContext& writer);

  void index_labels(NodeId id, const LabelSet& labels);
  void unindex_labels(NodeId id);
  void remove_node_contents(NodeId id, ChangeLog* changes);
  void remove_edge_contents(EdgeId id, ChangeLog* changes);
  void remove_adjacency_entry(IdTable<AdjacencyList>& table, NodeId owner, EdgeId edge);
  void restore_property(PropertyTable& table, ReaderWriterLock& mutex, uint64_t id, PropertyKeyId key,
                        const std::optional<Value>& previous);
  void raise_counter(std::atomic<uint64_t>& counter, uint64_t at_least);
  // Called after the change itself, so that a reader who sees the new count
  // also sees the change.
  void advance_graph_version() { graph_version_.fetch_add(1, std::memory_order_acq_rel); }

  StoreConfig config_;
  std::atomic<uint64_t> next_node_id_{0};
  std::atomic<uint64_t> next_edge_id_{0};
  std::atomic<uint64_t> current_epoch_{0};
  std::atomic<uint64_t> graph_version_{0};

  mutable ReaderWriterLock nodes_mutex_;
  IdTable<NodeSlot> nodes_;
  mutable ReaderWriterLock label_index_mutex_;
  std::vector<LabelMembers> label_index_;
  mutable ReaderWriterLock node_labels_mutex_;
  IdTable<LabelSlot> node_labels_;
  mutable ReaderWriterLock edges_mutex_;
  IdTable<EdgeSlot> edges_;
  mutable ReaderWriterLock forward_mutex_;
  IdTable<AdjacencyList> forward_;
  mutable ReaderWriterLock reverse_mutex_;
  IdTable<AdjacencyList> reverse_;
  mutable ReaderWriterLock node_properties_mutex_;
  PropertyTable node_properties_;
  mutable ReaderWriterLock edge_properties_mutex_;
  PropertyTable edge_properties_;

  Dictionary labels_;
  Dictionary edge_types_;
};

}  // namespace velmora
