#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/common/error.h"
#include "core/common/ids.h"
#include "core/common/reader_writer_lock.h"
#include "core/common/value.h"
#include "core/graph/lpg/change_log.h"
#include "core/graph/lpg/dictionary.h"
#include "core/graph/lpg/id_table.h"
#include "core/graph/lpg/label_index.h"
#include "core/graph/lpg/private_writes.h"
#include "core/graph/lpg/property_index.h"
#include "core/graph/lpg/property_table.h"
#include "core/graph/lpg/snapshot_registry.h"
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

// A property given with a new node or edge: key and value.
using PropertyAssignment = std::pair<std::string, Value>;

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

// Who writes: the writer whose private writes receive the changes. Its reads
// see its snapshot and its own work.
struct WriteContext {
  PrivateWrites* writes = nullptr;

  ReadView view() const { return writes != nullptr ? writes->view() : ReadView{}; }
};

// The writer of the immediate writes below: each call commits on its own at
// once. For loading a store and for tests; a database's writers go through
// the transaction manager, which also checks conflicts and logs commits.
struct ImmediateWrite {};

// Sizes of what the store keeps besides the live graph, so that tests can
// watch reclamation without measuring memory.
struct StoreStats {
  // Node and edge slots, live or awaiting reclamation.
  size_t node_slots = 0;
  size_t edge_slots = 0;
  // Adjacency entries in both directions, of live and dead edges.
  size_t adjacency_entries = 0;
  // Slots allocated by id in the node, edge, label and adjacency tables:
  // grows with the ids in use, never with ids that came and went.
  size_t dense_slots = 0;
  // Replaced property values and label sets kept for older snapshots.
  size_t kept_property_values = 0;
  size_t kept_label_sets = 0;
  // Deleted entities and kept values waiting until no snapshot can see them.
  size_t awaiting_reclamation = 0;
  size_t pinned_snapshots = 0;
};

// The in-memory labeled property graph: nodes with labels, edges with a source,
// a target and a type, properties on both, adjacency in both directions and a
// label index.
//
// Isolation. Every writer (a transaction, a statement, one direct operation)
// writes privately (see PrivateWrites) and commits: the commit makes all of its
// work visible at a new epoch at once. Readers read at an epoch: the latest
// committed state (kLatestEpoch, read under the locks of each call), or the
// epoch of a pinned snapshot, which keeps seeing the graph as it was even
// while later commits delete entities or replace values. Deleted entities,
// replaced values and the adjacency entries of deleted edges are kept while a
// pinned snapshot can see them and reclaimed by later commits.
//
// Thread-safe: every table has its own reader-writer lock, held for the length
// of one operation. Where an operation holds several, it takes them in this
// order: nodes, label index, node labels, edges, forward adjacency, reverse
// adjacency, node properties, edge properties, property indexes; a
// dictionary's own two locks come after all of them. The commit lock comes before all of them and the
// snapshot registry's lock after it. The locks prefer writers, so readers too
// must keep this order and never take a lock they already hold: a writer
// waiting in between would otherwise hold them up for good.
//
// A whole-node read holds the nodes, node labels and node properties locks
// together (a whole-edge read the edges and edge properties locks), and a
// commit holds the write locks of every table it changes until it has
// published its epoch, so a read sees each commit whole or not at all.
class LpgStore {
 public:
  explicit LpgStore(StoreConfig config = {});
  LpgStore(const LpgStore&) = delete;
  LpgStore& operator=(const LpgStore&) = delete;

  const StoreConfig& config() const { return config_; }

  // ---- Epochs and snapshots ----

  // The epoch of the latest commit.
  EpochId current_epoch() const { return EpochId(current_epoch_.load(std::memory_order_acquire)); }
  // The latest committed state, for reads that make one store call.
  ReadView current_view() const { return ReadView{}; }
  // Pins the current epoch for a reader that makes many calls (see
  // PinnedSnapshot). Writers pin with `writer` set.
  PinnedSnapshot pin_snapshot(bool writer = false) const;

  // A counter that every commit which changes the graph's shape or its edge
  // properties advances once it is visible: creating and deleting nodes and
  // edges, setting and removing edge properties. Labels and node properties
  // leave it alone. Whoever keeps something derived from the graph reads the
  // counter before deriving it; while the counter still shows that value, no
  // such commit has completed since, so the derived copy is current.
  uint64_t graph_version() const { return graph_version_.load(std::memory_order_acquire); }

  // The ids the next creations will get.
  uint64_t next_node_id() const { return next_node_id_.load(std::memory_order_acquire); }
  uint64_t next_edge_id() const { return next_edge_id_.load(std::memory_order_acquire); }

