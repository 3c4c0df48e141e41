/*
 * Exercises GraphAlgorithms through an in-memory database. Fixture creates numbered nodes and
 * weighted edges, and the helpers turn NodeIds and NodeMaps into plain numbers so expectations
 * read as literals. The tests check that deleted nodes drop out of every algorithm, and that
 * negative cycles, unbounded flows, out-of-range arguments and oversized graphs come back as
 * InvalidValue. They also cover cancellation before and during work, undirected neighbour and
 * degree views, and algorithms run on a fixed CSR snapshot that has no store behind it.
 */
#include "engine/graph_algorithms.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/database.h"

namespace velmora {
namespace {

// A database with nodes 0 .. count-1 and the given edges, each with the
// weight "w" given beside it (none when NaN is given).
struct Fixture {
  // Tests assume node ids come out as 0 .. count-1 in creation order, since edges name their ends
  // by those numbers; edges at positions past the end of `weights` get no "w" property.
  explicit Fixture(size_t count, std::vector<std::pair<uint64_t, uint64_t>> edges = {},
                   std::vector<double> weights = {}) {
    for (size_t node = 0; node < count; ++node) EXPECT_TRUE(database->create_node({}));
    for (size_t position = 0; position < edges.size(); ++position) {
      // Edge ids are also taken to follow creation order from 0, which
      // CheapestMaximumFlowCancelsNegativeCycles relies on when it sets costs by EdgeId.
      const EdgeId edge =
          database->create_edge(NodeId(edges[position].first), NodeId(edges[position].second), "E").value();
      if (position < weights.size()) {
        EXPECT_TRUE(database->set_edge_property(edge, "w", Value::float64(weights[position])));
      }
    }
  }
  // The reference belongs to the database, so it stays valid only while the fixture lives.
  const GraphAlgorithms& algorithms() const { return database->algorithms(); }

