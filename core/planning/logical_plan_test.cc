#include "core/planning/logical_plan.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using E = LogicalExpression;

TEST(LogicalPlanTest, ExpressionPrintedForms) {
  const struct {
    LogicalExpression expression;
    const char* text;
  } cases[] = {
      {E::property("n", "x"), "Property { variable: \"n\", property: \"x\" }"},
      {E::literal(Value::string("a")), "Literal(String(\"a\"))"},
      {E::variable("n"), "Variable(\"n\")"},
      {E::binary(E::variable("a"), BinaryOp::Add, E::literal(Value::int64(1))),
       "Binary { left: Variable(\"a\"), op: Add, right: Literal(Int64(1)) }"},
      {E::unary(UnaryOp::Not, E::literal(Value::boolean(true))), "Unary { op: Not, operand: Literal(Bool(true)) }"},
      {FunctionCallExpression{"count", {E::variable("n")}}, "FunctionCall { name: \"count\", args: [Variable(\"n\")] }"},
      {ListExpression{{E::variable("a"), E::variable("b")}}, "List([Variable(\"a\"), Variable(\"b\")])"},
      {MapExpression{{{"k", E::literal(Value::int64(1))}}}, "Map([(\"k\", Literal(Int64(1)))])"},
      {SliceAccessExpression{E::variable("l"), E::literal(Value::int64(1)), std::nullopt},
       "SliceAccess { base: Variable(\"l\"), start: Some(Literal(Int64(1))), end: None }"},
      {CaseExpression{std::nullopt, {{E::variable("c"), E::literal(Value::int64(1))}}, std::nullopt},
       "Case { operand: None, when_clauses: [(Variable(\"c\"), Literal(Int64(1)))], else_clause: None }"},
      {ParameterExpression{"p"}, "Parameter(\"p\")"},
      {IdExpression{"n"}, "Id(\"n\")"},
      {ExistsSubqueryExpression{LogicalOperator(EmptyOp{})}, "ExistsSubquery(Empty)"},
  };
  for (const auto& test_case : cases) EXPECT_EQ(to_string(test_case.expression), test_case.text);
}

TEST(LogicalPlanTest, OperatorPrintedFormsAndDeepCopies) {
  LogicalOperator scan = NodeScanOp{"n", "Person", std::nullopt};
  LogicalOperator filter = FilterOp{E::property("n", "age"), scan};
  LogicalOperator copy = filter;
  copy.as<FilterOp>()->input->as<NodeScanOp>()->variable = "m";
  EXPECT_EQ(to_string(filter),
            "Filter(FilterOp { predicate: Property { variable: \"n\", property: \"age\" }, "
            "input: NodeScan(NodeScanOp { variable: \"n\", label: Some(\"Person\"), input: None }) })");
  EXPECT_NE(to_string(copy), to_string(filter));
  EXPECT_EQ(static_cast<int>(OperatorKind::EdgeScan), 1);
  EXPECT_EQ(static_cast<int>(OperatorKind::TripleScan), 20);
  EXPECT_EQ(static_cast<int>(OperatorKind::Bind), 24);
  const AggregateExpr count_rows{AggregateFunction::Count, std::nullopt, false, std::nullopt};
  EXPECT_FALSE(count_rows.expression.has_value());
}

}  // namespace
}  // namespace velmora
