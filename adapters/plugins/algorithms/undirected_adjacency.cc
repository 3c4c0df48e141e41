#include "adapters/plugins/algorithms/undirected_adjacency.h"

namespace velmora {

UndirectedAdjacency undirected_adjacency(const GraphSnapshot& graph, bool with_weights) {
  const auto node_count = static_cast<VertexIndex>(graph.node_count());
  // Fill every entry with its repetitions first, then fold repetitions row by
  // row. An undirected snapshot already lists every edge in both rows; only a
  // self-loop, listed once, is doubled.
  const bool rows_symmetric = graph.undirected();
  std::vector<size_t> offsets(node_count + 1, 0);
  for (VertexIndex source = 0; source < node_count; ++source) {
    for (VertexIndex target : graph.targets(source)) {
      ++offsets[source + 1];
      if (!rows_symmetric || target == source) ++offsets[target + 1];
    }
  }
  for (VertexIndex vertex = 0; vertex < node_count; ++vertex) offsets[vertex + 1] += offsets[vertex];
  std::vector<VertexIndex> entries(offsets[node_count]);
  std::vector<size_t> cursor(offsets.begin(), offsets.end() - 1);
  for (VertexIndex source = 0; source < node_count; ++source) {
    for (VertexIndex target : graph.targets(source)) {
      entries[cursor[source]++] = target;
      if (!rows_symmetric || target == source) entries[cursor[target]++] = source;
    }
  }

  UndirectedAdjacency adjacency;
  adjacency.offsets.assign(node_count + 1, 0);
  adjacency.neighbors.reserve(entries.size());
  if (with_weights) adjacency.weights.reserve(entries.size());
  // Where a neighbour sits in the row being folded; valid while its owner
  // mark equals the row.
  std::vector<size_t> position_in_row(node_count, 0);
  std::vector<VertexIndex> row_of_position(node_count, kNoVertex);
  for (VertexIndex vertex = 0; vertex < node_count; ++vertex) {
    for (size_t entry = offsets[vertex]; entry < offsets[vertex + 1]; ++entry) {
      const VertexIndex neighbor = entries[entry];
      if (row_of_position[neighbor] == vertex) {
        if (with_weights) adjacency.weights[position_in_row[neighbor]] += 1.0;
        continue;
      }
      row_of_position[neighbor] = vertex;
      position_in_row[neighbor] = adjacency.neighbors.size();
      adjacency.neighbors.push_back(neighbor);
      if (with_weights) adjacency.weights.push_back(1.0);
    }
    adjacency.offsets[vertex + 1] = adjacency.neighbors.size();
  }
  return adjacency;
}

}  // namespace velmora