  // A default member initializer runs before the constructor body, so the database exists by the
  // time the body creates nodes in it.
  std::shared_ptr<Database> database = Database::open(DatabaseConfig::in_memory()).value();
};

// The default name matches the "w" property that Fixture writes, so weighted() reads the fixture's
// weights.
SnapshotOptions weighted(const char* name = "w") {
  SnapshotOptions options;
  options.weight = name;
  return options;
}

// Keeps the order of `nodes`, so order-sensitive results such as bfs compare against an ordered
// literal.
std::vector<uint64_t> numbers(const std::vector<NodeId>& nodes) {
  std::vector<uint64_t> result;
  for (NodeId node : nodes) result.push_back(node.value);
  return result;
}

// Keying by node number makes comparisons ignore NodeMap order; on a repeated node, emplace keeps
// the first value.
template <typename T>
std::map<uint64_t, T> by_number(const NodeMap<T>& entries) {
  std::map<uint64_t, T> result;
  for (const auto& [node, value] : entries) result.emplace(node.value, value);
  return result;
}

// Prefers the detail text so tests can match the exact argument message, such as "damping must be
// between 0 and 1, got 1.5".
std::string error_text(const Error& error) { return error.detail() ? *error.detail() : error.to_text(); }

// After the deletions only 0 -> 1 and 3 -> 0 remain. That gives two edges, a bfs from 0 reaching
// just 0 and 1, a spanning weight of 1 + 1 = 2, one undirected component {0, 1, 3}, and an order
// for topological_sort because the cycle through 2 is gone.
TEST(GraphAlgorithmsTest, EveryAlgorithmSeesLiveNodesAndTheEdgesBetweenThemOnly) {
  // 0 -> 1 -> 2 -> 3 and 0 -> 4, then 2 and 4 deleted.
  Fixture graph(5, {{0, 1}, {1, 2}, {2, 3}, {0, 4}, {3, 0}}, {1, 1, 1, 1, 1});
  ASSERT_TRUE(graph.database->delete_node(NodeId(2)).value());
  ASSERT_TRUE(graph.database->delete_node(NodeId(4)).value());
  const GraphAlgorithms& algorithms = graph.algorithms();

  EXPECT_EQ(numbers(algorithms.bfs(NodeId(0)).value()), (std::vector<uint64_t>{0, 1}));
  EXPECT_EQ(by_number(algorithms.dijkstra(NodeId(0), weighted()).value().distances),
            (std::map<uint64_t, double>{{0, 0.0}, {1, 1.0}}));
  EXPECT_FALSE(algorithms.dijkstra_path(NodeId(0), NodeId(2), weighted()).value());
  EXPECT_FALSE(algorithms.dijkstra_path(NodeId(0), NodeId(3), weighted()).value());
  EXPECT_EQ(algorithms.kruskal(weighted()).value().total_weight, 2.0);
  EXPECT_EQ(algorithms.prim(NodeId(0), weighted()).value().total_weight, 2.0);
  EXPECT_EQ(algorithms.connected_component_count().value(), 1u);
  EXPECT_EQ(by_number(algorithms.degree_centrality().value().out_degree),
            (std::map<uint64_t, size_t>{{0, 1}, {1, 0}, {3, 1}}));
  EXPECT_TRUE(algorithms.topological_sort().value());
  EXPECT_EQ(algorithms.summary().value().edge_count, 2u);
  EXPECT_EQ(algorithms.export_graph().value().edges.size(), 2u);
}

// The cycle 1 -> 2 -> 1 weighs -3 + 2 = -1 and is reachable from 0, so every Dijkstra-based search
// must refuse with the same kind and message; astar gets an empty heuristic table.
TEST(GraphAlgorithmsTest, SearchesAgreeOnANegativeCycle) {
  // 0 -> 1 -> 2 -> 1 with 1 -> 2 -> 1 weighing -1 in total; 3 hangs off 2.
  Fixture graph(4, {{0, 1}, {1, 2}, {2, 1}, {2, 3}}, {1, -3, 2, 1});
  const GraphAlgorithms& algorithms = graph.algorithms();
  const std::vector<Error> errors = {
      algorithms.dijkstra(NodeId(0), weighted()).error(),
      algorithms.dijkstra_path(NodeId(0), NodeId(3), weighted()).error(),
      algorithms.astar(NodeId(0), NodeId(3), {}, weighted()).error(),
  };
  for (const Error& error : errors) {
    EXPECT_EQ(error.kind(), ErrorKind::InvalidValue);
    EXPECT_EQ(error_text(error), kNegativeCycleMessage);
  }
  EXPECT_TRUE(algorithms.bellman_ford(NodeId(0), weighted()).value().has_negative_cycle);
  // From 3 the cycle is out of reach.
  EXPECT_EQ(algorithms.dijkstra(NodeId(3), weighted()).value().distances.size(), 1u);
}

// The direct edge costs 2, while 0 -> 1 -> 2 -> 3 costs 5 - 4 - 1 = 0, so each search must keep
// relaxing past the first settlement of 3.
TEST(GraphAlgorithmsTest, NegativeLengthsWithoutACycleGiveExactPathsEverywhere) {
  // Dijkstra stopping at the first pop of 3 would answer 2.0 by 0 -> 3.
  Fixture graph(4, {{0, 3}, {0, 1}, {1, 2}, {2, 3}}, {2, 5, -4, -1});
  const GraphAlgorithms& algorithms = graph.algorithms();
  EXPECT_EQ(by_number(algorithms.dijkstra(NodeId(0), weighted()).value().distances)[3], 0.0);
  const auto path = algorithms.dijkstra_path(NodeId(0), NodeId(3), weighted()).value();
  ASSERT_TRUE(path);
  EXPECT_EQ(path->distance, 0.0);
  EXPECT_EQ(numbers(path->path), (std::vector<uint64_t>{0, 1, 2, 3}));
  EXPECT_EQ(algorithms.astar(NodeId(0), NodeId(3), {}, weighted()).value()->distance, 0.0);
}

// No "w" is set, so the capacities are whatever the snapshot defaults to. The expected total of 1
// + (-3 - 3) = -5 shows that the cheapest flow also saturates the zero-throughput cycle.
TEST(GraphAlgorithmsTest, CheapestMaximumFlowCancelsNegativeCycles) {
  // One unit from 0 to 3 over 0 -> 3, and a cycle 1 -> 2 -> 1 of cost -3 each
  // way that a cheapest flow saturates (cost -6) although it carries nothing
  // from source to sink.
  Fixture graph(4, {{0, 3}, {1, 2}, {2, 1}, {0, 1}});
  // Edges 1 and 2 are the cycle 1 -> 2 and 2 -> 1, at cost -3 each; edges 0 and 3 cost 1.
  for (uint64_t edge = 0; edge < 4; ++edge) {
    ASSERT_TRUE(graph.database->set_edge_property(EdgeId(edge), "cost", Value::int64(edge == 1 || edge == 2 ? -3 : 1)));
  }
  SnapshotOptions options;
  options.cost = "cost";
  const auto flow = graph.algorithms().min_cost_max_flow(NodeId(0), NodeId(3), options).value();
  ASSERT_TRUE(flow);
  EXPECT_EQ(flow->max_flow, 1.0);
  EXPECT_EQ(flow->total_cost, 1.0 - 6.0);
}

// With every capacity on the only path infinite, no finite maximum exists, so max_flow must fail
// instead of returning inf.
TEST(GraphAlgorithmsTest, UnboundedFlowsAreRefused) {
  const double infinite = std::numeric_limits<double>::infinity();
  Fixture through(3, {{0, 1}, {1, 2}}, {infinite, infinite});
  EXPECT_EQ(through.algorithms().max_flow(NodeId(0), NodeId(2), weighted()).error().kind(), ErrorKind::InvalidValue);
  // A finite edge on the way bounds the flow; the infinite one carries it.
  Fixture bounded(3, {{0, 1}, {1, 2}}, {infinite, 4});
  EXPECT_EQ(bounded.algorithms().max_flow(NodeId(0), NodeId(2), weighted()).value()->max_flow, 4.0);
}

// Fixture always makes 3 nodes, so node 2 stays isolated unless an edge uses it. Parallel and
// antiparallel pairs give two edges between the same ends, so neither is a bridge. A self-loop
// never makes 0 -> 1 a non-bridge.
TEST(GraphAlgorithmsTest, BridgesAreEdgesWhoseRemovalDisconnects) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint64_t, uint64_t>> edges;
    size_t bridges;
  };
  const std::vector<Case> cases = {
      {"single edge", {{0, 1}}, 1},
      {"antiparallel pair", {{0, 1}, {1, 0}}, 0},
      {"parallel edges", {{0, 1}, {0, 1}}, 0},
      {"pair on a path", {{0, 1}, {1, 0}, {1, 2}}, 1},
      {"self-loop", {{0, 0}, {0, 1}}, 1},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    Fixture graph(3, test_case.edges);
    EXPECT_EQ(graph.algorithms().bridges().value().size(), test_case.bridges);
  }
}