  // ---- Reads of whole entities ----

  std::optional<Node> get_node(NodeId id) const { return get_node(id, current_view()); }
  std::optional<Node> get_node(NodeId id, EpochId epoch) const { return get_node(id, ReadView{epoch}); }
  std::optional<Node> get_node(NodeId id, const ReadView& view) const;

  std::optional<Edge> get_edge(EdgeId id) const { return get_edge(id, current_view()); }
  std::optional<Edge> get_edge(EdgeId id, EpochId epoch) const { return get_edge(id, ReadView{epoch}); }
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
  // The type of the latest committed edge.
  std::optional<SharedString> edge_type(EdgeId id) const;
  // The endpoints and type of the edge stored under `id`, whoever may see it:
  // for a writer that describes the edges it created (and maybe deleted).
  std::optional<EdgeEndpoints> edge_record(EdgeId id) const;

  std::optional<LabelId> label_id(std::string_view label) const { return labels_.find(label); }
  std::optional<SharedString> label_name(LabelId label) const { return labels_.name(label); }
  std::optional<EdgeTypeId> edge_type_id(std::string_view type) const { return edge_types_.find(type); }
  std::optional<SharedString> edge_type_name(EdgeTypeId type) const { return edge_types_.name(type); }
  // The labels of the node visible to `view` (none when it is not visible).
  std::vector<LabelId> node_label_ids(NodeId id, const ReadView& view = {}) const;
  std::vector<SharedString> node_labels(NodeId id, const ReadView& view = {}) const;
  // Whether the latest committed node carries the label.
  bool node_has_label(NodeId id, LabelId label) const { return node_has_label(id, label, current_view()).value_or(false); }
  // Whether the node visible to `view` carries the label; nothing when the node
  // is not visible.
  std::optional<bool> node_has_label(NodeId id, LabelId label, const ReadView& view) const;

  // Property keys are resolved once and then used for any number of reads.
  std::optional<PropertyKeyId> node_property_key(std::string_view name) const;
  std::optional<PropertyKeyId> edge_property_key(std::string_view name) const;
  std::optional<PropertyKey> node_property_name(PropertyKeyId key) const;
  std::optional<PropertyKey> edge_property_name(PropertyKeyId key) const;
  // One property of a node (edge) that is visible to `view` (the latest
  // committed one when no view is given), checked and read under one
  // acquisition of the locks: nothing when the entity is not visible or lacks
  // the property.
  std::optional<Value> node_property(NodeId id, PropertyKeyId key, const ReadView& view = {}) const;
  std::optional<Value> edge_property(EdgeId id, PropertyKeyId key, const ReadView& view = {}) const;
  std::optional<Value> node_property(NodeId id, std::string_view name, const ReadView& view = {}) const;
  std::optional<Value> edge_property(EdgeId id, std::string_view name, const ReadView& view = {}) const;
  std::vector<MapEntry> node_properties(NodeId id, const ReadView& view = {}) const;
  std::vector<MapEntry> edge_properties(EdgeId id, const ReadView& view = {}) const;

  // ---- Enumeration and traversal ----

  // Nodes (edges) visible at the latest state (or to `view`), ascending by id
  // except for ids far outside the dense range, which come last in no
  // defined order.
  std::vector<NodeId> node_ids() const { return node_ids(current_view()); }
  std::vector<NodeId> node_ids(const ReadView& view) const;
  std::vector<EdgeId> edge_ids(const ReadView& view) const;
  // The latest committed members of the label; empty for an unknown label.
  std::vector<NodeId> nodes_with_label(std::string_view label) const;
  // The nodes visible to `view` that carry the label for it.
  std::vector<NodeId> nodes_with_label(LabelId label, const ReadView& view) const;
  // How many nodes the label index lists under the label: about how many
  // nodes_with_label would find, for a caller that weighs reading them all.
  size_t label_index_size(LabelId label) const {
    std::shared_lock lock(label_index_mutex_);
    return label < label_index_.size() ? label_index_[label].size() : 0;
  }

  // Outgoing entries of latest committed edges, in insertion order.
  std::vector<Neighbor> out_neighbors(NodeId id) const;
  // Outgoing entries, incoming entries, or outgoing followed by incoming.
  std::vector<Neighbor> neighbors(NodeId id, Direction direction) const;
  // Appends to `out` the entries of `id` in `direction` whose edge is visible
  // to `view` and, when `types` is not empty, has one of those types; with
  // `require_visible_neighbor`, also whose other end is visible to `view`.
  void append_neighbors(NodeId id, Direction direction, const ReadView& view, std::span<const EdgeTypeId> types,
                        bool require_visible_neighbor, std::vector<Neighbor>& out) const;

