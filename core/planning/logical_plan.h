#pragma once

#include <cstddef>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/common/box.h"
#include "core/common/tree_walk.h"
#include "core/common/value.h"
#include "core/execution/join_type.h"

namespace velmora {

// The logical plan sits between the syntax tree and the physical operators: a
// tree of LogicalOperators, each owning its inputs and its expressions. It is
// plain data; the printed forms below appear in planner messages.

enum class ExpandDirection : uint8_t { Outgoing = 0, Incoming, Both };
enum class SortOrder : uint8_t { Ascending = 0, Descending };
enum class AggregateFunction : uint8_t { Count = 0, Sum, Avg, Min, Max, Collect };
enum class BinaryOp : uint8_t {
  Eq = 0, Ne, Lt, Le, Gt, Ge, And, Or, Xor, Add, Sub, Mul, Div, Mod,
  Concat, StartsWith, EndsWith, Contains, In, Like, Regex, Pow,
};
enum class UnaryOp : uint8_t { Not = 0, Neg, IsNull, IsNotNull };

std::string_view to_string(ExpandDirection direction);
std::string_view to_string(JoinType type);
std::string_view to_string(SortOrder order);
std::string_view to_string(AggregateFunction function);
std::string_view to_string(BinaryOp op);
std::string_view to_string(UnaryOp op);

struct LogicalExpression;
struct LogicalOperator;

// Whether T is one of the alternatives of the variant V (checked by type
// identity, so that recursive members do not ask for their own definition).
template <typename T, typename V>
inline constexpr bool is_alternative_of = false;
template <typename T, typename... Alternatives>
inline constexpr bool is_alternative_of<T, std::variant<Alternatives...>> = (std::is_same_v<T, Alternatives> || ...);
using ExpressionBox = Box<LogicalExpression>;
using OperatorBox = Box<LogicalOperator>;

struct LiteralExpression {
  Value value;
};
struct VariableExpression {
  std::string name;
};
struct PropertyExpression {
  std::string variable;
  std::string property;
};
struct BinaryExpression {
  ExpressionBox left;
  BinaryOp op;
  ExpressionBox right;
};
struct UnaryExpression {
  UnaryOp op;
  ExpressionBox operand;
};
struct FunctionCallExpression {
  std::string name;
  std::vector<LogicalExpression> args;
  // An aggregate over the distinct values of its argument.
  bool distinct = false;
};
struct ListExpression {
  std::vector<LogicalExpression> elements;
};
struct MapExpression {
  std::vector<std::pair<std::string, ExpressionBox>> entries;
};
struct IndexAccessExpression {
  ExpressionBox base;
  ExpressionBox index;
};
struct SliceAccessExpression {
  ExpressionBox base;
  std::optional<ExpressionBox> start;
  std::optional<ExpressionBox> end;
};
struct CaseExpression {
  std::optional<ExpressionBox> operand;
  std::vector<std::pair<ExpressionBox, ExpressionBox>> when_clauses;
  std::optional<ExpressionBox> else_clause;
};
struct ParameterExpression {
  std::string name;
};
struct LabelsExpression {
  std::string variable;
};
struct TypeExpression {
  std::string variable;
};
struct IdExpression {
  std::string variable;
};
struct ListComprehensionExpression {
  std::string variable;
  ExpressionBox list_expr;
  std::optional<ExpressionBox> filter_expr;
  ExpressionBox map_expr;
};
struct ExistsSubqueryExpression {
  OperatorBox plan;
};
struct CountSubqueryExpression {
  OperatorBox plan;
};

// Creates or drops a property index; plans nothing else.
struct IndexDefinitionOp {
  bool drop = false;
  bool unique = false;
  std::string label;
  std::string key;
};

// The members, in their fixed order.
enum class ExpressionKind : uint8_t {
  Literal = 0, Variable, Property, Binary, Unary, FunctionCall, List, Map, IndexAccess, SliceAccess,
  Case, Parameter, Labels, Type, Id, ListComprehension, ExistsSubquery, CountSubquery,
};

struct LogicalExpression {
  using Variant = std::variant<LiteralExpression, VariableExpression, PropertyExpression, BinaryExpression,
                               UnaryExpression, FunctionCallExpression, ListExpression, MapExpression,
                               IndexAccessExpression, SliceAccessExpression, CaseExpression, ParameterExpression,
                               LabelsExpression, TypeExpression, IdExpression, ListComprehensionExpression,
                               ExistsSubqueryExpression, CountSubqueryExpression>;
  Variant node;