// With no other node reachable, closeness is 0 instead of a division by zero; an empty graph gives
// an empty map.
TEST(GraphAlgorithmsTest, ClosenessOfASingleNodeIsZero) {
  Fixture graph(1);
  EXPECT_EQ(by_number(graph.algorithms().closeness_centrality({}).value()), (std::map<uint64_t, double>{{0, 0.0}}));
  EXPECT_TRUE(Fixture(0).algorithms().closeness_centrality({}).value().empty());
}

// The PageRankOptions fields are damping, max_iterations and tolerance. NaN damping fails the
// unit-interval check, and the bounds are inclusive for damping.
TEST(GraphAlgorithmsTest, ArgumentsOutOfRangeNameTheArgumentAndItsRange) {
  Fixture graph(2, {{0, 1}});
  struct Case {
    PageRankOptions options;
    const char* message;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {{1.5, 100, 1e-6}, "damping must be between 0 and 1, got 1.5"},
      {{-0.1, 100, 1e-6}, "damping must be between 0 and 1, got -0.1"},
      {{nan, 100, 1e-6}, "damping must be between 0 and 1, got NaN"},
      {{0.85, 100, 0.0}, "tolerance must be greater than 0, got 0"},
      {{0.85, 100, -1.0}, "tolerance must be greater than 0, got -1"},
  };
  for (const Case& test_case : cases) {
    const auto result = graph.algorithms().pagerank(test_case.options);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::InvalidValue);
    EXPECT_EQ(error_text(result.error()), test_case.message);
  }
  EXPECT_EQ(error_text(graph.algorithms().louvain(std::numeric_limits<double>::infinity()).error()),
            "resolution must be a finite number, got inf");
  // Damping exactly 1 and zero iterations are both accepted.
  EXPECT_TRUE(graph.algorithms().pagerank({1.0, 100, 1e-6}));
  EXPECT_TRUE(graph.algorithms().pagerank({0.0, 0, 1e-6}));
}

