/*
 * Tests the semantic binder on small plans built with the plan builders. Each check expects either
 * an empty string for a successful bind or the exact semantic error message. The tests also cover
 * how projections hide variables they do not output, and how exists subqueries can use the
 * variables of the outer row.
 */
#include "core/planning/binder.h"

#include <gtest/gtest.h>

#include "core/planning/plan_test_support.h"

namespace velmora {
namespace {

using namespace plan_builders;
using E = LogicalExpression;

// Returns an empty string when binding succeeds. On failure it also expects a semantic query error
// and returns its message, so one string comparison covers both outcomes.
std::string bind_error(const LogicalOperator& plan) {
  auto bound = bind(plan);
  if (bound) return "";
  EXPECT_EQ(bound.error().query_error()->kind(), QueryErrorKind::Semantic);
  return bound.error().query_error()->message();
}

TEST(BinderTest, VariablesMustBeIntroducedFirst) {
  // Each case pairs a plan with its expected message, where an empty string means success. The
  // "_anon_5" case is expected to bind even though only n is scanned.
  const struct {
    LogicalOperator plan;
    const char* message;
  } cases[] = {
      {ReturnOp{{{E::variable("n"), std::nullopt}}, false, scan("n")}, ""},
      {ReturnOp{{{E::variable("m"), std::nullopt}}, false, scan("n")}, "Undefined variable 'm'"},
      {ReturnOp{{{E::variable("_anon_5"), std::nullopt}}, false, scan("n")}, ""},
      {filter(scan("n"), greater("m", "x", 1)), "Undefined variable 'm' in property access"},
      {ReturnOp{{{IdExpression{"q"}, std::nullopt}}, false, scan("n")}, "Undefined variable 'q' in function"},
      {expand(scan("a"), "z", "b"), "Undefined variable 'z' in EXPAND"},
      {expand(expand(scan("a"), "a", "b", "r"), "r", "c"), "Variable 'r' is not a node, cannot expand from it"},
      {DeleteNodeOp{"m", DeleteNodeOp{"n", scan("n")}}, "Undefined variable 'm' in DELETE"},
      {CreateEdgeOp{std::nullopt, "a", "b", "T", {}, scan("a")}, "Undefined target variable 'b' in CREATE EDGE"},
      {CreateEdgeOp{std::nullopt, "x", "a", "T", {}, scan("a")}, "Undefined source variable 'x' in CREATE EDGE"},
  };
  // On failure, the streamed plan text shows which case failed.
  for (const auto& test_case : cases) EXPECT_EQ(bind_error(test_case.plan), test_case.message) << to_string(test_case.plan);
}

TEST(BinderTest, ProjectionsReplaceTheVisibleVariables) {
  // MATCH (n) WITH n.name AS x RETURN x: the alias is visible, n is not.
  LogicalOperator with = ProjectOp{{{E::property("n", "name"), "x"}}, scan("n")};
  EXPECT_EQ(bind_error(ReturnOp{{{E::variable("x"), std::nullopt}}, false, with}), "");
  EXPECT_EQ(bind_error(ReturnOp{{{E::variable("n"), std::nullopt}}, false, with}), "Undefined variable 'n'");
  // A passed-through node stays a node that can be expanded from.
  LogicalOperator keep = ProjectOp{{{E::variable("n"), std::nullopt}}, scan("n")};
  // The expand needs n to still be a node after the projection, and it introduces m as a node.
  auto bound = bind(expand(keep, "n", "m"));
  ASSERT_TRUE(bound);
  EXPECT_TRUE(bound->variables.at("n").is_node);
  EXPECT_TRUE(bound->variables.at("m").is_node);
}

TEST(BinderTest, ExistsSubqueriesSeeTheOuterRow) {
  LogicalOperator inner = expand(scan("a"), "a", "b");
  LogicalOperator outer = filter(scan("a"), ExistsSubqueryExpression{inner});
  EXPECT_EQ(bind_error(outer), "");
  // The inner plan sees the outer a, but zz is defined neither inside nor outside, so the error
  // comes from inside the subquery.
  LogicalOperator wrong = filter(scan("a"), ExistsSubqueryExpression{filter(inner, greater("zz", "x", 1))});
  EXPECT_EQ(bind_error(wrong), "Undefined variable 'zz' in property access");
}

}  // namespace
}  // namespace velmora
