#include "core/graph/lpg/store.h"

#include <algorithm>

namespace velmora {
namespace {

const Value* find_property(const std::vector<MapEntry>& properties, std::string_view key) {
  auto position = std::lower_bound(properties.begin(), properties.end(), key,
                                   [](const MapEntry& entry, std::string_view wanted) { return entry.first.view() < wanted; });
  return position == properties.end() || position->first.view() != key ? nullptr : &position->second;
}

std::optional<Value> value_of(const StoredValue* stored) {
  return stored == nullptr ? std::nullopt : std::optional<Value>(stored->to_value());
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
// lock until the end of the walk. Deletion stamps a node or edge under the
// nodes (edges) lock before it clears the labels and properties, so a read is
// either wholly before the deletion or finds nothing. The slots the read needs
// lie far apart in memory; they are all requested before the first is used,
// so that their cache misses overlap instead of following one another.
template <typename Sink>
bool LpgStore::read_node_into(NodeId id, const ReadView& view, Sink& sink) const {
  LabelSet label_ids;
  {
    std::shared_lock nodes_lock(nodes_mutex_);
    std::shared_lock labels_lock(node_labels_mutex_);
    std::shared_lock properties_lock(node_properties_mutex_);
    nodes_.prefetch(id.value);
    node_labels_.prefetch(id.value);
    node_properties_.prefetch(id.value);
    const NodeSlot* slot = nodes_.find(id.value);
    if (slot == nullptr || !is_visible(slot->version, view)) return false;
    if (const LabelSlot* labels = node_labels_.find(id.value)) label_ids = labels->labels;
    node_properties_.visit(
        id.value, [&](size_t count) { sink.reserve(label_ids.size(), count); },
        [&](const PropertyKey& key, const StoredValue& value) { sink.add_property(key, value); });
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
  if (slot == nullptr || !is_visible(slot->version, view)) return std::nullopt;
  edge_properties_.visit(
      id.value, [&](size_t count) { sink.reserve(0, count); },
      [&](const PropertyKey& key, const StoredValue& value) { sink.add_property(key, value); });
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
  ReadAttempt attempt = ReadAttempt::Busy;
  labels_.try_read_names([&](std::span<const SharedString> names) {
    std::shared_lock nodes_lock(nodes_mutex_, std::try_to_lock);
    if (!nodes_lock.owns_lock()) return;
    std::shared_lock labels_lock(node_labels_mutex_, std::try_to_lock);
    if (!labels_lock.owns_lock()) return;
    std::shared_lock properties_lock(node_properties_mutex_, std::try_to_lock);
    if (!properties_lock.owns_lock()) return;
    nodes_.prefetch(id.value);
    node_labels_.prefetch(id.value);
    node_properties_.prefetch(id.value);
    const NodeSlot* slot = nodes_.find(id.value);
    if (slot == nullptr || !is_visible(slot->version, view)) {
      attempt = ReadAttempt::Absent;
      return;
    }
    const LabelSlot* labels = node_labels_.find(id.value);
    const size_t label_count = labels != nullptr ? labels->labels.size() : 0;
    node_properties_.visit(
        id.value, [&](size_t count) { sink.reserve(label_count, count); },
        [&](const PropertyKey& key, const StoredValue& value) { sink.add_property(key, value); });
    if (labels != nullptr) {
      for (uint32_t label : labels->labels.ids()) {
        if (label < names.size()) sink.add_label(names[label]);
      }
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
    if (slot == nullptr || !is_visible(slot->version, view) || slot->type >= names.size()) {
      attempt = ReadAttempt::Absent;
      return;
    }
    edge_properties_.visit(
        id.value, [&](size_t count) { sink.reserve(0, count); },
        [&](const PropertyKey& key, const StoredValue& value) { sink.add_property(key, value); });
    sink.set_type(names[slot->type]);
    endpoints = EdgeEndpoints{slot->source, slot->target, slot->type};
    attempt = ReadAttempt::Found;
  });
  return attempt;
}

bool LpgStore::node_visible(NodeId id, const ReadView& view) const {
  std::shared_lock lock(nodes_mutex_);
  const NodeSlot* slot = nodes_.find(id.value);
  return slot != nullptr && is_visible(slot->version, view);
}

bool LpgStore::edge_visible(EdgeId id, const ReadView& view) const {
  std::shared_lock lock(edges_mutex_);
  const EdgeSlot* slot = edges_.find(id.value);
  return slot != nullptr && is_visible(slot->version, view);
}

std::optional<EdgeEndpoints> LpgStore::edge_endpoints(EdgeId id, const ReadView& view) const {
  std::shared_lock lock(edges_mutex_);
  const EdgeSlot* slot = edges_.find(id.value);
  if (slot == nullptr || !is_visible(slot->version, view)) return std::nullopt;
  return EdgeEndpoints{slot->source, slot->target, slot->type};
}

std::optional<SharedString> LpgStore::edge_type(EdgeId id) const {
  auto endpoints = edge_endpoints(id, current_view());
  if (!endpoints) return std::nullopt;
  return edge_types_.name(endpoints->type);
}

std::vector<LabelId> LpgStore::node_label_ids(NodeId id) const {
  std::shared_lock lock(node_labels_mutex_);
  const LabelSlot* slot = node_labels_.find(id.value);
  if (slot == nullptr) return {};
  const std::span<const LabelId> ids = slot->labels.ids();
  return std::vector<LabelId>(ids.begin(), ids.end());
}

std::vector<SharedString> LpgStore::node_labels(NodeId id) const {
  std::vector<SharedString> labels;
  std::shared_lock lock(node_labels_mutex_);
  const LabelSlot* slot = node_labels_.find(id.value);
  // The dictionary's locks come after the store's own in lock order.
  if (slot != nullptr) {
    labels.reserve(slot->labels.size());
    labels_.for_each_name(slot->labels.ids(), [&](const SharedString& name) { labels.push_back(name); });
  }
  return labels;
}

bool LpgStore::node_has_label(NodeId id, LabelId label) const {
  std::shared_lock lock(node_labels_mutex_);
  const LabelSlot* slot = node_labels_.find(id.value);
  return slot != nullptr && slot->labels.contains(label);
}

std::optional<bool> LpgStore::node_has_label(NodeId id, LabelId label, const ReadView& view) const {
  std::shared_lock nodes_lock(nodes_mutex_);
  const NodeSlot* node = nodes_.find(id.value);
  if (node == nullptr || !is_visible(node->version, view)) return std::nullopt;
  std::shared_lock labels_lock(node_labels_mutex_);
  const LabelSlot* slot = node_labels_.find(id.value);
  return slot != nullptr && slot->labels.contains(label);
}

std::optional<PropertyKeyId> LpgStore::node_property_key(std::string_view name) const {
  std::shared_lock lock(node_properties_mutex_);
  return node_properties_.find_key(name);
}

std::optional<PropertyKeyId> LpgStore::edge_property_key(std::string_view name) const {
  std::shared_lock lock(edge_properties_mutex_);
  return edge_properties_.find_key(name);
}

std::optional<Value> LpgStore::node_property(NodeId id, PropertyKeyId key) const {
  std::shared_lock lock(node_properties_mutex_);
  return value_of(node_properties_.get(id.value, key));
}

std::optional<Value> LpgStore::edge_property(EdgeId id, PropertyKeyId key) const {
  std::shared_lock lock(edge_properties_mutex_);
  return value_of(edge_properties_.get(id.value, key));
}

std::optional<Value> LpgStore::node_property(NodeId id, PropertyKeyId key, const ReadView& view) const {
  std::shared_lock nodes_lock(nodes_mutex_);
  const NodeSlot* slot = nodes_.find(id.value);
  if (slot == nullptr || !is_visible(slot->version, view)) return std::nullopt;
  std::shared_lock properties_lock(node_properties_mutex_);
  return value_of(node_properties_.get(id.value, key));
}

std::optional<Value> LpgStore::edge_property(EdgeId id, PropertyKeyId key, const ReadView& view) const {
  std::shared_lock edges_lock(edges_mutex_);
  const EdgeSlot* slot = edges_.find(id.value);
  if (slot == nullptr || !is_visible(slot->version, view)) return std::nullopt;
  std::shared_lock properties_lock(edge_properties_mutex_);
  return value_of(edge_properties_.get(id.value, key));
}

std::optional<Value> LpgStore::node_property(NodeId id, std::string_view name) const {
  std::shared_lock lock(node_properties_mutex_);
  auto key = node_properties_.find_key(name);
  return value_of(key ? node_properties_.get(id.value, *key) : nullptr);
}

std::optional<Value> LpgStore::edge_property(EdgeId id, std::string_view name) const {
  std::shared_lock lock(edge_properties_mutex_);
  auto key = edge_properties_.find_key(name);
  return value_of(key ? edge_properties_.get(id.value, *key) : nullptr);
}

std::vector<MapEntry> LpgStore::node_properties(NodeId id) const {
  std::shared_lock lock(node_properties_mutex_);
  return node_properties_.collect(id.value);
}

std::vector<MapEntry> LpgStore::edge_properties(EdgeId id) const {
  std::shared_lock lock(edge_properties_mutex_);
  return edge_properties_.collect(id.value);
}

// ---- Enumeration and traversal ----

std::vector<NodeId> LpgStore::node_ids(const ReadView& view) const {
  std::vector<NodeId> ids;
  std::shared_lock lock(nodes_mutex_);
  nodes_.for_each([&](uint64_t id, const NodeSlot& slot) {
    if (is_visible(slot.version, view)) ids.emplace_back(id);
  });
  return ids;
}

std::vector<NodeId> LpgStore::nodes_with_label(std::string_view label) const {
  std::vector<NodeId> ids;
  auto label_id = labels_.find(label);
  if (!label_id) return ids;
  std::shared_lock lock(label_index_mutex_);
  if (*label_id < label_index_.size()) {
    label_index_[*label_id].for_each([&](NodeId id) { ids.push_back(id); });
  }
  return ids;
}

std::vector<NodeId> LpgStore::nodes_with_label(LabelId label, const ReadView& view) const {
  std::vector<NodeId> ids;
  std::shared_lock nodes_lock(nodes_mutex_);
  std::shared_lock index_lock(label_index_mutex_);
  if (label >= label_index_.size()) return ids;
  label_index_[label].for_each([&](NodeId id) {
    const NodeSlot* slot = nodes_.find(id.value);
    if (slot != nullptr && is_visible(slot->version, view)) ids.push_back(id);
  });
  return ids;
}

std::vector<Neighbor> LpgStore::out_neighbors(NodeId id) const { return neighbors(id, Direction::Outgoing); }

std::vector<Neighbor> LpgStore::neighbors(NodeId id, Direction direction) const {
  std::vector<Neighbor> out;
  append_neighbors(id, direction, current_view(), {}, false, out);
  return out;
}

void LpgStore::append_visible_entries(const AdjacencyList* list, const ReadView& view,
                                     std::span<const EdgeTypeId> types, bool require_visible_neighbor,
                                     std::vector<Neighbor>& out) const {
  if (list == nullptr) return;
  for (const Neighbor& entry : list->entries) {
    const EdgeSlot* edge = edges_.find(entry.edge.value);
    if (edge == nullptr || !is_visible(edge->version, view)) continue;
    if (!types.empty() && std::find(types.begin(), types.end(), edge->type) == types.end()) continue;
    if (require_visible_neighbor) {
      const NodeSlot* neighbor = nodes_.find(entry.node.value);
      if (neighbor == nullptr || !is_visible(neighbor->version, view)) continue;
    }
    out.push_back(entry);
  }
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
  const ReadView view = current_view();
  size_t count = 0;
  std::shared_lock lock(nodes_mutex_);
  nodes_.for_each([&](uint64_t, const NodeSlot& slot) { count += is_visible(slot.version, view) ? 1 : 0; });
  return count;
}

size_t LpgStore::edge_count() const {
  const ReadView view = current_view();
  size_t count = 0;
  std::shared_lock lock(edges_mutex_);
  edges_.for_each([&](uint64_t, const EdgeSlot& slot) { count += is_visible(slot.version, view) ? 1 : 0; });
  return count;
}

size_t LpgStore::property_key_count() const {
  size_t count = 0;
  {
    std::shared_lock lock(node_properties_mutex_);
    count += node_properties_.key_count();
  }
  std::shared_lock lock(edge_properties_mutex_);
  return count + edge_properties_.key_count();
}

// ---- Writes ----

Version LpgStore::new_version(const WriteContext& writer) {
  Version version;
  version.created = writer.is_explicit_transaction() ? kPendingEpoch : writer.epoch;
  version.created_by = writer.tx;
  return version;
}

bool LpgStore::stamp_deletion(Version& version, const WriteContext& writer) {
  if (!is_visible(version, writer.view()) || version.is_deleted()) return false;
  version.deleted = writer.is_explicit_transaction() ? kPendingEpoch : writer.epoch;
  version.deleted_by = writer.tx;
  return true;
}

void LpgStore::index_labels(NodeId id, const LabelSet& labels) {
  std::unique_lock lock(label_index_mutex_);
  for (LabelId label : labels.ids()) {
    if (label_index_.size() <= label) label_index_.resize(label + 1);
    label_index_[label].insert(id);
  }
}

void LpgStore::unindex_labels(NodeId id) {
  std::unique_lock index_lock(label_index_mutex_);
  std::unique_lock labels_lock(node_labels_mutex_);
  LabelSlot* slot = node_labels_.find(id.value);
  if (slot == nullptr) return;
  for (LabelId label : slot->labels.ids()) {
    if (label < label_index_.size()) label_index_[label].erase(id);
  }
  node_labels_.erase(id.value);
}

NodeId LpgStore::create_node(std::span<const std::string> labels, const WriteContext& writer) {
  const NodeId id(next_node_id_.fetch_add(1, std::memory_order_relaxed));
  LabelSet label_set;
  for (const std::string& label : labels) label_set.insert(labels_.intern(label));
  if (!label_set.empty()) {
    index_labels(id, label_set);
    std::unique_lock lock(node_labels_mutex_);
    node_labels_.slot(id.value).labels = label_set;
  }
  {
    std::unique_lock lock(nodes_mutex_);
    nodes_.slot(id.value).version = new_version(writer);
  }
  if (writer.changes != nullptr) writer.changes->record({ChangeKind::CreateNode, 0, id.value, std::nullopt, {}});
  advance_graph_version();
  return id;
}

void LpgStore::raise_counter(std::atomic<uint64_t>& counter, uint64_t at_least) {
  uint64_t current = counter.load(std::memory_order_relaxed);
  while (current < at_least && !counter.compare_exchange_weak(current, at_least, std::memory_order_relaxed)) {
  }
}

void LpgStore::create_node_with_id(NodeId id, std::span<const std::string> labels) {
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
    nodes_.slot(id.value).version = new_version(direct_writer());
  }
  if (!id.is_invalid()) raise_counter(next_node_id_, id.value + 1);
  advance_graph_version();
}

EdgeId LpgStore::create_edge(NodeId source, NodeId target, std::string_view type, const WriteContext& writer) {
  const EdgeId id(next_edge_id_.fetch_add(1, std::memory_order_relaxed));
  const EdgeTypeId type_id = edge_types_.intern(type);
  {
    std::unique_lock lock(edges_mutex_);
    edges_.slot(id.value) = EdgeSlot{new_version(writer), source, target, type_id};
  }
  {
    std::unique_lock lock(forward_mutex_);
    forward_.slot(source.value).entries.push_back({target, id});
  }
  if (config_.keep_reverse_adjacency) {
    std::unique_lock lock(reverse_mutex_);
    reverse_.slot(target.value).entries.push_back({source, id});
  }
  if (writer.changes != nullptr) writer.changes->record({ChangeKind::CreateEdge, 0, id.value, std::nullopt, {}});
  advance_graph_version();
  return id;
}

void LpgStore::create_edge_with_id(EdgeId id, NodeId source, NodeId target, std::string_view type) {
  const EdgeTypeId type_id = edge_types_.intern(type);
  std::optional<EdgeSlot> replaced;
  {
    std::unique_lock lock(edges_mutex_);
    EdgeSlot& slot = edges_.slot(id.value);
    if (!slot.empty()) replaced = slot;
    slot = EdgeSlot{new_version(direct_writer()), source, target, type_id};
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
  advance_graph_version();
}

void LpgStore::remove_node_contents(NodeId id, ChangeLog* changes) {
  if (changes != nullptr) {
    for (LabelId label : node_label_ids(id)) changes->record({ChangeKind::RemoveLabel, label, id.value, std::nullopt, {}});
  }
  unindex_labels(id);
  std::unique_lock lock(node_properties_mutex_);
  node_properties_.remove_all(id.value, [&](PropertyKeyId key, StoredValue previous) {
    if (changes != nullptr) changes->record({ChangeKind::RemoveNodeProperty, key, id.value, previous.to_value(), {}});
  });
}

void LpgStore::remove_edge_contents(EdgeId id, ChangeLog* changes) {
  std::unique_lock lock(edge_properties_mutex_);
  edge_properties_.remove_all(id.value, [&](PropertyKeyId key, StoredValue previous) {
    if (changes != nullptr) changes->record({ChangeKind::RemoveEdgeProperty, key, id.value, previous.to_value(), {}});
  });
}

bool LpgStore::delete_node(NodeId id, const WriteContext& writer) {
  {
    std::unique_lock lock(nodes_mutex_);
    NodeSlot* slot = nodes_.find(id.value);
    if (slot == nullptr || !is_visible(slot->version, writer.view())) return false;
    if (!stamp_deletion(slot->version, writer)) {
      // Another transaction is deleting this node: the entity is contended.
      if (writer.changes != nullptr) writer.changes->touch(EntityId::node(id));
      return false;
    }
  }
  if (writer.changes != nullptr) writer.changes->record({ChangeKind::DeleteNode, 0, id.value, std::nullopt, {}});
  // A transaction keeps the node's labels and properties until it commits, so
  // that other readers still see the node whole.
  if (!writer.is_explicit_transaction()) remove_node_contents(id, writer.changes);
  advance_graph_version();
  return true;
}

bool LpgStore::delete_edge(EdgeId id, const WriteContext& writer) {
  {
    std::unique_lock lock(edges_mutex_);
    EdgeSlot* slot = edges_.find(id.value);
    if (slot == nullptr || !is_visible(slot->version, writer.view())) return false;
    if (!stamp_deletion(slot->version, writer)) {
      if (writer.changes != nullptr) writer.changes->touch(EntityId::edge(id));
      return false;
    }
  }
  if (writer.changes != nullptr) writer.changes->record({ChangeKind::DeleteEdge, 0, id.value, std::nullopt, {}});
  if (!writer.is_explicit_transaction()) remove_edge_contents(id, writer.changes);
  advance_graph_version();
  return true;
}

void LpgStore::delete_node_edges(NodeId id, const WriteContext& writer) {
  std::vector<Neighbor> edges;
  append_neighbors(id, Direction::Outgoing, writer.view(), {}, false, edges);
  if (config_.keep_reverse_adjacency) {
    append_neighbors(id, Direction::Incoming, writer.view(), {}, false, edges);
  } else {
    std::shared_lock lock(edges_mutex_);
    edges_.for_each([&](uint64_t edge, const EdgeSlot& slot) {
      if (slot.target == id && is_visible(slot.version, writer.view())) edges.push_back({slot.source, EdgeId(edge)});
    });
  }
  // A self-loop is listed twice; its second deletion finds nothing.
  for (const Neighbor& entry : edges) delete_edge(entry.edge, writer);
}

void LpgStore::set_node_property(NodeId id, std::string_view key, Value value, ChangeLog* changes) {
  std::unique_lock lock(node_properties_mutex_);
  const PropertyKeyId key_id = node_properties_.intern_key(key);
  if (changes != nullptr) {
    const StoredValue previous = node_properties_.set(id.value, key_id, value);
    changes->record({ChangeKind::SetNodeProperty, key_id, id.value, value_of(previous.empty() ? nullptr : &previous),
                     std::move(value)});
  } else {
    node_properties_.set(id.value, key_id, std::move(value));
  }
}

void LpgStore::set_edge_property(EdgeId id, std::string_view key, Value value, ChangeLog* changes) {
  {
    std::unique_lock lock(edge_properties_mutex_);
    const PropertyKeyId key_id = edge_properties_.intern_key(key);
    if (changes != nullptr) {
      const StoredValue previous = edge_properties_.set(id.value, key_id, value);
      changes->record({ChangeKind::SetEdgeProperty, key_id, id.value, value_of(previous.empty() ? nullptr : &previous),
                       std::move(value)});
    } else {
      edge_properties_.set(id.value, key_id, std::move(value));
    }
  }
  advance_graph_version();
}

std::optional<Value> LpgStore::remove_node_property(NodeId id, std::string_view key, ChangeLog* changes) {
  std::unique_lock lock(node_properties_mutex_);
  auto key_id = node_properties_.find_key(key);
  if (!key_id) return std::nullopt;
  const StoredValue removed = node_properties_.remove(id.value, *key_id);
  if (removed.empty()) return std::nullopt;
  Value previous = removed.to_value();
  if (changes != nullptr) changes->record({ChangeKind::RemoveNodeProperty, *key_id, id.value, previous, {}});
  return previous;
}

std::optional<Value> LpgStore::remove_edge_property(EdgeId id, std::string_view key, ChangeLog* changes) {
  std::optional<Value> previous;
  {
    std::unique_lock lock(edge_properties_mutex_);
    auto key_id = edge_properties_.find_key(key);
    if (!key_id) return std::nullopt;
    const StoredValue removed = edge_properties_.remove(id.value, *key_id);
    if (removed.empty()) return std::nullopt;
    previous = removed.to_value();
    if (changes != nullptr) changes->record({ChangeKind::RemoveEdgeProperty, *key_id, id.value, previous, {}});
  }
  advance_graph_version();
  return previous;
}

bool LpgStore::add_label(NodeId id, std::string_view label, const WriteContext& writer) {
  if (!node_visible(id, writer.view())) return false;
  const LabelId label_id = labels_.intern(label);
  {
    std::unique_lock lock(node_labels_mutex_);
    LabelSlot* slot = node_labels_.find(id.value);
    if (slot != nullptr && slot->labels.contains(label_id)) return false;
    node_labels_.slot(id.value).labels.insert(label_id);
  }
  {
    std::unique_lock lock(label_index_mutex_);
    if (label_index_.size() <= label_id) label_index_.resize(label_id + 1);
    label_index_[label_id].insert(id);
  }
  if (writer.changes != nullptr) writer.changes->record({ChangeKind::AddLabel, label_id, id.value, std::nullopt, {}});
  return true;
}

bool LpgStore::remove_label(NodeId id, std::string_view label, const WriteContext& writer) {
  if (!node_visible(id, writer.view())) return false;
  auto label_id = labels_.find(label);
  if (!label_id) return false;
  {
    std::unique_lock index_lock(label_index_mutex_);
    std::unique_lock labels_lock(node_labels_mutex_);
    LabelSlot* slot = node_labels_.find(id.value);
    if (slot == nullptr || !slot->labels.erase(*label_id)) return false;
    if (slot->labels.empty()) node_labels_.erase(id.value);
    if (*label_id < label_index_.size()) label_index_[*label_id].erase(id);
  }
  if (writer.changes != nullptr) writer.changes->record({ChangeKind::RemoveLabel, *label_id, id.value, std::nullopt, {}});
  return true;
}

// ---- Undo and commit ----

void LpgStore::remove_adjacency_entry(IdTable<AdjacencyList>& table, NodeId owner, EdgeId edge) {
  std::unique_lock lock(&table == &forward_ ? forward_mutex_ : reverse_mutex_);
  AdjacencyList* list = table.find(owner.value);
  if (list == nullptr) return;
  // The entry is usually the newest one, so search from the back.
  for (auto entry = list->entries.rbegin(); entry != list->entries.rend(); ++entry) {
    if (entry->edge == edge) {
      list->entries.erase(std::next(entry).base());
      break;
    }
  }
  if (list->entries.empty()) table.erase(owner.value);
}

void LpgStore::restore_property(PropertyTable& table, ReaderWriterLock& mutex, uint64_t id, PropertyKeyId key,
                                const std::optional<Value>& previous) {
  std::unique_lock lock(mutex);
  if (previous) {
    table.set(id, key, *previous);
  } else {
    table.remove(id, key);
  }
}

void LpgStore::revert(ChangeLog& changes, size_t mark) {
  const auto& entries = changes.changes();
  for (size_t index = entries.size(); index > mark; --index) {
    const Change& change = entries[index - 1];
    switch (change.kind) {
      case ChangeKind::CreateNode: {
        const NodeId id(change.id);
        unindex_labels(id);
        std::unique_lock lock(nodes_mutex_);
        nodes_.erase(id.value);
        break;
      }
      case ChangeKind::CreateEdge: {
        std::optional<EdgeSlot> removed;
        {
          std::unique_lock lock(edges_mutex_);
          if (EdgeSlot* slot = edges_.find(change.id)) removed = *slot;
          edges_.erase(change.id);
        }
        if (removed) {
          remove_adjacency_entry(forward_, removed->source, EdgeId(change.id));
          if (config_.keep_reverse_adjacency) remove_adjacency_entry(reverse_, removed->target, EdgeId(change.id));
        }
        break;
      }
      case ChangeKind::DeleteNode: {
        std::unique_lock lock(nodes_mutex_);
        if (NodeSlot* slot = nodes_.find(change.id)) slot->version.deleted_by = TxId(0);
        break;
      }
      case ChangeKind::DeleteEdge: {
        std::unique_lock lock(edges_mutex_);
        if (EdgeSlot* slot = edges_.find(change.id)) slot->version.deleted_by = TxId(0);
        break;
      }
      case ChangeKind::SetNodeProperty:
      case ChangeKind::RemoveNodeProperty:
        restore_property(node_properties_, node_properties_mutex_, change.id, change.key, change.previous);
        break;
      case ChangeKind::SetEdgeProperty:
      case ChangeKind::RemoveEdgeProperty:
        restore_property(edge_properties_, edge_properties_mutex_, change.id, change.key, change.previous);
        break;
      case ChangeKind::AddLabel: {
        const NodeId id(change.id);
        std::unique_lock index_lock(label_index_mutex_);
        std::unique_lock labels_lock(node_labels_mutex_);
        if (LabelSlot* slot = node_labels_.find(id.value)) {
          slot->labels.erase(change.key);
          if (slot->labels.empty()) node_labels_.erase(id.value);
        }
        if (change.key < label_index_.size()) label_index_[change.key].erase(id);
        break;
      }
      case ChangeKind::RemoveLabel: {
        const NodeId id(change.id);
        std::unique_lock index_lock(label_index_mutex_);
        std::unique_lock labels_lock(node_labels_mutex_);
        node_labels_.slot(id.value).labels.insert(change.key);
        if (label_index_.size() <= change.key) label_index_.resize(change.key + 1);
        label_index_[change.key].insert(id);
        break;
      }
    }
  }
  const bool reverted = entries.size() > mark;
  changes.truncate(mark);
  if (reverted) advance_graph_version();
}

void LpgStore::commit_changes(const ChangeLog& changes, TxId tx, EpochId commit_epoch) {
  std::vector<NodeId> deleted_nodes;
  std::vector<EdgeId> deleted_edges;
  {
    std::unique_lock lock(nodes_mutex_);
    for (const Change& change : changes.changes()) {
      if (change.kind != ChangeKind::CreateNode && change.kind != ChangeKind::DeleteNode) continue;
      NodeSlot* slot = nodes_.find(change.id);
      if (slot == nullptr) continue;
      if (change.kind == ChangeKind::CreateNode && slot->version.created_by == tx) {
        slot->version.created = commit_epoch;
      } else if (change.kind == ChangeKind::DeleteNode && slot->version.deleted_by == tx) {
        slot->version.deleted = commit_epoch;
        deleted_nodes.emplace_back(change.id);
      }
    }
  }
  {
    std::unique_lock lock(edges_mutex_);
    for (const Change& change : changes.changes()) {
      if (change.kind != ChangeKind::CreateEdge && change.kind != ChangeKind::DeleteEdge) continue;
      EdgeSlot* slot = edges_.find(change.id);
      if (slot == nullptr) continue;
      if (change.kind == ChangeKind::CreateEdge && slot->version.created_by == tx) {
        slot->version.created = commit_epoch;
      } else if (change.kind == ChangeKind::DeleteEdge && slot->version.deleted_by == tx) {
        slot->version.deleted = commit_epoch;
        deleted_edges.emplace_back(change.id);
      }
    }
  }
  for (NodeId id : deleted_nodes) remove_node_contents(id, nullptr);
  for (EdgeId id : deleted_edges) remove_edge_contents(id, nullptr);
  advance_graph_version();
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
