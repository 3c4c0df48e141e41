/*
 * Builds a greedy colouring, largest degree first, and runs label propagation over a caller-given
 * vertex order, both on vertex indices of a GraphSnapshot. Labels are vertex indices too, so
 * LabelCounter can index its counts by label in an array of node_count entries.
 * semi_synchronous_labels first strips repeated neighbours with distinct_rows, so a parallel edge
 * never counts twice. It then repeats rounds over `order` until every vertex with neighbours
 * carries one of its most frequent labels, or until `stop` ends it.
 */
#include "adapters/plugins/algorithms/semi_synchronous_labels.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

namespace velmora {

namespace {

// The distinct neighbours of every vertex, in row order.
struct DistinctRows {
  // Row v occupies neighbors[offsets[v], offsets[v + 1]); offsets has node_count + 1 entries and
  // starts at 0.
  std::vector<size_t> offsets;
  std::vector<VertexIndex> neighbors;

  // Requires vertex < node_count, so that offsets[vertex + 1] exists.
  std::span<const VertexIndex> of(VertexIndex vertex) const {
    return std::span(neighbors).subspan(offsets[vertex], offsets[vertex + 1] - offsets[vertex]);
  }
};

// Keeps each neighbour the first time it appears in a row, so rows stay in adjacency order;
// example: targets 4, 2, 4 give the row 4, 2.
DistinctRows distinct_rows(const GraphSnapshot& graph) {
  const auto node_count = static_cast<VertexIndex>(graph.node_count());
  DistinctRows rows;
  rows.offsets.assign(node_count + 1, 0);
  rows.neighbors.reserve(graph.edge_count());
  std::vector<VertexIndex> seen_by(node_count, kNoVertex);
  for (VertexIndex vertex = 0; vertex < node_count; ++vertex) {
    for (VertexIndex neighbor : graph.targets(vertex)) {
      // seen_by[n] holds the last vertex whose row contained n; each row writes its own index, so
      // the marks never need clearing between rows.
      if (seen_by[neighbor] == vertex) continue;
      seen_by[neighbor] = vertex;
      rows.neighbors.push_back(neighbor);
    }
    // This row's end offset, which is also the next row's start.
    rows.offsets[vertex + 1] = rows.neighbors.size();
  }
  return rows;
}

// The labels that most of a vertex's neighbours carry, found with counts
// indexed by label; `touched` lists the labels counted so that they can be
// reset.
class LabelCounter {
 public:
  // Counts start at zero and most_frequent leaves them at zero again, so one counter serves every
  // vertex; labels must be below node_count.
  explicit LabelCounter(size_t node_count) : count_(node_count, 0) {}

  // The most frequent labels among `neighbors` into `best` (in no order).
  void most_frequent(std::span<const VertexIndex> neighbors, const std::vector<VertexIndex>& label,
                     std::vector<VertexIndex>& best) {
    // Empty `neighbors` leave `best` empty.
    best.clear();
    uint32_t highest = 0;
    for (VertexIndex neighbor : neighbors) {
      const VertexIndex carried = label[neighbor];
      // touched_ gets each label on its first count, so only those counts need resetting and
      // `best` comes out in order of first appearance; example: neighbour labels 5, 7, 5, 7 give
      // counts 2 and 2, highest 2, best 5, 7.
      if (count_[carried]++ == 0) touched_.push_back(carried);
      highest = std::max(highest, count_[carried]);
    }
    // Resetting while collecting restores the all-zero counts for the next call.
    for (VertexIndex carried : touched_) {
      if (count_[carried] == highest) best.push_back(carried);
      count_[carried] = 0;
    }
    touched_.clear();
  }

