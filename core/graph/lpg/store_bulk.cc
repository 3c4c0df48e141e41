// Creation of many entities at once, for imports.

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "core/graph/lpg/store.h"

namespace velmora {

void LpgStore::set_bulk_properties(bool of_edge, uint64_t first, std::span<const PropertyColumn> properties,
                                   PrivateWrites& writes) {
  if (properties.empty()) return;
  PropertyTable& table = of_edge ? edge_properties_ : node_properties_;
  const ChangeKind kind = of_edge ? ChangeKind::SetEdgeProperty : ChangeKind::SetNodeProperty;
  std::unique_lock lock(of_edge ? edge_properties_mutex_ : node_properties_mutex_);
  for (const PropertyColumn& column : properties) {
    const PropertyKeyId key = table.intern_key(column.key);
    table.reserve_dense(key, first, first + column.values.size());
    for (size_t index = 0; index < column.values.size(); ++index) {
      const Value& value = column.values[index];
      if (value.is_null()) continue;
      const uint64_t id = first + index;
      // The entities are new: nothing was there before.
      table.set(id, key, value);
      writes.changes_.record({kind, true, Prior::Absent, key, id, value, {}});
    }
  }
}

NodeId LpgStore::create_nodes(size_t count, std::span<const std::string> labels,
                              std::span<const PropertyColumn> properties, const WriteContext& writer) {
  PrivateWrites& writes = *writer.writes;
  const uint64_t first = next_node_id_.fetch_add(count, std::memory_order_relaxed);
  if (count == 0) return NodeId(first);
  LabelSet label_set;
  for (const std::string& label : labels) label_set.insert(labels_.intern(label));
  size_t values = 0;
  for (const PropertyColumn& column : properties) values += column.values.size();
  writes.changes_.reserve_more(count + values);
  for (size_t index = 0; index < count; ++index) {
    writes.changes_.record({ChangeKind::CreateNode, true, Prior::Absent, 0, first + index, {}, {}});
  }
  // Labels, index entries and properties of pending nodes can go straight
  // into the tables: readers test a node's visibility first.
  if (!label_set.empty()) {
    {
      std::unique_lock lock(label_index_mutex_);
      for (LabelId label : label_set.ids()) {
        if (label_index_.size() <= label) label_index_.resize(label + 1);
        for (size_t index = 0; index < count; ++index) label_index_[label].insert(NodeId(first + index));
      }
    }
    std::unique_lock lock(node_labels_mutex_);
    for (size_t index = 0; index < count; ++index) node_labels_.slot(first + index).labels = label_set;
  }
  set_bulk_properties(false, first, properties, writes);
  {
    std::unique_lock lock(nodes_mutex_);
    if (first <= nodes_.dense_size()) nodes_.reserve(first + count);
    for (size_t index = 0; index < count; ++index) {
      set_version(nodes_.slot(first + index), Version{kPendingEpoch, writes.tx()});
    }
  }
  return NodeId(first);
}

namespace {

// How many edges ahead create_edges starts loading what an edge touches.
constexpr size_t kEdgesAhead = 8;

}  // namespace

Result<EdgeId> LpgStore::create_edges(std::span<const NodeId> sources, std::span<const NodeId> targets,
                                      std::string_view type, std::span<const PropertyColumn> properties,
                                      const WriteContext& writer) {
  PrivateWrites& writes = *writer.writes;
  if (sources.size() != targets.size()) {
    return failure(Error::internal("create_edges: as many sources as targets are needed"));
  }
  const size_t count = sources.size();
  const ReadView view = writer.view();
  {
    std::shared_lock lock(nodes_mutex_);
    for (size_t index = 0; index < count; ++index) {
      // The ends lie scattered over the node table: their slots are loaded
      // some edges ahead, so that the tests do not wait for memory one by one.
      if (index + kEdgesAhead < count) {
        nodes_.prefetch(sources[index + kEdgesAhead].value);
        nodes_.prefetch(targets[index + kEdgesAhead].value);
      }
      for (NodeId end : {sources[index], targets[index]}) {
        const NodeSlot* slot = nodes_.find(end.value);
        if (slot == nullptr || !node_visible_locked(end.value, *slot, view)) return failure(Error::node_not_found(end));
      }
    }
  }
  const uint64_t first = next_edge_id_.fetch_add(count, std::memory_order_relaxed);
  if (count == 0) return EdgeId(first);
  const EdgeTypeId type_id = edge_types_.intern(type);
  size_t values = 0;
  for (const PropertyColumn& column : properties) values += column.values.size();
  writes.changes_.reserve_more(count + values);
  for (size_t index = 0; index < count; ++index) {
    writes.changes_.record({ChangeKind::CreateEdge, true, Prior::Absent, 0, first + index, {}, {}});
  }
  writes.edge_endpoints_.reserve(writes.edge_endpoints_.size() + 2 * count);
  for (size_t index = 0; index < count; ++index) {
    writes.edge_endpoints_.push_back(sources[index]);
    writes.edge_endpoints_.push_back(targets[index]);
  }
  set_bulk_properties(true, first, properties, writes);
  {
    std::unique_lock lock(edges_mutex_);
    if (first <= edges_.dense_size()) edges_.reserve(first + count);
    for (size_t index = 0; index < count; ++index) {
      set_slot(edges_.slot(first + index),
               EdgeSlot{Version{kPendingEpoch, writes.tx()}, sources[index], targets[index], type_id});
    }
  }
  // Each list grows at most once a call, rather than doubling its way there
  // entry by entry: to its new length, or to twice its capacity when that is
  // more, so that a node gaining edges in every one of many calls is not
  // copied whole each time.
  auto append = [&](IdTable<AdjacencyList>& table, std::span<const NodeId> owners, std::span<const NodeId> others) {
    const uint64_t bound = next_node_id();
    if (bound <= 4 * count + 4096) {
      std::vector<uint32_t> added(static_cast<size_t>(bound), 0);
      for (NodeId owner : owners) {
        if (owner.value < bound) ++added[owner.value];
      }
      for (uint64_t owner = 0; owner < bound; ++owner) {
        if (added[owner] == 0) continue;
        std::vector<Neighbor>& entries = table.slot(owner).entries;
        const size_t needed = entries.size() + added[owner];
        if (needed > entries.capacity()) entries.reserve(std::max(needed, 2 * entries.capacity()));
      }
    }
    // The owner's slot is loaded two steps ahead, then the end of its list,
    // where the entry goes.
    for (size_t index = 0; index < count; ++index) {
      if (index + 2 * kEdgesAhead < count) table.prefetch(owners[index + 2 * kEdgesAhead].value);
      if (index + kEdgesAhead < count) {
        if (const AdjacencyList* ahead = table.find(owners[index + kEdgesAhead].value)) {
          const std::vector<Neighbor>& entries = ahead->entries;
          if (entries.size() < entries.capacity()) __builtin_prefetch(entries.data() + entries.size(), 1);
        }
      }
      table.slot(owners[index].value).entries.push_back({others[index], EdgeId(first + index)});
    }
  };
  {
    std::unique_lock lock(forward_mutex_);
    append(forward_, sources, targets);
  }
  if (config_.keep_reverse_adjacency) {
    std::unique_lock lock(reverse_mutex_);
    append(reverse_, targets, sources);
  }
  return EdgeId(first);
}

}  // namespace velmora