// One node over the limit is refused, and the message points to single-source searches.
TEST(GraphAlgorithmsTest, AllPairsRefusesGraphsBeyondItsLimit) {
  Fixture graph(kMaxAllPairsNodes + 1);
  const auto result = graph.algorithms().floyd_warshall();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::InvalidValue);
  EXPECT_NE(error_text(result.error()).find("single-source shortest paths"), std::string::npos);
  // After one deletion the live count equals kMaxAllPairsNodes, so the limit counts live nodes and
  // is inclusive.
  ASSERT_TRUE(graph.database->delete_node(NodeId(0)).value());
  EXPECT_TRUE(graph.algorithms().floyd_warshall({}));
}

// The 20000-node chain gives enough steps for the stop check to be asked more than once.
TEST(GraphAlgorithmsTest, CancellationStopsTheWorkWithItsError) {
  // A chain long enough for many checks.
  Fixture graph(20000);
  for (uint64_t node = 0; node + 1 < 20000; ++node) ASSERT_TRUE(graph.database->create_edge(NodeId(node), NodeId(node + 1), "E"));

  Cancellation cancelled;
  cancelled.cancel();
  // A cancellation set before the call stops run() before compute starts.
  EXPECT_EQ(graph.algorithms().bfs(NodeId(0), &cancelled).error().kind(), ErrorKind::Interrupted);

  Cancellation polled;
  std::atomic<int> polls = 0;
  // The poller asks to stop on its second call, and the zero interval lets it be polled at every
  // check.
  polled.set_poller([&] { return ++polls >= 2; }, std::chrono::nanoseconds(0));
  const auto result = graph.algorithms().closeness_centrality({}, {}, &polled);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::Interrupted);
  // Exactly two polls show that the work ends at the poll that asked to stop, with no further
  // polling.
  EXPECT_EQ(polls.load(), 2);

  Cancellation idle;
  // A cancellation that never fires leaves the result whole: all 20000 nodes.
  EXPECT_EQ(graph.algorithms().bfs(NodeId(0), &idle).value().size(), 20000u);
}

// Edges are 0 -> 1 twice, 1 -> 2 and the self-loop 1 -> 1.
TEST(GraphAlgorithmsTest, UndirectedViewsAnswerForBothDirections) {
  Fixture graph(3, {{0, 1}, {1, 2}, {1, 1}, {0, 1}});
  const GraphAlgorithms& algorithms = graph.algorithms();
  // Directed neighbours of 1 are its out-edge targets: 2, then itself through the self-loop.
  EXPECT_EQ(numbers(algorithms.neighbors(NodeId(1), false).value()), (std::vector<uint64_t>{2, 1}));
  // Undirected adds the other ends of the in-edges: the self-loop is listed once, and 0 appears
  // twice for the two parallel edges.
  EXPECT_EQ(numbers(algorithms.neighbors(NodeId(1), true).value()), (std::vector<uint64_t>{2, 1, 0, 0}));
  EXPECT_TRUE(algorithms.has_edge(NodeId(2), NodeId(1), true).value());
  EXPECT_FALSE(algorithms.has_edge(NodeId(2), NodeId(1), false).value());
  const NodeDegree degree = algorithms.degree(NodeId(1)).value();
  // In-degree is 2 from node 0 plus 1 from the self-loop; out-degree is 1 to node 2 plus 1 from
  // the self-loop.
  EXPECT_EQ(degree.in_degree, 3u);
  EXPECT_EQ(degree.out_degree, 2u);
  EXPECT_EQ(algorithms.degree(NodeId(7)).value().in_degree, 0u);
}

