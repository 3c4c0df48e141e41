/*
 * Builds GraphSnapshot, an immutable compressed-row copy of a store's graph. Node ids first get
 * dense indices, through a direct table for small ids and a hash map for the rest. Edges are then
 * collected in one adjacency walk and placed into rows by prefix-summed offsets. The rows may then
 * be doubled for an undirected view, and per-slot weights and costs are resolved by edge id. The
 * order matters: index_ids must run before any index_of, make_undirected before resolve (resolve
 * keys on the final edge_ids_), and note_weights last. from_rows validates rows made elsewhere
 * instead, and incoming_edges builds the reverse view with the same count, prefix-sum and scatter
 * steps.
 */
#include "adapters/plugins/algorithms/graph_snapshot.h"

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

// Ids above this many slots per node are looked up through a hash map, so
// that one stray large id never makes the position table huge.
constexpr size_t kDenseSlotsPerNode = 4;
// Small graphs with scattered small ids stay fully dense. With 10 nodes the limit is max(1024, 4 *
// 10) = 1024 slots.
constexpr size_t kMinimumDenseSlots = 1024;

Error too_many_nodes() {
  return Error::invalid_value("graph has too many nodes for an algorithm snapshot");
}

Error bad_rows(const char* what) { return Error::invalid_value(std::string("graph rows do not fit: ") + what); }

}  // namespace

// Only Int64 and Float64 count as numbers; negative, zero and infinite values pass through
// unchanged.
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
  // A deleted or unknown edge is not visible, so it gives the default even if its property is
  // still stored.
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
  // kNoVertex itself marks "no vertex", so the node count must stay strictly below it.
  if (graph.ids_.size() >= kNoVertex) return failure(too_many_nodes());
  graph.index_ids();

  // One pass over the adjacency under the store's locks. The walk gives each
  // source's edges together; a run records how many consecutive edges share a
  // source. Edges with an end that is not a live node are left out.
  struct Run {
    VertexIndex source;
    size_t count;
  };
  std::vector<Run> runs;
  std::vector<VertexIndex> target_indices;
  std::vector<EdgeId> edge_ids;
  NodeId run_source = NodeId::invalid();
  VertexIndex run_vertex = kNoVertex;
  // Runs open on every change of source, so a source seen again later opens a second run. A source
  // that is not a live node gets kNoVertex and opens no run, so all its edges are skipped until
  // the source changes.
  store.visit_out_edges(view, [&](NodeId source, const Neighbor& entry) {
    if (source != run_source) {
      run_source = source;
      run_vertex = graph.index_of(source).value_or(kNoVertex);
      if (run_vertex != kNoVertex) runs.push_back({run_vertex, 0});
    }
    if (run_vertex == kNoVertex) return;
    const std::optional<VertexIndex> target = graph.index_of(entry.node);
    if (!target) return;
    ++runs.back().count;
    target_indices.push_back(*target);
    edge_ids.push_back(entry.edge);
  });
  bool rows_in_order = true;
  // Rows are in order only if run sources strictly increase; a repeated or falling source forces
  // the scatter below.
  for (size_t run_position = 1; run_position < runs.size(); ++run_position) {
    if (runs[run_position].source <= runs[run_position - 1].source) rows_in_order = false;
  }

  const size_t node_count = graph.ids_.size();
  graph.offsets_.assign(node_count + 1, 0);
  // Counts go into the slot after their source, and the prefix sum turns them into row starts. For
  // example, runs (0, 2) and (2, 1) over 3 nodes give [0, 2, 0, 1], which becomes [0, 2, 2, 3].
  for (const Run& run : runs) graph.offsets_[run.source + 1] += run.count;
  for (size_t vertex = 0; vertex < node_count; ++vertex) graph.offsets_[vertex + 1] += graph.offsets_[vertex];

  if (rows_in_order) {
    // The usual case: every source once, in index order, so the walk's order
    // already is the row order.
    graph.targets_ = std::move(target_indices);
    graph.edge_ids_ = std::move(edge_ids);
  } else {
    graph.targets_.resize(target_indices.size());
    graph.edge_ids_.resize(edge_ids.size());
    // Each cursor starts at its row's beginning. Runs are copied in walk order, so a source's
    // edges keep adjacency order even when split across runs.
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
  // This must come before resolve: the doubled slots share edge ids, so both copies of an edge get
  // the same weight and cost.
  if (options.undirected) graph.make_undirected();

  graph.weights_ = graph.resolve(store, options.weight, kDefaultWeight);
  graph.costs_ = graph.resolve(store, options.cost, kDefaultCost);
  graph.note_weights();
  return graph;
}

