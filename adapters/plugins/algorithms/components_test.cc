/*
 * Checks component numbering on small TestGraph snapshots. Weak components are numbered by their
 * first node and strong ones by completion, edges to removed nodes join nothing, and a 50,000-node
 * cycle forms a single strong component.
 */
#include "adapters/plugins/algorithms/components.h"

#include <gtest/gtest.h>

#include "adapters/plugins/algorithms/test_graph.h"

namespace velmora {
namespace {

using Numbers = std::map<uint64_t, size_t>;

TEST(ComponentsTest, EmptyGraphHasNoComponents) {
  const GraphSnapshot snapshot = TestGraph().snapshot();
  EXPECT_TRUE(connected_components(snapshot).empty());
  EXPECT_EQ(connected_component_count(snapshot), 0u);
  EXPECT_TRUE(strongly_connected_components(snapshot).empty());
}

TEST(ComponentsTest, WeakComponentsIgnoreDirectionAndAreNumberedByEnumeration) {
  TestGraph graph(6);
  graph.edge(4, 2);  // 2 and 4 first meet through an edge of the later node
  graph.edge(5, 1);
  graph.edge(3, 3);
  const GraphSnapshot snapshot = graph.snapshot();
  const NodeMap<size_t> components = connected_components(snapshot);
  // 1 and 5 share 0 through 5->1, 3's self-loop joins it to nothing, and 6 is left alone with 3.
  EXPECT_EQ(components, (NodeMap<size_t>{
                            {NodeId(1), 0}, {NodeId(2), 1}, {NodeId(3), 2}, {NodeId(4), 1}, {NodeId(5), 0}, {NodeId(6), 3}}));
  EXPECT_EQ(connected_component_count(snapshot), 4u);
}

TEST(ComponentsTest, EdgesToDeletedNodesDoNotJoinComponents) {
  TestGraph graph(3);
  graph.path({1, 2, 3});
  graph.remove_node(2);
  const GraphSnapshot snapshot = graph.snapshot();
  // With 2 removed, nothing links 1 and 3, so they get separate numbers.
  EXPECT_EQ(by_number(connected_components(snapshot)), (Numbers{{1, 0}, {3, 1}}));
  EXPECT_EQ(connected_component_count(snapshot), 2u);
}

TEST(ComponentsTest, StrongComponentsFollowDirection) {
  TestGraph graph(3);
  graph.edge(1, 2);
  graph.edge(3, 2);
  const GraphSnapshot snapshot = graph.snapshot();
  // All three nodes meet at 2 when direction is ignored, although no cycle exists.
  EXPECT_EQ(connected_component_count(snapshot), 1u);
  // Components are numbered as they complete: 2 first, inside the search from 1.
  EXPECT_EQ(by_number(strongly_connected_components(snapshot)), (Numbers{{1, 1}, {2, 0}, {3, 2}}));

  TestGraph cycle(4);
  cycle.path({1, 2, 3, 1});
  cycle.edge(3, 4);
  cycle.edge(2, 2);
  // The search from 1 reaches 4 through 3 and finishes it first, so 4 takes 0 and the cycle 1, 2,
  // 3 takes 1; the self-loop on 2 adds nothing.
  EXPECT_EQ(by_number(strongly_connected_components(cycle.snapshot())), (Numbers{{1, 1}, {2, 1}, {3, 1}, {4, 0}}));
}

TEST(ComponentsTest, StrongComponentsIgnoreNodesThatAreNotLive) {
  // 1 -> 2 -> 1 with 2 deleted closes no cycle.
  TestGraph graph(3);
  graph.path({1, 2, 1});
  graph.edge(3, 1);
  graph.remove_node(2);
  // 3->1 leads into a component already finished, so 3 completes alone after it.
  EXPECT_EQ(by_number(strongly_connected_components(graph.snapshot())), (Numbers{{1, 0}, {3, 1}}));
}

TEST(ComponentsTest, LongCycleIsOneStrongComponent) {
  // A cycle this long exercises the explicit frame stack in place of a deep chain of calls.
  constexpr uint64_t kLength = 50'000;
  TestGraph graph(kLength);
  for (uint64_t node = 1; node < kLength; ++node) graph.edge(node, node + 1);
  graph.edge(kLength, 1);
  const NodeMap<size_t> components = strongly_connected_components(graph.snapshot());
  ASSERT_EQ(components.size(), kLength);
  // The whole cycle is the only component to complete, so every node carries 0.
  for (const auto& [node, number] : components) ASSERT_EQ(number, 0u);
}

}  // namespace
}  // namespace velmora
