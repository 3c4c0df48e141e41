/*
 * Implements the graph store: whole-entity and single-property reads at a read view, enumeration
 * and traversal, writes gathered in a writer's PrivateWrites, undo, commit publication,
 * reclamation and label-property indexes. Entities that only their writer can see are written
 * straight into the tables and recorded as in-place changes. Changes to committed entities wait in
 * the writer's own property, label and deletion sets until publish applies them under the commit
 * lock at the next epoch. Reads test visibility first, then lay the writer's own changes over
 * committed values, which come from kept history when the view is older. publish queues garbage
 * tagged with its epoch, and reclaim drains it once no pinned snapshot is older. Table locks
 * follow one order: nodes, label index, node labels, edges, forward, reverse, node properties,
 * edge properties, property indexes, with the dictionaries after.
 */
#include "core/graph/lpg/store.h"

#include <algorithm>
#include <cassert>

#include "core/execution/scalar_functions.h"

namespace velmora {
namespace {

// The list is sorted by key, as visit hands keys over in key order, so a binary search finds the
// entry. A search for "b" in ["age", "name"] lands on "name", fails the exact test and gives
// nullptr.
const Value* find_property(const std::vector<MapEntry>& properties, std::string_view key) {
  auto position = std::lower_bound(properties.begin(), properties.end(), key,
                                   [](const MapEntry& entry, std::string_view wanted) { return entry.first.view() < wanted; });
  return position == properties.end() || position->first.view() != key ? nullptr : &position->second;
}

// A missing slot and a slot holding no value both come back as nullopt, so callers need not tell
// them apart.
std::optional<Value> value_of(const StoredValue* stored) {
  return stored == nullptr || !stored->has_value() ? std::nullopt : std::optional<Value>(stored->to_value());
}

// This allowance is added to each commit's reclaim budget in publish.
constexpr size_t kReclaimBacklogPerCommit = 1024;

// A lock that is taken only when `wanted`.
template <typename Mutex>
std::unique_lock<Mutex> lock_if(bool wanted, Mutex& mutex) {
  // A default unique_lock owns no mutex, so the guard it returns releases nothing when the lock is
  // unwanted.
  return wanted ? std::unique_lock<Mutex>(mutex) : std::unique_lock<Mutex>();
}

}  // namespace

const Value* Node::property(std::string_view key) const { return find_property(properties, key); }

bool Node::has_label(std::string_view label) const {
  return std::any_of(labels.begin(), labels.end(), [label](const SharedString& text) { return text.view() == label; });
}

const Value* Edge::property(std::string_view key) const { return find_property(properties, key); }

LpgStore::LpgStore(StoreConfig config) : config_(config) {
  nodes_.reserve(config_.initial_node_capacity);
  edges_.reserve(config_.initial_edge_capacity);
}

PinnedSnapshot LpgStore::pin_snapshot(bool writer) const {
  // The epoch is read inside the registry's lock, which a replacing commit holds until it
  // publishes. The pinned epoch is therefore one whose replaced data the commits have kept.
  const EpochId epoch = snapshots_.pin(writer, [&] { return current_epoch(); });
  return PinnedSnapshot(&snapshots_, epoch, writer);
}

// ---- Labels as a view sees them ----

const LabelSet* LpgStore::committed_labels(uint64_t id, const ReadView& view) const {
  // Kept label sets matter only to views older than the latest. They run oldest first, so the
  // first whose until is after the view's epoch is the set that view saw: kept {until 4: {A}} and
  // {until 7: {A, B}} give {A, B} to a view at epoch 5.
  if (!label_history_.empty() && !view.is_latest()) {
    if (auto kept = label_history_.find(id); kept != label_history_.end()) {
      for (const KeptLabels& entry : kept->second) {
        if (view.epoch < entry.until) return &entry.labels;
      }
    }
  }
  // When no kept set covers the view, the result is the live set, or nullptr for a node without a
  // label slot.
  const LabelSlot* slot = node_labels_.find(id);
  return slot == nullptr ? nullptr : &slot->labels;
}

LabelSet LpgStore::labels_seen(uint64_t id, const ReadView& view) const {
  const LabelSet* committed = committed_labels(id, view);
  LabelSet labels = committed == nullptr ? LabelSet() : *committed;
  if (view.own != nullptr) {
    if (const LabelChanges* changes = view.own->label_changes(id)) {
      // The writer's removals are applied to a copy of the committed set before its additions.
      for (LabelId label : changes->removed.ids()) labels.erase(label);
      for (LabelId label : changes->added.ids()) labels.insert(label);
    }
  }
  return labels;
}

bool LpgStore::carries_label(uint64_t id, LabelId label, const ReadView& view) const {
  if (view.own != nullptr) {
    if (const LabelChanges* changes = view.own->label_changes(id)) {
      // A change the writer made to this label decides the answer without looking at the committed
      // set.
      if (changes->added.contains(label)) return true;
      if (changes->removed.contains(label)) return false;
    }
  }
  const LabelSet* committed = committed_labels(id, view);
  return committed != nullptr && committed->contains(label);
}

// ---- Reads ----

namespace {

// Builds the store's own snapshots from whole-entity reads.
struct NodeBuilder {
  Node& node;
  void reserve(size_t label_count, size_t property_count) {
    node.labels.reserve(label_count);
    node.properties.reserve(property_count);
  }
  void add_property(const PropertyKey& key, const StoredValue& value) {
    node.properties.emplace_back(key, value.to_value());
  }
  void add_label(const SharedString& label) { node.labels.push_back(label); }
};

struct EdgeBuilder {
  Edge& edge;
  void reserve(size_t, size_t property_count) { edge.properties.reserve(property_count); }
  void add_property(const PropertyKey& key, const StoredValue& value) {
    edge.properties.emplace_back(key, value.to_value());
  }
};

}  // namespace

// A whole-entity read walks its tables once, in lock order, and holds each
// lock until the end of the walk, so it sees a commit whole or not at all. The
// slots the read needs lie far apart in memory; they are all requested before
// the first is used, so that their cache misses overlap instead of following
// one another.
template <typename Sink>
bool LpgStore::read_node_locked(NodeId id, const ReadView& view, Sink& sink, LabelSet& label_ids) const {
  // All three slots are requested before any is read, so their cache misses overlap.
  nodes_.prefetch(id.value);
  node_labels_.prefetch(id.value);
  node_properties_.prefetch(id.value);
  const NodeSlot* slot = nodes_.find(id.value);
  // An invisible node returns before the sink is handed anything.
  if (slot == nullptr || !node_visible_locked(id.value, *slot, view)) return false;
  const OwnProperties* own = nullptr;
  // For the latest view with no own changes, the live label slot is copied directly, skipping kept
  // history and the writer's overlay.
  if (view.own == nullptr && view.is_latest()) {
    if (const LabelSlot* labels = node_labels_.find(id.value)) label_ids = labels->labels;
  } else {
    label_ids = labels_seen(id.value, view);
    if (view.own != nullptr) own = view.own->node_properties(id.value);
  }
  // The sink learns both counts at once: the labels were resolved just above, and the properties
  // are counted by visit's first pass.
  node_properties_.visit(
      id.value, view.epoch, own, [&](size_t count) { sink.reserve(label_ids.size(), count); },
      [&](const PropertyKey& key, const StoredValue& value) { sink.add_property(key, value); });
  return true;
}

template <typename Sink>
bool LpgStore::read_node_into(NodeId id, const ReadView& view, Sink& sink) const {
  LabelSet label_ids;
  {
    std::shared_lock nodes_lock(nodes_mutex_);
    std::shared_lock labels_lock(node_labels_mutex_);
    std::shared_lock properties_lock(node_properties_mutex_);
    // The table locks end with this block, before label names are looked up, so the dictionary's
    // lock is not taken while they are held.
    if (!read_node_locked(id, view, sink, label_ids)) return false;
  }
  // The dictionary's lock comes after the store's own; names never change.
  labels_.for_each_name(label_ids.ids(), [&](const SharedString& name) { sink.add_label(name); });
  return true;
}

template <typename Sink>
std::optional<EdgeEndpoints> LpgStore::read_edge_into(EdgeId id, const ReadView& view, Sink& sink) const {
  std::shared_lock edges_lock(edges_mutex_);
  std::shared_lock properties_lock(edge_properties_mutex_);
  edges_.prefetch(id.value);
  edge_properties_.prefetch(id.value);
  const EdgeSlot* slot = edges_.find(id.value);
  // The sink is untouched when the edge is invisible.
  if (slot == nullptr || !edge_visible_locked(id.value, *slot, view)) return std::nullopt;
  // Own property values replace committed ones only when the view carries a writer.
  const OwnProperties* own = view.own != nullptr ? view.own->edge_properties(id.value) : nullptr;
  edge_properties_.visit(
      id.value, view.epoch, own, [&](size_t count) { sink.reserve(0, count); },
      [&](const PropertyKey& key, const StoredValue& value) { sink.add_property(key, value); });
  // The endpoints are copied while the edges lock is still held.
  return EdgeEndpoints{slot->source, slot->target, slot->type};
}

std::optional<Node> LpgStore::get_node(NodeId id, const ReadView& view) const {
  Node node;
  node.id = id;
  NodeBuilder builder{node};
  if (!read_node_into(id, view, builder)) return std::nullopt;
  return node;
}

std::optional<Edge> LpgStore::get_edge(EdgeId id, const ReadView& view) const {
  Edge edge;
  edge.id = id;
  EdgeBuilder builder{edge};
  const auto endpoints = read_edge_into(id, view, builder);
  if (!endpoints) return std::nullopt;
  // An edge whose type is not in the dictionary is reported absent.
  auto type = edge_types_.name(endpoints->type);
  if (!type) return std::nullopt;
  edge.source = endpoints->source;
  edge.target = endpoints->target;
  edge.type = std::move(*type);
  return edge;
}

bool LpgStore::read_node(NodeId id, const ReadView& view, EntitySink& sink) const {
  return read_node_into(id, view, sink);
}

std::optional<EdgeEndpoints> LpgStore::read_edge(EdgeId id, const ReadView& view, EntitySink& sink) const {
  // This is the same read as get_edge, but into the caller's sink. The type comes last, so when
  // the dictionary lacks it the call reports absence after the properties were already handed
  // over.
  const auto endpoints = read_edge_into(id, view, sink);
  if (!endpoints) return std::nullopt;
  auto type = edge_types_.name(endpoints->type);
  if (!type) return std::nullopt;
  sink.set_type(*type);
  return endpoints;
}

// Every lock is only tried, so the order in which they are taken cannot make
// anyone wait; the dictionary's names are held first so that the sink is
// handed nothing unless the whole read succeeds.
LpgStore::ReadAttempt LpgStore::try_read_node(NodeId id, const ReadView& view, EntitySink& sink) const {
  // Busy is the answer unless the callback gets past every try-lock and reaches a verdict.
  ReadAttempt attempt = ReadAttempt::Busy;
  labels_.try_read_names([&](std::span<const SharedString> names) {
    std::shared_lock nodes_lock(nodes_mutex_, std::try_to_lock);
    if (!nodes_lock.owns_lock()) return;
    std::shared_lock labels_lock(node_labels_mutex_, std::try_to_lock);
    if (!labels_lock.owns_lock()) return;
    std::shared_lock properties_lock(node_properties_mutex_, std::try_to_lock);
    if (!properties_lock.owns_lock()) return;
    LabelSet label_ids;
    // Absent leaves the sink untouched, because read_node_locked returns before visiting any
    // property.
    if (!read_node_locked(id, view, sink, label_ids)) {
      attempt = ReadAttempt::Absent;
      return;
    }
    for (uint32_t label : label_ids.ids()) {
      // Names are indexed by label id; an id beyond the names held is skipped.
      if (label < names.size()) sink.add_label(names[label]);
    }
    attempt = ReadAttempt::Found;
  });
  return attempt;
}

LpgStore::ReadAttempt LpgStore::try_read_edge(EdgeId id, const ReadView& view, EntitySink& sink,
                                              EdgeEndpoints& endpoints) const {
  ReadAttempt attempt = ReadAttempt::Busy;
  edge_types_.try_read_names([&](std::span<const SharedString> names) {
    std::shared_lock edges_lock(edges_mutex_, std::try_to_lock);
    if (!edges_lock.owns_lock()) return;
    std::shared_lock properties_lock(edge_properties_mutex_, std::try_to_lock);
    if (!properties_lock.owns_lock()) return;
    edges_.prefetch(id.value);
    edge_properties_.prefetch(id.value);
    const EdgeSlot* slot = edges_.find(id.value);
    // An edge whose type is not in the dictionary is reported absent, as
    // read_edge does.
    if (slot == nullptr || !edge_visible_locked(id.value, *slot, view) || slot->type >= names.size()) {
      attempt = ReadAttempt::Absent;
      return;
    }
    const OwnProperties* own = view.own != nullptr ? view.own->edge_properties(id.value) : nullptr;
    edge_properties_.visit(
        id.value, view.epoch, own, [&](size_t count) { sink.reserve(0, count); },
        [&](const PropertyKey& key, const StoredValue& value) { sink.add_property(key, value); });
    // The type name comes from the dictionary span that is held for the whole callback.
    sink.set_type(names[slot->type]);
    endpoints = EdgeEndpoints{slot->source, slot->target, slot->type};
    attempt = ReadAttempt::Found;
  });
  return attempt;
}

bool LpgStore::node_visible(NodeId id, const ReadView& view) const {
  // Tests visibility alone, under the nodes lock only.
  std::shared_lock lock(nodes_mutex_);
  const NodeSlot* slot = nodes_.find(id.value);
  return slot != nullptr && node_visible_locked(id.value, *slot, view);
}

bool LpgStore::edge_visible(EdgeId id, const ReadView& view) const {
  std::shared_lock lock(edges_mutex_);
  const EdgeSlot* slot = edges_.find(id.value);
  return slot != nullptr && edge_visible_locked(id.value, *slot, view);
}

std::optional<EdgeEndpoints> LpgStore::edge_endpoints(EdgeId id, const ReadView& view) const {
  std::shared_lock lock(edges_mutex_);
  const EdgeSlot* slot = edges_.find(id.value);
  if (slot == nullptr || !edge_visible_locked(id.value, *slot, view)) return std::nullopt;
  return EdgeEndpoints{slot->source, slot->target, slot->type};
}

std::optional<SharedString> LpgStore::edge_type(EdgeId id) const {
  // Uses the latest view; it gives nullopt for an invisible edge or for a type the dictionary
  // lacks.
  auto endpoints = edge_endpoints(id, current_view());
  if (!endpoints) return std::nullopt;
  return edge_types_.name(endpoints->type);
}

std::optional<EdgeEndpoints> LpgStore::edge_record(EdgeId id) const {
  // Unlike edge_endpoints, this makes no visibility test: any slot that is not empty is reported,
  // whatever its version.
  std::shared_lock lock(edges_mutex_);
  const EdgeSlot* slot = edges_.find(id.value);
  if (slot == nullptr || slot->empty()) return std::nullopt;
  return EdgeEndpoints{slot->source, slot->target, slot->type};
}

std::vector<LabelId> LpgStore::node_label_ids(NodeId id, const ReadView& view) const {
  std::shared_lock nodes_lock(nodes_mutex_);
  const NodeSlot* node = nodes_.find(id.value);
  if (node == nullptr || !node_visible_locked(id.value, *node, view)) return {};
  // The labels lock is taken while the nodes lock is still held, keeping store order. labels_seen
  // then applies kept history and the writer's overlay.
  std::shared_lock labels_lock(node_labels_mutex_);
  const LabelSet labels = labels_seen(id.value, view);
  const std::span<const LabelId> ids = labels.ids();
  return std::vector<LabelId>(ids.begin(), ids.end());
}

std::vector<SharedString> LpgStore::node_labels(NodeId id, const ReadView& view) const {
  // The store's locks are released when node_label_ids returns, before the dictionary is asked for
  // names.
  const std::vector<LabelId> ids = node_label_ids(id, view);
  std::vector<SharedString> labels;
  labels.reserve(ids.size());
  // The dictionary's locks come after the store's own in lock order.
  labels_.for_each_name(ids, [&](const SharedString& name) { labels.push_back(name); });
  return labels;
}

std::optional<bool> LpgStore::node_has_label(NodeId id, LabelId label, const ReadView& view) const {
  // nullopt means the node is not visible; false means it is visible but lacks the label.
  std::shared_lock nodes_lock(nodes_mutex_);
  const NodeSlot* node = nodes_.find(id.value);
  if (node == nullptr || !node_visible_locked(id.value, *node, view)) return std::nullopt;
  std::shared_lock labels_lock(node_labels_mutex_);
  return carries_label(id.value, label, view);
}

std::optional<PropertyKeyId> LpgStore::node_property_key(std::string_view name) const {
  std::shared_lock lock(node_properties_mutex_);
  return node_properties_.find_key(name);
}

std::optional<PropertyKeyId> LpgStore::edge_property_key(std::string_view name) const {
  std::shared_lock lock(edge_properties_mutex_);
  return edge_properties_.find_key(name);
}

std::optional<PropertyKey> LpgStore::node_property_name(PropertyKeyId key) const {
  std::shared_lock lock(node_properties_mutex_);
  if (key >= node_properties_.key_count()) return std::nullopt;
  return node_properties_.key(key);
}

std::optional<PropertyKey> LpgStore::edge_property_name(PropertyKeyId key) const {
  std::shared_lock lock(edge_properties_mutex_);
  if (key >= edge_properties_.key_count()) return std::nullopt;
  return edge_properties_.key(key);
}

std::optional<Value> LpgStore::node_property(NodeId id, PropertyKeyId key, const ReadView& view) const {
  std::shared_lock nodes_lock(nodes_mutex_);
  const NodeSlot* slot = nodes_.find(id.value);
  if (slot == nullptr || !node_visible_locked(id.value, *slot, view)) return std::nullopt;
  // Visibility and the value are both read while the nodes lock is held, so a commit cannot mark
  // the node deleted between the two.
  std::shared_lock properties_lock(node_properties_mutex_);
  return value_of(node_value(id.value, key, view));
}

std::optional<Value> LpgStore::edge_property(EdgeId id, PropertyKeyId key, const ReadView& view) const {
  std::shared_lock edges_lock(edges_mutex_);
  const EdgeSlot* slot = edges_.find(id.value);
  if (slot == nullptr || !edge_visible_locked(id.value, *slot, view)) return std::nullopt;
  std::shared_lock properties_lock(edge_properties_mutex_);
  return value_of(edge_value(id.value, key, view));
}

std::optional<Value> LpgStore::node_property(NodeId id, std::string_view name, const ReadView& view) const {
  // An unknown name has no column, so no entity can hold it. The key lookup and the read take
  // their locks separately.
  auto key = node_property_key(name);
  return key ? node_property(id, *key, view) : std::nullopt;
}

std::optional<Value> LpgStore::edge_property(EdgeId id, std::string_view name, const ReadView& view) const {
  auto key = edge_property_key(name);
  return key ? edge_property(id, *key, view) : std::nullopt;
}

std::vector<MapEntry> LpgStore::node_properties(NodeId id, const ReadView& view) const {
  // Builds the whole node, labels included, and keeps only its properties; an invisible node gives
  // an empty list.
  auto node = get_node(id, view);
  return node ? std::move(node->properties) : std::vector<MapEntry>();
}

std::vector<MapEntry> LpgStore::edge_properties(EdgeId id, const ReadView& view) const {
  Edge edge;
  EdgeBuilder builder{edge};
  // Reads the properties without looking up the type. An edge whose type the dictionary lacks
  // still yields them here, where get_edge reports it absent.
  if (!read_edge_into(id, view, builder)) return {};
  return std::move(edge.properties);
}

// ---- Enumeration and traversal ----

std::vector<NodeId> LpgStore::node_ids(const ReadView& view) const {
  std::vector<NodeId> ids;
  std::shared_lock lock(nodes_mutex_);
  // Ids come in the table's for_each order.
  nodes_.for_each([&](uint64_t id, const NodeSlot& slot) {
    if (node_visible_locked(id, slot, view)) ids.emplace_back(id);
  });
  return ids;
}

std::vector<EdgeId> LpgStore::edge_ids(const ReadView& view) const {
  std::vector<EdgeId> ids;
  std::shared_lock lock(edges_mutex_);
  edges_.for_each([&](uint64_t id, const EdgeSlot& slot) {
    if (edge_visible_locked(id, slot, view)) ids.emplace_back(id);
  });
  return ids;
}

std::vector<NodeId> LpgStore::nodes_with_label(std::string_view label) const {
  // An unknown label name means that no node carries it; the latest view is used.
  auto label_id = labels_.find(label);
  if (!label_id) return {};
  return nodes_with_label(*label_id, current_view());
}

std::vector<NodeId> LpgStore::nodes_with_label(LabelId label, const ReadView& view) const {
  std::vector<NodeId> ids;
  std::shared_lock nodes_lock(nodes_mutex_);
  std::shared_lock index_lock(label_index_mutex_);
  std::shared_lock labels_lock(node_labels_mutex_);
  // While no replaced label set is kept, no removal waits to leave the index,
  // and the reader changed no labels, the index lists exactly the nodes that
  // carry the label.
  const bool own_changes = view.own != nullptr && view.own->changes_labels();
  const bool exact = label_history_.empty() && pending_unindex_ == 0 && !own_changes;
  // A label id beyond the index has no indexed members, but the writer's own additions below still
  // count.
  if (label < label_index_.size()) {
    const LabelMembers& members = label_index_[label];
    if (exact && nodes_settled(view)) {
      // The index lists only filled slots (it drops purged nodes and undone
      // creations), and the view sees every filled slot.
      members.append_to(ids);
    } else {
      members.for_each([&](NodeId id) {
        const NodeSlot* slot = nodes_.find(id.value);
        if (slot == nullptr || !node_visible_locked(id.value, *slot, view)) return;
        // When not exact, the index can list nodes the view sees without the label: a removal
        // waiting to leave the index, a writer's own removal, or a label added after an older
        // view's epoch. So the label is tested as the view sees it.
        if (!exact && !carries_label(id.value, label, view)) return;
        ids.push_back(id);
      });
    }
  }
  if (own_changes) {
    // Nodes the reader gave the label are not in the index yet.
    const size_t indexed = ids.size();
    for (const auto& [id, changes] : view.own->label_writes()) {
      if (!changes.added.contains(label)) continue;
      const NodeSlot* slot = nodes_.find(id);
      if (slot == nullptr || !node_visible_locked(id, *slot, view)) continue;
      // Only nodes whose committed set, as the view sees it, lacks the label are appended; the
      // others were already found through the index.
      const LabelSet* committed = committed_labels(id, view);
      if (committed == nullptr || !committed->contains(label)) ids.emplace_back(id);
    }
    // Sorting happens only when something was appended; otherwise the ids keep the order the index
    // gave.
    if (ids.size() > indexed) std::sort(ids.begin(), ids.end());
  }
  return ids;
}

std::vector<Neighbor> LpgStore::out_neighbors(NodeId id) const { return neighbors(id, Direction::Outgoing); }

std::vector<Neighbor> LpgStore::neighbors(NodeId id, Direction direction) const {
  std::vector<Neighbor> out;
  // Uses the latest view and every edge type, and does not test neighbours for visibility.
  append_neighbors(id, direction, current_view(), {}, false, out);
  return out;
}

void LpgStore::append_visible_entries(const AdjacencyList* list, const ReadView& view,
                                     std::span<const EdgeTypeId> types, bool require_visible_neighbor,
                                     std::vector<Neighbor>& out) const {
  if (list == nullptr) return;
  // When edges_settled holds, a slot that is not empty counts as visible and the version test is
  // skipped. nodes_plain passes the same choice to node_seen for neighbours.
  const bool edges_plain = edges_settled(view);
  const bool nodes_plain = require_visible_neighbor && nodes_settled(view);
  for (const Neighbor& entry : list->entries) {
    const EdgeSlot* edge = edges_.find(entry.edge.value);
    // Adjacency entries can outlive purged edges until their list is compacted, so a missing slot
    // is skipped.
    if (edge == nullptr) continue;
    if (edges_plain ? edge->empty() : !edge_visible_locked(entry.edge.value, *edge, view)) continue;
    // An empty type list accepts every type; otherwise the list is searched linearly.
    if (!types.empty() && std::find(types.begin(), types.end(), edge->type) == types.end()) continue;
    if (require_visible_neighbor && !node_seen(entry.node.value, view, nodes_plain)) continue;
    out.push_back(entry);
  }
}

void LpgStore::append_edges_of_type(EdgeTypeId type, const ReadView& view, bool check_source, bool check_target,
                                   const std::optional<EdgeIntegerTest>& test, size_t limit, uint64_t& cursor,
                                   std::vector<TypedEdge>& out) const {
  // The cursor is the next dense id to read. kEdgeWalkDone marks a finished walk, so a call after
  // the end adds nothing.
  if (cursor == kEdgeWalkDone) return;
  // Locks in store order: nodes (only when ends are tested), edges, then edge
  // properties (only with a test).
  std::shared_lock<ReaderWriterLock> nodes_lock;
  // Locks that are not needed stay unowned; the ones taken still follow store order.
  if (check_source || check_target) nodes_lock = std::shared_lock(nodes_mutex_);
  std::shared_lock edges_lock(edges_mutex_);
  std::shared_lock<ReaderWriterLock> properties_lock;
  if (test) properties_lock = std::shared_lock(edge_properties_mutex_);
  const bool edges_plain = edges_settled(view);
  const bool nodes_plain = (check_source || check_target) && nodes_settled(view);
  // Without a test, the reader is built for key 0 but never consulted, since fails_test runs only
  // with a test.
  const PropertyTable::ColumnReader column = edge_properties_.reader(test ? test->key : 0);
  const bool own = view.own != nullptr && view.own->changes_edge_properties();
  // Whether the edge's value under the test's key, as `view` sees it, is an
  // integer outside the test's range.
  auto fails_test = [&](uint64_t id, const StoredValue* slot) {
    const StoredValue* stored = slot;
    // The dense slot is used in place only when the writer changed no edge properties, the id has
    // a dense slot and the slot carries no history mark. Otherwise the value comes through the
    // writer's overlay or through kept history.
    if (own || slot == nullptr || slot->has_history()) {
      stored = own ? edge_value(id, test->key, view) : column.get_at(id, view.epoch);
    }
    const Value* value = stored != nullptr ? stored->held() : nullptr;
    // Only an integer outside the range fails. With range 10 to 20, 25 fails and 15 passes, and a
    // text value or a missing one passes too.
    return value != nullptr && value->is(ValueTag::Int64) &&
           (value->as_int64() < test->low || value->as_int64() > test->high);
  };
  auto take = [&](uint64_t id, const EdgeSlot& edge) {
    if (edges_plain ? edge.empty() : !edge_visible_locked(id, edge, view)) return;
    if (edge.type != type) return;
    if (check_source && !node_seen(edge.source.value, view, nodes_plain)) return;
    if (check_target && !node_seen(edge.target.value, view, nodes_plain)) return;
    out.push_back({edge.source, EdgeId(id), edge.target});
  };
  // The dense part is walked by id, with the limit checked before each id, so `out` holds at most
  // `limit` entries after this stage.
  const std::span<const EdgeSlot> slots = edges_.dense();
  uint64_t id = cursor;
  if (test) {
    // The test reads the property column in id order and most edges end
    // there, before their slot is read.
    const std::span<const StoredValue> values = column.dense();
    for (; id < slots.size() && out.size() < limit; ++id) {
      // Ids beyond the column's dense range pass nullptr, which makes fails_test read through
      // get_at.
      if (fails_test(id, id < values.size() ? &values[id] : nullptr)) continue;
      take(id, slots[id]);
    }
  } else {
    for (; id < slots.size() && out.size() < limit; ++id) take(id, slots[id]);
  }
  // The limit stopped the walk: the next call resumes at this id, and the sparse part waits.
  if (id < slots.size()) {
    cursor = id;
    return;
  }
  // The sparse part is walked whole in one call, without the limit, and then the walk ends.
  edges_.for_each_sparse([&](uint64_t sparse_id, const EdgeSlot& edge) {
    if (!test || !fails_test(sparse_id, nullptr)) take(sparse_id, edge);
  });
  cursor = kEdgeWalkDone;
}

void LpgStore::append_neighbors(NodeId id, Direction direction, const ReadView& view,
                                std::span<const EdgeTypeId> types, bool require_visible_neighbor,
                                std::vector<Neighbor>& out) const {
  // Locks in store order: nodes (only when neighbours are tested), edges, then
  // each adjacency table.
  std::shared_lock<ReaderWriterLock> nodes_lock;
  if (require_visible_neighbor) nodes_lock = std::shared_lock(nodes_mutex_);
  std::shared_lock edges_lock(edges_mutex_);
  auto append_from = [&](const IdTable<AdjacencyList>& table) {
    append_visible_entries(table.find(id.value), view, types, require_visible_neighbor, out);
  };
  // Incoming edges come from the reverse table only when it is kept; without it, an Incoming
  // request appends nothing.
  if (direction != Direction::Incoming) {
    std::shared_lock lock(forward_mutex_);
    append_from(forward_);
  }
  if (direction != Direction::Outgoing && config_.keep_reverse_adjacency) {
    std::shared_lock lock(reverse_mutex_);
    append_from(reverse_);
  }
}

// ---- Counts ----

size_t LpgStore::node_count() const {
  // Counts what the latest view sees by walking every slot.
  const ReadView view = current_view();
  size_t count = 0;
  std::shared_lock lock(nodes_mutex_);
  nodes_.for_each([&](uint64_t id, const NodeSlot& slot) { count += node_visible_locked(id, slot, view) ? 1 : 0; });
  return count;
}

size_t LpgStore::edge_count() const {
  const ReadView view = current_view();
  size_t count = 0;
  std::shared_lock lock(edges_mutex_);
  edges_.for_each([&](uint64_t id, const EdgeSlot& slot) { count += edge_visible_locked(id, slot, view) ? 1 : 0; });
  return count;
}

size_t LpgStore::property_key_count() const {
  size_t count = 0;
  {
    std::shared_lock lock(node_properties_mutex_);
    count += node_properties_.key_count();
  }
  // The two locks are taken one after the other, so the sum is not read at a single instant.
  std::shared_lock lock(edge_properties_mutex_);
  return count + edge_properties_.key_count();
}

StoreStats LpgStore::stats() const {
  // Each section runs under its own locks in turn, so the figures do not describe one single
  // moment.
  StoreStats stats;
  {
    auto commit_lock = lock_commits();
    // The garbage queue changes only under the commit lock.
    stats.awaiting_reclamation = garbage_.size();
  }
  {
    auto registry = snapshots_.lock();
    stats.pinned_snapshots = snapshots_.pinned_count();
  }
  {
    std::shared_lock lock(nodes_mutex_);
    nodes_.for_each([&](uint64_t, const NodeSlot&) { ++stats.node_slots; });
    stats.dense_slots += nodes_.dense_size();
  }
  {
    std::shared_lock lock(node_labels_mutex_);
    for (const auto& [id, entries] : label_history_) stats.kept_label_sets += entries.size();
    stats.dense_slots += node_labels_.dense_size();
  }
  {
    std::shared_lock lock(edges_mutex_);
    edges_.for_each([&](uint64_t, const EdgeSlot&) { ++stats.edge_slots; });
    stats.dense_slots += edges_.dense_size();
  }
  for (const auto* table : {&forward_, &reverse_}) {
    // The mutex is chosen by which table is being walked.
    std::shared_lock lock(table == &forward_ ? forward_mutex_ : reverse_mutex_);
    table->for_each([&](uint64_t, const AdjacencyList& list) { stats.adjacency_entries += list.entries.size(); });
    stats.dense_slots += table->dense_size();
  }
  {
    std::shared_lock lock(node_properties_mutex_);
    stats.kept_property_values += node_properties_.history_size();
  }
  std::shared_lock lock(edge_properties_mutex_);
  stats.kept_property_values += edge_properties_.history_size();
  return stats;
}

// ---- Writes ----

namespace {

// Undoes a writer's changes unless it is dismissed: a write that stops half
// way (an exception such as bad_alloc) leaves nothing behind.
class RevertUnlessDismissed {
 public:
  // The guard holds references, so the store and the write set must outlive it.
  RevertUnlessDismissed(LpgStore& store, PrivateWrites& writes) : store_(store), writes_(writes) {}
  RevertUnlessDismissed(const RevertUnlessDismissed&) = delete;
  RevertUnlessDismissed& operator=(const RevertUnlessDismissed&) = delete;
  ~RevertUnlessDismissed() {
    // Runs when the write threw before dismiss, undoing every change it had recorded.
    if (!dismissed_) store_.revert(writes_);
  }
  void dismiss() { dismissed_ = true; }