Result<GraphSnapshot> GraphSnapshot::from_rows(SnapshotRows rows) {
  const size_t node_count = rows.ids.size();
  if (node_count >= kNoVertex) return failure(too_many_nodes());
  // The offsets must number ids + 1, start at 0 and end at the slot count; the loop below then
  // requires them to never fall.
  if (rows.offsets.size() != node_count + 1 || rows.offsets.front() != 0 ||
      rows.offsets.back() != rows.targets.size()) {
    return failure(bad_rows("offsets"));
  }
  for (size_t vertex = 0; vertex < node_count; ++vertex) {
    if (rows.offsets[vertex] > rows.offsets[vertex + 1]) return failure(bad_rows("offsets"));
  }
  for (VertexIndex target : rows.targets) {
    if (target >= node_count) return failure(bad_rows("target"));
  }
  const size_t slots = rows.targets.size();
  // Each per-slot array is either empty, meaning defaults or slot-numbered ids, or exactly one
  // entry per slot.
  if ((!rows.weights.empty() && rows.weights.size() != slots) || (!rows.costs.empty() && rows.costs.size() != slots) ||
      (!rows.edge_ids.empty() && rows.edge_ids.size() != slots)) {
    return failure(bad_rows("per-edge values"));
  }
  GraphSnapshot graph;
  graph.ids_ = std::move(rows.ids);
  graph.index_ids();
  size_t indexed = 0;
  // Repeated ids overwrite the same table entry or map key, so fewer indexed entries than ids
  // reveals a repeat. For ids {1, 1}, only dense_index_[1] is set, and 1 != 2.
  for (VertexIndex vertex : graph.dense_index_) indexed += vertex != kNoVertex;
  if (indexed + graph.sparse_index_.size() != node_count) return failure(bad_rows("node ids repeat"));
  graph.offsets_ = std::move(rows.offsets);
  graph.targets_ = std::move(rows.targets);
  graph.weights_ = std::move(rows.weights);
  graph.costs_ = std::move(rows.costs);
  graph.edge_ids_ = std::move(rows.edge_ids);
  graph.undirected_ = rows.undirected;
  graph.note_weights();
  return graph;
}

