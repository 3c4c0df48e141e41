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
// an algorithm says otherwise, live nodes come first in enumeration order.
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

// The edge properties a snapshot resolves once for every edge.
struct SnapshotOptions {
  // Read as each edge's weight (also the capacity of the flows), default 1.0.
  std::optional<std::string> weight;
  // Read as each edge's unit cost, default 0.0.
  std::optional<std::string> cost;
};

// A compact, immutable copy of the graph that the algorithms compute on
// without touching the store: every node gets a dense index, and outgoing
// edges are kept in compressed rows in the store's adjacency order.
//
// Indices 0 .. live_count()-1 are the live nodes in the store's enumeration
// order. Edges may name nodes that are not live (deleted, or never created);
// those ids get the indices from live_count() on, and their own outgoing edges
// are kept too, because traversals that follow such a neighbour read its
// adjacency. Algorithms that work on live nodes only skip every index at or
// above live_count().
//
// Building takes the store's read locks one table at a time and holds none
// afterwards, so the algorithms can run without any lock. A snapshot assumes
// that nobody writes while it is built; a concurrent write may or may not be
// seen.
class GraphSnapshot {
 public:
  // Reads the graph as `view` sees it. Fails only when the graph has more
  // nodes than a 32-bit index can number.
  static Result<GraphSnapshot> build(const LpgStore& store, const ReadView& view, const SnapshotOptions& options = {});
  // Reads the graph at the store's current epoch.
  static Result<GraphSnapshot> build(const LpgStore& store, const SnapshotOptions& options = {});

  size_t live_count() const { return live_count_; }
  size_t vertex_count() const { return ids_.size(); }
  size_t edge_count() const { return targets_.size(); }

  bool is_live(VertexIndex vertex) const { return vertex < live_count_; }
  NodeId node_id(VertexIndex vertex) const { return ids_[vertex]; }
  std::span<const NodeId> live_node_ids() const { return std::span(ids_).first(live_count_); }

  // The index of a node that edges or the enumeration mention.
  std::optional<VertexIndex> index_of(NodeId id) const {
    if (id.value >= dense_index_.size()) return sparse_index_of(id);
    const VertexIndex vertex = dense_index_[id.value];
    if (vertex == kNoVertex) return std::nullopt;
    return vertex;
  }
  // The index of a live node: how algorithms test that a start exists.
  std::optional<VertexIndex> live_index_of(NodeId id) const;

  // The outgoing edges of `vertex` are the slots edges_begin .. edges_end-1,
  // in adjacency order.
  size_t edges_begin(VertexIndex vertex) const { return offsets_[vertex]; }
  size_t edges_end(VertexIndex vertex) const { return offsets_[vertex + 1]; }
  size_t out_degree(VertexIndex vertex) const { return offsets_[vertex + 1] - offsets_[vertex]; }
  std::span<const VertexIndex> targets(VertexIndex vertex) const {
    return std::span(targets_).subspan(offsets_[vertex], out_degree(vertex));
  }

  VertexIndex target(size_t slot) const { return targets_[slot]; }
  EdgeId edge_id(size_t slot) const { return edge_ids_[slot]; }
  // The weight (capacity) and cost of the edge in `slot`, as resolved at build.
  double weight(size_t slot) const { return weights_.empty() ? kDefaultWeight : weights_[slot]; }
  double cost(size_t slot) const { return costs_.empty() ? kDefaultCost : costs_[slot]; }

 private:
  GraphSnapshot() = default;

  void index_ids();
  std::optional<VertexIndex> sparse_index_of(NodeId id) const;
  VertexIndex index_or_add(NodeId id);
  // Values of one edge property for every slot; empty when every edge takes
  // the default, so that unweighted graphs carry no array.
  std::vector<double> resolve(const LpgStore& store, const std::optional<std::string>& name,
                              double default_value) const;

  size_t live_count_ = 0;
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
};

// The edges of live nodes seen from their targets: for every vertex, live or
// not, the sources and slots of the edges from live nodes that point to it,
// ordered by source index and then by the source's adjacency order. Parallel
// edges appear once each, a self-loop once among its node's own incoming
// edges.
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

IncomingEdges live_incoming_edges(const GraphSnapshot& graph);

}  // namespace velmora