 private:
  std::vector<uint32_t> count_;
  std::vector<VertexIndex> touched_;
};

}  // namespace

// Each row entry adds one to its own vertex's degree, and one to its target as well when the
// snapshot is directed or the entry is a self-loop. stable_sort over the iota order with a
// descending comparison keeps ties in index order.
GreedyColoring largest_first_coloring(const GraphSnapshot& graph, StopCheck stop) {
  const auto node_count = static_cast<VertexIndex>(graph.node_count());
  GreedyColoring coloring;
  std::vector<size_t> degree(node_count, 0);
  for (VertexIndex vertex = 0; vertex < node_count; ++vertex) {
    for (VertexIndex target : graph.targets(vertex)) {
      ++degree[vertex];
      if (target == vertex || !graph.undirected()) ++degree[target];
    }
  }
  coloring.order.resize(node_count);
  std::iota(coloring.order.begin(), coloring.order.end(), VertexIndex{0});
  std::stable_sort(coloring.order.begin(), coloring.order.end(),
                   [&](VertexIndex a, VertexIndex b) { return degree[a] > degree[b]; });
  // Colours are counted from 0; this value marks a vertex not yet coloured, and a stopped run
  // returns with it still in place.
  constexpr size_t kUncolored = static_cast<size_t>(-1);
  coloring.color.assign(node_count, kUncolored);
  // A colour is taken by a neighbour while its mark names the vertex being
  // coloured.
  std::vector<VertexIndex> taken_for(node_count + 1, kNoVertex);
  for (VertexIndex vertex : coloring.order) {
    if (stop(graph.out_degree(vertex) + 1)) return coloring;
    for (VertexIndex neighbor : graph.targets(vertex)) {
      const size_t color = coloring.color[neighbor];
      // Only coloured neighbours mark their colour; the bound keeps the index inside taken_for's
      // node_count + 1 slots.
      if (color != kUncolored && color <= node_count) taken_for[color] = vertex;
    }
    // The first colour not marked for this vertex is the smallest free one; marks left by earlier
    // vertices name other indices and read as free. Example: neighbours coloured 0 and 2 mark
    // those slots, so the scan stops at 1.
    size_t color = 0;
    while (taken_for[color] == vertex) ++color;
    coloring.color[vertex] = color;
  }
  return coloring;
}

// Labels are updated in place, so a vertex later in a round already sees the labels set earlier in
// that round.
std::vector<VertexIndex> semi_synchronous_labels(const GraphSnapshot& graph, std::span<const VertexIndex> order,
                                                 StopCheck stop) {
  const auto node_count = static_cast<VertexIndex>(graph.node_count());
  std::vector<VertexIndex> label(node_count);
  std::iota(label.begin(), label.end(), VertexIndex{0});
  const DistinctRows rows = distinct_rows(graph);
  LabelCounter counter(node_count);
  std::vector<VertexIndex> best;
  // True when the vertex's own label is among its neighbours' most frequent labels.
  auto settled = [&](VertexIndex vertex) {
    counter.most_frequent(rows.of(vertex), label, best);
    return std::find(best.begin(), best.end(), label[vertex]) != best.end();
  };
  // Checked before every round, the first included, so when every vertex is already settled (for
  // example with no edges) no round runs; a stop during the check reports completion, which ends
  // the loop.
  auto complete = [&] {
    for (VertexIndex vertex = 0; vertex < node_count; ++vertex) {
      if (stop(rows.of(vertex).size() + 1)) return true;
      if (!rows.of(vertex).empty() && !settled(vertex)) return false;
    }
    return true;
  };
  while (!complete() && !stop.stopped()) {
    for (VertexIndex vertex : order) {
      // Stopping mid-round returns the labels as they stand.
      if (stop(rows.of(vertex).size() + 1)) return label;
      if (rows.of(vertex).empty()) continue;
      counter.most_frequent(rows.of(vertex), label, best);
      // Example of the tie rule: neighbour labels 5, 5, 7, 7 give best 5, 7; a vertex labelled 5
      // keeps 5, one labelled 3 takes 7.
      if (best.size() == 1) {
        label[vertex] = best.front();
      } else if (std::find(best.begin(), best.end(), label[vertex]) == best.end()) {
        label[vertex] = *std::max_element(best.begin(), best.end());
      }
    }
  }
  return label;
}

}  // namespace velmora