  // One edge as a walk over the edges of a type hands it out.
  struct TypedEdge {
    NodeId source;
    EdgeId edge;
    NodeId target;
  };
  // The cursor of a walk over the edges of a type once every edge was read.
  static constexpr uint64_t kEdgeWalkDone = ~uint64_t{0};
  // A test of an edge's integer property for such a walk: an edge whose
  // value under `key` is an Int64 outside [low, high] is left out (any other
  // value, or none, passes, for the caller to test).
  struct EdgeIntegerTest {
    PropertyKeyId key = 0;
    int64_t low = 0;
    int64_t high = 0;
  };
  // One stretch of a walk over the edges of `type` visible to `view`, in id
  // order, without a look at any adjacency list: appends the edges from id
  // `cursor` on until `out` holds at least `limit` entries or the densely
  // numbered ids are done, and moves `cursor` past the last id read. The
  // stretch that finishes them also reads the edges with far-off ids and
  // sets `cursor` to kEdgeWalkDone. With `check_source` (`check_target`),
  // only edges whose source (target) is visible to `view`; with `test`, only
  // edges that pass it.
  void append_edges_of_type(EdgeTypeId type, const ReadView& view, bool check_source, bool check_target,
                            const std::optional<EdgeIntegerTest>& test, size_t limit, uint64_t& cursor,
                            std::vector<TypedEdge>& out) const;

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
      if (id < dense_edges && edge_visible_locked(id, edge, view)) visible[id / 64] |= uint64_t{1} << (id % 64);
    });
    forward_.for_each([&](uint64_t source, const AdjacencyList& list) {
      for (const Neighbor& entry : list.entries) {
        const uint64_t id = entry.edge.value;
        bool seen = false;
        if (id < dense_edges) {
          seen = (visible[id / 64] >> (id % 64)) & 1;
        } else {
          const EdgeSlot* edge = edges_.find(id);
          seen = edge != nullptr && edge_visible_locked(id, *edge, view);
        }
        if (seen) visit(NodeId(source), entry);
      }
    });
  }

  // Calls visit(position, value) for every edge of `edges` that holds a value
  // under `key` for `view` (the latest committed state when none is given),
  // where position is the edge's place in `edges`. Holds the edge properties'
  // read lock for the whole walk: `visit` must not call back into the store.
  template <typename Visitor>
  void visit_edge_property(PropertyKeyId key, std::span<const EdgeId> edges, Visitor&& visit) const {
    visit_edge_property(key, edges, current_view(), std::forward<Visitor>(visit));
  }
  template <typename Visitor>
  void visit_edge_property(PropertyKeyId key, std::span<const EdgeId> edges, const ReadView& view,
                           Visitor&& visit) const {
    std::shared_lock lock(edge_properties_mutex_);
    for (size_t position = 0; position < edges.size(); ++position) {
      visit_stored(position, edge_value(edges[position].value, key, view), [&](size_t at, const Value* value) {
        if (value != nullptr) visit(at, *value);
      });
    }
  }

  // ---- Property indexes ----
  // An index files the nodes of a label by their value of one property key,
  // so that lookups by value need not scan the label. Indexes follow every
  // commit (see publish); a unique index also refuses, at commit, a writer
  // whose work would leave two nodes of the label with equal values (see
  // check_unique).

  struct IndexDescription {
    std::string label;
    std::string key;
    bool unique = false;
    friend bool operator==(const IndexDescription&, const IndexDescription&) = default;
  };
  // Builds the index from the latest committed state. Fails with InvalidValue
  // on an empty label or key, an index that exists already, or, for a unique
  // index, two nodes of the label with equal values (one is named).
  Status create_index(std::string_view label, std::string_view key, bool unique = false);
  // Fails with InvalidValue when there is no such index.
  Status drop_index(std::string_view label, std::string_view key);
  // In creation order.
  std::vector<IndexDescription> indexes() const;
  // Called by create_index and drop_index, under the commit lock, with the
  // definitions the change would leave (in creation order) before it takes
  // effect; a failure refuses the change. A database on disk keeps the
  // definitions this way.
  using IndexDefinitionsHook = std::function<Status(std::span<const IndexDescription>)>;
  void set_index_definitions_hook(IndexDefinitionsHook hook);
  bool has_index(std::string_view label, std::string_view key) const;
  // Candidates for the nodes of `label` whose `key` equals one of `values` as
  // `view` sees them, ascending by id: every such node is among them, but
  // they must still be checked (visibility, label and value), since they may
  // include nodes the view does not see that way. Nothing when no index can
  // answer: there is none, a value has no bucket (see IndexKey), or a commit
  // changed the index after the view's epoch.
  std::optional<std::vector<NodeId>> indexed_candidates(std::string_view label, std::string_view key,
                                                        std::span<const Value> values, const ReadView& view) const;
  // The same for the nodes whose value lies in `range` (see IndexRange).
  std::optional<std::vector<NodeId>> indexed_candidates(std::string_view label, std::string_view key,
                                                        const IndexRange& range, const ReadView& view) const;
  // The index's own holders of many buckets at once, under one lock: the
  // committed state at `epoch`, without any writer's own work. Those of
  // buckets[i] are appended to `nodes` and end at `ends[i]`; a missing bucket
  // has none. False, with nothing appended, when no index on `label` and
  // `key` can answer: there is none, or a commit changed it after `epoch`.
  bool index_holders_each(std::string_view label, std::string_view key,
                          std::span<const std::optional<IndexKey>> buckets, EpochId epoch,
                          std::vector<NodeId>& nodes, std::vector<size_t>& ends) const;
  // Whether committing the writer would leave two nodes with equal values in
  // a unique index: then InvalidValue naming the label, key and value. Needs
  // the commit lock.
  Status check_unique(const PrivateWrites& writes) const;

  // ---- Counts ----
  // Of the latest committed state.

  size_t node_count() const;
  size_t edge_count() const;
  // Every label text ever used, whether or not a node still carries it.
  size_t label_count() const { return labels_.size(); }
  size_t edge_type_count() const { return edge_types_.size(); }
  // Node property columns plus edge property columns, empty ones included.
  size_t property_key_count() const;

  // ---- Writes of a writer ----
  // Each records its change in the writer's private writes (see PrivateWrites):
  // nobody else sees it before the writer commits. A write that concerns an
  // entity the writer cannot see fails or answers false, and changes nothing.

  NodeId create_node(std::span<const std::string> labels, const WriteContext& writer);
  // A node with its first properties, written in one pass (a later key of
  // the same name replaces an earlier one).
  NodeId create_node(std::span<const std::string> labels, std::span<const PropertyAssignment> properties,
                     const WriteContext& writer);
  // Fails with NodeNotFound when the source or the target is not visible to
  // the writer.
  Result<EdgeId> create_edge(NodeId source, NodeId target, std::string_view type, const WriteContext& writer);
  Result<EdgeId> create_edge(NodeId source, NodeId target, std::string_view type,
                             std::span<const PropertyAssignment> properties, const WriteContext& writer);
  // True when a node (edge) visible to the writer was deleted. A node's edges
  // stay: deleting them first is the caller's choice (delete_node_edges).
  bool delete_node(NodeId id, const WriteContext& writer);
  bool delete_edge(EdgeId id, const WriteContext& writer);
  // Deletes every edge of the node visible to the writer, outgoing first.
  void delete_node_edges(NodeId id, const WriteContext& writer);
  // Fail with NodeNotFound (EdgeNotFound) when the entity is not visible.
  Status set_node_property(NodeId id, std::string_view key, Value value, const WriteContext& writer);
  Status set_edge_property(EdgeId id, std::string_view key, Value value, const WriteContext& writer);
  // The removed value; nothing when there was none or the entity is not visible.
  std::optional<Value> remove_node_property(NodeId id, std::string_view key, const WriteContext& writer);
  std::optional<Value> remove_edge_property(EdgeId id, std::string_view key, const WriteContext& writer);
  // True when the label was added (removed); the node must be visible to the
  // writer. An invisible node leaves the label dictionary untouched.
  bool add_label(NodeId id, std::string_view label, const WriteContext& writer);
  bool remove_label(NodeId id, std::string_view label, const WriteContext& writer);

  // ---- Bulk creation ----
  // Many new entities of one writer at once, each table locked once rather
  // than once per entity: for imports. The changes are recorded one by one as
  // the single writes above record them (all creations first, then the
  // properties), so that undo, commit and the durable log treat them alike.
  // The new ids are consecutive, in the order given. Only for a writer
  // (not ImmediateWrite).

  // Values of one property for entities created in bulk: the i-th value goes
  // to the i-th new entity; a null value gives it none.
  struct PropertyColumn {
    std::string_view key;
    std::span<const Value> values;
  };

  // Creates `count` nodes carrying `labels`, with the values of `properties`
  // (each with `count` values). Returns the first new id.
  NodeId create_nodes(size_t count, std::span<const std::string> labels, std::span<const PropertyColumn> properties,
                      const WriteContext& writer);
  // Creates an edge of type `type` from sources[i] to targets[i] for every i,
  // with the values of `properties`. Fails with NodeNotFound for the first
  // endpoint that is not visible to the writer, and creates nothing then.
  // Returns the first new id (the next id when there are no edges).
  Result<EdgeId> create_edges(std::span<const NodeId> sources, std::span<const NodeId> targets, std::string_view type,
                              std::span<const PropertyColumn> properties, const WriteContext& writer);

  // ---- Immediate writes ----
  // The same writes, each committed on its own at once (see ImmediateWrite).
  // An edge's endpoints are not checked, as in recovery, so that tests can
  // build edges to ids that no node has.

  ImmediateWrite direct_writer() const { return {}; }
  NodeId create_node(std::span<const std::string> labels, ImmediateWrite);
  EdgeId create_edge(NodeId source, NodeId target, std::string_view type, ImmediateWrite);
  bool delete_node(NodeId id, ImmediateWrite);
  bool delete_edge(EdgeId id, ImmediateWrite);
  void delete_node_edges(NodeId id, ImmediateWrite = {});
  Status set_node_property(NodeId id, std::string_view key, Value value, ImmediateWrite = {});
  Status set_edge_property(EdgeId id, std::string_view key, Value value, ImmediateWrite = {});
  std::optional<Value> remove_node_property(NodeId id, std::string_view key, ImmediateWrite = {});
  std::optional<Value> remove_edge_property(EdgeId id, std::string_view key, ImmediateWrite = {});
  bool add_label(NodeId id, std::string_view label, ImmediateWrite = {});
  bool remove_label(NodeId id, std::string_view label, ImmediateWrite = {});

  // Recovery: a committed node (edge) with a given id, at the current epoch.
  // Replaces one stored under that id and keeps later ids above it. Nothing
  // is checked.
  void create_node_with_id(NodeId id, std::span<const std::string> labels);
  void create_edge_with_id(EdgeId id, NodeId source, NodeId target, std::string_view type);

  // Loading a whole graph: the nodes and edges with their ids, labels, types
  // and properties, committed at once at the current epoch, into a store
  // that holds no entities yet; the id counters end at least at
  // `next_node_id` and `next_edge_id` (and above every id loaded). Edges
  // are not checked against the nodes, as in recovery. Fails with
  // InvalidValue, leaving the store as it was, when the store has held
  // entities already or an id repeats or is invalid.
  Status load(std::vector<Node> nodes, std::vector<Edge> edges, uint64_t next_node_id, uint64_t next_edge_id);

  // ---- Undo and commit ----

  // Undoes the writer's changes from `mark` on, newest first, and drops them.
  void revert(PrivateWrites& writes, size_t mark = 0);

  // Commits serialise on this lock: whoever commits holds it from its
  // conflict check until the epoch is published.
  std::unique_lock<std::mutex> lock_commits() const { return std::unique_lock(commit_mutex_); }

  struct Published {
    EpochId epoch;
    // Whether the writer changed what others could see already (see
    // PrivateWrites::touches_existing); only then is the next field known.
    bool touched_existing = false;
    // The oldest epoch a writer had pinned once the epoch was published.
    std::optional<EpochId> oldest_pinned_writer;
  };
  // Called once the writer's changes are published, before the writer is
  // emptied, with what was published.
  using AfterPublish = std::function<void(const Published&)>;
  // Makes the writer's changes visible at the next epoch, publishes it, and
  // reclaims what no pinned snapshot can see any more. A writer that changed
  // nothing publishes no epoch unless `always_advance`. Needs `commit_lock`
  // (from lock_commits). The writer is left empty.
  Published publish(PrivateWrites& writes, const std::unique_lock<std::mutex>& commit_lock,
                    bool always_advance = false, const AfterPublish& after = {});

  // Reclaims now everything that no pinned snapshot can see any more (commits
  // do so bit by bit on their own).
  void reclaim();

  StoreStats stats() const;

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
    const bool settled = nodes_settled(view);
    const PropertyTable::ColumnReader column = node_properties_.reader(key);
    const bool own = view.own != nullptr && view.own->changes_node_properties();
    const std::span<const StoredValue> dense = column.dense();
    for (size_t position = 0; position < nodes.size(); ++position) {
      const uint64_t id = nodes[position].value;
      const StoredValue* value = nullptr;
      if (node_seen(id, view, settled)) {
        value = own ? node_value(id, key, view) : column_value(column, dense, id, view.epoch);
      }
      visit_stored(position, value, visit);
    }
  }

  // The same for edges.
  template <typename Visitor>
  void for_each_edge_property(const ReadView& view, PropertyKeyId key, std::span<const EdgeId> edges,
                              Visitor&& visit) const {
    std::shared_lock edges_lock(edges_mutex_);
    std::shared_lock properties_lock(edge_properties_mutex_);
    const bool settled = edges_settled(view);
    const PropertyTable::ColumnReader column = edge_properties_.reader(key);
    const bool own = view.own != nullptr && view.own->changes_edge_properties();
    const std::span<const StoredValue> dense = column.dense();
    for (size_t position = 0; position < edges.size(); ++position) {
      const uint64_t id = edges[position].value;
      const StoredValue* value = nullptr;
      if (edge_seen(id, view, settled)) {
        value = own ? edge_value(id, key, view) : column_value(column, dense, id, view.epoch);
      }
      visit_stored(position, value, visit);
    }
  }

  // Calls visit(position, carries) for every position of `nodes` in order,
  // with what node_has_label(id, label, view) would answer.
  template <typename Visitor>
  void for_each_node_has_label(const ReadView& view, LabelId label, std::span<const NodeId> nodes,
                               Visitor&& visit) const {
    std::shared_lock nodes_lock(nodes_mutex_);
    std::shared_lock labels_lock(node_labels_mutex_);
    const bool settled = nodes_settled(view);
    for (size_t position = 0; position < nodes.size(); ++position) {
      const uint64_t id = nodes[position].value;
      if (!node_seen(id, view, settled)) {
        visit(position, std::optional<bool>());
        continue;
      }
      visit(position, std::optional<bool>(carries_label(id, label, view)));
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
    // Entries whose edge has been reclaimed; the list is compacted once they
    // make up half of it.
    uint32_t dead = 0;
    bool empty() const { return entries.empty(); }
  };
  struct LabelSlot {
    LabelSet labels;
    bool empty() const { return labels.empty(); }
  };
  // A node's label set as it was before a commit replaced it.
  struct KeptLabels {
    EpochId until;
    LabelSet labels;
  };
  // Something a commit left for later: a deleted node or edge, or a replaced
  // value or label set, to reclaim once no pinned snapshot before `epoch` is
  // left.
  struct Garbage {
    enum class Kind : uint8_t { Node, Edge, NodeProperty, EdgeProperty, NodeLabels, Unindex };
    EpochId epoch;
    Kind kind;
    uint32_t key = 0;
    uint64_t id = 0;
  };

  // Visibility of a slot's version to a view, the reader's own deletions
  // included. The caller holds the table's lock.
  static bool version_visible(const Version& version, const ReadView& view) {
    if (version.empty()) return false;
    if (version.created > view.epoch) {
      // Pending (or committed after the view's epoch): only its own writer sees it.
      return view.own != nullptr && version.is_pending() && version.created_by == view.own->tx();
    }
    return view.epoch < version.deleted;
  }
  static bool node_visible_locked(uint64_t id, const NodeSlot& slot, const ReadView& view) {
    return version_visible(slot.version, view) && (view.own == nullptr || !view.own->deletes_node(id));
  }
  static bool edge_visible_locked(uint64_t id, const EdgeSlot& slot, const ReadView& view) {
    return version_visible(slot.version, view) && (view.own == nullptr || !view.own->deletes_edge(id));
  }
  // Every change of a node's (edge's) version goes through these (or, for a
  // slot about to be erased, through the census itself), under the nodes
  // (edges) write lock, so that the tables' census follows.
  void set_version(NodeSlot& slot, const Version& version) {
    node_census_.replace(slot.version, version);
    slot.version = version;
  }
  void set_version(EdgeSlot& slot, const Version& version) {
    edge_census_.replace(slot.version, version);
    slot.version = version;
  }
  void set_slot(EdgeSlot& slot, const EdgeSlot& value) {
    edge_census_.replace(slot.version, value.version);
    slot = value;
  }
  // Whether `view` sees exactly the nodes (edges) whose slot is filled: no
  // version is pending, deleted or newer than the view (see VersionCensus)
  // and the reader deleted none itself. Under the nodes (edges) lock.
  bool nodes_settled(const ReadView& view) const {
    return node_census_.settled_at(view.epoch) && (view.own == nullptr || view.own->deleted_nodes().empty());
  }
  bool edges_settled(const ReadView& view) const {
    return edge_census_.settled_at(view.epoch) && (view.own == nullptr || view.own->deleted_edges().empty());
  }

  // Whether the node (edge) stored under `id` is visible to `view`, given
  // what nodes_settled(view) (edges_settled(view)) answered under the same
  // lock.
  [[gnu::always_inline]] bool node_seen(uint64_t id, const ReadView& view, bool settled) const {
    const NodeSlot* slot = nodes_.find(id);
    if (slot == nullptr) return false;
    return settled ? !slot->empty() : node_visible_locked(id, *slot, view);
  }
  [[gnu::always_inline]] bool edge_seen(uint64_t id, const ReadView& view, bool settled) const {
    const EdgeSlot* slot = edges_.find(id);
    if (slot == nullptr) return false;
    return settled ? !slot->empty() : edge_visible_locked(id, *slot, view);
  }

  // What column.get_at(id, epoch) answers, read in place from `dense` (the
  // column's dense slots) where the slot carries no history mark.
  [[gnu::always_inline]] static const StoredValue* column_value(const PropertyTable::ColumnReader& column,
                                                                std::span<const StoredValue> dense, uint64_t id,
                                                                EpochId epoch) {
    if (id < dense.size() && !dense[id].has_history()) [[likely]] {
      return dense[id].has_value() ? &dense[id] : nullptr;
    }
    return column.get_at(id, epoch);
  }

  // Whether the slot is a pending version of this writer: what it writes to
  // such an entity goes in place.
  static bool created_by(const Version& version, const PrivateWrites& writes) {
    return version.is_pending() && version.created_by == writes.tx();
  }

  // The property values a view sees; the caller holds the properties lock.
  const StoredValue* node_value(uint64_t id, PropertyKeyId key, const ReadView& view) const {
    if (view.own != nullptr && view.own->changes_node_properties()) {
      if (const StoredValue* own = own_value(view.own->node_properties(id), key, nullptr)) return own->has_value() ? own : nullptr;
    }
    return node_properties_.get_at(id, key, view.epoch);
  }
  const StoredValue* edge_value(uint64_t id, PropertyKeyId key, const ReadView& view) const {
    if (view.own != nullptr && view.own->changes_edge_properties()) {
      if (const StoredValue* own = own_value(view.own->edge_properties(id), key, nullptr)) return own->has_value() ? own : nullptr;
    }
    return edge_properties_.get_at(id, key, view.epoch);
  }
  // The writer's own value of `key` among `own`; `fallback` when it has none.
  static const StoredValue* own_value(const OwnProperties* own, PropertyKeyId key, const StoredValue* fallback) {
    if (own != nullptr) {
      for (const auto& [own_key, value] : *own) {
        if (own_key == key) return &value;
      }
    }
    return fallback;
  }
  // The committed labels of a node as `view` sees them, before the reader's own
  // changes; the caller holds the node labels lock.
  const LabelSet* committed_labels(uint64_t id, const ReadView& view) const;
  // The labels of a node as `view` sees them, its own changes included.
  LabelSet labels_seen(uint64_t id, const ReadView& view) const;
  bool carries_label(uint64_t id, LabelId label, const ReadView& view) const;

  // Hands a stored property to a batched read's visitor: a held value by
  // reference; a String kept in place as a ShortText when the visitor takes
  // one, else as a String made for the call.
  template <typename Visitor>
  [[gnu::always_inline]] static void visit_stored(size_t position, const StoredValue* stored, Visitor&& visit) {
    if (stored == nullptr || !stored->has_value()) {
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
  // The part of read_node_into done under the node tables' locks, which the
  // caller holds (taken or only tried): false when the node is not visible;
  // otherwise hands `sink` the properties and leaves the label ids, whose
  // names come from the dictionary, in `label_ids`.
  template <typename Sink>
  bool read_node_locked(NodeId id, const ReadView& view, Sink& sink, LabelSet& label_ids) const;

  // Appends the entries of `list` whose edge (and, when asked, neighbour) is
  // visible to `view` and whose edge has one of `types` (any when empty). The
  // caller holds the edges' lock, the nodes' lock when neighbours are tested,
  // and the lock of the table `list` lives in.
  void append_visible_entries(const AdjacencyList* list, const ReadView& view, std::span<const EdgeTypeId> types,
                              bool require_visible_neighbor, std::vector<Neighbor>& out) const;

  // Runs `write` as a writer of its own and commits it at once.
  template <typename Write>
  auto immediately(Write&& write);
  EdgeId add_edge(NodeId source, NodeId target, EdgeTypeId type, std::span<const PropertyAssignment> properties,
                  PrivateWrites& writes);
  // Writes one property column of entities created in bulk from `first` on.
  void set_bulk_properties(bool of_edge, uint64_t first, std::span<const PropertyColumn> properties,
                           PrivateWrites& writes);
  // Writes the first properties of an entity the writer is creating.
  void set_new_properties(bool of_edge, uint64_t id, std::span<const PropertyAssignment> properties,
                          PrivateWrites& writes);
  // Whether the node (edge) is visible to the writer, and whether the writer
  // created it; nothing when it is not visible.
  std::optional<bool> node_written_by(NodeId id, const PrivateWrites& writes) const;
  std::optional<bool> edge_written_by(EdgeId id, const PrivateWrites& writes) const;
  Status set_property(bool of_edge, uint64_t id, std::string_view key, Value value, PrivateWrites& writes);
  std::optional<Value> remove_property(bool of_edge, uint64_t id, std::string_view key, PrivateWrites& writes);
  bool change_label(NodeId id, std::string_view label, bool add, PrivateWrites& writes);

  // The nodes whose entries in property indexes a commit of `writes` may
  // change.
  static std::vector<uint64_t> nodes_touched(const PrivateWrites& writes);
  // Files the touched nodes in every index as the latest committed state
  // has them. Under the commit lock and the node labels, node properties and
  // property indexes write locks.
  void update_indexes(const PrivateWrites& writes, EpochId epoch);
  // The candidates `holders` lists from the index on label and key, with the
  // nodes the view's own writer touched, ascending; nothing when there is no
  // such index, it changed after the view's epoch, or `holders` cannot answer.
  std::optional<std::vector<NodeId>> candidates_of(
      std::string_view label, std::string_view key, const ReadView& view,
      const std::function<std::optional<std::vector<uint64_t>>(const PropertyIndex&)>& holders) const;

  void index_labels(NodeId id, const LabelSet& labels);
  void unindex_labels(NodeId id);
  void remove_adjacency_entry(IdTable<AdjacencyList>& table, NodeId owner, EdgeId edge);
  void undo(const Change& change, PrivateWrites& writes);
  void raise_counter(std::atomic<uint64_t>& counter, uint64_t at_least);

  // Reclaims up to `limit` items of garbage that no reader at `oldest` or
  // later can see. Needs the commit lock.
  void reclaim(EpochId oldest, size_t limit);
  // Under the write locks of every table.
  void purge_node(uint64_t id);
  void purge_edge(uint64_t id);
  void forget_label_history(uint64_t id, EpochId oldest);
  void compact_adjacency(IdTable<AdjacencyList>& table, NodeId owner);

  StoreConfig config_;
  std::atomic<uint64_t> next_node_id_{0};
  std::atomic<uint64_t> next_edge_id_{0};
  std::atomic<uint64_t> current_epoch_{0};
  std::atomic<uint64_t> graph_version_{0};

  mutable std::mutex commit_mutex_;
  mutable SnapshotRegistry snapshots_;
  // Guarded by the commit lock.
  std::deque<Garbage> garbage_;

  mutable ReaderWriterLock nodes_mutex_;
  IdTable<NodeSlot> nodes_;
  VersionCensus node_census_;
  mutable ReaderWriterLock label_index_mutex_;
  std::vector<LabelMembers> label_index_;
  mutable ReaderWriterLock node_labels_mutex_;
  IdTable<LabelSlot> node_labels_;
  // Replaced label sets of nodes, oldest first; under the node labels lock.
  // While it is empty the label index is exact; otherwise it may also list
  // nodes under labels an older snapshot still sees on them.
  std::unordered_map<uint64_t, std::vector<KeptLabels>> label_history_;
  // Label removals whose index entries wait for older snapshots to end; under
  // the label index lock.
  size_t pending_unindex_ = 0;
  mutable ReaderWriterLock edges_mutex_;
  IdTable<EdgeSlot> edges_;
  VersionCensus edge_census_;
  mutable ReaderWriterLock forward_mutex_;
  IdTable<AdjacencyList> forward_;
  mutable ReaderWriterLock reverse_mutex_;
  IdTable<AdjacencyList> reverse_;
  mutable ReaderWriterLock node_properties_mutex_;
  PropertyTable node_properties_;
  mutable ReaderWriterLock edge_properties_mutex_;
  PropertyTable edge_properties_;

  // Changed only under the commit lock (so that commits may read the list
  // without this lock); entries change under it.
  mutable ReaderWriterLock property_indexes_mutex_;
  std::vector<PropertyIndex> property_indexes_;
  // Set and called under the commit lock.
  IndexDefinitionsHook index_definitions_hook_;

  Dictionary labels_;
  Dictionary edge_types_;
};

}  // namespace velmora
