#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/common/error.h"
#include "core/common/ids.h"
#include "core/common/value.h"
#include "core/graph/lpg/store.h"

namespace velmora {

// The dense position of a node in a GraphSnapshot.
using VertexIndex = uint32_t;
inline constexpr VertexIndex kNoVertex = std::numeric_limits<VertexIndex>::max();

// A map from nodes to values as a list in which each node occurs once. Unless
// an algorithm says otherwise, nodes come in enumeration order.
template <typename T>
using NodeMap = std::vector<std::pair<NodeId, T>>;

inline constexpr double kDefaultWeight = 1.0;
inline constexpr double kDefaultCost = 0.0;

// The numeric reading of a property value: an Int64 becomes a double, a
// Float64 is used as it is, and every other value gives `default_value`.
// Missing, mistyped, negative and non-finite numbers are never an error.
double numeric_value(const Value& value, double default_value);
// The numeric reading of one property of one edge visible at the current
// epoch; `default_value` when no name is given, the edge does not exist or
// lacks the property.
double numeric_edge_property(const LpgStore& store, EdgeId edge, std::optional<std::string_view> name,
                             double default_value);
// The weight, capacity or length of an edge: the numeric reading with 1.0 as
// the default.
double edge_weight(const LpgStore& store, EdgeId edge, std::optional<std::string_view> name);

// What a snapshot of a store holds besides the shape of the graph.
struct SnapshotOptions {
  // Read as each edge's weight (also the capacity of the flows), default 1.0.
  std::optional<std::string> weight;
  // Read as each edge's unit cost, default 0.0.
  std::optional<std::string> cost;
  // Every edge u->v also in v's row as v->u (a self-loop only once), so that
  // the algorithms that follow rows see the undirected graph.
  bool undirected = false;

  friend bool operator==(const SnapshotOptions&, const SnapshotOptions&) = default;
};

// The rows of a graph that does not come from a store (an imported one), as
// GraphSnapshot::from_rows takes them.
struct SnapshotRows {
  // Every node once, in enumeration order.
  std::vector<NodeId> ids;
  // ids.size() + 1 entries: the edges of node i are the slots offsets[i] ..
  // offsets[i+1]-1.
  std::vector<size_t> offsets;
  std::vector<VertexIndex> targets;
  // Per slot; empty means every edge weighs 1.0 (costs 0.0).
  std::vector<double> weights;
  std::vector<double> costs;
  // Per slot; empty means that slot s names the edge with id s.
  std::vector<EdgeId> edge_ids;
  // The rows hold every edge in both directions.
  bool undirected = false;
};

// A compact, immutable copy of the graph that the algorithms compute on
// without touching the store: the live nodes with dense indices 0 .. n-1 in
// the store's enumeration order, and the edges between live nodes in
// compressed rows, in the store's adjacency order. An edge whose source or
// target is not a live node (deleted, or never created) is not part of the
// graph, exactly as queries do not see it.
//
// Building reads the store at one epoch, through one read view, taking the
// store's read locks one table at a time and holding none afterwards, so the
// algorithms run without any lock. Property values are not versioned: a
// weight written while the snapshot is built may or may not be seen.
class GraphSnapshot {
 public:
  // Reads the graph as `view` sees it. Fails only when the graph has more
  // nodes than a 32-bit index can number.
  static Result<GraphSnapshot> build(const LpgStore& store, const ReadView& view, const SnapshotOptions& options = {});
  // Reads the committed graph at the store's current epoch.
  static Result<GraphSnapshot> build(const LpgStore& store, const SnapshotOptions& options = {});
  // Takes rows made elsewhere. Fails when they do not fit together: offsets
  // that do not run from 0 to the slot count, targets out of range, per-slot
  // arrays of the wrong length, repeated ids.
  static Result<GraphSnapshot> from_rows(SnapshotRows rows);

  size_t node_count() const { return ids_.size(); }
  size_t edge_count() const { return targets_.size(); }
  // Whether every edge is in the rows of both its ends.
  bool undirected() const { return undirected_; }

  NodeId node_id(VertexIndex vertex) const { return ids_[vertex]; }
  std::span<const NodeId> node_ids() const { return ids_; }

  // The index of a node of the graph; nothing for any other id.
  std::optional<VertexIndex> index_of(NodeId id) const {
    if (id.value >= dense_index_.size()) return sparse_index_of(id);
    const VertexIndex vertex = dense_index_[id.value];
    if (vertex == kNoVertex) return std::nullopt;
    return vertex;
  }

  // The outgoing edges of `vertex` are the slots edges_begin .. edges_end-1,
  // in adjacency order.
  size_t edges_begin(VertexIndex vertex) const { return offsets_[vertex]; }
  size_t edges_end(VertexIndex vertex) const { return offsets_[vertex + 1]; }
  size_t out_degree(VertexIndex vertex) const { return offsets_[vertex + 1] - offsets_[vertex]; }
  std::span<const VertexIndex> targets(VertexIndex vertex) const {
    return std::span(targets_).subspan(offsets_[vertex], out_degree(vertex));
  }

  VertexIndex target(size_t slot) const { return targets_[slot]; }
  EdgeId edge_id(size_t slot) const { return edge_ids_.empty() ? EdgeId(slot) : edge_ids_[slot]; }
  // The weight (capacity) and cost of the edge in `slot`, as resolved at build.
  double weight(size_t slot) const { return weights_.empty() ? kDefaultWeight : weights_[slot]; }
  double cost(size_t slot) const { return costs_.empty() ? kDefaultCost : costs_[slot]; }
  bool has_weights() const { return !weights_.empty(); }
  // Whether some weight is below zero or NaN: the searches that assume
  // non-negative lengths then take a slower, exact way.
  bool has_negative_weight() const { return has_negative_weight_; }

 private:
  GraphSnapshot() = default;

  void index_ids();
  std::optional<VertexIndex> sparse_index_of(NodeId id) const;
  // Adds every edge to its target's row too.
  void make_undirected();
  // Values of one edge property for every slot; empty when every edge takes
  // the default, so that unweighted graphs carry no array.
  std::vector<double> resolve(const LpgStore& store, const std::optional<std::string>& name,
                              double default_value) const;
  void note_weights();

  std::vector<NodeId> ids_;
  // Node ids are mostly dense from 0: ids below the size of this table are
  // found by position, the rest through the map.
  std::vector<VertexIndex> dense_index_;
  std::unordered_map<NodeId, VertexIndex> sparse_index_;
  std::vector<size_t> offsets_;
  std::vector<VertexIndex> targets_;
  std::vector<EdgeId> edge_ids_;
  std::vector<double> weights_;
  std::vector<double> costs_;
  bool undirected_ = false;
  bool has_negative_weight_ = false;
};

// The edges seen from their targets: for every vertex, the sources and slots
// of the edges that point to it, ordered by source index and then by the
// source's adjacency order. Parallel edges appear once each, a self-loop once
// among its node's own incoming edges.
struct IncomingEdges {
  std::vector<size_t> offsets;
  std::vector<VertexIndex> sources;
  std::vector<size_t> slots;

  size_t begin(VertexIndex vertex) const { return offsets[vertex]; }
  size_t end(VertexIndex vertex) const { return offsets[vertex + 1]; }
  std::span<const VertexIndex> sources_of(VertexIndex vertex) const {
    return std::span(sources).subspan(offsets[vertex], offsets[vertex + 1] - offsets[vertex]);
  }
};

IncomingEdges incoming_edges(const GraphSnapshot& graph);

}  // namespace velmora
