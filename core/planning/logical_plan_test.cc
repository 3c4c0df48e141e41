/*
 * Tests logical plan expressions and operators: their debug printing, their query-text rendering
 * with only the parentheses it needs, structural comparison, and deep copies. Most tests are
 * tables of an expression and its expected text, checked in a loop. The last test builds trees
 * 100000 levels deep and runs on a thread with a small stack. Walking, copying, comparing,
 * printing or destroying them by recursion would overflow that stack.
 */
#include "core/planning/logical_plan.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>

namespace velmora {
namespace {

using E = LogicalExpression;

// Each case pairs an expression with the exact debug text to_string must give: children print
// inline, and optional fields print as Some(...) or None.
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
  // The copy is made by assignment. Renaming the scan variable inside it must leave the original's
  // text unchanged, which the check below the print confirms, so the copy does not share the
  // nested input with filter.
  LogicalOperator copy = filter;
  copy.as<FilterOp>()->input->as<NodeScanOp>()->variable = "m";
  EXPECT_EQ(to_string(filter),
            "Filter(FilterOp { predicate: Property { variable: \"n\", property: \"age\" }, "
            "input: NodeScan(NodeScanOp { variable: \"n\", label: Some(\"Person\"), input: None }) })");
  EXPECT_NE(to_string(copy), to_string(filter));
  // These lines pin the numeric values of some OperatorKind enumerators, so reordering the enum
  // fails this test.
  EXPECT_EQ(static_cast<int>(OperatorKind::EdgeScan), 1);
  EXPECT_EQ(static_cast<int>(OperatorKind::TripleScan), 20);
  EXPECT_EQ(static_cast<int>(OperatorKind::Bind), 24);
  // An AggregateExpr whose second field is std::nullopt carries no expression.
  const AggregateExpr count_rows{AggregateFunction::Count, std::nullopt, false, std::nullopt};
  EXPECT_FALSE(count_rows.expression.has_value());
}

// to_query_text writes query syntax. Strings use single quotes with quotes and backslashes
// escaped, floats keep ".0", and a count with no arguments prints as count(*). haslabel prints as
// n:Label, id as id(n), and parameters with $.
TEST(LogicalPlanTest, ExpressionsAsQueryText) {
  const auto lit = [](Value value) { return E::literal(std::move(value)); };
  const auto bin = [](E left, BinaryOp op, E right) { return E::binary(std::move(left), op, std::move(right)); };
  const auto I = [&](int64_t value) { return lit(Value::int64(value)); };
  const struct {
    LogicalExpression expression;
    const char* text;
  } cases[] = {
      {E::property("n", "age"), "n.age"},
      {lit(Value::string("it's \\ here")), "'it\\'s \\\\ here'"},
      {lit(Value::float64(2.0)), "2.0"},
      {lit(Value::list({Value::int64(1), Value::string("a"), Value()})), "[1, 'a', null]"},
      // Left-associative chains need no parentheses; a right operand of the
      // same strength and a looser operand do.
      {bin(bin(I(1), BinaryOp::Sub, I(2)), BinaryOp::Sub, I(3)), "1 - 2 - 3"},
      {bin(I(1), BinaryOp::Sub, bin(I(2), BinaryOp::Sub, I(3))), "1 - (2 - 3)"},
      {bin(bin(I(1), BinaryOp::Add, I(2)), BinaryOp::Mul, I(3)), "(1 + 2) * 3"},
      {bin(I(1), BinaryOp::Add, bin(I(2), BinaryOp::Mul, I(3))), "1 + 2 * 3"},
      {bin(bin(E::variable("a"), BinaryOp::Or, E::variable("b")), BinaryOp::And, E::variable("c")), "(a OR b) AND c"},
      {bin(bin(I(1), BinaryOp::Lt, I(2)), BinaryOp::Eq, lit(Value::boolean(true))), "(1 < 2) = true"},
      // NOT binds tighter than a comparison, as in the parser.
      {E::unary(UnaryOp::Not, bin(E::variable("a"), BinaryOp::Eq, I(1))), "NOT (a = 1)"},
      {bin(E::unary(UnaryOp::Not, E::variable("a")), BinaryOp::Eq, I(1)), "NOT a = 1"},
      {E::unary(UnaryOp::Neg, E::unary(UnaryOp::Neg, I(4))), "-(-4)"},
      {E::unary(UnaryOp::Neg, I(-4)), "-(-4)"},
      {E::unary(UnaryOp::IsNull, E::property("n", "x")), "n.x IS NULL"},
      {FunctionCallExpression{"count", {}}, "count(*)"},
      {FunctionCallExpression{"coalesce", {E::variable("a"), I(0)}}, "coalesce(a, 0)"},
      {FunctionCallExpression{"haslabel", {E::variable("n"), lit(Value::string("Person"))}}, "n:Person"},
      {MapExpression{{{"k", I(1)}, {"j", ParameterExpression{"p"}}}}, "{k: 1, j: $p}"},
      {IdExpression{"n"}, "id(n)"},
      {ExistsSubqueryExpression{LogicalOperator(EmptyOp{})}, "EXISTS { ... }"},
  };
  for (const auto& test_case : cases) EXPECT_EQ(to_query_text(test_case.expression), test_case.text);
}

// same_expression compares whole trees: the literal's type (Int64 1 versus Float64 1), the
// operator, the property name, which slice bound is present, and the plans inside EXISTS
// subqueries.
TEST(LogicalPlanTest, SameExpressionComparesTrees) {
  const auto a = E::binary(E::property("n", "x"), BinaryOp::Add, E::literal(Value::int64(1)));
  EXPECT_TRUE(same_expression(a, E::binary(E::property("n", "x"), BinaryOp::Add, E::literal(Value::int64(1)))));
  EXPECT_FALSE(same_expression(a, E::binary(E::property("n", "x"), BinaryOp::Add, E::literal(Value::float64(1)))));
  EXPECT_FALSE(same_expression(a, E::binary(E::property("n", "x"), BinaryOp::Sub, E::literal(Value::int64(1)))));
  EXPECT_FALSE(same_expression(a, E::binary(E::property("n", "y"), BinaryOp::Add, E::literal(Value::int64(1)))));
  EXPECT_FALSE(same_expression(SliceAccessExpression{E::variable("l"), E::literal(Value::int64(1)), std::nullopt},
                               SliceAccessExpression{E::variable("l"), std::nullopt, E::literal(Value::int64(1))}));
  EXPECT_TRUE(same_expression(ExistsSubqueryExpression{NodeScanOp{"m", std::nullopt, std::nullopt}},
                              ExistsSubqueryExpression{NodeScanOp{"m", std::nullopt, std::nullopt}}));
  EXPECT_FALSE(same_expression(ExistsSubqueryExpression{NodeScanOp{"m", std::nullopt, std::nullopt}},
                               ExistsSubqueryExpression{NodeScanOp{"k", std::nullopt, std::nullopt}}));
}

// Runs body on a new thread with a stack of stack_bytes and waits for it to finish. A recursive
// walk over a deep tree would overflow such a stack and crash the test.
void run_with_stack(size_t stack_bytes, const std::function<void()>& body) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, stack_bytes), 0);
  pthread_t thread;
  // A captureless lambda converts to the function pointer pthread_create needs. It casts the
  // argument back to the std::function it was given.
  const auto run = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  // The const_cast exists only because pthread_create takes a non-const void*. The thread only
  // calls the function through a const pointer.
  ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&body)), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attributes);
}

