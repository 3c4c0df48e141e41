#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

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

}  // namespace
}  // namespace velmora
