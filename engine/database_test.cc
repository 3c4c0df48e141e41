#include "engine/database.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace velmora {
namespace {

TEST(DatabaseTest, InMemoryDatabaseStartsEmpty) {
  auto database = Database::open(DatabaseConfig::in_memory()).value();
  EXPECT_EQ(database->node_count(), 0u);
  EXPECT_EQ(database->edge_count(), 0u);
  EXPECT_EQ(database->label_count(), 0u);
  EXPECT_EQ(database->property_key_count(), 0u);
  EXPECT_EQ(database->create_node({}).value(), NodeId(0));
  EXPECT_EQ(database->create_edge(NodeId(0), NodeId(0), "T").value(), EdgeId(0));
  EXPECT_FALSE(database->delete_node(NodeId(42)).value());
}

TEST(DatabaseTest, PropertiesComeBackOrderedByKey) {
  auto database = Database::open(DatabaseConfig::in_memory()).value();
  const std::vector<PropertyAssignment> properties = {{"b", Value::int64(2)}, {"a", Value::int64(1)}};
  const NodeId id = database->create_node_with_properties(std::vector<std::string>{"L"}, properties).value();
  const auto node = database->get_node(id);
  ASSERT_TRUE(node);
  ASSERT_EQ(node->properties.size(), 2u);
  EXPECT_EQ(node->properties[0].first.view(), "a");
  EXPECT_EQ(node->properties[1].first.view(), "b");
}

TEST(DatabaseTest, CloseTwiceAndKeepWorking) {
  auto database = Database::open(DatabaseConfig::in_memory()).value();
  EXPECT_TRUE(database->close());
  EXPECT_TRUE(database->close());
  EXPECT_FALSE(database->is_open());
  EXPECT_EQ(database->create_node({}).value(), NodeId(0));
}

TEST(DatabaseTest, OpeningOnAPathDoesNotPretendToPersist) {
  auto opened = Database::open(DatabaseConfig::on_path("/tmp/velmora-not-yet"));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind(), ErrorKind::Internal);
}

TEST(DatabaseTest, DirectReadsAndWritesFollowCommittedTransactions) {
  auto database = Database::open(DatabaseConfig::in_memory()).value();
  auto& transactions = *database->transaction_manager();
  const TxId tx = transactions.begin();
  const NodeId pending =
      database->store()->create_node(std::vector<std::string>{"L"}, transactions.transaction(tx)->writer());
  EXPECT_FALSE(database->get_node(pending));
  EXPECT_EQ(database->node_count(), 0u);

  ASSERT_TRUE(transactions.commit(tx));
  EXPECT_TRUE(database->get_node(pending));
  // Direct writes after the commit act at the advanced epoch: visible at once,
  // and a deletion hides the node at once.
  const NodeId direct = database->create_node({}).value();
  EXPECT_TRUE(database->get_node(direct));
  EXPECT_EQ(database->node_count(), 2u);
  EXPECT_TRUE(database->delete_node(pending).value());
  EXPECT_FALSE(database->get_node(pending));
  EXPECT_EQ(database->node_count(), 1u);
}

TEST(DatabaseTest, ConcurrentDirectWritesGetDistinctIds) {
  auto database = Database::open(DatabaseConfig::in_memory()).value();
  constexpr int kThreads = 4;
  constexpr int kNodesPerThread = 300;
  std::vector<std::vector<NodeId>> created(kThreads);
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([&, thread] {
      for (int count = 0; count < kNodesPerThread; ++count) {
        const std::vector<PropertyAssignment> properties = {{"thread", Value::int64(thread)}};
        const NodeId id = database->create_node_with_properties(std::vector<std::string>{"T"}, properties).value();
        ASSERT_TRUE(database->create_edge(id, id, "SELF"));
        created[thread].push_back(id);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  std::set<NodeId> distinct;
  for (int thread = 0; thread < kThreads; ++thread) {
    for (NodeId id : created[thread]) {
      distinct.insert(id);
      const auto node = database->get_node(id);
      ASSERT_TRUE(node);
      ASSERT_NE(node->property("thread"), nullptr);
      EXPECT_EQ(node->property("thread")->as_int64(), thread);
    }
  }
  EXPECT_EQ(distinct.size(), size_t{kThreads * kNodesPerThread});
  EXPECT_EQ(database->node_count(), distinct.size());
  EXPECT_EQ(database->edge_count(), distinct.size());
  EXPECT_EQ(database->label_count(), 1u);
}

}  // namespace
}  // namespace velmora
