/*
 * Checks describe_schema on a small graph that has deleted entities, and on an empty graph. Each
 * entry list is turned into one compact string, so names, order, counts and kinds are compared in
 * a single check.
 */
#include "engine/schema.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/database.h"

namespace velmora {
namespace {

// "name count key:Kind|Kind key:Kind" for each entry, joined by "; ".
std::string summary(const std::vector<SchemaEntry>& entries) {
  std::string text;
  for (const SchemaEntry& entry : entries) {
    if (!text.empty()) text += "; ";
    text += entry.name + " " + std::to_string(entry.count);
    for (const PropertyKinds& property : entry.properties) {
      text += " " + property.key + ":";
      for (size_t index = 0; index < property.kinds.size(); ++index) {
        if (index > 0) text += "|";
        text += tag_name(property.kinds[index]);
      }
    }
  }
  return text;
}

TEST(SchemaTest, CountsLabelsAndEdgeTypesWithTheKindsOfTheirValues) {
  auto database = Database::open(DatabaseConfig::in_memory()).value();
  const std::vector<std::string> person = {"Person"};
  const std::vector<std::string> admin = {"Person", "Admin"};
  const NodeId ann = database->create_node_with_properties(
      person, std::vector<PropertyAssignment>{{"name", Value::string("Ann")}, {"age", Value::int64(30)}}).value();
  // Ann's three-letter name and Bob's 40-character one must both report String. Bob's Float64 age
  // joins Ann's Int64 age, giving age:Int64|Float64.
  const NodeId bob = database->create_node_with_properties(
      admin, std::vector<PropertyAssignment>{{"name", Value::string(std::string(40, 'b'))}, {"age", Value::float64(2.5)}}).value();
  // This node has no labels, so it adds to node_count but to no entry.
  const NodeId plain = database->create_node({}).value();
  // This node is deleted below, so neither the label Gone nor the key x may appear.
  const NodeId gone = database->create_node_with_properties(
      std::vector<std::string>{"Gone"}, std::vector<PropertyAssignment>{{"x", Value::null()}}).value();
  ASSERT_TRUE(database->create_edge_with_properties(ann, bob, "KNOWS",
                                                    std::vector<PropertyAssignment>{{"since", Value::int64(2020)}}));
  // An empty list still records its key, with the kind List.
  ASSERT_TRUE(database->create_edge_with_properties(bob, plain, "KNOWS",
                                                    std::vector<PropertyAssignment>{{"tags", Value::list({})}}));
  // The LIKES edge is deleted, so no LIKES entry appears; OWNS has no properties, so its entry
  // shows only a name and a count.
  const EdgeId deleted = database->create_edge(ann, plain, "LIKES").value();
  ASSERT_TRUE(database->create_edge(plain, ann, "OWNS"));
  ASSERT_TRUE(database->delete_node(gone).value());
  ASSERT_TRUE(database->delete_edge(deleted).value());

  const GraphSchema schema = describe_schema(*database->store(), database->store()->current_view());
  EXPECT_EQ(schema.node_count, 3u);
  EXPECT_EQ(schema.edge_count, 3u);
  // Person counts 2 because Bob carries both labels, and Admin sorts before Person by name.
  EXPECT_EQ(summary(schema.labels), "Admin 1 age:Float64 name:String; Person 2 age:Int64|Float64 name:String");
  EXPECT_EQ(summary(schema.edge_types), "KNOWS 2 since:Int64 tags:List; OWNS 1");
}

TEST(SchemaTest, AnEmptyGraphHasNothing) {
  auto database = Database::open(DatabaseConfig::in_memory()).value();
  // With no nodes and no edges, both tally maps stay empty.
  const GraphSchema schema = describe_schema(*database->store(), database->store()->current_view());
  EXPECT_EQ(schema.node_count, 0u);
  EXPECT_EQ(schema.edge_count, 0u);
  EXPECT_TRUE(schema.labels.empty());
  EXPECT_TRUE(schema.edge_types.empty());
}

}  // namespace
}  // namespace velmora