  template <typename T>
    requires is_alternative_of<std::decay_t<T>, Variant>
  LogicalExpression(T member) : node(std::move(member)) {}  // NOLINT: members convert implicitly.
  // Copying and destroying do not recurse along chains of operators (a flat
  // chain of a thousand ANDs is a thousand levels deep); see tree_walk.h.
  // (Defined where LogicalOperator is complete, as a subquery holds one.)
  LogicalExpression(const LogicalExpression& other);
  LogicalExpression(LogicalExpression&&) noexcept;
  LogicalExpression& operator=(const LogicalExpression& other);
  LogicalExpression& operator=(LogicalExpression&&) noexcept;
  ~LogicalExpression();

  ExpressionKind kind() const { return static_cast<ExpressionKind>(node.index()); }
  template <typename T>
  const T* as() const { return std::get_if<T>(&node); }
  template <typename T>
  T* as() { return std::get_if<T>(&node); }

  static LogicalExpression literal(Value value) { return LiteralExpression{std::move(value)}; }
  static LogicalExpression variable(std::string name) { return VariableExpression{std::move(name)}; }
  static LogicalExpression property(std::string variable, std::string property) {
    return PropertyExpression{std::move(variable), std::move(property)};
  }
  static LogicalExpression binary(LogicalExpression left, BinaryOp op, LogicalExpression right) {
    return BinaryExpression{std::move(left), op, std::move(right)};
  }
  static LogicalExpression unary(UnaryOp op, LogicalExpression operand) {
    return UnaryExpression{op, std::move(operand)};
  }
};

// ---- Component records ----

struct Projection {
  LogicalExpression expression;
  std::optional<std::string> alias;
};
struct ReturnItem {
  LogicalExpression expression;
  std::optional<std::string> alias;
};
struct SortKey {
  LogicalExpression expression;
  SortOrder order = SortOrder::Ascending;
};
struct JoinCondition {
  LogicalExpression left;
  LogicalExpression right;
};
struct AggregateExpr {
  AggregateFunction function;
  // Absent for a count of rows.
  std::optional<LogicalExpression> expression;
  bool distinct = false;
  std::optional<std::string> alias;
};
struct TripleComponent {
  enum class Kind : uint8_t { Variable = 0, Iri, Literal };
  Kind kind = Kind::Variable;
  std::string text;  // Variable and Iri
  Value literal;     // Literal
};
using PropertyExpressions = std::vector<std::pair<std::string, LogicalExpression>>;

// ---- Operator records ----

struct NodeScanOp {
  std::string variable;
  std::optional<std::string> label;
  std::optional<OperatorBox> input;
};
struct EdgeScanOp {
  std::string variable;
  std::optional<std::string> edge_type;
  std::optional<OperatorBox> input;
};
struct ExpandOp {
  std::string from_variable;
  std::string to_variable;
  std::optional<std::string> edge_variable;
  ExpandDirection direction = ExpandDirection::Outgoing;
  std::optional<std::string> edge_type;
  uint32_t min_hops = 1;
  std::optional<uint32_t> max_hops = 1;
  OperatorBox input;
  // Further edge types: the expansion follows edges of `edge_type` or of any
  // of these.
  std::vector<std::string> additional_edge_types;
  // A variable-length expansion: paths of min_hops to max_hops edges that use
  // no edge twice, the edge variable bound to the list of the path's edges.
  bool variable_length = false;
  // Only one shortest path to each node reached.
  bool shortest = false;
  // Set when only which nodes are reached matters, not by how many paths
  // (the rows above are made distinct, and the path is not used).
  bool distinct_targets = false;
  // The bound node every path must end at, when the pattern names one.
  std::optional<std::string> target_variable;
};
struct FilterOp {
  LogicalExpression predicate;
  OperatorBox input;
};
struct ProjectOp {
  std::vector<Projection> projections;
  OperatorBox input;
};
struct JoinOp {
  OperatorBox left;
  OperatorBox right;
  JoinType join_type = JoinType::Inner;
  std::vector<JoinCondition> conditions;
};
struct AggregateOp {
  std::vector<LogicalExpression> group_by;
  std::vector<AggregateExpr> aggregates;
  OperatorBox input;
};
// When `count_parameter` names a parameter, the count is taken from its value
// when parameters are substituted.
struct LimitOp {
  size_t count = 0;
  OperatorBox input;
  std::optional<std::string> count_parameter;
};
struct SkipOp {
  size_t count = 0;
  OperatorBox input;
  std::optional<std::string> count_parameter;
};
struct SortOp {
  std::vector<SortKey> keys;
  OperatorBox input;
};
struct DistinctOp {
  OperatorBox input;
};
struct CreateNodeOp {
  std::string variable;
  std::vector<std::string> labels;
  PropertyExpressions properties;
  std::optional<OperatorBox> input;
};
struct CreateEdgeOp {
  std::optional<std::string> variable;
  std::string from_variable;
  std::string to_variable;
  std::string edge_type;
  PropertyExpressions properties;
  OperatorBox input;
};
struct DeleteNodeOp {
  std::string variable;
  OperatorBox input;
  // Emit the input rows instead of one row counting the deletions.
  bool pass_rows = false;
};
struct DeleteEdgeOp {
  std::string variable;
  OperatorBox input;
  // Emit the input rows instead of one row counting the deletions.
  bool pass_rows = false;
};
// Sets properties of the node or edge in `variable`; a null value removes
// one. An entry with an empty name sets every entry of its value, a map. With
// `replace`, the properties not set are removed first.
struct SetPropertyOp {
  std::string variable;
  PropertyExpressions properties;
  bool replace = false;
  OperatorBox input;
};
struct AddLabelOp {
  std::string variable;
  std::vector<std::string> labels;
  OperatorBox input;
  // Emit the input rows instead of one row counting the changes.
  bool pass_rows = false;
};
struct RemoveLabelOp {
  std::string variable;
  std::vector<std::string> labels;
  OperatorBox input;
  // Emit the input rows instead of one row counting the changes.
  bool pass_rows = false;
};
struct ReturnOp {
  std::vector<ReturnItem> items;
  bool distinct = false;
  OperatorBox input;
};
struct EmptyOp {};
struct TripleScanOp {
  TripleComponent subject;
  TripleComponent predicate;
  TripleComponent object;
  std::optional<std::string> graph;
  std::optional<OperatorBox> input;
};
struct UnionOp {
  std::vector<LogicalOperator> inputs;
};
struct LeftJoinOp {
  OperatorBox left;
  OperatorBox right;
  std::optional<LogicalExpression> condition;
};
struct AntiJoinOp {
  OperatorBox left;
  OperatorBox right;
};
struct BindOp {
  LogicalExpression expression;
  std::string variable;
  OperatorBox input;
};
struct UnwindOp {
  LogicalExpression expression;
  std::string variable;
  OperatorBox input;
};
struct MergeOp {
  std::string variable;
  std::vector<std::string> labels;
  PropertyExpressions match_properties;
  PropertyExpressions on_create;
  PropertyExpressions on_match;
  OperatorBox input;
  // MERGE (from)-[variable:edge_type {...}]->(to) between two bound nodes:
  // the edge (in either direction with `both_ways`) is found or created from
  // `from` to `to`, and `variable` holds it; `labels` is then empty.
  std::optional<std::string> edge_type{};
  std::string from_variable{};
  std::string to_variable{};
  bool both_ways = false;
  // MERGE of a path: `pattern` matches the whole path from each input row
  // (its Empty leaf stands for the row) and `create` creates it, from the
  // same row, when `pattern` finds nothing; each ends with what ON MATCH and
  // ON CREATE set. The rows are those of either; `variable` is empty.
  std::optional<OperatorBox> pattern{};
  std::optional<OperatorBox> create{};
};

// The members, in their fixed order (the position is the "discriminant").
enum class OperatorKind : uint8_t {
  NodeScan = 0, EdgeScan, Expand, Filter, Project, Join, Aggregate, Limit, Skip, Sort, Distinct,
  CreateNode, CreateEdge, DeleteNode, DeleteEdge, SetProperty, AddLabel, RemoveLabel, Return, Empty,
  TripleScan, Union, LeftJoin, AntiJoin, Bind, Unwind, Merge, IndexDefinition,
};

struct LogicalOperator {
  using Variant = std::variant<NodeScanOp, EdgeScanOp, ExpandOp, FilterOp, ProjectOp, JoinOp, AggregateOp, LimitOp,
                               SkipOp, SortOp, DistinctOp, CreateNodeOp, CreateEdgeOp, DeleteNodeOp, DeleteEdgeOp,
                               SetPropertyOp, AddLabelOp, RemoveLabelOp, ReturnOp, EmptyOp, TripleScanOp, UnionOp,
                               LeftJoinOp, AntiJoinOp, BindOp, UnwindOp, MergeOp, IndexDefinitionOp>;
  Variant node;