void GraphSnapshot::index_ids() {
  uint64_t largest = 0;
  for (NodeId id : ids_) largest = std::max(largest, id.value);
  const size_t limit = std::max(kMinimumDenseSlots, kDenseSlotsPerNode * ids_.size());
  // The table size is min(largest + 1, limit). For ids {0, 5'000'000'000}, the table gets 1024
  // slots and the large id goes to the map. With no ids the table is empty, and every lookup falls
  // to the map.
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

std::optional<VertexIndex> GraphSnapshot::sparse_index_of(NodeId id) const {
  // This skips hashing entirely when every id fits the dense table.
  if (sparse_index_.empty()) return std::nullopt;
  auto found = sparse_index_.find(id);
  if (found == sparse_index_.end()) return std::nullopt;
  return found->second;
}

void GraphSnapshot::make_undirected() {
  // Row u holds u's own edges in adjacency order, then the edges that point
  // to u, by source in index order.
  const size_t node_count = ids_.size();
  std::vector<size_t> offsets(node_count + 1, 0);
  for (size_t vertex = 0; vertex < node_count; ++vertex) {
    // A row's size is its own out-degree plus one entry per edge pointing to it from another node;
    // a self-loop is counted only once.
    offsets[vertex + 1] += out_degree(static_cast<VertexIndex>(vertex));
    for (VertexIndex target : targets(static_cast<VertexIndex>(vertex))) {
      if (target != vertex) ++offsets[target + 1];
    }
  }
  for (size_t vertex = 0; vertex < node_count; ++vertex) offsets[vertex + 1] += offsets[vertex];
  std::vector<VertexIndex> targets_both(offsets[node_count]);
  std::vector<EdgeId> edge_ids_both(offsets[node_count]);
  // The first pass copies each node's own edges. The second pass appends the reversed entries
  // where the cursors stopped, and it visits sources in index order, which gives the by-source
  // order of the reversed part.
  std::vector<size_t> cursor(offsets.begin(), offsets.end() - 1);
  for (size_t vertex = 0; vertex < node_count; ++vertex) {
    for (size_t slot = offsets_[vertex]; slot < offsets_[vertex + 1]; ++slot) {
      targets_both[cursor[vertex]] = targets_[slot];
      edge_ids_both[cursor[vertex]++] = edge_ids_[slot];
    }
  }
  for (size_t vertex = 0; vertex < node_count; ++vertex) {
    for (size_t slot = offsets_[vertex]; slot < offsets_[vertex + 1]; ++slot) {
      const VertexIndex target = targets_[slot];
      if (target == vertex) continue;
      // The reversed entry keeps the original edge id, so it is the same edge seen from its
      // target.
      targets_both[cursor[target]] = static_cast<VertexIndex>(vertex);
      edge_ids_both[cursor[target]++] = edge_ids_[slot];
    }
  }
  offsets_ = std::move(offsets);
  targets_ = std::move(targets_both);
  edge_ids_ = std::move(edge_ids_both);
  undirected_ = true;
}

std::vector<double> GraphSnapshot::resolve(const LpgStore& store, const std::optional<std::string>& name,
                                           double default_value) const {
  // No name, or a key the store has never seen, gives an empty array, and weight() and cost() then
  // return the default.
  if (!name) return {};
  const std::optional<PropertyKeyId> key = store.edge_property_key(*name);
  if (!key) return {};
  std::vector<double> values(edge_ids_.size(), default_value);
  // Only slots whose edge holds the property are reported; the others keep the default.
  store.visit_edge_property(*key, edge_ids_, [&](size_t slot, const Value& value) {
    values[slot] = numeric_value(value, default_value);
  });
  return values;
}

void GraphSnapshot::note_weights() {
  // The test is written as !(weight >= 0.0) so that NaN counts too, not just values below zero.
  has_negative_weight_ =
      std::any_of(weights_.begin(), weights_.end(), [](double weight) { return !(weight >= 0.0); });
}

// Uses the same count, prefix-sum and scatter steps as the build. Sources are scanned in index
// order, so each target's list comes out ordered by source and then by slot.
IncomingEdges incoming_edges(const GraphSnapshot& graph) {
  const auto node_count = static_cast<VertexIndex>(graph.node_count());
  IncomingEdges incoming;
  incoming.offsets.assign(node_count + 1, 0);
  for (VertexIndex source = 0; source < node_count; ++source) {
    for (VertexIndex target : graph.targets(source)) ++incoming.offsets[target + 1];
  }
  for (size_t vertex = 0; vertex < node_count; ++vertex) incoming.offsets[vertex + 1] += incoming.offsets[vertex];
  incoming.sources.resize(incoming.offsets[node_count]);
  incoming.slots.resize(incoming.offsets[node_count]);
  std::vector<size_t> cursor(incoming.offsets.begin(), incoming.offsets.end() - 1);
  for (VertexIndex source = 0; source < node_count; ++source) {
    for (size_t slot = graph.edges_begin(source); slot < graph.edges_end(source); ++slot) {
      // The post-increment hands out the next free position in the target's list.
      const size_t position = cursor[graph.target(slot)]++;
      incoming.sources[position] = source;
      incoming.slots[position] = slot;
    }
  }
  return incoming;
}

}  // namespace velmora
