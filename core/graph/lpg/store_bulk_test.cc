/*
 * Tests that bulk creation through one private write set matches entity-by-entity creation once
 * committed, that reverting that write set removes everything it made, and that edges to unseen
 * nodes fail with no side effects. The helpers commit a write set under the store's commit lock
 * and turn shared strings into plain ones so that label lists from two stores compare by content.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/graph/lpg/store.h"
#include "core/graph/tx/commit_log.h"

namespace velmora {
namespace {

// The commit lock is held for the whole publish and released on return; the epoch the writes were
// published at is returned.
EpochId commit(LpgStore& store, PrivateWrites& writes) {
  auto commit_lock = store.lock_commits();
  return store.publish(writes, commit_lock).epoch;
}

std::vector<std::string> texts(std::vector<SharedString> shared) {
  std::vector<std::string> out;
  for (const SharedString& text : shared) out.push_back(text.str());
  return out;
}

// Entities created in bulk read back exactly as the same entities created one
// by one: labels, properties (nulls left out), endpoints, types, adjacency in
// both directions and the label index.
TEST(StoreBulkTest, BulkCreationReadsLikeSingleCreation) {
  const std::vector<std::string> labels = {"Person", "Admin"};
  // Row 1 has no name and row 2 no age; the bulk path skips null values, so the single path leaves
  // those properties out to match.
  const std::vector<Value> names = {Value::string("ada"), Value::null(), Value::string("a longer name than fits")};
  const std::vector<Value> ages = {Value::int64(36), Value::int64(41), Value::null()};
  // Edge 2 is a self loop on node 0, and node 0 is both a source and a target, so both adjacency
  // directions get several entries for one node.
  const std::vector<NodeId> sources = {NodeId(0), NodeId(2), NodeId(0)};
  const std::vector<NodeId> targets = {NodeId(1), NodeId(0), NodeId(0)};
  const std::vector<Value> since = {Value::null(), Value::int64(2001), Value::float64(0.5)};

  LpgStore single;
  for (size_t row = 0; row < 3; ++row) {
    std::vector<PropertyAssignment> properties;
    if (!names[row].is_null()) properties.emplace_back("name", names[row]);
    if (!ages[row].is_null()) properties.emplace_back("age", ages[row]);
    PrivateWrites writes(TxId(5), kLatestEpoch);
    single.create_node(labels, properties, WriteContext{&writes});
    commit(single, writes);
  }
  for (size_t row = 0; row < 3; ++row) {
    std::vector<PropertyAssignment> properties;
    if (!since[row].is_null()) properties.emplace_back("since", since[row]);
    single.create_edge(sources[row], targets[row], "KNOWS", properties, WriteContext{nullptr}).value();
  }

  LpgStore bulk;
  PrivateWrites writes(TxId(5), kLatestEpoch);
  const WriteContext writer{&writes};
  const std::vector<LpgStore::PropertyColumn> node_columns = {{"name", names}, {"age", ages}};
  // The store is fresh, so the first id handed out is 0.
  EXPECT_EQ(bulk.create_nodes(3, labels, node_columns, writer), NodeId(0));
  const std::vector<LpgStore::PropertyColumn> edge_columns = {{"since", since}};
  EXPECT_EQ(bulk.create_edges(sources, targets, "KNOWS", edge_columns, writer).value(), EdgeId(0));
  // Nobody else sees them before the commit; the writer does.
  EXPECT_EQ(bulk.node_count(), 0u);
  EXPECT_FALSE(bulk.get_node(NodeId(1)));
  EXPECT_TRUE(bulk.get_node(NodeId(1), writes.view()));
  // The changes are recorded one by one, for undo and the durable log.
  {
    // The changes are read under the commit lock, as publish does.
    auto commit_lock = bulk.lock_commits();
    const std::vector<CommittedChange> changes = committed_changes(bulk, writes);
    // 3 CreateNode, then 4 node properties (two names and two ages are not null), then 3
    // CreateEdge, then 2 edge properties. Creations come before properties, and properties go
    // column by column, so the changes run: 3 name of node 0, 4 name of node 2, 5 and 6 ages, 7 to
    // 9 edges, 10 since of edge 1, 11 since of edge 2.
    ASSERT_EQ(changes.size(), 3u + 4u + 3u + 2u);
    EXPECT_EQ(changes[0].debug_text(), "CreateNode(0, [\"Person\", \"Admin\"])");
    EXPECT_EQ(changes[3].debug_text(), "SetNodeProperty(0, \"name\", String(\"ada\"))");
    EXPECT_EQ(changes[7].debug_text(), "CreateEdge(0, 0 -> 1, \"KNOWS\")");
    EXPECT_EQ(changes[11].debug_text(), "SetEdgeProperty(2, \"since\", Float64(0.5))");
  }
  commit(bulk, writes);

  ASSERT_EQ(bulk.node_count(), single.node_count());
  ASSERT_EQ(bulk.edge_count(), single.edge_count());
  // There are three nodes and three edges, so each id is checked once as a node and once as an
  // edge.
  for (uint64_t id = 0; id < 3; ++id) {
    const auto expected = single.get_node(NodeId(id));
    const auto actual = bulk.get_node(NodeId(id));
    ASSERT_TRUE(expected && actual);
    EXPECT_EQ(texts(actual->labels), texts(expected->labels));
    EXPECT_EQ(actual->properties, expected->properties) << id;
    const auto expected_edge = single.get_edge(EdgeId(id));
    const auto actual_edge = bulk.get_edge(EdgeId(id));
    ASSERT_TRUE(expected_edge && actual_edge);
    EXPECT_EQ(actual_edge->source, expected_edge->source);
    EXPECT_EQ(actual_edge->target, expected_edge->target);
    EXPECT_EQ(actual_edge->type.str(), "KNOWS");
    EXPECT_EQ(actual_edge->properties, expected_edge->properties) << id;
    for (Direction direction : {Direction::Outgoing, Direction::Incoming}) {
      EXPECT_EQ(bulk.neighbors(NodeId(id), direction), single.neighbors(NodeId(id), direction));
    }
  }
  EXPECT_EQ(bulk.nodes_with_label("Admin"), single.nodes_with_label("Admin"));
}

TEST(StoreBulkTest, UndoRemovesEverythingABulkWriterCreated) {
  LpgStore store;
  // Made with the direct writer, so it is outside the write set that is reverted and must survive.
  const NodeId existing = store.create_node(std::vector<std::string>{"L"}, store.direct_writer());
  PrivateWrites writes(TxId(5), kLatestEpoch);
  const WriteContext writer{&writes};
  const std::vector<Value> values = {Value::int64(1), Value::int64(2)};
  const std::vector<LpgStore::PropertyColumn> columns = {{"x", values}};
  const NodeId first = store.create_nodes(2, std::vector<std::string>{"L"}, columns, writer);
  const std::vector<NodeId> sources = {first, existing};
  // The new edges run into and out of the existing node, so its adjacency lists gain entries in
  // both directions that the revert has to take back out.
  const std::vector<NodeId> targets = {existing, NodeId(first.value + 1)};
  ASSERT_TRUE(store.create_edges(sources, targets, "T", columns, writer));
  store.revert(writes);
  EXPECT_TRUE(writes.empty());
  EXPECT_EQ(store.node_count(), 1u);
  EXPECT_EQ(store.edge_count(), 0u);
  EXPECT_EQ(store.nodes_with_label("L"), std::vector<NodeId>{existing});
  EXPECT_TRUE(store.neighbors(existing, Direction::Both).empty());
  EXPECT_FALSE(store.node_property(first, "x", writes.view()));
  // Zero means every adjacency entry pushed by create_edges was removed, not just hidden.
  EXPECT_EQ(store.stats().adjacency_entries, 0u);
}

TEST(StoreBulkTest, EdgesToNodesTheWriterCannotSeeCreateNothing) {
  LpgStore store;
  const NodeId kept = store.create_node(std::vector<std::string>{}, store.direct_writer());
  const NodeId deleted = store.create_node(std::vector<std::string>{}, store.direct_writer());
  store.delete_node(deleted, store.direct_writer());
  PrivateWrites writes(TxId(5), kLatestEpoch);
  const uint64_t next_edge = store.next_edge_id();
  // One end was deleted and the other was never created; in each call the first edge is valid, so
  // the failure comes from the second edge.
  for (NodeId missing : {deleted, NodeId(99)}) {
    const std::vector<NodeId> sources = {kept, kept};
    const std::vector<NodeId> targets = {kept, missing};
    auto created = store.create_edges(sources, targets, "T", {}, WriteContext{&writes});
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().to_text(), Error::node_not_found(missing).to_text());
    // Every end is checked before anything is recorded, so a failed call leaves the write set
    // empty.
    EXPECT_TRUE(writes.empty());
  }
  // Edge ids are taken only after all ends pass, so failed calls use up none.
  EXPECT_EQ(store.next_edge_id(), next_edge);
  EXPECT_EQ(store.stats().adjacency_entries, 0u);
}

}  // namespace
}  // namespace velmora