  template <typename T>
    requires is_alternative_of<std::decay_t<T>, Variant>
  LogicalOperator(T member) : node(std::move(member)) {}  // NOLINT: members convert implicitly.
  // Destroying a plan does not recurse along its chain of inputs. A copy
  // recurses once per level of the plan, which the translator bounds.
  LogicalOperator(const LogicalOperator&) = default;
  LogicalOperator(LogicalOperator&&) noexcept = default;
  LogicalOperator& operator=(const LogicalOperator&) = default;
  LogicalOperator& operator=(LogicalOperator&&) noexcept = default;
  ~LogicalOperator();

  OperatorKind kind() const { return static_cast<OperatorKind>(node.index()); }
  template <typename T>
  const T* as() const { return std::get_if<T>(&node); }
  template <typename T>
  T* as() { return std::get_if<T>(&node); }
};

// Printed forms: Variable("n"), Property { variable: "n", property: "age" },
// Binary { left: Variable("a"), op: Add, right: Literal(Int64(1)) }, ...
std::string to_string(const LogicalExpression& expression);
std::string to_string(const LogicalOperator& plan);
std::string_view operator_kind_name(OperatorKind kind);

}  // namespace velmora

namespace velmora {

// The column name of an unaliased item: a literal's printed value, a
// variable's name, "n.prop" for a property, "name(...)" for a function call,
// and "expr" for anything else.
std::string expression_name(const LogicalExpression& expression);

// The expression as query text, for messages: `n.age + 1`, `count(*)`,
// `[1, 'a']`, `n:Person`. Operators are parenthesised where their precedence
// requires; a subquery prints as `EXISTS { ... }`.
std::string to_query_text(const LogicalExpression& expression);

// Whether two expressions are the same tree: the same members with the same
// names, operators and literal values (compared by their printed forms, so
// that 1 and 1.0 differ), subqueries included.
bool same_expression(const LogicalExpression& left, const LogicalExpression& right);

// Calls visit(child) for the direct sub-expressions of `expression`, in order
// (not the plans of subqueries). `Expression` is LogicalExpression or its
// const form; children are passed with the same constness.
template <typename Expression, typename Visitor>
  requires std::same_as<std::remove_const_t<Expression>, LogicalExpression>
void for_each_child(Expression& expression, Visitor&& visit) {
  std::visit(
      [&](auto& member) {
        using T = std::decay_t<decltype(member)>;
        if constexpr (std::is_same_v<T, BinaryExpression>) {
          visit(*member.left);
          visit(*member.right);
        } else if constexpr (std::is_same_v<T, UnaryExpression>) {
          visit(*member.operand);
        } else if constexpr (std::is_same_v<T, FunctionCallExpression>) {
          for (auto& arg : member.args) visit(arg);
        } else if constexpr (std::is_same_v<T, ListExpression>) {
          for (auto& element : member.elements) visit(element);
        } else if constexpr (std::is_same_v<T, MapExpression>) {
          for (auto& entry : member.entries) visit(*entry.second);
        } else if constexpr (std::is_same_v<T, IndexAccessExpression>) {
          visit(*member.base);
          visit(*member.index);
        } else if constexpr (std::is_same_v<T, SliceAccessExpression>) {
          visit(*member.base);
          if (member.start) visit(**member.start);
          if (member.end) visit(**member.end);
        } else if constexpr (std::is_same_v<T, CaseExpression>) {
          if (member.operand) visit(**member.operand);
          for (auto& clause : member.when_clauses) {
            visit(*clause.first);
            visit(*clause.second);
          }
          if (member.else_clause) visit(**member.else_clause);
        } else if constexpr (std::is_same_v<T, ListComprehensionExpression>) {
          visit(*member.list_expr);
          if (member.filter_expr) visit(**member.filter_expr);
          visit(*member.map_expr);
        }
      },
      expression.node);
}

// Visits `expression` and its sub-expressions, parents first, without
// recursion; visit(node) returns a tree::Step. Subquery plans are not entered.
// Returns false when the visitor stopped.
template <typename Expression, typename Visitor>
  requires std::same_as<std::remove_const_t<Expression>, LogicalExpression>
bool visit_expression(Expression& expression, Visitor&& visit) {
  return tree::visit_pre_order(
      expression, [](Expression& node, auto&& emit) { for_each_child(node, emit); }, visit);
}

// Calls visit(input) for the input operators of `plan`, in order: the input
// of a single-input operator (when it has one), the left then the right side
// of a join, every branch of a union. This is the one place that knows which
// operators have which inputs; every walk over a plan goes through it.
// Subquery plans inside expressions are not inputs.
template <typename Plan, typename Visitor>
  requires std::same_as<std::remove_const_t<Plan>, LogicalOperator>
void for_each_input(Plan& plan, Visitor&& visit) {
  std::visit(
      [&](auto& op) {
        using T = std::decay_t<decltype(op)>;
        if constexpr (requires { op.left; op.right; }) {
          visit(*op.left);
          visit(*op.right);
        } else if constexpr (std::is_same_v<T, MergeOp>) {
          visit(*op.input);
          if (op.pattern) visit(**op.pattern);
          if (op.create) visit(**op.create);
        } else if constexpr (std::is_same_v<T, UnionOp>) {
          for (auto& input : op.inputs) visit(input);
        } else if constexpr (requires { op.input; }) {
          if constexpr (std::is_same_v<decltype(op.input), OperatorBox>) {
            visit(*op.input);
          } else {
            if (op.input) visit(**op.input);
          }
        }
      },
      plan.node);
}

// Calls visit(expression) for each expression `plan` holds itself (not those
// of its inputs), in a fixed order: predicates, projected and returned items,
// join conditions, grouping keys then aggregate arguments, sort keys, property
// values, unwound and bound expressions.
template <typename Plan, typename Visitor>
  requires std::same_as<std::remove_const_t<Plan>, LogicalOperator>
void for_each_expression(Plan& plan, Visitor&& visit) {
  auto properties = [&](auto& list) {
    for (auto& entry : list) visit(entry.second);
  };
  std::visit(
      [&](auto& op) {
        using T = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<T, FilterOp>) {
          visit(op.predicate);
        } else if constexpr (std::is_same_v<T, ProjectOp>) {
          for (auto& projection : op.projections) visit(projection.expression);
        } else if constexpr (std::is_same_v<T, ReturnOp>) {
          for (auto& item : op.items) visit(item.expression);
        } else if constexpr (std::is_same_v<T, JoinOp>) {
          for (auto& condition : op.conditions) {
            visit(condition.left);
            visit(condition.right);
          }
        } else if constexpr (std::is_same_v<T, LeftJoinOp>) {
          if (op.condition) visit(*op.condition);
        } else if constexpr (std::is_same_v<T, AggregateOp>) {
          for (auto& key : op.group_by) visit(key);
          for (auto& aggregate : op.aggregates) {
            if (aggregate.expression) visit(*aggregate.expression);
          }
        } else if constexpr (std::is_same_v<T, SortOp>) {
          for (auto& key : op.keys) visit(key.expression);
        } else if constexpr (std::is_same_v<T, CreateNodeOp> || std::is_same_v<T, CreateEdgeOp> ||
                             std::is_same_v<T, SetPropertyOp>) {
          properties(op.properties);
        } else if constexpr (std::is_same_v<T, MergeOp>) {
          properties(op.match_properties);
          properties(op.on_create);
          properties(op.on_match);
        } else if constexpr (std::is_same_v<T, BindOp> || std::is_same_v<T, UnwindOp>) {
          visit(op.expression);
        }
      },
      plan.node);
}

