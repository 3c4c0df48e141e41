#include "adapters/plugins/algorithms/graph_snapshot.h"

#include <algorithm>

namespace velmora {

namespace {

// Ids above this many slots per live node are looked up through a hash map, so
// that one stray large id never makes the position table huge.
constexpr size_t kDenseSlotsPerNode = 4;
constexpr size_t kMinimumDenseSlots = 1024;

Error too_many_nodes() {
  return Error::invalid_value("graph has too many nodes for an algorithm snapshot");
}

}  // namespace

double numeric_value(const Value& value, double default_value) {
  switch (value.tag()) {
    case ValueTag::Int64:
      return static_cast<double>(value.as_int64());
    case ValueTag::Float64:
      return value.as_float64();
    default:
      return default_value;
  }
}

double numeric_edge_property(const LpgStore& store, EdgeId edge, std::optional<std::string_view> name,
                             double default_value) {
  if (!name) return default_value;
  if (!store.edge_visible(edge, store.current_view())) return default_value;
  const std::optional<Value> value = store.edge_property(edge, *name);
  return value ? numeric_value(*value, default_value) : default_value;
}

double edge_weight(const LpgStore& store, EdgeId edge, std::optional<std::string_view> name) {
  return numeric_edge_property(store, edge, name, kDefaultWeight);
}

Result<GraphSnapshot> GraphSnapshot::build(const LpgStore& store, const SnapshotOptions& options) {
  // The nodes and the edges are read in separate walks: one pinned epoch
  // makes them agree.
  const PinnedSnapshot pinned = store.pin_snapshot();
  return build(store, pinned.view(), options);
}

Result<GraphSnapshot> GraphSnapshot::build(const LpgStore& store, const ReadView& view,
                                           const SnapshotOptions& options) {
  GraphSnapshot graph;
  graph.ids_ = store.node_ids(view);
  graph.live_count_ = graph.ids_.size();
  if (graph.live_count_ >= kNoVertex) return failure(too_many_nodes());
  graph.index_ids();

  // One pass over the adjacency under the store's locks, numbering the ids
  // that are not live in order of first mention as they come. The walk gives
  // each source's edges together; a run records how many consecutive edges
  // share a source.
  struct Run {
    VertexIndex source;
    size_t count;
  };
  std::vector<Run> runs;
  std::vector<VertexIndex> target_indices;
  std::vector<EdgeId> edge_ids;
  NodeId run_source = NodeId::invalid();
  // Set when the ids outgrow the index type; the walk cannot be cut short.
  bool overflow = false;
  store.visit_out_edges(view, [&](NodeId source, const Neighbor& entry) {
    if (runs.empty() || source != run_source) {
      run_source = source;
      runs.push_back({graph.index_or_add(source), 0});
      overflow = overflow || runs.back().source == kNoVertex;
    }
    ++runs.back().count;
    target_indices.push_back(graph.index_or_add(entry.node));
    overflow = overflow || target_indices.back() == kNoVertex;
    edge_ids.push_back(entry.edge);
  });
  if (overflow) return failure(too_many_nodes());
  bool rows_in_order = true;
  for (size_t run_position = 1; run_position < runs.size(); ++run_position) {
    if (runs[run_position].source <= runs[run_position - 1].source) rows_in_order = false;
  }

  const size_t vertex_count = graph.ids_.size();
  graph.offsets_.assign(vertex_count + 1, 0);
  for (const Run& run : runs) graph.offsets_[run.source + 1] += run.count;
  for (size_t vertex = 0; vertex < vertex_count; ++vertex) graph.offsets_[vertex + 1] += graph.offsets_[vertex];

  if (rows_in_order) {
    // The usual case: every source once, in index order, so the walk's order
    // already is the row order.
    graph.targets_ = std::move(target_indices);
    graph.edge_ids_ = std::move(edge_ids);
  } else {
    graph.targets_.resize(target_indices.size());
    graph.edge_ids_.resize(edge_ids.size());
    std::vector<size_t> cursor(graph.offsets_.begin(), graph.offsets_.end() - 1);
    size_t entry_position = 0;
    for (const Run& run : runs) {
      size_t& slot = cursor[run.source];
      for (size_t count = 0; count < run.count; ++count, ++entry_position, ++slot) {
        graph.targets_[slot] = target_indices[entry_position];
        graph.edge_ids_[slot] = edge_ids[entry_position];
      }
    }
  }

  graph.weights_ = graph.resolve(store, options.weight, kDefaultWeight);
  graph.costs_ = graph.resolve(store, options.cost, kDefaultCost);
  return graph;
}

void GraphSnapshot::index_ids() {
  uint64_t largest = 0;
  for (NodeId id : ids_) largest = std::max(largest, id.value);
  const size_t limit = std::max(kMinimumDenseSlots, kDenseSlotsPerNode * ids_.size());
  const size_t dense_size = ids_.empty() ? 0 : static_cast<size_t>(std::min<uint64_t>(largest + 1, limit));
  dense_index_.assign(dense_size, kNoVertex);
  for (size_t position = 0; position < ids_.size(); ++position) {
    const NodeId id = ids_[position];
    if (id.value < dense_index_.size()) {
      dense_index_[id.value] = static_cast<VertexIndex>(position);
    } else {
      sparse_index_.emplace(id, static_cast<VertexIndex>(position));
    }
  }
}

VertexIndex GraphSnapshot::index_or_add(NodeId id) {
  if (auto existing = index_of(id)) return *existing;
  if (ids_.size() >= kNoVertex) return kNoVertex;
  const auto added = static_cast<VertexIndex>(ids_.size());
  ids_.push_back(id);
  if (id.value < dense_index_.size()) {
    dense_index_[id.value] = added;
  } else {
    sparse_index_.emplace(id, added);
  }
  return added;
}

std::optional<VertexIndex> GraphSnapshot::sparse_index_of(NodeId id) const {
  if (sparse_index_.empty()) return std::nullopt;
  auto found = sparse_index_.find(id);
  if (found == sparse_index_.end()) return std::nullopt;
  return found->second;
}

std::optional<VertexIndex> GraphSnapshot::live_index_of(NodeId id) const {
  auto vertex = index_of(id);
  if (vertex && !is_live(*vertex)) return std::nullopt;
  return vertex;
}

std::vector<double> GraphSnapshot::resolve(const LpgStore& store, const std::optional<std::string>& name,
                                           double default_value) const {
  if (!name) return {};
  const std::optional<PropertyKeyId> key = store.edge_property_key(*name);
  if (!key) return {};
  std::vector<double> values(edge_ids_.size(), default_value);
  store.visit_edge_property(*key, edge_ids_, [&](size_t slot, const Value& value) {
    values[slot] = numeric_value(value, default_value);
  });
  return values;
}

IncomingEdges live_incoming_edges(const GraphSnapshot& graph) {
  const auto live_count = static_cast<VertexIndex>(graph.live_count());
  const size_t vertex_count = graph.vertex_count();
  IncomingEdges incoming;
  incoming.offsets.assign(vertex_count + 1, 0);
  for (VertexIndex source = 0; source < live_count; ++source) {
    for (VertexIndex target : graph.targets(source)) ++incoming.offsets[target + 1];
  }
  for (size_t vertex = 0; vertex < vertex_count; ++vertex) incoming.offsets[vertex + 1] += incoming.offsets[vertex];
  incoming.sources.resize(incoming.offsets[vertex_count]);
  incoming.slots.resize(incoming.offsets[vertex_count]);
  std::vector<size_t> cursor(incoming.offsets.begin(), incoming.offsets.end() - 1);
  for (VertexIndex source = 0; source < live_count; ++source) {
    for (size_t slot = graph.edges_begin(source); slot < graph.edges_end(source); ++slot) {
      const size_t position = cursor[graph.target(slot)]++;
      incoming.sources[position] = source;
      incoming.slots[position] = slot;
    }
  }
  return incoming;
}

}  // namespace velmora
