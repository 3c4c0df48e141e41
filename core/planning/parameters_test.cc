/*
 * Tests substitute_parameters on one plan that uses a parameter in WHERE, another in a RETURN
 * list, and a third as the SKIP count. One test checks that every reference becomes a literal and
 * that an unused name is accepted. The other checks which parameter is reported as missing, and
 * the message given for each kind of invalid SKIP value.
 */
#include "core/planning/parameters.h"

#include <gtest/gtest.h>

#include "core/planning/plan_test_support.h"

namespace velmora {
namespace {

using namespace plan_builders;
using E = LogicalExpression;

LogicalOperator parameterised() {
  // MATCH (n) WHERE n.x = $x RETURN n, [$y] SKIP $s
  LogicalOperator plan = filter(scan("n"), E::binary(E::property("n", "x"), BinaryOp::Eq, ParameterExpression{"x"}));
  // The count starts at 0 and names the parameter s; substitution overwrites the count with the
  // value of $s.
  SkipOp skip{0, plan, "s"};
  return ReturnOp{{{E::variable("n"), std::nullopt}, {ListExpression{{ParameterExpression{"y"}}}, std::nullopt}},
                  false,
                  skip};
}

TEST(ParametersTest, ReferencesBecomeLiterals) {
  LogicalOperator plan = parameterised();
  ASSERT_TRUE(substitute_parameters(
      plan, {{"x", Value::int64(5)}, {"y", Value::string("a")}, {"s", Value::int64(2)}, {"extra", Value()}}));
  const std::string printed = to_string(plan);
  EXPECT_NE(printed.find("right: Literal(Int64(5))"), std::string::npos) << printed;
  EXPECT_NE(printed.find("List([Literal(String(\"a\"))])"), std::string::npos) << printed;
  EXPECT_NE(printed.find("SkipOp { count: 2,"), std::string::npos) << printed;
  // No parameter node may remain anywhere in the printed plan.
  EXPECT_EQ(printed.find("Parameter"), std::string::npos) << printed;
}

TEST(ParametersTest, MissingOrInvalidParametersFail) {
  LogicalOperator plan = parameterised();
  auto missing = substitute_parameters(plan, {});
  ASSERT_FALSE(missing);
  // $y is reported rather than $s or $x, because the Return operator is visited before its inputs
  // and its RETURN list holds $y.
  EXPECT_EQ(missing.error().to_text(), "Query error: semantic error: Missing parameter: $y");

  // The value found is written as the query would write it.
  const std::pair<Value, std::string> invalid_counts[] = {
      {Value::int64(-1), "-1"}, {Value::float64(1.0), "1.0"}, {Value::string("3"), "'3'"}, {Value(), "null"}};
  for (const auto& [count, text] : invalid_counts) {
    LogicalOperator again = parameterised();
    // x and y are given (as null) so that only the SKIP count can fail.
    auto invalid = substitute_parameters(again, {{"x", Value()}, {"y", Value()}, {"s", count}});
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().query_error()->message(), "SKIP requires a non-negative integer, found " + text);
  }
}

}  // namespace
}  // namespace velmora
