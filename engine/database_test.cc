#include "engine/database.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(DatabaseTest, InMemoryDatabaseStartsEmpty) {
  auto database = Database::open(DatabaseConfig::in_memory()).value();
  EXPECT_EQ(database->node_count(), 0u);
  EXPECT_EQ(database->edge_count(), 0u);
  EXPECT_EQ(database->label_count(), 0u);
  EXPECT_EQ(database->property_key_count(), 0u);
  EXPECT_EQ(database->create_node({}), NodeId(0));
  EXPECT_EQ(database->create_edge(NodeId(0), NodeId(0), "T"), EdgeId(0));
  EXPECT_FALSE(database->delete_node(NodeId(42)));
}

TEST(DatabaseTest, PropertiesComeBackOrderedByKey) {
  auto database = Database::open(DatabaseConfig::in_memory()).value();
  const std::vector<PropertyAssignment> properties = {{"b", Value::int64(2)}, {"a", Value::int64(1)}};
  const NodeId id = database->create_node_with_properties(std::vector<std::string>{"L"}, properties);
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
  EXPECT_EQ(database->create_node({}), NodeId(0));
}

TEST(DatabaseTest, OpeningOnAPathDoesNotPretendToPersist) {
  auto opened = Database::open(DatabaseConfig::on_path("/tmp/velmora-not-yet"));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind(), ErrorKind::Internal);
}

}  // namespace
}  // namespace velmora