TEST(GraphAlgorithmsTest, AFixedGraphAnswersWithoutAStore) {
  SnapshotRows rows;
  rows.ids = {NodeId(0), NodeId(1), NodeId(2)};
  // Row i's targets are targets[offsets[i] .. offsets[i+1]), given as row indices: 0 -> 1, 1 -> 2,
  // and node 2 has none.
  rows.offsets = {0, 1, 2, 2};
  rows.targets = {1, 2};
  auto graph = std::make_shared<const GraphSnapshot>(GraphSnapshot::from_rows(std::move(rows)).value());
  const GraphAlgorithms algorithms(graph);
  EXPECT_EQ(numbers(algorithms.bfs(NodeId(0)).value()), (std::vector<uint64_t>{0, 1, 2}));
  // export_graph needs a store, so a fixed graph fails.
  EXPECT_FALSE(algorithms.export_graph());
}

TEST(GraphAlgorithmsTest, CallsForAFixedGraphCheckTheNodesTheyAreGiven) {
  // 0 -> 1 -> 2, 0 -> 2.
  SnapshotRows rows;
  rows.ids = {NodeId(0), NodeId(1), NodeId(2)};
  // Node 0 has targets 1 and 2, node 1 has target 2, and node 2 has none.
  rows.offsets = {0, 2, 3, 3};
  rows.targets = {1, 2, 2};
  auto graph = std::make_shared<const GraphSnapshot>(GraphSnapshot::from_rows(std::move(rows)).value());
  const GraphAlgorithms algorithms(graph);

  const NodeId twice[] = {NodeId(1), NodeId(1)};
  const auto layers = algorithms.bfs_layers_from(twice).value();
  ASSERT_EQ(layers.size(), 2u);
  // The first layer repeats the starts as given; node 2 forms the second layer.
  EXPECT_EQ(numbers(layers[0]), (std::vector<uint64_t>{1, 1}));
  const NodeId unknown[] = {NodeId(7)};
  EXPECT_FALSE(algorithms.bfs_layers_from(unknown));

  const NodeMap<NodeId> parents = algorithms.bfs_parents(NodeId(0)).value();
  ASSERT_EQ(parents.size(), 3u);
  // bfs_parents pairs the start with itself.
  EXPECT_EQ(parents[0], std::make_pair(NodeId(0), NodeId(0)));
  // Node 2 is reached first from 0 over the direct edge, not through 1.
  EXPECT_EQ(parents[2], std::make_pair(NodeId(2), NodeId(0)));
  EXPECT_TRUE(algorithms.bfs_parents(NodeId(7)).value().empty());

  EXPECT_EQ(numbers(algorithms.bidirectional_shortest_path(NodeId(0), NodeId(2)).value().value()),
            (std::vector<uint64_t>{0, 2}));
  // The edges point away from 0, so nothing leads from 2 back to it.
  EXPECT_FALSE(algorithms.bidirectional_shortest_path(NodeId(2), NodeId(0)).value());

  const TopologicalGenerations generations = algorithms.topological_generations().value();
  EXPECT_TRUE(generations.acyclic);
  // The generations are {0}, {1} and {2}, because 2 waits for both 0 and 1.
  EXPECT_EQ(generations.generations.size(), 3u);

  const NodeId every_node[] = {NodeId(2), NodeId(0), NodeId(1)};
  EXPECT_TRUE(algorithms.semi_synchronous_label_propagation(every_node));
  // The order must hold every node exactly once: a repeat fails, and so does a missing node.
  const NodeId repeated[] = {NodeId(2), NodeId(2), NodeId(1)};
  EXPECT_FALSE(algorithms.semi_synchronous_label_propagation(repeated));
  const NodeId missing[] = {NodeId(2), NodeId(1)};
  EXPECT_FALSE(algorithms.semi_synchronous_label_propagation(missing));
  EXPECT_EQ(algorithms.largest_first_coloring().value().size(), 3u);
  // The resolution is checked as finite, as in louvain.
  EXPECT_FALSE(algorithms.louvain_levels(std::numeric_limits<double>::infinity(), std::nullopt));
  EXPECT_EQ(algorithms.louvain_levels(1.0, std::nullopt).value().node_count(), 3u);
}

}  // namespace
}  // namespace velmora
