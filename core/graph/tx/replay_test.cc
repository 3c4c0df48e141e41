/*
 * Checks that replay rebuilds a graph from what a commit log received. A log that copies every
 * committed change is attached to a transaction manager. A mix of direct writes, a committed
 * transaction and an aborted one is then replayed onto an empty store. The test compares text
 * dumps of both stores and checks the id counters. A second test feeds changes that name a missing
 * id to an empty store. Each must fail with the right error and leave no node slot or label
 * behind.
 */
#include "core/graph/tx/replay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/graph/tx/transaction_manager.h"

namespace velmora {
namespace {

// Keeps every committed change, as a durable log would.
class KeepingLog final : public CommitLog {
 public:
  Status append(TxId, EpochId, CommittedChanges& changes) override {
    // Copied because the views a cursor hands out stay valid only until it moves on.
    const std::vector<CommittedChange> copied = changes.copy();
    kept.insert(kept.end(), copied.begin(), copied.end());
    return {};
  }
  std::vector<CommittedChange> kept;
};

// The whole graph as text, in id order: what replay must reproduce.
std::vector<std::string> describe(const LpgStore& store) {
  std::vector<std::string> lines;
  for (NodeId id : store.node_ids()) {
    const Node node = *store.get_node(id);
    std::vector<std::string> labels;
    for (const SharedString& label : node.labels) labels.push_back(label.str());
    // Sorted so the dump does not depend on the order in which the store keeps a node's labels.
    std::sort(labels.begin(), labels.end());
    std::string line = "node " + std::to_string(id.value);
    for (const std::string& label : labels) line += " :" + label;
    for (const auto& [key, value] : node.properties) line += " " + std::string(key.view()) + "=" + value.debug_text();
    lines.push_back(line);
  }
  for (EdgeId id : store.edge_ids(store.current_view())) {
    const Edge edge = *store.get_edge(id);
    std::string line = "edge " + std::to_string(id.value) + " " + std::to_string(edge.source.value) + "->" +
                       std::to_string(edge.target.value) + " " + edge.type.str();
    for (const auto& [key, value] : edge.properties) line += " " + std::string(key.view()) + "=" + value.debug_text();
    lines.push_back(line);
  }
  return lines;
}

TEST(ReplayTest, ReplayingTheCommitLogOnAnEmptyStoreRebuildsTheGraph) {
  auto store = std::make_shared<LpgStore>();
  TransactionManager manager(store);
  auto log = std::make_shared<KeepingLog>();
  manager.set_commit_log(log);
  auto direct = [&](auto&& write) { ASSERT_TRUE(manager.write_directly(write)); };

  // Direct writes, a committed transaction with every kind of change, and a
  // rolled-back one that must leave no trace.
  NodeId ann;
  NodeId bob;
  direct([&](const WriteContext& writer) -> Result<bool> {
    ann = store->create_node(std::vector<std::string>{"Person"},
                             std::vector<PropertyAssignment>{{"name", Value::string("Ann")}}, writer);
    bob = store->create_node(std::vector<std::string>{"Person", "Admin"}, writer);
    return true;
  });
  // The transaction makes every kind of change except ImportKeys, so each replay branch that
  // touches the graph is exercised.
  const TxId tx = manager.begin();
  const WriteContext writer = manager.transaction(tx)->writer();
  const EdgeId knows = store->create_edge(ann, bob, "KNOWS", writer).value();
  ASSERT_TRUE(store->set_edge_property(knows, "since", Value::int64(2020), writer));
  ASSERT_TRUE(store->set_node_property(bob, "age", Value::int64(41), writer));
  ASSERT_TRUE(store->set_node_property(ann, "age", Value::float64(33.5), writer));
  store->remove_node_property(ann, "name", writer);
  ASSERT_TRUE(store->add_label(ann, "Admin", writer));
  ASSERT_TRUE(store->remove_label(bob, "Admin", writer));
  const NodeId temporary = store->create_node({}, writer);
  ASSERT_TRUE(store->create_edge(temporary, ann, "T", writer));
  // The temporary node's edges go first, so the log holds the edge deletion before the node
  // deletion and replay can delete the node.
  store->delete_node_edges(temporary, writer);
  ASSERT_TRUE(store->delete_node(temporary, writer));
  ASSERT_TRUE(manager.commit(tx));
  // Abort reverts without reaching commit_locked, so this node's creation never reaches the log.
  const TxId undone = manager.begin();
  store->create_node({}, manager.transaction(undone)->writer());
  ASSERT_TRUE(manager.abort(undone));
  direct([&](const WriteContext& direct_writer) -> Result<bool> {
    // A self-loop created and deleted in one direct write: replay must apply CreateEdge before
    // DeleteEdge to end with no such edge.
    const EdgeId loop = store->create_edge(bob, bob, "SELF", direct_writer).value();
    store->remove_edge_property(knows, "since", direct_writer);
    return store->delete_edge(loop, direct_writer);
  });

  LpgStore replayed;
  ASSERT_TRUE(replay(replayed, log->kept));
  EXPECT_EQ(describe(replayed), describe(*store));
  // Ids are never reused after a replay: the counters are past every id.
  EXPECT_EQ(replayed.next_node_id(), store->next_node_id() - 1);  // the rolled-back node's id was never logged
  // All three edges (KNOWS, T and SELF) were logged, so the edge counters agree.
  EXPECT_EQ(replayed.next_edge_id(), store->next_edge_id());
  const uint64_t next = replayed.next_node_id();
  // A fresh creation must take the counter's value, proving replay moved the counter past every
  // logged id.
  EXPECT_EQ(replayed.create_node({}, replayed.direct_writer()), NodeId(next));
}

TEST(ReplayTest, ChangesToMissingEntitiesFailAndChangeNothing) {
  LpgStore store;
  // Id 3 names nothing in the empty store, so every case must fail.
  const CommittedChange cases[] = {
      CommittedChange::delete_node(NodeId(3)),
      CommittedChange::delete_edge(EdgeId(3)),
      CommittedChange::set_node_property(NodeId(3), "x", Value::int64(1)),
      CommittedChange::set_edge_property(EdgeId(3), "x", Value::int64(1)),
      CommittedChange::remove_node_property(NodeId(3), "x"),
      CommittedChange::remove_edge_property(EdgeId(3), "x"),
      CommittedChange::add_label(NodeId(3), "L"),
      CommittedChange::remove_label(NodeId(3), "L"),
  };
  for (const CommittedChange& change : cases) {
    auto applied = replay(store, change);
    ASSERT_FALSE(applied) << change.debug_text();
    // is_edge_change picks which of the two messages the case expects.
    EXPECT_EQ(applied.error().to_text(), change.is_edge_change() ? "Edge not found: 3" : "Node not found: 3")
        << change.debug_text();
  }
  // Zero node slots shows a failed property set did not create the node; zero labels shows
  // add_label registered nothing.
  EXPECT_EQ(store.stats().node_slots, 0u);
  EXPECT_EQ(store.label_count(), 0u);
}

}  // namespace
}  // namespace velmora
