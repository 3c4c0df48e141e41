#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/graph/lpg/store.h"

namespace velmora {
namespace {

TEST(StoreConcurrencyTest, WritersGetDistinctIdsWhileReadersRun) {
  LpgStore store;
  constexpr int kWriters = 4;
  constexpr int kNodesPerWriter = 2000;
  std::vector<std::vector<NodeId>> created(kWriters);
  std::atomic<bool> done{false};
  std::atomic<size_t> torn_reads{0};

  std::vector<std::thread> threads;
  for (int writer = 0; writer < kWriters; ++writer) {
    threads.emplace_back([&, writer] {
      const std::vector<std::string> labels = {"Person"};
      NodeId previous = NodeId::invalid();
      for (int index = 0; index < kNodesPerWriter; ++index) {
        const NodeId id = store.create_node(labels, store.direct_writer());
        // Both properties are written together; readers must never see "b"
        // without the node being whole.
        store.set_node_property(id, "a", Value::int64(index));
        store.set_node_property(id, "b", Value::string("text"));
        if (!previous.is_invalid()) store.create_edge(previous, id, "NEXT", store.direct_writer());
        if (index % 10 == 0) store.delete_node(id, store.direct_writer());
        created[writer].push_back(id);
        previous = id;
      }
    });
  }
  for (int reader = 0; reader < 2; ++reader) {
    threads.emplace_back([&] {
      while (!done.load()) {
        for (NodeId id : store.nodes_with_label(*store.label_id("Person"), store.current_view())) {
          if (auto node = store.get_node(id)) {
            if (const Value* text = node->property("b"); text != nullptr && text->as_string() != "text") ++torn_reads;
          }
          for (const Neighbor& entry : store.out_neighbors(id)) {
            if (!store.get_edge(entry.edge)) continue;  // may be gone by now; must not crash
          }
        }
        (void)store.node_count();
        (void)store.edge_count();
      }
    });
  }
  for (int writer = 0; writer < kWriters; ++writer) threads[writer].join();
  done = true;
  for (size_t index = kWriters; index < threads.size(); ++index) threads[index].join();

  std::set<NodeId> unique;
  for (const auto& ids : created) unique.insert(ids.begin(), ids.end());
  EXPECT_EQ(unique.size(), static_cast<size_t>(kWriters * kNodesPerWriter));
  EXPECT_EQ(store.node_count(), static_cast<size_t>(kWriters * kNodesPerWriter * 9 / 10));
  EXPECT_EQ(store.edge_count(), static_cast<size_t>(kWriters * (kNodesPerWriter - 1)));
  EXPECT_EQ(torn_reads.load(), 0u);
}

// A whole-node or whole-edge read that races with deletions sees the entity
// with all its labels and properties, or not at all: never a node that is
// still there but already stripped.
// A sink that only counts what it is handed.
class CountingSink final : public EntitySink {
 public:
  void reserve(size_t, size_t) override { ++calls; }
  void add_property(const PropertyKey&, const StoredValue&) override { ++calls; }
  void add_label(const SharedString&) override { ++calls; }
  void set_type(const SharedString&) override { ++calls; }
  int calls = 0;
};

TEST(StoreConcurrencyTest, ReadsThatMustNotWaitGiveUpWhileAWriterIsQueuedBehindALongReader) {
  LpgStore store;
  const NodeId first = store.create_node({}, store.direct_writer());
  const NodeId second = store.create_node({}, store.direct_writer());
  const EdgeId edge = store.create_edge(first, second, "T", store.direct_writer());
  store.set_edge_property(edge, "w", Value::int64(1));

  // A walk over every edge holds the edges' lock until it is told to finish;
  // a writer then queues for that lock, and the store's locks prefer writers.
  std::atomic<bool> walking{false};
  std::atomic<bool> finish{false};
  std::thread walker([&] {
    store.visit_out_edges(store.current_view(), [&](NodeId, const Neighbor&) {
      walking = true;
      while (!finish) std::this_thread::yield();
    });
  });
  while (!walking) std::this_thread::yield();
  std::thread writer([&] { store.create_edge(second, first, "T", store.direct_writer()); });

  CountingSink sink;
  EdgeEndpoints endpoints{};
  while (store.try_read_edge(edge, store.current_view(), sink, endpoints) != LpgStore::ReadAttempt::Busy) {
    // Until the writer has queued, the read goes through.
    ASSERT_EQ(sink.calls, 3);
    sink.calls = 0;
    std::this_thread::yield();
  }
  EXPECT_EQ(sink.calls, 0);
  // Reads that need none of the edges' locks go on.
  EXPECT_EQ(store.try_read_node(first, store.current_view(), sink), LpgStore::ReadAttempt::Found);

  finish = true;
  walker.join();
  writer.join();
  sink.calls = 0;
  EXPECT_EQ(store.try_read_edge(edge, store.current_view(), sink, endpoints), LpgStore::ReadAttempt::Found);
  EXPECT_EQ(sink.calls, 3);
  EXPECT_EQ(endpoints.target, second);
}

TEST(StoreConcurrencyTest, ReadsSeeDeletedEntitiesWholeOrNotAtAll) {
  LpgStore store;
  constexpr int kNodes = 20000;
  const std::vector<std::string> labels = {"Person", "Employee"};
  std::vector<NodeId> nodes;
  std::vector<EdgeId> edges;
  for (int index = 0; index < kNodes; ++index) {
    const NodeId id = store.create_node(labels, store.direct_writer());
    store.set_node_property(id, "a", Value::int64(index));
    store.set_node_property(id, "b", Value::string("text"));
    if (!nodes.empty()) {
      edges.push_back(store.create_edge(nodes.back(), id, "NEXT", store.direct_writer()));
      store.set_edge_property(edges.back(), "weight", Value::float64(0.5));
    }
    nodes.push_back(id);
  }

  // Readers keep reading the node and edge that are being deleted.
  std::atomic<int> deleting{0};
  std::atomic<size_t> stripped_nodes{0};
  std::atomic<size_t> stripped_edges{0};
  std::vector<std::thread> readers;
  for (int reader = 0; reader < 2; ++reader) {
    readers.emplace_back([&] {
      for (int index = deleting.load(); index < kNodes; index = deleting.load()) {
        if (auto node = store.get_node(nodes[index])) {
          if (node->labels.size() != 2 || node->properties.size() != 2) ++stripped_nodes;
        }
        if (index + 1 < kNodes) {
          if (auto edge = store.get_edge(edges[index])) {
            if (edge->type.view() != "NEXT" || edge->properties.size() != 1) ++stripped_edges;
          }
        }
      }
    });
  }
  for (int index = 0; index < kNodes; ++index) {
    if (index + 1 < kNodes) {
      EXPECT_TRUE(store.delete_edge(edges[index], store.direct_writer()));
    }
    EXPECT_TRUE(store.delete_node(nodes[index], store.direct_writer()));
    deleting = index + 1;
  }
  for (std::thread& reader : readers) reader.join();

  EXPECT_EQ(stripped_nodes.load(), 0u);
  EXPECT_EQ(stripped_edges.load(), 0u);
  EXPECT_EQ(store.node_count(), 0u);
}

// One writer moves amounts between two properties of two nodes, a commit per
// move; readers of pinned snapshots read the same sum twice, however many
// commits come in between, and readers of the latest state read each commit
// whole.
TEST(StoreConcurrencyTest, SnapshotsAreRepeatableAndCommitsWholeWhileAWriterCommits) {
  LpgStore store;
  const NodeId a = store.create_node({}, store.direct_writer());
  const NodeId b = store.create_node({}, store.direct_writer());
  ASSERT_TRUE(store.set_node_property(a, "balance", Value::int64(500)));
  ASSERT_TRUE(store.set_node_property(b, "balance", Value::int64(500)));
  const PropertyKeyId key = *store.node_property_key("balance");
  const std::vector<NodeId> both = {a, b};
  auto sum = [&](const ReadView& view) {
    int64_t total = 0;
    store.for_each_node_property(view, key, both, [&](size_t, const Value* value) { total += value->as_int64(); });
    return total;
  };

  std::atomic<bool> done{false};
  std::atomic<size_t> reads{0};
  std::atomic<size_t> wrong_sums{0};
  std::atomic<size_t> unrepeatable{0};
  std::vector<std::thread> readers;
  for (int reader = 0; reader < 2; ++reader) {
    readers.emplace_back([&] {
      while (!done.load()) {
        if (sum(store.current_view()) != 1000) ++wrong_sums;
        const PinnedSnapshot snapshot = store.pin_snapshot();
        const int64_t first = store.node_property(a, key, snapshot.view())->as_int64();
        std::this_thread::yield();
        if (sum(snapshot.view()) != 1000) ++wrong_sums;
        if (store.node_property(a, key, snapshot.view())->as_int64() != first) ++unrepeatable;
        ++reads;
      }
    });
  }
  // Enough moves that the readers read all along.
  for (int move = 0; move < 3000 || reads.load() < 1000; ++move) {
    PrivateWrites writes(TxId(2), store.current_epoch());
    const WriteContext writer{&writes};
    const int64_t from = store.node_property(a, key, writes.view())->as_int64();
    const int64_t to = store.node_property(b, key, writes.view())->as_int64();
    const int64_t amount = move % 2 == 0 ? 1 : -1;
    ASSERT_TRUE(store.set_node_property(a, "balance", Value::int64(from - amount), writer));
    ASSERT_TRUE(store.set_node_property(b, "balance", Value::int64(to + amount), writer));
    auto commit_lock = store.lock_commits();
    store.publish(writes, commit_lock);
  }
  done = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(wrong_sums.load(), 0u);
  EXPECT_EQ(unrepeatable.load(), 0u);
  store.reclaim();
  EXPECT_EQ(store.stats().kept_property_values, 0u);
}

}  // namespace
}  // namespace velmora