// Visits the operators of `plan` without recursion, parents first (inputs in
// for_each_input order); visit(op) returns a tree::Step. Subquery plans are
// not entered. Returns false when the visitor stopped.
template <typename Plan, typename Visitor>
  requires std::same_as<std::remove_const_t<Plan>, LogicalOperator>
bool visit_plan(Plan& plan, Visitor&& visit) {
  return tree::visit_pre_order(
      plan, [](Plan& op, auto&& emit) { for_each_input(op, emit); }, visit);
}

// The number of operators on the longest chain from `plan` down to a leaf:
// how deep execution nests its calls. The plan of a subquery counts as an
// input of the operator whose expression holds it, as it runs beneath that
// operator. Walks without recursion, but for one level per nested subquery.
uint32_t plan_depth(const LogicalOperator& plan);
// The largest plan_depth of the subqueries in the expressions `op` holds
// itself (0 when there are none).
uint32_t subquery_depth(const LogicalOperator& op);

// Visits the operators of `plan` without recursion, each after its inputs.
template <typename Plan, typename Visitor>
  requires std::same_as<std::remove_const_t<Plan>, LogicalOperator>
void visit_plan_inputs_first(Plan& plan, Visitor&& visit) {
  tree::visit_post_order(
      plan, [](Plan& op, auto&& emit) { for_each_input(op, emit); }, visit);
}

}  // namespace velmora
