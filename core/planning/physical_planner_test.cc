#include "core/planning/physical_planner.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/execution/result_collector.h"
#include "core/planning/plan_test_support.h"

namespace velmora {
namespace {

using namespace plan_builders;

LogicalExpression has_label(std::string variable, std::string label) {
  return FunctionCallExpression{"haslabel",
                                {LogicalExpression::variable(std::move(variable)),
                                 LogicalExpression::literal(Value::string(label))}};
}

LogicalExpression equals(std::string variable, std::string property, int64_t value) {
  return LogicalExpression::binary(LogicalExpression::property(std::move(variable), std::move(property)),
                                   BinaryOp::Eq, LogicalExpression::literal(Value::int64(value)));
}

size_t row_count(const std::shared_ptr<LpgStore>& store, const LogicalOperator& plan) {
  auto physical = PhysicalPlanner(ExecutionContext::at_current_epoch(store)).plan(plan);
  EXPECT_TRUE(physical) << physical.error().to_text();
  if (!physical) return 0;
  auto result = collect(*physical);
  EXPECT_TRUE(result) << result.error().to_text();
  return result ? result->rows.size() : 0;
}

// An expansion may leave the test of the far end's visibility to a label test
// of that end right above it, and an edge comparison goes before that test:
// neither may let an edge to a node nobody sees through. The store's own API
// leaves such an edge when it deletes a node without its edges.
TEST(PhysicalPlannerTest, EdgesToNodesNotSeenStayOutWhateverTestsTheFarEnd) {
  auto store = std::make_shared<LpgStore>();
  const std::vector<std::string> person{"P"};
  const NodeId ann = store->create_node(person, store->direct_writer());
  const NodeId bob = store->create_node(person, store->direct_writer());
  const NodeId gone = store->create_node(person, store->direct_writer());
  const NodeId thing = store->create_node({}, store->direct_writer());
  for (NodeId target : {bob, gone, thing}) {
    const EdgeId edge = store->create_edge(ann, target, "T", store->direct_writer());
    ASSERT_TRUE(store->set_edge_property(edge, "w", Value::int64(1)));
  }
  ASSERT_TRUE(store->delete_node(gone, store->direct_writer()));

  const auto hop = [] { return expand(scan("a", "P"), "a", "b", "r"); };
  // Written as MATCH (a:P)-[r]->(b:P) WHERE r.w = 1: the label test lies lower.
  EXPECT_EQ(row_count(store, filter(filter(hop(), has_label("b", "P")), equals("r", "w", 1))), 1u);
  EXPECT_EQ(row_count(store, filter(hop(), both(has_label("b", "P"), equals("r", "w", 1)))), 1u);
  EXPECT_EQ(row_count(store, filter(hop(), equals("r", "w", 1))), 2u);
  EXPECT_EQ(row_count(store, hop()), 2u);
}

}  // namespace
}  // namespace velmora
