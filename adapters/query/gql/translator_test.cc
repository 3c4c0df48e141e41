#include "adapters/query/gql/translator.h"

#include <gtest/gtest.h>

#include "core/planning/binder.h"
#include "core/planning/optimizer.h"

namespace velmora::gql {
namespace {

// A compact outline of a plan: operator kinds with the variables they
// introduce and, for filters, the names their predicate uses.
std::string outline(const LogicalOperator& plan) {
  std::string out(operator_kind_name(plan.kind()));
  std::vector<const LogicalOperator*> inputs;
  std::string detail;
  std::visit(
      [&](const auto& op) {
        using T = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<T, NodeScanOp>) {
          detail = op.variable + (op.label ? ":" + *op.label : "");
        } else if constexpr (std::is_same_v<T, ExpandOp>) {
          detail = op.from_variable + "->" + op.to_variable;
          inputs.push_back(&*op.input);
        } else if constexpr (std::is_same_v<T, FilterOp>) {
          for (const std::string& name : referenced_variables(op.predicate)) detail += (detail.empty() ? "" : ",") + name;
          inputs.push_back(&*op.input);
        } else if constexpr (std::is_same_v<T, JoinOp> || std::is_same_v<T, LeftJoinOp>) {
          inputs.push_back(&*op.left);
          inputs.push_back(&*op.right);
        } else if constexpr (requires { op.input; }) {
          if constexpr (std::is_same_v<decltype(op.input), OperatorBox>) inputs.push_back(&*op.input);
        }
      },
      plan.node);
  if (!detail.empty()) out += " " + detail;
  if (!inputs.empty()) {
    out += "(";
    for (size_t index = 0; index < inputs.size(); ++index) out += (index > 0 ? ", " : "") + outline(*inputs[index]);
    out += ")";
  }
  return out;
}

std::string optimized_outline(std::string_view query) {
  auto plan = translate(query);
  EXPECT_TRUE(plan) << query << ": " << plan.error().to_text();
  if (!plan) return "";
  EXPECT_TRUE(bind(*plan)) << query;
  return outline(PlanOptimizer().optimize(std::move(*plan)));
}

TEST(TranslatorTest, FiltersMoveToWhereTheirVariablesAreBound) {
  const struct {
    const char* query;
    const char* outline;
  } cases[] = {
      // WHERE on the start node runs before the expansion; on the end node after.
      {"MATCH (a)-[:KNOWS]->(b) WHERE a.age > 30 RETURN b",
       "Return(Project(Expand a->b(Filter a(NodeScan a))))"},
      {"MATCH (a)-[:KNOWS]->(b) WHERE b.age > 30 RETURN b", "Return(Project(Filter b(Expand a->b(NodeScan a))))"},
      // Conjunctions are split, and pattern conditions do not block WHERE.
      {"MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.age > 60 AND b.city = 'x' RETURN a",
       "Return(Project(Filter b(Filter b(Expand a->b(Filter a(NodeScan a:Person))))))"},
      // Each side of a cross product gets its own filters; a filter on both stays above.
      {"MATCH (a) MATCH (b) WHERE a.x = 1 AND b.x = 2 AND a.y = b.y RETURN a",
       "Return(Project(Filter a,b(Join(Filter a(NodeScan a), Filter b(NodeScan b)))))"},
      // Extra labels and property maps become filters on their node.
      {"MATCH (a:A:B {k: 1}) RETURN a", "Return(Project(Filter a(Filter a(NodeScan a:A))))"},
      // A pattern starting from a bound node continues from it instead of joining.
      {"MATCH (a) WITH a MATCH (a)-[]->(b) RETURN b", "Return(Project(Expand a->b(Project(NodeScan a))))"},
      // The part of a path before the bound node is walked backwards.
      {"MATCH (b) MATCH (a)-[]->(b) RETURN a", "Return(Project(Expand b->a(NodeScan b)))"},
      // A repeated variable closes the cycle through an identity test; the two
      // edges of one clause must differ.
      {"MATCH (a)-[]->(b)-[]->(a) RETURN a",
       "Return(Project(Filter _anon_,_anon_(Filter _anon_,a(Expand b->_anon_(Expand a->b(NodeScan a))))))"},
      // OPTIONAL MATCH is a left join whose optional side continues from each
      // left row (the Empty leaf).
      {"MATCH (a) OPTIONAL MATCH (a)-[]->(b) RETURN b", "Return(Project(LeftJoin(NodeScan a, Expand a->b(Empty))))"},
      // A later MATCH from a node the optional side may leave null skips those rows.
      {"MATCH (a) OPTIONAL MATCH (a)-[]->(b) MATCH (b)-[]->(c) RETURN c",
       "Return(Project(Expand b->c(Filter b(LeftJoin(NodeScan a, Expand a->b(Empty))))))"},
  };
  for (const auto& test_case : cases) {
    std::string actual = optimized_outline(test_case.query);
    // Generated names differ from run to run; compare their prefix only.
    for (size_t position = actual.find("_anon_"); position != std::string::npos; position = actual.find("_anon_", position + 6)) {
      size_t end = position + 6;
      while (end < actual.size() && std::isdigit(static_cast<unsigned char>(actual[end]))) ++end;
      actual.erase(position + 6, end - position - 6);
    }
    EXPECT_EQ(actual, test_case.outline) << test_case.query;
  }
}

TEST(TranslatorTest, Errors) {
  const struct {
    const char* query;
    const char* text;
  } cases[] = {
      {"CREATE NODE TYPE T", "Internal error: Schema statements not yet supported"},
      {"DELETE n, m", "Query error: semantic error: Undefined variable 'm' in DELETE"},
      {"MATCH (n) RETURN count(count(n))",
       "Query error: semantic error: Aggregate function count() is not allowed in the argument of another aggregate\n"
       "  --> query:1:18\n   |\n 1 | MATCH (n) RETURN count(count(n))\n   |                  ^^^^^^^^^^^^^^^"},
  };
  for (const auto& test_case : cases) {
    auto plan = translate(test_case.query);
    Result<BindingContext> bound = plan ? bind(*plan) : failure(plan.error());
    ASSERT_FALSE(bound) << test_case.query;
    EXPECT_EQ(bound.error().to_text(), test_case.text);
  }
}

}  // namespace
}  // namespace velmora::gql