 private:
  LpgStore& store_;
  PrivateWrites& writes_;
  bool dismissed_ = false;
};

}  // namespace

template <typename Write>
auto LpgStore::immediately(Write&& write) {
  // The commit lock is held across the write and its publication, so an auto-commit write does not
  // interleave with other commits.
  auto commit_lock = lock_commits();
  // A fresh write set at the latest epoch, under the auto-commit transaction id.
  PrivateWrites writes(kAutoCommitTx, kLatestEpoch);
  RevertUnlessDismissed guard(*this, writes);
  auto result = write(writes);
  // Dismissed before publish: once the write returns, its changes go to publication even when its
  // result reports a failure.
  guard.dismiss();
  publish(writes, commit_lock);
  return result;
}

void LpgStore::index_labels(NodeId id, const LabelSet& labels) {
  std::unique_lock lock(label_index_mutex_);
  for (LabelId label : labels.ids()) {
    // The index vector grows to cover the new label id: label 7 on a 3-entry index makes it 8
    // entries long.
    if (label_index_.size() <= label) label_index_.resize(label + 1);
    label_index_[label].insert(id);
  }
}

void LpgStore::unindex_labels(NodeId id) {
  std::unique_lock index_lock(label_index_mutex_);
  // The index lock comes before the labels lock, in store order; a node with no label slot has
  // nothing to unindex.
  std::unique_lock labels_lock(node_labels_mutex_);
  LabelSlot* slot = node_labels_.find(id.value);
  if (slot == nullptr) return;
  for (LabelId label : slot->labels.ids()) {
    if (label < label_index_.size()) label_index_[label].erase(id);
  }
  node_labels_.erase(id.value);
}

NodeId LpgStore::create_node(std::span<const std::string> labels, const WriteContext& writer) {
  return create_node(labels, {}, writer);
}

void LpgStore::set_new_properties(bool of_edge, uint64_t id, std::span<const PropertyAssignment> properties,
                                  PrivateWrites& writes) {
  // Used only for entities their writer just created. Values go in place, and each change is
  // recorded as in-place with its prior value, for undo.
  if (properties.empty()) return;
  PropertyTable& table = of_edge ? edge_properties_ : node_properties_;
  const ChangeKind kind = of_edge ? ChangeKind::SetEdgeProperty : ChangeKind::SetNodeProperty;
  std::unique_lock lock(of_edge ? edge_properties_mutex_ : node_properties_mutex_);
  for (const auto& [key, value] : properties) {
    const PropertyKeyId key_id = table.intern_key(key);
    StoredValue previous = table.set(id, key_id, value);
    const bool had = previous.has_value();
    writes.changes_.record(
        {kind, true, had ? Prior::Value : Prior::Absent, key_id, id, value, had ? previous.to_value() : Value()});
  }
}

NodeId LpgStore::create_node(std::span<const std::string> labels, std::span<const PropertyAssignment> properties,
                             const WriteContext& writer) {
  if (writer.writes == nullptr) {
    // Without a writer context, the call runs as a write of its own and is committed at once.
    return immediately([&](PrivateWrites& writes) { return create_node(labels, properties, WriteContext{&writes}); });
  }
  PrivateWrites& writes = *writer.writes;
  // A relaxed increment is enough, since ids only need to be unique.
  const NodeId id(next_node_id_.fetch_add(1, std::memory_order_relaxed));
  LabelSet label_set;
  for (const std::string& label : labels) label_set.insert(labels_.intern(label));
  // Labels, index entries and properties of a pending node can go straight
  // into the tables: readers test the node's visibility first.
  if (!label_set.empty()) {
    // The pending node's labels and index entries go in before its slot exists. Readers test the
    // slot first, so none of them sees these yet.
    index_labels(id, label_set);
    std::unique_lock lock(node_labels_mutex_);
    node_labels_.slot(id.value).labels = label_set;
  }
  // This is recorded before the properties, so undo, which runs newest first, removes the
  // properties before the node.
  writes.changes_.record({ChangeKind::CreateNode, true, Prior::Absent, 0, id.value, {}, {}});
  set_new_properties(false, id.value, properties, writes);
  {
    std::unique_lock lock(nodes_mutex_);
    // The node slot is set last, pending under the writer's transaction; until then no reader
    // finds it.
    set_version(nodes_.slot(id.value), Version{kPendingEpoch, writes.tx()});
  }
  return id;
}

NodeId LpgStore::create_node(std::span<const std::string> labels, ImmediateWrite) {
  return immediately([&](PrivateWrites& writes) { return create_node(labels, WriteContext{&writes}); });
}

void LpgStore::raise_counter(std::atomic<uint64_t>& counter, uint64_t at_least) {
  // Raises the counter to at least `at_least` and never lowers it. A failed compare-exchange
  // reloads `current`, and the loop stops once it is high enough: 5 with at_least 9 becomes 9, and
  // 12 stays 12.
  uint64_t current = counter.load(std::memory_order_relaxed);
  while (current < at_least && !counter.compare_exchange_weak(current, at_least, std::memory_order_relaxed)) {
  }
}

void LpgStore::create_node_with_id(NodeId id, std::span<const std::string> labels) {
  // Installs a node under a given id, committed at the current epoch under the auto-commit id,
  // with no write set, undo or garbage. Any labels the id had before are unindexed first.
  LabelSet label_set;
  for (const std::string& label : labels) label_set.insert(labels_.intern(label));
  unindex_labels(id);
  if (!label_set.empty()) {
    index_labels(id, label_set);
    std::unique_lock lock(node_labels_mutex_);
    node_labels_.slot(id.value).labels = label_set;
  }
  {
    std::unique_lock lock(nodes_mutex_);
    set_version(nodes_.slot(id.value), Version{current_epoch(), kAutoCommitTx});
  }
  // Raising the counter makes later generated ids start past this one.
  if (!id.is_invalid()) raise_counter(next_node_id_, id.value + 1);
  graph_version_.fetch_add(1, std::memory_order_acq_rel);
}

EdgeId LpgStore::add_edge(NodeId source, NodeId target, EdgeTypeId type, std::span<const PropertyAssignment> properties,
                          PrivateWrites& writes) {
  // Endpoints are not checked here. The edge is pending under the writer's transaction, and its
  // adjacency entries go in at once because readers test the edge's own visibility.
  const EdgeId id(next_edge_id_.fetch_add(1, std::memory_order_relaxed));
  writes.changes_.record({ChangeKind::CreateEdge, true, Prior::Absent, 0, id.value, {}, {}});
  set_new_properties(true, id.value, properties, writes);
  {
    std::unique_lock lock(edges_mutex_);
    set_slot(edges_.slot(id.value), EdgeSlot{Version{kPendingEpoch, writes.tx()}, source, target, type});
  }
  {
    std::unique_lock lock(forward_mutex_);
    forward_.slot(source.value).entries.push_back({target, id});
  }
  if (config_.keep_reverse_adjacency) {
    std::unique_lock lock(reverse_mutex_);
    reverse_.slot(target.value).entries.push_back({source, id});
  }
  // Two endpoints are pushed per created edge, in order; undo of a CreateEdge drops the last two.
  writes.edge_endpoints_.push_back(source);
  writes.edge_endpoints_.push_back(target);
  return id;
}

Result<EdgeId> LpgStore::create_edge(NodeId source, NodeId target, std::string_view type,
                                     const WriteContext& writer) {
  return create_edge(source, target, type, {}, writer);
}

Result<EdgeId> LpgStore::create_edge(NodeId source, NodeId target, std::string_view type,
                                     std::span<const PropertyAssignment> properties, const WriteContext& writer) {
  if (writer.writes == nullptr) {
    const EdgeTypeId type_id = edge_types_.intern(type);
    return immediately([&](PrivateWrites& writes) -> Result<EdgeId> {
      return add_edge(source, target, type_id, properties, writes);
    });
  }
  // Both ends must be visible to the writer, its own pending nodes included.
  const ReadView view = writer.view();
  {
    std::shared_lock lock(nodes_mutex_);
    for (NodeId end : {source, target}) {
      const NodeSlot* slot = nodes_.find(end.value);
      if (slot == nullptr || !node_visible_locked(end.value, *slot, view)) return failure(Error::node_not_found(end));
    }
  }
  return add_edge(source, target, edge_types_.intern(type), properties, *writer.writes);
}

EdgeId LpgStore::create_edge(NodeId source, NodeId target, std::string_view type, ImmediateWrite) {
  const EdgeTypeId type_id = edge_types_.intern(type);
  return immediately([&](PrivateWrites& writes) { return add_edge(source, target, type_id, {}, writes); });
}

void LpgStore::create_edge_with_id(EdgeId id, NodeId source, NodeId target, std::string_view type) {
  const EdgeTypeId type_id = edge_types_.intern(type);
  std::optional<EdgeSlot> replaced;
  {
    std::unique_lock lock(edges_mutex_);
    EdgeSlot& slot = edges_.slot(id.value);
    // A replaced edge's old endpoints are saved here so that its adjacency entries can be removed.
    if (!slot.empty()) replaced = slot;
    set_slot(slot, EdgeSlot{Version{current_epoch(), kAutoCommitTx}, source, target, type_id});
  }
  if (replaced) {
    remove_adjacency_entry(forward_, replaced->source, id);
    if (config_.keep_reverse_adjacency) remove_adjacency_entry(reverse_, replaced->target, id);
  }
  {
    std::unique_lock lock(forward_mutex_);
    forward_.slot(source.value).entries.push_back({target, id});
  }
  if (config_.keep_reverse_adjacency) {
    std::unique_lock lock(reverse_mutex_);
    reverse_.slot(target.value).entries.push_back({source, id});
  }
  if (!id.is_invalid()) raise_counter(next_edge_id_, id.value + 1);
  graph_version_.fetch_add(1, std::memory_order_acq_rel);
}

std::optional<bool> LpgStore::node_written_by(NodeId id, const PrivateWrites& writes) const {
  std::shared_lock lock(nodes_mutex_);
  const NodeSlot* slot = nodes_.find(id.value);
  // Gives nullopt when the writer cannot see the entity. Otherwise it returns whether created_by
  // ties the version to this writer, which chooses between in-place writes and overlay writes.
  if (slot == nullptr || !node_visible_locked(id.value, *slot, writes.view())) return std::nullopt;
  return created_by(slot->version, writes);
}

std::optional<bool> LpgStore::edge_written_by(EdgeId id, const PrivateWrites& writes) const {
  std::shared_lock lock(edges_mutex_);
  const EdgeSlot* slot = edges_.find(id.value);
  if (slot == nullptr || !edge_visible_locked(id.value, *slot, writes.view())) return std::nullopt;
  return created_by(slot->version, writes);
}

bool LpgStore::delete_node(NodeId id, const WriteContext& writer) {
  if (writer.writes == nullptr) return delete_node(id, ImmediateWrite{});
  PrivateWrites& writes = *writer.writes;
  const auto mine = node_written_by(id, writes);
  if (!mine) return false;
  // Deletion only marks the id in the write set, and the tables change at publish. The change
  // counts as in-place for the writer's own new entity.
  writes.deleted_nodes_.insert(id.value);
  writes.changes_.record({ChangeKind::DeleteNode, *mine, Prior::Absent, 0, id.value, {}, {}});
  return true;
}

bool LpgStore::delete_node(NodeId id, ImmediateWrite) {
  return immediately([&](PrivateWrites& writes) { return delete_node(id, WriteContext{&writes}); });
}

bool LpgStore::delete_edge(EdgeId id, const WriteContext& writer) {
  if (writer.writes == nullptr) return delete_edge(id, ImmediateWrite{});
  PrivateWrites& writes = *writer.writes;
  const auto mine = edge_written_by(id, writes);
  if (!mine) return false;
  writes.deleted_edges_.insert(id.value);
  writes.changes_.record({ChangeKind::DeleteEdge, *mine, Prior::Absent, 0, id.value, {}, {}});
  return true;
}

bool LpgStore::delete_edge(EdgeId id, ImmediateWrite) {
  return immediately([&](PrivateWrites& writes) { return delete_edge(id, WriteContext{&writes}); });
}

void LpgStore::delete_node_edges(NodeId id, const WriteContext& writer) {
  if (writer.writes == nullptr) return delete_node_edges(id, ImmediateWrite{});
  const ReadView view = writer.view();
  std::vector<Neighbor> edges;
  append_neighbors(id, Direction::Outgoing, view, {}, false, edges);
  // Without the reverse table, incoming edges are found by scanning every edge slot.
  if (config_.keep_reverse_adjacency) {
    append_neighbors(id, Direction::Incoming, view, {}, false, edges);
  } else {
    std::shared_lock lock(edges_mutex_);
    edges_.for_each([&](uint64_t edge, const EdgeSlot& slot) {
      if (slot.target == id && edge_visible_locked(edge, slot, view)) edges.push_back({slot.source, EdgeId(edge)});
    });
  }
  // A self-loop is listed twice; its second deletion finds nothing.
  for (const Neighbor& entry : edges) delete_edge(entry.edge, writer);
}

void LpgStore::delete_node_edges(NodeId id, ImmediateWrite) {
  immediately([&](PrivateWrites& writes) {
    delete_node_edges(id, WriteContext{&writes});
    return true;
  });
}

Status LpgStore::set_property(bool of_edge, uint64_t id, std::string_view key, Value value, PrivateWrites& writes) {
  // Sets one property for the writer: in place for its own new entity, otherwise as an own value
  // that shadows the committed one until publish.
  const auto mine = of_edge ? edge_written_by(EdgeId(id), writes) : node_written_by(NodeId(id), writes);
  if (!mine) return failure(of_edge ? Error::edge_not_found(EdgeId(id)) : Error::node_not_found(NodeId(id)));
  PropertyTable& table = of_edge ? edge_properties_ : node_properties_;
  ReaderWriterLock& mutex = of_edge ? edge_properties_mutex_ : node_properties_mutex_;
  const ChangeKind kind = of_edge ? ChangeKind::SetEdgeProperty : ChangeKind::SetNodeProperty;
  if (*mine) {
    // The writer's own new entity: the value goes in place.
    StoredValue previous;
    PropertyKeyId key_id = 0;
    {
      std::unique_lock lock(mutex);
      key_id = table.intern_key(key);
      previous = table.set(id, key_id, value);
    }
    const bool had = previous.has_value();
    writes.changes_.record({kind, true, had ? Prior::Value : Prior::Absent, key_id, id, std::move(value),
                            had ? previous.to_value() : Value()});
    return {};
  }
  std::optional<PropertyKeyId> key_id;
  {
    std::shared_lock lock(mutex);
    // The key is looked up under the shared lock and interned under the unique lock only when new.
    // intern_key returns the existing id if another writer added the key in between.
    key_id = table.find_key(key);
  }
  if (!key_id) {
    std::unique_lock lock(mutex);
    key_id = table.intern_key(key);
  }
  // operator[] creates the entity's own list when it has none.
  OwnProperties& own = (of_edge ? writes.edge_properties_ : writes.node_properties_)[id];
  auto entry = std::find_if(own.begin(), own.end(), [&](const auto& pair) { return pair.first == *key_id; });
  Prior prior = Prior::Absent;
  Value previous;
  // The prior state is recorded for undo: Absent when the writer had no own value, Value with the
  // old one, and Removed when its own value was a removal.
  if (entry == own.end()) {
    own.emplace_back(*key_id, StoredValue(value));
  } else {
    if (entry->second.has_value()) {
      prior = Prior::Value;
      previous = entry->second.to_value();
    } else {
      prior = Prior::Removed;
    }
    entry->second = StoredValue(value);
  }
  writes.changes_.record({kind, false, prior, *key_id, id, std::move(value), std::move(previous)});
  return {};
}

std::optional<Value> LpgStore::remove_property(bool of_edge, uint64_t id, std::string_view key,
                                               PrivateWrites& writes) {
  // Removes one property as the writer sees it and returns the removed value. When there was none
  // it returns nullopt and records nothing.
  const auto mine = of_edge ? edge_written_by(EdgeId(id), writes) : node_written_by(NodeId(id), writes);
  if (!mine) return std::nullopt;
  PropertyTable& table = of_edge ? edge_properties_ : node_properties_;
  ReaderWriterLock& mutex = of_edge ? edge_properties_mutex_ : node_properties_mutex_;
  const ChangeKind kind = of_edge ? ChangeKind::RemoveEdgeProperty : ChangeKind::RemoveNodeProperty;
  if (*mine) {
    std::optional<Value> removed;
    PropertyKeyId key_id = 0;
    {
      std::unique_lock lock(mutex);
      auto found = table.find_key(key);
      // An unknown key means the entity cannot hold the property.
      if (!found) return std::nullopt;
      key_id = *found;
      const StoredValue gone = table.remove(id, key_id);
      removed = value_of(&gone);
    }
    if (removed) writes.changes_.record({kind, true, Prior::Value, key_id, id, {}, *removed});
    return removed;
  }
  auto& own_table = of_edge ? writes.edge_properties_ : writes.node_properties_;
  std::optional<PropertyKeyId> key_id;
  std::optional<Value> seen;
  OwnProperties* own = nullptr;
  if (auto found = own_table.find(id); found != own_table.end()) own = &found->second;
  {
    std::shared_lock lock(mutex);
    key_id = table.find_key(key);
    if (!key_id) return std::nullopt;
    // The committed value at the writer's snapshot, overridden by its own value when it has one.
    const StoredValue* committed = table.get_at(id, *key_id, writes.snapshot());
    seen = value_of(own_value(own, *key_id, committed));
  }
  if (!seen) return std::nullopt;
  // The entity's own list is created only once a value is known to be removed.
  if (own == nullptr) own = &own_table[id];
  auto entry = std::find_if(own->begin(), own->end(), [&](const auto& pair) { return pair.first == *key_id; });
  Prior prior = Prior::Absent;
  if (entry == own->end()) {
    // An empty own value stands for a removal that shadows the committed value.
    own->emplace_back(*key_id, StoredValue());
  } else {
    // An own entry that reaches this branch held a value, since a removal would have left `seen`
    // empty; undo restores it from `seen`.
    prior = Prior::Value;
    entry->second.reset();
  }
  writes.changes_.record({kind, false, prior, *key_id, id, {}, *seen});
  return seen;
}

Status LpgStore::set_node_property(NodeId id, std::string_view key, Value value, const WriteContext& writer) {
  if (writer.writes == nullptr) return set_node_property(id, key, std::move(value), ImmediateWrite{});
  return set_property(false, id.value, key, std::move(value), *writer.writes);
}

Status LpgStore::set_edge_property(EdgeId id, std::string_view key, Value value, const WriteContext& writer) {
  if (writer.writes == nullptr) return set_edge_property(id, key, std::move(value), ImmediateWrite{});
  return set_property(true, id.value, key, std::move(value), *writer.writes);
}

std::optional<Value> LpgStore::remove_node_property(NodeId id, std::string_view key, const WriteContext& writer) {
  if (writer.writes == nullptr) return remove_node_property(id, key, ImmediateWrite{});
  return remove_property(false, id.value, key, *writer.writes);
}

std::optional<Value> LpgStore::remove_edge_property(EdgeId id, std::string_view key, const WriteContext& writer) {
  if (writer.writes == nullptr) return remove_edge_property(id, key, ImmediateWrite{});
  return remove_property(true, id.value, key, *writer.writes);
}

Status LpgStore::set_node_property(NodeId id, std::string_view key, Value value, ImmediateWrite) {
  return immediately([&](PrivateWrites& writes) { return set_property(false, id.value, key, std::move(value), writes); });
}

Status LpgStore::set_edge_property(EdgeId id, std::string_view key, Value value, ImmediateWrite) {
  return immediately([&](PrivateWrites& writes) { return set_property(true, id.value, key, std::move(value), writes); });
}

std::optional<Value> LpgStore::remove_node_property(NodeId id, std::string_view key, ImmediateWrite) {
  return immediately([&](PrivateWrites& writes) { return remove_property(false, id.value, key, writes); });
}

std::optional<Value> LpgStore::remove_edge_property(EdgeId id, std::string_view key, ImmediateWrite) {
  return immediately([&](PrivateWrites& writes) { return remove_property(true, id.value, key, writes); });
}

bool LpgStore::change_label(NodeId id, std::string_view label, bool add, PrivateWrites& writes) {
  const auto mine = node_written_by(id, writes);
  if (!mine) return false;
  // Adding interns the name, while removing only looks it up; an unknown label cannot be carried.
  std::optional<LabelId> label_id = add ? std::optional<LabelId>(labels_.intern(label)) : labels_.find(label);
  if (!label_id) return false;
  const ChangeKind kind = add ? ChangeKind::AddLabel : ChangeKind::RemoveLabel;
  if (*mine) {
    std::unique_lock index_lock(label_index_mutex_);
    std::unique_lock labels_lock(node_labels_mutex_);
    if (add) {
      LabelSlot& slot = node_labels_.slot(id.value);
      // Adding a label the node already has changes nothing and records nothing.
      if (!slot.labels.insert(*label_id)) return false;
      if (label_index_.size() <= *label_id) label_index_.resize(*label_id + 1);
      label_index_[*label_id].insert(id);
    } else {
      LabelSlot* slot = node_labels_.find(id.value);
      if (slot == nullptr || !slot->labels.erase(*label_id)) return false;
      // A label slot left empty is dropped from the table.
      if (slot->labels.empty()) node_labels_.erase_emptied(id.value);
      if (*label_id < label_index_.size()) label_index_[*label_id].erase(id);
    }
    writes.changes_.record({kind, true, Prior::Absent, *label_id, id.value, {}, {}});
    return true;
  }
  bool carried = false;
  {
    std::shared_lock lock(node_labels_mutex_);
    carried = carries_label(id.value, *label_id, writes.view());
  }
  // Nothing changes when the label is already as asked, as the writer sees it.
  if (add == carried) return false;
  LabelChanges& changes = writes.label_changes_[id.value];
  // Prior::Absent: the label joins `added` (`removed`); otherwise it leaves
  // the other set, undoing an earlier change of the writer.
  Prior prior = Prior::Absent;
  // The two sets stay disjoint. Adding a label the writer had removed cancels the removal
  // (Prior::Removed), and removing one it had added cancels the addition (Prior::Value).
  if (add) {
    if (changes.removed.erase(*label_id)) {
      prior = Prior::Removed;
    } else {
      changes.added.insert(*label_id);
    }
  } else if (changes.added.erase(*label_id)) {
    prior = Prior::Value;
  } else {
    changes.removed.insert(*label_id);
  }
  // A node left with no pending label changes leaves the map.
  if (changes.empty()) writes.label_changes_.erase(id.value);
  writes.changes_.record({kind, false, prior, *label_id, id.value, {}, {}});
  return true;
}

bool LpgStore::add_label(NodeId id, std::string_view label, const WriteContext& writer) {
  if (writer.writes == nullptr) return add_label(id, label, ImmediateWrite{});
  return change_label(id, label, true, *writer.writes);
}

bool LpgStore::remove_label(NodeId id, std::string_view label, const WriteContext& writer) {
  if (writer.writes == nullptr) return remove_label(id, label, ImmediateWrite{});
  return change_label(id, label, false, *writer.writes);
}

bool LpgStore::add_label(NodeId id, std::string_view label, ImmediateWrite) {
  return immediately([&](PrivateWrites& writes) { return change_label(id, label, true, writes); });
}

bool LpgStore::remove_label(NodeId id, std::string_view label, ImmediateWrite) {
  return immediately([&](PrivateWrites& writes) { return change_label(id, label, false, writes); });
}

// ---- Undo ----

void LpgStore::remove_adjacency_entry(IdTable<AdjacencyList>& table, NodeId owner, EdgeId edge) {
  // Chooses the forward or the reverse mutex by the table's address.
  std::unique_lock lock(&table == &forward_ ? forward_mutex_ : reverse_mutex_);
  AdjacencyList* list = table.find(owner.value);
  if (list == nullptr || list->entries.empty()) return;
  // The entry is usually the newest one, so search from the back.
  for (auto entry = list->entries.rbegin(); entry != list->entries.rend(); ++entry) {
    if (entry->edge == edge) {
      // std::next(entry).base() is the forward iterator to the element the reverse iterator points
      // at.
      list->entries.erase(std::next(entry).base());
      break;
    }
  }
  // An emptied list is dropped from the table.
  if (list->entries.empty()) table.erase_emptied(owner.value);
}

void LpgStore::undo(const Change& change, PrivateWrites& writes) {
  // Reverses one recorded change. revert calls it newest first, so each change meets the state it
  // left behind.
  switch (change.kind) {
    case ChangeKind::CreateNode: {
      const NodeId id(change.id);
      // The node's labels and index entries go first, then its census entry and its slot.
      unindex_labels(id);
      std::unique_lock lock(nodes_mutex_);
      // The census drops the slot's version before the slot is erased.
      if (const NodeSlot* slot = nodes_.find(id.value)) node_census_.replace(slot->version, Version{});
      nodes_.erase(id.value);
      return;
    }
    case ChangeKind::CreateEdge: {
      std::optional<EdgeSlot> removed;
      {
        std::unique_lock lock(edges_mutex_);
        if (EdgeSlot* slot = edges_.find(change.id)) {
          removed = *slot;
          edge_census_.replace(slot->version, Version{});
        }
        edges_.erase(change.id);
      }
      if (removed) {
        remove_adjacency_entry(forward_, removed->source, EdgeId(change.id));
        if (config_.keep_reverse_adjacency) remove_adjacency_entry(reverse_, removed->target, EdgeId(change.id));
      }
      // Undo runs newest first, so the last two endpoints pushed belong to this edge; with fewer
      // than two, the list is left empty.
      writes.edge_endpoints_.resize(writes.edge_endpoints_.size() >= 2 ? writes.edge_endpoints_.size() - 2 : 0);
      return;
    }
    case ChangeKind::DeleteNode:
      // The deletion was only marked in the write set, so unmarking it is the whole undo.
      writes.deleted_nodes_.erase(change.id);
      return;
    case ChangeKind::DeleteEdge:
      writes.deleted_edges_.erase(change.id);
      return;
    case ChangeKind::SetNodeProperty:
    case ChangeKind::RemoveNodeProperty:
    case ChangeKind::SetEdgeProperty:
    case ChangeKind::RemoveEdgeProperty: {
      const bool of_edge = change.kind == ChangeKind::SetEdgeProperty || change.kind == ChangeKind::RemoveEdgeProperty;
      if (change.in_place) {
        PropertyTable& table = of_edge ? edge_properties_ : node_properties_;
        std::unique_lock lock(of_edge ? edge_properties_mutex_ : node_properties_mutex_);
        // In place, Prior::Value restores the previous value; otherwise there was no value before,
        // and the property is removed.
        if (change.prior == Prior::Value) {
          table.set(change.id, change.key, change.previous);
        } else {
          table.remove(change.id, change.key);
        }
        return;
      }
      auto& own_table = of_edge ? writes.edge_properties_ : writes.node_properties_;
      auto found = own_table.find(change.id);
      if (found == own_table.end()) return;
      OwnProperties& own = found->second;
      auto entry = std::find_if(own.begin(), own.end(), [&](const auto& pair) { return pair.first == change.key; });
      // In the overlay, an Absent prior drops the own entry, and the list too when it empties.
      // Otherwise the own entry returns to the previous value or to a removal.
      if (change.prior == Prior::Absent) {
        if (entry != own.end()) own.erase(entry);
        if (own.empty()) own_table.erase(found);
      } else if (entry != own.end()) {
        entry->second = change.prior == Prior::Value ? StoredValue(change.previous) : StoredValue();
      }
      return;
    }
    case ChangeKind::AddLabel:
    case ChangeKind::RemoveLabel: {
      const bool added = change.kind == ChangeKind::AddLabel;
      const NodeId id(change.id);
      if (change.in_place) {
        std::unique_lock index_lock(label_index_mutex_);
        std::unique_lock labels_lock(node_labels_mutex_);
        // In place, an added label comes off the slot and the index, and a removed one is put back
        // on both.
        if (added) {
          if (LabelSlot* slot = node_labels_.find(id.value); slot != nullptr && slot->labels.erase(change.key)) {
            if (slot->labels.empty()) node_labels_.erase_emptied(id.value);
          }
          if (change.key < label_index_.size()) label_index_[change.key].erase(id);
        } else {
          node_labels_.slot(id.value).labels.insert(change.key);
          if (label_index_.size() <= change.key) label_index_.resize(change.key + 1);
          label_index_[change.key].insert(id);
        }
        return;
      }
      LabelChanges& changes = writes.label_changes_[change.id];
      // Reverses change_label's bookkeeping: an addition that cancelled a removal restores that
      // removal, and a plain addition leaves `added`. Removals are reversed the same way.
      if (added) {
        if (change.prior == Prior::Removed) {
          changes.removed.insert(change.key);
        } else {
          changes.added.erase(change.key);
        }
      } else if (change.prior == Prior::Value) {
        changes.added.insert(change.key);
      } else {
        changes.removed.erase(change.key);
      }
      if (changes.empty()) writes.label_changes_.erase(change.id);
      return;
    }
  }
}

void LpgStore::revert(PrivateWrites& writes, size_t mark) {
  const std::vector<Change>& entries = writes.changes_.changes();
  // Changes are undone newest first, down to `mark`: with 5 changes and mark 2, entries 4, 3 and 2
  // are undone and two are kept.
  for (size_t index = entries.size(); index > mark; --index) undo(entries[index - 1], writes);
  writes.changes_.truncate(std::min(mark, entries.size()));
  // Imported keys recorded after the kept changes are dropped too.
  while (!writes.imported_keys_.empty() && writes.imported_keys_.back().after_changes > mark) {
    writes.imported_keys_.pop_back();
  }
}

// ---- Commit ----

LpgStore::Published LpgStore::publish(PrivateWrites& writes, const std::unique_lock<std::mutex>& commit_lock,
                                      bool always_advance, const AfterPublish& after) {
  assert(commit_lock.owns_lock() && commit_lock.mutex() == &commit_mutex_);
  (void)commit_lock;
  // An empty write set publishes nothing unless the caller asks to advance the epoch anyway.
  if (writes.empty() && !always_advance) return Published{current_epoch(), false, std::nullopt};

  bool creates_nodes = false;
  bool creates_edges = false;
  for (const Change& change : writes.changes_.changes()) {
    creates_nodes |= change.kind == ChangeKind::CreateNode;
    creates_edges |= change.kind == ChangeKind::CreateEdge;
  }
  const bool touches_nodes = creates_nodes || !writes.deleted_nodes_.empty();
  const bool touches_labels = !writes.label_changes_.empty();
  const bool touches_edges = creates_edges || !writes.deleted_edges_.empty();
  const bool touches_node_properties = !writes.node_properties_.empty();
  const bool touches_edge_properties = !writes.edge_properties_.empty();
  // Node property changes and label changes alone do not bump graph_version_.
  const bool changes_graph = touches_nodes || touches_edges || touches_edge_properties;
  // The list of indexes changes only under the commit lock.
  const bool updates_indexes = !property_indexes_.empty() && (creates_nodes || touches_labels || touches_node_properties ||
                                                             !writes.deleted_nodes_.empty());
  // The commit lock makes the next epoch this commit's alone.
  const EpochId epoch(current_epoch().value + 1);
  const size_t garbage_before = garbage_.size();

  std::optional<EpochId> oldest;
  std::optional<EpochId> oldest_writer;
  {
    // No reader can pin the current epoch from here until the new one is
    // published: what the commit decides to keep covers every pinned reader.
    // A writer that only created entities replaces nothing and keeps nothing,
    // and needs no such care.
    const bool replaces = writes.touches_existing();
    auto registry = replaces ? snapshots_.lock() : std::unique_lock<std::mutex>();
    // Values are kept only when some snapshot is pinned; with none, replaced values are not kept.
    const bool keep = replaces && snapshots_.any_pinned();
    // Only the tables this commit touches are locked, in store order; index maintenance also needs
    // nodes, labels and node properties.
    auto nodes_lock = lock_if(touches_nodes || updates_indexes, nodes_mutex_);
    auto index_lock = lock_if(touches_labels, label_index_mutex_);
    auto labels_lock = lock_if(touches_labels || updates_indexes, node_labels_mutex_);
    auto edges_lock = lock_if(touches_edges, edges_mutex_);
    auto node_properties_lock = lock_if(touches_node_properties || updates_indexes, node_properties_mutex_);
    auto edge_properties_lock = lock_if(touches_edge_properties, edge_properties_mutex_);
    auto property_indexes_lock = lock_if(updates_indexes, property_indexes_mutex_);

    for (const Change& change : writes.changes_.changes()) {
      if (change.kind == ChangeKind::CreateNode) {
        NodeSlot* slot = nodes_.find(change.id);
        // created_by skips slots that are no longer this writer's pending creation. The slot's
        // epoch becomes the new one, and the creating transaction stays.
        if (slot != nullptr && created_by(slot->version, writes)) {
          set_version(*slot, Version{epoch, slot->version.created_by});
        }
      } else if (change.kind == ChangeKind::CreateEdge) {
        EdgeSlot* slot = edges_.find(change.id);
        if (slot != nullptr && created_by(slot->version, writes)) {
          set_version(*slot, Version{epoch, slot->version.created_by});
        }
      }
    }
    for (uint64_t id : writes.deleted_nodes_) {
      NodeSlot* slot = nodes_.find(id);
      // Emptied or already deleted slots are skipped, so a duplicate deletion queues no garbage.
      if (slot == nullptr || slot->version.empty() || slot->version.is_deleted()) continue;
      set_version(*slot, Version{slot->version.created, slot->version.created_by, epoch});
      // The slot stays, with its deletion epoch, for older snapshots; reclaim purges it once no
      // pinned reader is older.
      garbage_.push_back({epoch, Garbage::Kind::Node, 0, id});
    }
    for (uint64_t id : writes.deleted_edges_) {
      EdgeSlot* slot = edges_.find(id);
      if (slot == nullptr || slot->version.empty() || slot->version.is_deleted()) continue;
      set_version(*slot, Version{slot->version.created, slot->version.created_by, epoch});
      garbage_.push_back({epoch, Garbage::Kind::Edge, 0, id});
    }
    auto commit_properties = [&](PropertyTable& table, const std::unordered_map<uint64_t, OwnProperties>& written,
                                 const std::unordered_set<uint64_t>& deleted, Garbage::Kind kind) {
      for (const auto& [id, own] : written) {
        // A deleted entity keeps its old values for older snapshots.
        if (deleted.contains(id)) continue;
        for (const auto& [key, value] : own) {
          // A kept value queues garbage, so that forget_history runs for it once the older readers
          // are gone.
          if (table.commit(id, key, value.has_value() ? &value : nullptr, epoch, keep)) {
            garbage_.push_back({epoch, kind, key, id});
          }
        }
      }
    };
    commit_properties(node_properties_, writes.node_properties_, writes.deleted_nodes_, Garbage::Kind::NodeProperty);
    commit_properties(edge_properties_, writes.edge_properties_, writes.deleted_edges_, Garbage::Kind::EdgeProperty);

    for (const auto& [id, changes] : writes.label_changes_) {
      if (writes.deleted_nodes_.contains(id)) continue;
      const LabelSlot* slot = node_labels_.find(id);
      const LabelSet before = slot == nullptr ? LabelSet() : slot->labels;
      LabelSet after = before;
      for (LabelId label : changes.removed.ids()) after.erase(label);
      for (LabelId label : changes.added.ids()) after.insert(label);
      // A change set that leaves the labels as they were commits nothing for this node.
      if (std::ranges::equal(before.ids(), after.ids())) continue;
      if (keep) {
        // Older views read `before` through label_history_ until it is reclaimed. A non-empty
        // history also moves nodes_with_label off its exact path, so new members are tested
        // against each view.
        label_history_[id].push_back(KeptLabels{epoch, before});
        garbage_.push_back({epoch, Garbage::Kind::NodeLabels, 0, id});
      }
      // Labels the node gained join the index at once.
      for (LabelId label : after.ids()) {
        if (before.contains(label)) continue;
        if (label_index_.size() <= label) label_index_.resize(label + 1);
        label_index_[label].insert(NodeId(id));
      }
      for (LabelId label : before.ids()) {
        if (after.contains(label)) continue;
        // Older snapshots still find the node under the label until they end.
        if (keep) {
          garbage_.push_back({epoch, Garbage::Kind::Unindex, label, id});
          ++pending_unindex_;
        } else if (label < label_index_.size()) {
          label_index_[label].erase(NodeId(id));
        }
      }
      // An empty label set leaves no slot behind.
      if (after.empty()) {
        node_labels_.erase(id);
      } else {
        node_labels_.slot(id).labels = std::move(after);
      }
    }

    // Indexes are updated at the same epoch, under the tables' locks.
    if (updates_indexes) update_indexes(writes, epoch);

    // The new epoch is stored, with release order, only after every table has been updated.
    current_epoch_.store(epoch.value, std::memory_order_release);
    if (changes_graph) graph_version_.fetch_add(1, std::memory_order_acq_rel);
    if (replaces) {
      // These are read while the registry lock still blocks new pins.
      oldest = snapshots_.oldest();
      oldest_writer = snapshots_.oldest_writer();
    }
  }
  // A commit that took no registry lock still needs the oldest pinned epoch when there is garbage
  // to reclaim.
  if (!garbage_.empty() && !oldest) {
    auto registry = snapshots_.lock();
    oldest = snapshots_.oldest();
  }

  const Published published{epoch, writes.touches_existing(), oldest_writer};
  // The hook runs before the write set is cleared, while the commit lock is still held.
  if (after) after(published);
  writes.clear();

  // Each commit reclaims at least what it left and some of any backlog, so
  // that the backlog a long reader leaves drains over the next commits.
  reclaim(oldest.value_or(epoch), 2 * (garbage_.size() - garbage_before) + kReclaimBacklogPerCommit);
  return published;
}

// ---- Reclamation ----

void LpgStore::compact_adjacency(IdTable<AdjacencyList>& table, NodeId owner) {
  // Drops entries whose edge slot is gone or empty and resets the dead count. An emptied list
  // leaves the table, and a roomy list is shrunk: 3 entries in capacity 20 exceed 2 × 3 + 8 = 14,
  // so it shrinks.
  AdjacencyList* list = table.find(owner.value);
  if (list == nullptr || list->entries.empty()) return;
  std::erase_if(list->entries, [&](const Neighbor& entry) {
    const EdgeSlot* edge = edges_.find(entry.edge.value);
    return edge == nullptr || edge->empty();
  });
  list->dead = 0;
  if (list->entries.empty()) {
    table.erase_emptied(owner.value);
  } else if (list->entries.capacity() > 2 * list->entries.size() + 8) {
    list->entries.shrink_to_fit();
  }
}

void LpgStore::purge_edge(uint64_t id) {
  EdgeSlot* slot = edges_.find(id);
  if (slot == nullptr || slot->empty()) return;
  const NodeId source = slot->source;
  const NodeId target = slot->target;
  edge_census_.replace(slot->version, Version{});
  edges_.erase(id);
  edge_properties_.purge(id);
  auto bury = [&](IdTable<AdjacencyList>& table, NodeId owner) {
    AdjacencyList* list = table.find(owner.value);
    if (list == nullptr) return;
    // Each purged edge counts as dead in its owner's list, which is compacted once the dead
    // entries reach half of it; a list of 10 entries compacts at the fifth.
    if (2 * ++list->dead >= list->entries.size()) compact_adjacency(table, owner);
  };
  bury(forward_, source);
  if (config_.keep_reverse_adjacency) bury(reverse_, target);
}

void LpgStore::purge_node(uint64_t id) {
  const NodeId node(id);
  auto unindex = [&](const LabelSet& labels) {
    for (LabelId label : labels.ids()) {
      if (label < label_index_.size()) label_index_[label].erase(node);
    }
  };
  // Both the live labels and every kept set are unindexed, since a removal waiting to leave the
  // index may still list the node.
  if (const LabelSlot* slot = node_labels_.find(id)) unindex(slot->labels);
  if (auto kept = label_history_.find(id); kept != label_history_.end()) {
    for (const KeptLabels& entry : kept->second) unindex(entry.labels);
    label_history_.erase(kept);
  }
  node_labels_.erase(id);
  if (const NodeSlot* slot = nodes_.find(id)) node_census_.replace(slot->version, Version{});
  nodes_.erase(id);
  node_properties_.purge(id);
  // The node's own lists drop entries whose edges are gone.
  compact_adjacency(forward_, node);
  if (config_.keep_reverse_adjacency) compact_adjacency(reverse_, node);
}

void LpgStore::forget_label_history(uint64_t id, EpochId oldest) {
  auto kept = label_history_.find(id);
  if (kept == label_history_.end()) return;
  std::vector<KeptLabels>& entries = kept->second;
  const auto needed =
      std::find_if(entries.begin(), entries.end(), [&](const KeptLabels& entry) { return oldest < entry.until; });
  entries.erase(entries.begin(), needed);
  if (entries.empty()) label_history_.erase(kept);
}

void LpgStore::reclaim() {
  // A full drain with no limit, bounded by the oldest pinned epoch, or by the current epoch when
  // none is pinned.
  auto commit_lock = lock_commits();
  std::optional<EpochId> oldest;
  {
    auto registry = snapshots_.lock();
    oldest = snapshots_.oldest();
  }
  reclaim(oldest.value_or(current_epoch()), SIZE_MAX);
}

void LpgStore::reclaim(EpochId oldest, size_t limit) {
  // Garbage is queued in epoch order, so the front is the oldest. Items are taken while their
  // epoch is at or before `oldest`: with the oldest pin at 7, items up to epoch 7 go and those of
  // epoch 8 wait.
  if (garbage_.empty() || oldest < garbage_.front().epoch) return;
  // Every table lock is taken, in store order, for the whole batch.
  std::unique_lock nodes_lock(nodes_mutex_);
  std::unique_lock index_lock(label_index_mutex_);
  std::unique_lock labels_lock(node_labels_mutex_);
  std::unique_lock edges_lock(edges_mutex_);
  std::unique_lock forward_lock(forward_mutex_);
  std::unique_lock reverse_lock(reverse_mutex_);
  std::unique_lock node_properties_lock(node_properties_mutex_);
  std::unique_lock edge_properties_lock(edge_properties_mutex_);
  for (size_t done = 0; done < limit && !garbage_.empty() && garbage_.front().epoch <= oldest; ++done) {
    const Garbage item = garbage_.front();
    garbage_.pop_front();
    switch (item.kind) {
      case Garbage::Kind::Node:
        purge_node(item.id);
        break;
      case Garbage::Kind::Edge:
        purge_edge(item.id);
        break;
      case Garbage::Kind::NodeProperty:
        node_properties_.forget_history(item.id, item.key, oldest);
        break;
      case Garbage::Kind::EdgeProperty:
        edge_properties_.forget_history(item.id, item.key, oldest);
        break;
      case Garbage::Kind::NodeLabels:
        forget_label_history(item.id, oldest);
        break;
      case Garbage::Kind::Unindex: {
        // Keep the entry while the node carries the label again, or a kept
        // label set that some snapshot may still read has it.
        --pending_unindex_;
        // Kept sets that no reader needs are dropped first, so only sets still readable can hold
        // the index entry back.
        forget_label_history(item.id, oldest);
        const LabelSlot* slot = node_labels_.find(item.id);
        if (slot != nullptr && slot->labels.contains(item.key)) break;
        if (auto kept = label_history_.find(item.id); kept != label_history_.end()) {
          const bool still_seen = std::any_of(kept->second.begin(), kept->second.end(),
                                              [&](const KeptLabels& entry) { return entry.labels.contains(item.key); });
          if (still_seen) break;
        }
        if (item.key < label_index_.size()) label_index_[item.key].erase(NodeId(item.id));
        break;
      }
    }
  }
}

// ---- Batched reads ----

size_t LpgStore::append_neighbor_lists(std::span<const NodeId> sources, Direction direction, const ReadView& view,
                                       std::span<const EdgeTypeId> types, bool require_visible_neighbor,
                                       size_t soft_limit, std::vector<Neighbor>& out, std::vector<size_t>& ends) const {
  // The locks of append_neighbors, in the same order, held for all sources.
  std::shared_lock<ReaderWriterLock> nodes_lock;
  if (require_visible_neighbor) nodes_lock = std::shared_lock(nodes_mutex_);
  std::shared_lock edges_lock(edges_mutex_);
  std::shared_lock<ReaderWriterLock> forward_lock;
  if (direction != Direction::Incoming) forward_lock = std::shared_lock(forward_mutex_);
  const bool incoming = direction != Direction::Outgoing && config_.keep_reverse_adjacency;
  std::shared_lock<ReaderWriterLock> reverse_lock;
  if (incoming) reverse_lock = std::shared_lock(reverse_mutex_);
  auto append_from = [&](const IdTable<AdjacencyList>& table, NodeId id) {
    append_visible_entries(table.find(id.value), view, types, require_visible_neighbor, out);
  };
  // Each ends entry is the size of `out` after one source, so consecutive ends bound a source's
  // neighbours. The loop stops after the source that reaches soft_limit, keeping its list whole:
  // with soft_limit 4 and lists of 3, 2 and 5, two sources are read.
  size_t read = 0;
  while (read < sources.size()) {
    const NodeId source = sources[read++];
    if (direction != Direction::Incoming) append_from(forward_, source);
    if (incoming) append_from(reverse_, source);
    ends.push_back(out.size());
    if (out.size() >= soft_limit) break;
  }
  return read;
}

}  // namespace velmora