#if defined(__SANITIZE_ADDRESS__)
// Address sanitizer makes stack frames larger, so the stack is 1 MiB under it and 256 KiB
// otherwise.
constexpr size_t kSmallStack = size_t{1} << 20;
#else
constexpr size_t kSmallStack = size_t{256} << 10;
#endif

// Trees as deep as a long query makes them are walked, copied, compared,
// printed and destroyed without recursion, on a small stack.
constexpr size_t kDepth = 100000;

TEST(LogicalPlanTest, DeepTreesNeedNoDeepStack) {
  run_with_stack(kSmallStack, [] {
    LogicalExpression chain = E::variable("a");
    for (size_t index = 0; index < kDepth; ++index) {
      // Each pass makes the old chain the left operand, giving ((a AND NOT b) AND NOT b)... with
      // the deepest nesting on the left.
      chain = E::binary(std::move(chain), BinaryOp::And, E::unary(UnaryOp::Not, E::variable("b")));
    }
    LogicalExpression copy = chain;
    EXPECT_TRUE(same_expression(copy, chain));
    // A left-associative AND chain needs no parentheses, so the text is "a" plus " AND NOT b" per
    // level. That is 1 + 10 × 100000 characters.
    EXPECT_EQ(to_query_text(copy).size(), 1 + kDepth * std::string(" AND NOT b").size());
    size_t nodes = 0;
    visit_expression(copy, [&](const LogicalExpression&) {
      ++nodes;
      return tree::Step::Descend;
    });
    // Each level adds a binary, a unary and a variable node to the first variable, so the count is
    // 1 + 3 × kDepth.
    EXPECT_EQ(nodes, 1 + 3 * kDepth);

    LogicalOperator plan = NodeScanOp{"a", std::nullopt, std::nullopt};
    for (size_t index = 0; index < kDepth; ++index) {
      // Stacks kDepth filters over one scan, so plan_depth counts kDepth + 1 operators.
      plan = FilterOp{E::variable("a"), std::move(plan)};
    }
    EXPECT_EQ(plan_depth(plan), kDepth + 1);
    const std::string printed = to_string(plan);
    size_t filters = 0;
    // Counts each "Filter(" by searching again one character past the previous hit.
    for (size_t at = printed.find("Filter("); at != std::string::npos; at = printed.find("Filter(", at + 1)) ++filters;
    EXPECT_EQ(filters, kDepth);
    // The innermost scan has no label or input, and the deepest filter's closing " })" follows it.
    EXPECT_NE(printed.find("input: NodeScan(NodeScanOp { variable: \"a\", label: None, input: None }) })"),
              std::string::npos);
    // Both trees are destroyed here, level by level.
  });
}

}  // namespace
}  // namespace velmora
