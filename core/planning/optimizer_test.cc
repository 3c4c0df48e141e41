/*
 * Checks PlanOptimizer's filter push-down by comparing printed plans. Each test builds a logical
 * plan with the plan_builders helpers, optimizes it, and compares its to_string with that of a
 * plan written by hand in the expected shape. Because printed text is compared, any change in
 * operator nesting, predicate placement or operand order fails a test. The cases cover expansions,
 * conjunction splitting, joins, projections, operators that filters may not cross, the order of
 * stacked filters and a very long chain.
 */
#include "core/planning/optimizer.h"

#include <gtest/gtest.h>

#include "core/planning/plan_test_support.h"

namespace velmora {
namespace {

using namespace plan_builders;
using E = LogicalExpression;

// Only the left side of each comparison is optimized, so every expected plan must already be
// written in its pushed-down form.
std::string optimized(LogicalOperator plan) { return to_string(PlanOptimizer().optimize(std::move(plan))); }

TEST(OptimizerTest, FiltersMoveBelowExpansionsThatDoNotFeedThem) {
  // WHERE a.age > 30 over (a)-[]->(b): directly above the scan of a.
  EXPECT_EQ(optimized(filter(expand(scan("a"), "a", "b"), greater("a", "age", 30))),
            to_string(expand(filter(scan("a"), greater("a", "age", 30)), "a", "b")));
  // WHERE b.age > 30 stays above.
  EXPECT_EQ(optimized(filter(expand(scan("a"), "a", "b"), greater("b", "age", 30))),
            to_string(filter(expand(scan("a"), "a", "b"), greater("b", "age", 30))));
  // A predicate without variables goes down to the first scan.
  const auto constant = E::binary(E::literal(Value::int64(1)), BinaryOp::Eq, E::literal(Value::int64(1)));
  // The constant names no variable, so no expansion needs it and it sinks through both expansions
  // to sit directly over scan("a").
  EXPECT_EQ(optimized(filter(expand(expand(scan("a"), "a", "b"), "b", "c"), constant)),
            to_string(expand(expand(filter(scan("a"), constant), "a", "b"), "b", "c")));
}

TEST(OptimizerTest, ConjunctionsAreSplit) {
  // The conjunct on a moves below the expansion. The conjunct on b, which the expansion defines,
  // stays above it as a filter of its own.
  EXPECT_EQ(optimized(filter(expand(scan("a"), "a", "b", "r"), both(greater("a", "x", 1), greater("b", "y", 2)))),
            to_string(filter(expand(filter(scan("a"), greater("a", "x", 1)), "a", "b", "r"), greater("b", "y", 2))));
}

TEST(OptimizerTest, FiltersMoveIntoTheJoinSideThatDefinesTheirVariables) {
  // A lambda, so that each expectation gets a fresh join to compare against.
  auto join = [] { return LogicalOperator(JoinOp{scan("a"), scan("b"), JoinType::Cross, {}}); };
  // a is defined only by the left scan, so the filter lands on the left side; the next case is the
  // mirror image for b.
  EXPECT_EQ(optimized(filter(join(), greater("a", "x", 1))),
            to_string(JoinOp{filter(scan("a"), greater("a", "x", 1)), scan("b"), JoinType::Cross, {}}));
  EXPECT_EQ(optimized(filter(join(), greater("b", "x", 1))),
            to_string(JoinOp{scan("a"), filter(scan("b"), greater("b", "x", 1)), JoinType::Cross, {}}));
  // This predicate reads one variable from each side, so neither side alone can evaluate it.
  const auto across = E::binary(E::property("a", "x"), BinaryOp::Eq, E::property("b", "x"));
  // The cross-side comparison cannot move into either side, so the plan prints unchanged.
  EXPECT_EQ(optimized(filter(join(), across)), to_string(filter(join(), across)));
  // Never into the optional side of a left join.
  LogicalOperator left_join = LeftJoinOp{scan("a"), scan("b"), std::nullopt};
  // Filtering b before the left join would remove rows that the join would otherwise pad with
  // nulls, so the filter stays above.
  EXPECT_EQ(optimized(filter(left_join, greater("b", "x", 1))), to_string(filter(left_join, greater("b", "x", 1))));
}

TEST(OptimizerTest, ProjectionsStopFiltersOnTheirAliases) {
  // The projection defines the alias y from n.x and passes n through under its own name.
  LogicalOperator project = ProjectOp{{{E::property("n", "x"), "y"}, {E::variable("n"), std::nullopt}}, scan("n")};
  const auto on_alias = E::binary(E::variable("y"), BinaryOp::Eq, E::literal(Value::int64(1)));
  // A filter on the alias needs the projection's output, so it stays above.
  EXPECT_EQ(optimized(filter(project, on_alias)), to_string(filter(project, on_alias)));
  // n.z names only n, which the projection passes on unchanged, so the filter goes below the
  // projection onto the scan.
  EXPECT_EQ(optimized(filter(project, greater("n", "z", 1))),
            to_string(ProjectOp{{{E::property("n", "x"), "y"}, {E::variable("n"), std::nullopt}},
                                filter(scan("n"), greater("n", "z", 1))}));
}

TEST(OptimizerTest, BarriersKeepFiltersAbove) {
  // Which rows a LIMIT, SKIP, SORT or DISTINCT keeps depends on the rows that reach it, so a
  // filter moved below any of them could change the result.
  for (LogicalOperator barrier : {LogicalOperator(LimitOp{1, scan("n"), {}}), LogicalOperator(SkipOp{1, scan("n"), {}}),
                                  LogicalOperator(SortOp{{}, scan("n")}), LogicalOperator(DistinctOp{scan("n")})}) {
    EXPECT_EQ(optimized(filter(barrier, greater("n", "x", 1))), to_string(filter(barrier, greater("n", "x", 1))));
  }
  // A correlated subquery stays where it is written.
  LogicalOperator exists = filter(expand(scan("a"), "a", "b"), ExistsSubqueryExpression{scan("c")});
  // The EXISTS counts as the name "", which no operator defines, so its filter stays over the
  // expansion.
  EXPECT_EQ(optimized(exists), to_string(exists));
  // A plan with no filter comes back unchanged.
  LogicalOperator plain = ReturnOp{{{E::variable("n"), std::nullopt}}, false, scan("n")};
  EXPECT_EQ(optimized(plain), to_string(plain));
}

TEST(OptimizerTest, FiltersWrittenLowerStayBelowThoseWrittenHigher) {
  // Two filters that come to rest in one place keep their written order.
  LogicalOperator plan = filter(expand(filter(scan("a"), greater("a", "x", 1)), "a", "b"), greater("a", "y", 2));
  // a.y > 2 descends past the expansion and stops on top of the filter a.x > 1 that was already
  // there, because that filter was written lower.
  EXPECT_EQ(optimized(std::move(plan)),
            to_string(expand(filter(filter(scan("a"), greater("a", "x", 1)), greater("a", "y", 2)), "a", "b")));
}

// With a thousand nested expansions, this test is also a check that the optimizer copes with a
// very deep plan.
TEST(OptimizerTest, LongChainsAreRewrittenInOnePass) {
  // A thousand conjuncts over a path of a thousand expansions: each goes to
  // the node it names, and the plan keeps its expansions.
  constexpr int kLength = 1000;
  // Builds scan(n0) followed by expansions n0→n1, n1→n2 and so on up to n1000.
  LogicalOperator plan = scan("n0");
  for (int index = 1; index <= kLength; ++index) {
    plan = expand(std::move(plan), "n" + std::to_string(index - 1), "n" + std::to_string(index));
  }
  // Builds a left-nested AND of n0.x > 0, n1.x > 1, ..., n1000.x > 1000.
  LogicalExpression conjunction = greater("n0", "x", 0);
  for (int index = 1; index <= kLength; ++index) {
    conjunction = both(std::move(conjunction), greater("n" + std::to_string(index), "x", index));
  }
  // Each conjunct is expected directly above the operator that first defines its variable: n0's on
  // the scan, and nk's over the k-th expansion.
  LogicalOperator expected = filter(scan("n0"), greater("n0", "x", 0));
  for (int index = 1; index <= kLength; ++index) {
    const std::string name = "n" + std::to_string(index);
    expected = filter(expand(std::move(expected), "n" + std::to_string(index - 1), name), greater(name, "x", index));
  }
  EXPECT_EQ(optimized(filter(std::move(plan), std::move(conjunction))), to_string(expected));
}

}  // namespace
}  // namespace velmora