// ---- Property indexes ----

namespace velmora {
namespace {

Error index_error(std::string text) { return Error::invalid_value(std::move(text)); }

std::string index_name(std::string_view label, std::string_view key) {
  // Label Person and key name give ":Person(name)", as used in messages.
  return ":" + std::string(label) + "(" + std::string(key) + ")";
}

// A value as a query would write it.
std::string literal(const Value& value) {
  std::string text;
  append_value_literal(text, value);
  return text;
}

}  // namespace

Status LpgStore::create_index(std::string_view label, std::string_view key, bool unique) {
  if (label.empty()) return failure(index_error("An index needs a label name"));
  if (key.empty()) return failure(index_error("An index needs a property key name"));
  // Checks and building run under the commit lock, so no index is added or dropped in between.
  auto commit_lock = lock_commits();
  if (has_index(label, key)) return failure(index_error("There is already an index on " + index_name(label, key)));
  const LabelId label_id = labels_.intern(label);
  PropertyKeyId key_id = 0;
  {
    std::unique_lock lock(node_properties_mutex_);
    // The key is interned, so the index has a column even before any node holds the key.
    key_id = node_properties_.intern_key(key);
  }
  PropertyIndex index(std::string(label), std::string(key), label_id, key_id, unique);
  // No commit runs while the commit lock is held: the latest state stays put.
  const std::vector<NodeId> members = nodes_with_label(label_id, current_view());
  std::optional<std::string> duplicate;
  for_each_node_property(current_view(), key_id, members, [&](size_t position, const Value* value) {
    // Nodes without the property are not indexed, and once a duplicate is found the rest are
    // ignored.
    if (value == nullptr || duplicate) return;
    if (unique) {
      // For a unique index, a value whose bucket already has a holder is the duplicate; values
      // without a bucket are not checked.
      if (auto bucket = index_key_view(*value); bucket && !index.holders(*bucket).empty()) {
        duplicate = literal(*value);
        return;
      }
    }
    index.set(members[position].value, value);
  });
  if (duplicate) {
    return failure(index_error("Cannot create the unique index on " + index_name(label, key) +
                               ": more than one node has the value " + *duplicate));
  }
  // Views older than this epoch do not use the index, since candidates_of and index_holders_each
  // test changed().
  index.set_changed(current_epoch());
  // The hook receives the full list, new index included, before the index is installed; a refusal
  // returns its status and installs nothing.
  if (index_definitions_hook_) {
    std::vector<IndexDescription> definitions = indexes();
    definitions.push_back({std::string(label), std::string(key), unique});
    if (Status kept = index_definitions_hook_(definitions); !kept) return kept;
  }
  std::unique_lock lock(property_indexes_mutex_);
  property_indexes_.push_back(std::move(index));
  return {};
}

Status LpgStore::drop_index(std::string_view label, std::string_view key) {
  if (label.empty()) return failure(index_error("An index needs a label name"));
  if (key.empty()) return failure(index_error("An index needs a property key name"));
  auto commit_lock = lock_commits();
  if (!has_index(label, key)) return failure(index_error("There is no index on " + index_name(label, key)));
  // The hook sees the list without this index; a refusal leaves the index in place.
  if (index_definitions_hook_) {
    std::vector<IndexDescription> definitions = indexes();
    std::erase_if(definitions, [&](const IndexDescription& index) { return index.label == label && index.key == key; });
    if (Status kept = index_definitions_hook_(definitions); !kept) return kept;
  }
  // Indexes change only under the commit lock: the one found is still there.
  std::unique_lock lock(property_indexes_mutex_);
  std::erase_if(property_indexes_,
                [&](const PropertyIndex& index) { return index.label() == label && index.key() == key; });
  return {};
}

void LpgStore::set_index_definitions_hook(IndexDefinitionsHook hook) {
  auto commit_lock = lock_commits();
  index_definitions_hook_ = std::move(hook);
}

std::vector<LpgStore::IndexDescription> LpgStore::indexes() const {
  std::shared_lock lock(property_indexes_mutex_);
  std::vector<IndexDescription> described;
  for (const PropertyIndex& index : property_indexes_) described.push_back({index.label(), index.key(), index.unique()});
  return described;
}

bool LpgStore::has_index(std::string_view label, std::string_view key) const {
  std::shared_lock lock(property_indexes_mutex_);
  return std::any_of(property_indexes_.begin(), property_indexes_.end(), [&](const PropertyIndex& index) {
    return index.label() == label && index.key() == key;
  });
}

std::optional<std::vector<NodeId>> LpgStore::indexed_candidates(std::string_view label, std::string_view key,
                                                                std::span<const Value> values,
                                                                const ReadView& view) const {
  std::vector<IndexKey> buckets;
  for (const Value& value : values) {
    auto bucket = index_key(value);
    // A value with no index key gives nullopt: the index cannot answer for it.
    if (!bucket) return std::nullopt;
    buckets.push_back(std::move(*bucket));
  }
  // The holders of every bucket are concatenated; candidates_of sorts and deduplicates them.
  return candidates_of(label, key, view, [&](const PropertyIndex& index) -> std::optional<std::vector<uint64_t>> {
    std::vector<uint64_t> ids;
    for (const IndexKey& bucket : buckets) {
      const auto holders = index.holders(bucket);
      ids.insert(ids.end(), holders.begin(), holders.end());
    }
    return ids;
  });
}

std::optional<std::vector<NodeId>> LpgStore::indexed_candidates(std::string_view label, std::string_view key,
                                                                const IndexRange& range,
                                                                const ReadView& view) const {
  return candidates_of(label, key, view, [&](const PropertyIndex& index) { return index.range_holders(range); });
}

bool LpgStore::index_holders_each(std::string_view label, std::string_view key,
                                 std::span<const std::optional<IndexKey>> buckets, EpochId epoch,
                                 std::vector<NodeId>& nodes, std::vector<size_t>& ends) const {
  std::shared_lock lock(property_indexes_mutex_);
  const PropertyIndex* index = nullptr;
  for (const PropertyIndex& candidate : property_indexes_) {
    // There is no break, so the last index with this label and key is the one used.
    if (candidate.label() == label && candidate.key() == key) index = &candidate;
  }
  // Returns false when there is no such index or it changed after `epoch`.
  if (index == nullptr || index->changed() > epoch) return false;
  ends.reserve(ends.size() + buckets.size());
  nodes.reserve(nodes.size() + buckets.size());
  // ends gets the size of `nodes` after each bucket, so consecutive ends bound one bucket's
  // holders.
  index->holders_each(buckets, [&](size_t, std::span<const uint64_t> holders) {
    for (const uint64_t id : holders) nodes.emplace_back(id);
    ends.push_back(nodes.size());
  });
  return true;
}

std::optional<std::vector<NodeId>> LpgStore::candidates_of(
    std::string_view label, std::string_view key, const ReadView& view,
    const std::function<std::optional<std::vector<uint64_t>>(const PropertyIndex&)>& holders) const {
  // These are candidates, not matches: the writer's own nodes are added whatever their values.
  std::optional<std::vector<uint64_t>> ids;
  {
    std::shared_lock lock(property_indexes_mutex_);
    const PropertyIndex* index = nullptr;
    for (const PropertyIndex& candidate : property_indexes_) {
      if (candidate.label() == label && candidate.key() == key) index = &candidate;
    }
    // No index, or one changed after the view's epoch, gives nullopt.
    if (index == nullptr || index->changed() > view.epoch) return std::nullopt;
    ids = holders(*index);
  }
  if (!ids) return std::nullopt;
  // The reader's own work is not in the index: the nodes it created, gave
  // labels or properties are candidates too.
  if (view.own != nullptr) {
    for (const Change& change : view.own->changes().changes()) {
      if (change.kind == ChangeKind::CreateNode) ids->push_back(change.id);
    }
    for (const auto& [id, own] : view.own->node_property_writes()) ids->push_back(id);
    for (const auto& [id, changes] : view.own->label_writes()) ids->push_back(id);
  }
  // Sorted and deduplicated, because a node may sit in several buckets and also among the writer's
  // own.
  std::sort(ids->begin(), ids->end());
  ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
  std::vector<NodeId> nodes;
  nodes.reserve(ids->size());
  for (uint64_t id : *ids) nodes.emplace_back(id);
  return nodes;
}

std::vector<uint64_t> LpgStore::nodes_touched(const PrivateWrites& writes) {
  // Every node the write set created, gave properties or labels, or deleted, sorted and
  // deduplicated so that callers can binary_search it.
  std::vector<uint64_t> ids;
  for (const Change& change : writes.changes().changes()) {
    if (change.kind == ChangeKind::CreateNode) ids.push_back(change.id);
  }
  for (const auto& [id, own] : writes.node_property_writes()) ids.push_back(id);
  for (const auto& [id, changes] : writes.label_writes()) ids.push_back(id);
  for (uint64_t id : writes.deleted_nodes()) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

void LpgStore::update_indexes(const PrivateWrites& writes, EpochId epoch) {
  const std::vector<uint64_t> touched = nodes_touched(writes);
  // Few indexes: a bit each for whether the commit changed it.
  std::vector<bool> changed(property_indexes_.size(), false);
  for (uint64_t id : touched) {
    const NodeSlot* slot = nodes_.find(id);
    // A node is live when its slot is filled, not deleted, and not deleted by this commit. A dead
    // or unlabelled node is set to no value in every index.
    const bool live = slot != nullptr && !slot->version.empty() && !slot->version.is_deleted() &&
                      !writes.deletes_node(id);
    const LabelSlot* labels = live ? node_labels_.find(id) : nullptr;
    for (size_t position = 0; position < property_indexes_.size(); ++position) {
      PropertyIndex& index = property_indexes_[position];
      const bool carries = labels != nullptr && labels->labels.contains(index.label_id());
      const StoredValue* stored = carries ? node_properties_.get(id, index.key_id()) : nullptr;
      // set reports whether the index changed; a change records this epoch as the index's last
      // change.
      if (stored != nullptr ? index.set(id, *stored) : index.set(id, nullptr)) changed[position] = true;
    }
  }
  for (size_t position = 0; position < property_indexes_.size(); ++position) {
    if (changed[position]) property_indexes_[position].set_changed(epoch);
  }
}

Status LpgStore::check_unique(const PrivateWrites& writes) const {
  // Indexes change only under the commit lock, which the caller holds.
  if (property_indexes_.empty() || writes.empty()) return {};
  bool any_unique = false;
  for (const PropertyIndex& index : property_indexes_) any_unique |= index.unique();
  if (!any_unique) return {};
  const std::vector<uint64_t> touched = nodes_touched(writes);
  const ReadView view = writes.view();
  for (const PropertyIndex& index : property_indexes_) {
    if (!index.unique()) continue;
    std::unordered_map<IndexKey, uint64_t, IndexKeyHash> written;
    for (uint64_t id : touched) {
      if (!node_has_label(NodeId(id), index.label_id(), view).value_or(false)) continue;
      auto value = node_property(NodeId(id), index.key_id(), view);
      if (!value) continue;
      auto bucket = index_key(*value);
      if (!bucket) continue;
      // Two touched nodes with the same value collide through `written`, and the second one counts
      // as taken.
      bool taken = !written.emplace(*bucket, id).second;
      // A committed holder keeps its value unless this writer changes it too
      // (then it is among the written ones).
      for (uint64_t holder : index.holders(*bucket)) {
        if (holder != id && !std::binary_search(touched.begin(), touched.end(), holder)) taken = true;
      }
      // With holders {3} for value 42 and touched {5}, node 5 writing 42 fails. If node 3 is
      // touched too, its own current value is checked instead.
      if (taken) {
        return failure(index_error("The unique index on " + index_name(index.label(), index.key()) +
                                   " already has a node with the value " + literal(*value)));
      }
    }
  }
  return {};
}

}  // namespace velmora
