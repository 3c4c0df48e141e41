/*
 * Tests SnapshotCache on a TestGraph store. They check that a snapshot is reused per set of
 * options, that every write a snapshot reads yields a fresh one, that node properties and labels
 * keep the kept snapshot, that least-recently-used entries are dropped at capacity, and that
 * concurrent readers never see a snapshot missing a completed write. The helpers build options and
 * unwrap results.
 */
#include "adapters/plugins/algorithms/snapshot_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "adapters/plugins/algorithms/test_graph.h"

namespace velmora {
namespace {

// Options differing only in the weight property name, so each distinct name occupies its own cache
// entry.
SnapshotOptions weighted_by(const char* weight) {
  SnapshotOptions options;
  options.weight = weight;
  return options;
}

// On a failed get this records a test failure and yields null, so pointer comparisons still run.
std::shared_ptr<const GraphSnapshot> take(SnapshotCache& cache, const LpgStore& store,
                                          const SnapshotOptions& options = {}) {
  auto snapshot = cache.get(store, options);
  EXPECT_TRUE(snapshot.has_value());
  return snapshot ? *snapshot : nullptr;
}

TEST(SnapshotCacheTest, AnUnchangedGraphReusesItsSnapshotPerOptions) {
  TestGraph graph(3);
  graph.path({1, 2, 3});
  SnapshotCache cache;
  const auto plain = take(cache, graph.store());
  EXPECT_EQ(take(cache, graph.store()), plain);
  const auto weighted = take(cache, graph.store(), weighted_by("w"));
  EXPECT_NE(weighted, plain);
  EXPECT_EQ(take(cache, graph.store(), weighted_by("w")), weighted);
  EXPECT_EQ(take(cache, graph.store()), plain);
  EXPECT_EQ(cache.size(), 2u);
}

TEST(SnapshotCacheTest, EveryWriteThatASnapshotReadsGivesANewOne) {
  TestGraph graph(2);
  const EdgeId link = graph.edge(1, 2);
  SnapshotCache cache;
  struct Step {
    const char* name;
    std::function<void()> write;
    size_t live_nodes;
    size_t edges;
    double weight;
  };
  // Counts are cumulative from the start of two nodes and one edge. The expected weight is 1.0
  // whenever property "w" is absent from the link.
  const std::vector<Step> steps = {
      {"create node", [&] { graph.add_node(); }, 3, 1, 1.0},
      {"create edge", [&] { graph.edge(2, 3); }, 3, 2, 1.0},
      {"set weight", [&] { graph.store().set_edge_property(link, "w", Value::int64(4)); }, 3, 2, 4.0},
      {"change weight", [&] { graph.store().set_edge_property(link, "w", Value::float64(0.5)); }, 3, 2, 0.5},
      {"remove weight", [&] { graph.store().remove_edge_property(link, "w"); }, 3, 2, 1.0},
      {"delete node", [&] { graph.remove_node(3); }, 2, 1, 1.0},
      {"delete edge", [&] { graph.store().delete_edge(link, graph.store().direct_writer()); }, 2, 0, 1.0},
  };
  // Taken before any write so that each step compares against the snapshot of the step before.
  auto previous = take(cache, graph.store(), weighted_by("w"));
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.write();
    const auto current = take(cache, graph.store(), weighted_by("w"));
    EXPECT_NE(current, previous);
    EXPECT_EQ(current->node_count(), step.live_nodes);
    EXPECT_EQ(current->edge_count(), step.edges);
    // The last step deletes the only remaining edge, leaving no edge 0 to read.
    if (current->edge_count() > 0) {
      EXPECT_EQ(current->weight(0), step.weight);
    }
    previous = current;
  }
}

TEST(SnapshotCacheTest, NodePropertiesAndLabelsKeepTheSnapshot) {
  TestGraph graph(2);
  graph.edge(1, 2);
  SnapshotCache cache;
  const auto first = take(cache, graph.store());
  graph.store().set_node_property(NodeId(1), "name", Value::string("Ann"));
  graph.store().add_label(NodeId(1), "Person");
  EXPECT_EQ(take(cache, graph.store()), first);
}

TEST(SnapshotCacheTest, KeepsTheMostRecentlyUsedOptionsUpToItsCapacity) {
  TestGraph graph(2);
  graph.edge(1, 2);
  SnapshotCache cache;
  const char* names[] = {"a", "b", "c", "d"};
  std::vector<std::shared_ptr<const GraphSnapshot>> kept;
  for (const char* name : names) kept.push_back(take(cache, graph.store(), weighted_by(name)));
  EXPECT_EQ(take(cache, graph.store(), weighted_by("a")), kept[0]);
  // After "a" was reused, last use runs b, c, d, a, so "e" evicts "b".
  take(cache, graph.store(), weighted_by("e"));  // drops "b", the least recently used
  EXPECT_EQ(cache.size(), SnapshotCache::kCapacity);
  EXPECT_EQ(take(cache, graph.store(), weighted_by("a")), kept[0]);
  EXPECT_EQ(take(cache, graph.store(), weighted_by("c")), kept[2]);
  // "b" is rebuilt as a new snapshot, and adding it evicts "d", now the least recently used.
  EXPECT_NE(take(cache, graph.store(), weighted_by("b")), kept[1]);
  cache.clear();
  EXPECT_EQ(cache.size(), 0u);
}

TEST(SnapshotCacheTest, ASnapshotNeverMissesAWriteThatCompletedBeforeTheCall) {
  TestGraph graph(1);
  SnapshotCache cache;
  constexpr size_t kEdges = 400;
  // The number of edges whose creation has returned.
  std::atomic<size_t> completed{0};
  std::atomic<size_t> stale{0};
  std::thread writer([&] {
    for (size_t count = 0; count < kEdges; ++count) {
      graph.edge(1, 1);
      completed.store(count + 1, std::memory_order_release);
    }
  });
  std::vector<std::thread> readers;
  for (int reader = 0; reader < 2; ++reader) {
    readers.emplace_back([&] {
      while (completed.load(std::memory_order_acquire) < kEdges) {
        // Read before get, so every edge counted here completed before the call and must appear in
        // the snapshot. A smaller count, or a failed get, counts as stale.
        const size_t known = completed.load(std::memory_order_acquire);
        auto snapshot = cache.get(graph.store(), {});
        if (!snapshot || (*snapshot)->edge_count() < known) stale.fetch_add(1);
      }
    });
  }
  writer.join();
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(stale.load(), 0u);
  // Once every thread has joined, no write remains, so the cached or rebuilt snapshot holds all
  // 400 edges.
  EXPECT_EQ(take(cache, graph.store())->edge_count(), kEdges);
}

}  // namespace
}  // namespace velmora
