/*
 * Tests the NodeLookup operator on an LpgStore, once filing nodes by value and once through a
 * property index on Person and k, chosen by the test parameter. The helper node commits nodes
 * through the store's direct writer, and look_up runs the operator with no equality check and
 * groups the nodes it returns by input row. The first test covers which values share candidates,
 * how nulls, other labels and other value types are handled, and what a writer sees of its own
 * uncommitted node. The second test covers rows whose candidates are many.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "core/execution/operators/node_lookup.h"
#include "core/execution/test_support.h"

namespace velmora {
namespace {

using namespace testing;
namespace ex = expression;

// Each row's value looked up among nodes of one label, with and without a
// property index, as a statement's writer that has created a node of its own.
class NodeLookupTest : public ::testing::TestWithParam<bool> {
 protected:
  NodeLookupTest() : store_(std::make_shared<LpgStore>()) {}

  NodeId node(std::vector<std::string> labels, std::optional<Value> key) {
    const NodeId id = store_->create_node(labels, store_->direct_writer());
    if (key) {
      EXPECT_TRUE(store_->set_node_property(id, "k", *key));
    }
    return id;
  }

  // The nodes found for each input value, by position of the value.
  std::map<size_t, std::vector<NodeId>> look_up(const std::vector<Value>& values, ExecutionContext context) {
    Rows rows;
    // Column 0 holds the row's position so output rows can be grouped back; column 1 is read as
    // the variable v.
    for (size_t index = 0; index < values.size(); ++index) rows.push_back({I(static_cast<int64_t>(index)), values[index]});
    const std::vector<LogicalType> input{LogicalTypeId::Any, LogicalTypeId::Any};
    std::vector<LogicalType> output = input;
    output.emplace_back(LogicalTypeId::Node);
    // No check is passed, so the returned nodes are the operator's candidates, untested for
    // equality.
    auto lookup = make_node_lookup(context, source(input, {rows}), {{"Person"}, "k", ex::variable("v")}, output,
                                   {{"row", 0}, {"v", 1}});
    EXPECT_EQ(lookup->name(), "NodeLookup");
    auto drained = drain(*lookup);
    std::map<size_t, std::vector<NodeId>> found;
    if (!drained) {
      ADD_FAILURE() << "lookup failed";
      return found;
    }
    for (const auto& row : drained->rows) {
      // Column 2 is the appended Node column, read here as the node's id.
      found[static_cast<size_t>(row[0].as_int64())].push_back(NodeId(static_cast<uint64_t>(row[2].as_int64())));
    }
    return found;
  }

  std::shared_ptr<LpgStore> store_;
};

TEST_P(NodeLookupTest, FindsTheNodesThatMayEqualEachRowsValue) {
  const NodeId one = node({"Person"}, I(1));
  const NodeId one_float = node({"Person", "Admin"}, F(1.0));
  const NodeId two = node({"Person"}, I(2));
  node({"City"}, I(1));
  node({"Person"}, std::nullopt);
  const NodeId list = node({"Person"}, Value::list({I(1)}));
  if (GetParam()) {
    ASSERT_TRUE(store_->create_index("Person", "k"));
  }
  // A node the writer created, not yet committed, is found by its writer.
  PrivateWrites writes(TxId(5), kLatestEpoch);
  const WriteContext writer{&writes};
  const NodeId mine = store_->create_node(std::vector<std::string>{"Person"}, writer);
  ASSERT_TRUE(store_->set_node_property(mine, "k", I(7), writer));
  // The context views the store through the writer, so its own node, mine, is among the
  // candidates.
  const ExecutionContext context{store_, writer.view(), writer};

  // I(1) and F(1.0) both find one and one_float, which are filed together; S("1") finds neither,
  // and the City node is excluded by label.
  auto found = look_up({I(1), I(2), Value::null(), I(3), Value::list({I(1)}), F(1.0), I(7), S("1")}, context);
  EXPECT_EQ(found[0], (std::vector<NodeId>{one, one_float}));
  EXPECT_EQ(found[1], (std::vector<NodeId>{two}));
  EXPECT_FALSE(found.contains(2));  // null finds nothing
  EXPECT_FALSE(found.contains(3));
  EXPECT_EQ(found[4], (std::vector<NodeId>{list}));
  EXPECT_EQ(found[5], (std::vector<NodeId>{one, one_float}));
  EXPECT_EQ(found[6], (std::vector<NodeId>{mine}));
  EXPECT_FALSE(found.contains(7));

  // Others do not see the writer's node.
  EXPECT_FALSE(look_up({I(7)}, ExecutionContext::at_current_epoch(store_)).contains(0));
}

TEST_P(NodeLookupTest, ARowWithManyNodesSpreadsOverChunks) {
  std::vector<NodeId> nodes;
  // Alternating keys give 1500 nodes each for 0 and 1, while I(5) finds none.
  for (int index = 0; index < 3000; ++index) nodes.push_back(node({"Person"}, I(index % 2)));
  if (GetParam()) {
    ASSERT_TRUE(store_->create_index("Person", "k"));
  }
  auto found = look_up({I(0), I(5), I(1)}, ExecutionContext::at_current_epoch(store_));
  ASSERT_EQ(found[0].size(), 1500u);
  ASSERT_EQ(found[2].size(), 1500u);
  EXPECT_EQ(found[0].front(), nodes[0]);
  EXPECT_EQ(found[2].back(), nodes[2999]);
  EXPECT_FALSE(found.contains(1));
}

// With false, nodes are filed by value; with true, the index is created after the nodes.
INSTANTIATE_TEST_SUITE_P(IndexedOrNot, NodeLookupTest, ::testing::Values(false, true));

}  // namespace
}  // namespace velmora
