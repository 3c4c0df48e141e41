/*
 * Labels a snapshot's nodes by weak component, by joining the roots of each edge's two ends in
 * disjoint sets, and by strong component, by Tarjan's search run with an explicit frame stack in
 * place of recursion. Both return a map in enumeration order, and both return an empty map when
 * `stop` ends them early.
 */
#include "adapters/plugins/algorithms/components.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <vector>

namespace velmora {

namespace {

// Marks a root or vertex that has no number yet; real numbers stay below the node count, so they
// never reach it.
constexpr size_t kUnnumbered = std::numeric_limits<size_t>::max();

}  // namespace

NodeMap<size_t> connected_components(const GraphSnapshot& graph, StopCheck stop) {
  const auto node_count = static_cast<VertexIndex>(graph.node_count());
  // Disjoint sets over 32-bit indices with path halving, and the larger root
  // placed under the smaller: half the memory of UnionFind and no rank array
  // to reach into on every edge. Which root a set ends with does not matter,
  // since components are numbered by their first node in the enumeration.
  std::vector<VertexIndex> parent(node_count);
  std::iota(parent.begin(), parent.end(), VertexIndex{0});
  auto find = [&parent](VertexIndex vertex) {
    while (parent[vertex] != vertex) {
      parent[vertex] = parent[parent[vertex]];
      vertex = parent[vertex];
    }
    return vertex;
  };
  for (VertexIndex source = 0; source < node_count; ++source) {
    // Charges the stop check for the edges about to be read plus one for the node itself, so
    // edgeless nodes still count. Stopping returns an empty map, not a partial one.
    if (stop(graph.out_degree(source) + 1)) return {};
    for (VertexIndex target : graph.targets(source)) {
      // Both roots are looked up afresh for each edge, since the previous edge may have moved this
      // source's root.
      const VertexIndex source_root = find(source);
      const VertexIndex target_root = find(target);
      if (source_root < target_root) {
        parent[target_root] = source_root;
      } else if (target_root < source_root) {
        parent[source_root] = target_root;
      }
    }
  }
  std::vector<size_t> number_of_root(node_count, kUnnumbered);
  size_t next_number = 0;
  NodeMap<size_t> result;
  result.reserve(node_count);
  for (VertexIndex vertex = 0; vertex < node_count; ++vertex) {
    // The set's first vertex in index order fixes its number, and later members reuse it.
    size_t& number = number_of_root[find(vertex)];
    if (number == kUnnumbered) number = next_number++;
    result.emplace_back(graph.node_id(vertex), number);
  }
  return result;
}

size_t connected_component_count(const GraphSnapshot& graph, StopCheck stop) {
  const NodeMap<size_t> components = connected_components(graph, stop);
  size_t count = 0;
  // Numbers are handed out without gaps, so the largest tells the count.
  for (const auto& [node, number] : components) count = std::max(count, number + 1);
  return count;
}

NodeMap<size_t> strongly_connected_components(const GraphSnapshot& graph, StopCheck stop) {
  const size_t node_count = graph.node_count();
  // kNoVertex marks a vertex not yet entered; discovery and low-link values are entry times drawn
  // from `counter`.
  std::vector<VertexIndex> discovery(node_count, kNoVertex);
  std::vector<VertexIndex> low_link(node_count, 0);
  std::vector<uint8_t> on_stack(node_count, 0);
  std::vector<size_t> component(node_count, kUnnumbered);
  std::vector<VertexIndex> node_stack;
  // Stands in for a recursive call: the vertex and the next edge slot to read, so its scan resumes
  // where it left off after a child finishes.
  struct Frame {
    VertexIndex vertex;
    size_t next_slot;
  };
  std::vector<Frame> frames;
  VertexIndex counter = 0;
  size_t next_component = 0;

  auto enter = [&](VertexIndex vertex) {
    discovery[vertex] = low_link[vertex] = counter++;
    node_stack.push_back(vertex);
    on_stack[vertex] = 1;
    frames.push_back({vertex, graph.edges_begin(vertex)});
  };

  for (VertexIndex root = 0; root < node_count; ++root) {
    if (discovery[root] != kNoVertex) continue;
    enter(root);
    while (!frames.empty()) {
      if (stop()) return {};
      Frame& frame = frames.back();
      const VertexIndex vertex = frame.vertex;
      if (frame.next_slot < graph.edges_end(vertex)) {
        // The slot is advanced before `enter` pushes a frame that may reallocate `frames` and
        // leave `frame` dangling; after `continue` the back frame is fetched again.
        const VertexIndex neighbor = graph.target(frame.next_slot++);
        if (discovery[neighbor] == kNoVertex) {
          enter(neighbor);
        } else if (on_stack[neighbor]) {
          // Only neighbours still on the node stack lower the low link; a vertex already placed in
          // a finished component belongs to no ancestor's component.
          low_link[vertex] = std::min(low_link[vertex], discovery[neighbor]);
        }
        continue;
      }
      frames.pop_back();
      // A vertex whose low link still equals its discovery time roots a component, and every
      // vertex above it on the node stack joins it. Components therefore complete leaves first:
      // with 1->2, 2 gets 0 before 1 gets 1.
      if (low_link[vertex] == discovery[vertex]) {
        VertexIndex member;
        do {
          member = node_stack.back();
          node_stack.pop_back();
          on_stack[member] = 0;
          component[member] = next_component;
        } while (member != vertex);
        ++next_component;
      }
      if (!frames.empty()) {
        // Passing the finished child's low link up to its parent replaces the step after the call
        // returns in recursive Tarjan.
        const VertexIndex parent = frames.back().vertex;
        low_link[parent] = std::min(low_link[parent], low_link[vertex]);
      }
    }
  }

  NodeMap<size_t> result;
  result.reserve(node_count);
  // The outer loop enters every vertex, so none keeps kUnnumbered.
  for (VertexIndex vertex = 0; vertex < node_count; ++vertex) result.emplace_back(graph.node_id(vertex), component[vertex]);
  return result;
}

}  // namespace velmora
