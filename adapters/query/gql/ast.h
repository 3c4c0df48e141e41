#pragma once

#include <cstddef>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/common/error.h"

// The syntax tree of a GQL statement: the query as written, with literal
// numbers converted and nothing resolved. Names (variables, labels, types,
// functions) stay plain texts. Every node owns its children; recursive
// expression children are boxed. Positions are SourceSpans into the query
// text, for diagnostics that point at what the user wrote.
namespace velmora::gql {

struct Expr;
struct QueryStatement;

// ---------------------------------------------------------------------------
// Expressions

enum class BinaryOperator : uint8_t { Eq, Ne, Lt, Le, Gt, Ge, And, Or, Add, Sub, Mul, Div, Mod };

enum class UnaryOperator : uint8_t { Not, Neg };

// A literal; the alternatives in order are Null, Bool, Integer, Float and
// String. A String holds the characters between the quotes exactly as written,
// backslashes included.
struct Literal {
  std::variant<std::monostate, bool, int64_t, double, std::string> value;
};

struct Variable {
  std::string name;
};

// A query parameter, named without its "$".
struct Parameter {
  std::string name;
};

// variable.property; the left side is always a plain variable name.
struct PropertyAccess {
  std::string variable;
  std::string property;
};

struct Binary {
  BinaryOperator op;
  std::unique_ptr<Expr> left;
  std::unique_ptr<Expr> right;
};

struct Unary {
  UnaryOperator op;
  std::unique_ptr<Expr> operand;
};

// name(args...), the name in its written case. `star` is set for name(*),
// whose argument list is then empty; it tells a count of rows written as
// count(*) apart from count() and count(x).
struct FunctionCall {
  std::string name;
  std::vector<Expr> args;
  bool star = false;
};

struct List {
  std::vector<Expr> elements;
};

// EXISTS { MATCH ... [WHERE ...] }: a query of MATCH clauses only, the last
// of which may carry the WHERE.
struct ExistsSubquery {
  std::unique_ptr<QueryStatement> query;
};

// The members of Expr, in the order of its alternatives.
enum class ExprKind : uint8_t {
  Literal,
  Variable,
  Parameter,
  PropertyAccess,
  Binary,
  Unary,
  FunctionCall,
  List,
  ExistsSubquery,
};

struct Expr {
  using Node =
      std::variant<Literal, Variable, Parameter, PropertyAccess, Binary, Unary, FunctionCall, List, ExistsSubquery>;

  Node node;
  // From the first to the last token of the expression, including the
  // parentheses written around it.
  SourceSpan span;

  // (Defined where QueryStatement is complete, as a subquery holds one.)
  Expr();
  Expr(Node node, SourceSpan span);
  Expr(Expr&&) noexcept;
  Expr& operator=(Expr&&) noexcept;
  // A flat chain of operators (a AND b AND c ...) is a tree as deep as the
  // chain is long; destroying one does not recurse along it.
  ~Expr();

  ExprKind kind() const { return static_cast<ExprKind>(node.index()); }
  // The payload when the expression is of that member, else nullptr.
  template <typename Member>
  const Member* as() const {
    return std::get_if<Member>(&node);
  }
};

static_assert(std::variant_size_v<Expr::Node> == static_cast<size_t>(ExprKind::ExistsSubquery) + 1);

// Calls visit(child) for the direct sub-expressions of `expression`, in
// written order (not the expressions inside an EXISTS subquery).
template <typename Expression, typename Visitor>
  requires std::same_as<std::remove_const_t<Expression>, Expr>
void for_each_child(Expression& expression, Visitor&& visit) {
  if (auto* binary = std::get_if<Binary>(&expression.node)) {
    visit(*binary->left);
    visit(*binary->right);
  } else if (auto* unary = std::get_if<Unary>(&expression.node)) {
    visit(*unary->operand);
  } else if (auto* call = std::get_if<FunctionCall>(&expression.node)) {
    for (auto& argument : call->args) visit(argument);
  } else if (auto* list = std::get_if<List>(&expression.node)) {
    for (auto& element : list->elements) visit(element);
  }
}

// ---------------------------------------------------------------------------
// Patterns

enum class EdgeDirection : uint8_t { Outgoing, Incoming, Both };

// (variable:Label:Label {key: value, ...})
struct NodePattern {
  std::optional<std::string> variable;
  std::vector<std::string> labels;
  // In text order; empty when no map or an empty map is written.
  std::vector<std::pair<std::string, Expr>> properties;
  // From "(" to ")".
  SourceSpan span;
};

// -[variable:TYPE:TYPE {key: value, ...}]-> and its other directions.
struct EdgePattern {
  std::optional<std::string> variable;
  std::vector<std::string> types;
  EdgeDirection direction = EdgeDirection::Outgoing;
  // In text order; empty when no map or an empty map is written. A MATCH
  // filters on them; an INSERT sets them.
  std::vector<std::pair<std::string, Expr>> properties;
  // From the first to the last token of the edge, arrows included.
  SourceSpan span;
};

// One step of a path: the edge and the node it leads to.
struct PatternHop {
  EdgePattern edge;
  NodePattern node;
};

// A node followed by at least one hop.
struct PathPattern {
  NodePattern start;
  std::vector<PatternHop> hops;
};

// A lone node or a path, in the order of its alternatives.
using Pattern = std::variant<NodePattern, PathPattern>;

// ---------------------------------------------------------------------------
// Clauses and statements

struct MatchClause {
  bool optional = false;
  // At least one.
  std::vector<Pattern> patterns;
  // The WHERE written after this clause: it filters the rows matched so far,
  // this clause's included.
  std::optional<Expr> where_clause;
  // From MATCH (or OPTIONAL) to the end of the last pattern.
  SourceSpan span;
};

// An item of WITH or RETURN: expression [AS alias].
struct ReturnItem {
  Expr expression;
  std::optional<std::string> alias;
};

struct OrderItem {
  Expr expression;
  bool descending = false;
};

struct WithClause {
  std::vector<ReturnItem> items;
  bool distinct = false;
  std::optional<Expr> where_clause;
  // From WITH to the end of the clause.
  SourceSpan span;
};

struct ReturnClause {
  std::vector<ReturnItem> items;
  bool distinct = false;
  // Absent when no ORDER BY is written; otherwise at least one item.
  std::optional<std::vector<OrderItem>> order_by;
  std::optional<Expr> skip;
  std::optional<Expr> limit;
  // From RETURN to the end of the clause.
  SourceSpan span;
};

// One clause of a query, in the order of its alternatives.
using Clause = std::variant<MatchClause, WithClause, ReturnClause>;

// MATCH ... [WHERE ...] [WITH ... [MATCH ...]]* RETURN ...: the clauses in
// the order they are written, each working on the rows the clauses before it
// produce. A query ends with its RETURN; the query of an EXISTS subquery is
// only MATCH clauses.
struct QueryStatement {
  std::vector<Clause> clauses;
};

struct InsertStatement {
  // At least one.
  std::vector<Pattern> patterns;
};

struct DeleteStatement {
  // At least one.
  std::vector<std::string> variables;
};

// Insert or Delete, in the order of its alternatives.
using DataModificationStatement = std::variant<InsertStatement, DeleteStatement>;

// name type_name [NOT NULL]; the type name is kept as written.
struct PropertyDefinition {
  std::string name;
  std::string type_name;
  bool nullable = true;
};

struct CreateNodeType {
  std::string name;
  std::vector<PropertyDefinition> properties;
};

struct CreateEdgeType {
  std::string name;
  std::vector<PropertyDefinition> properties;
};

// CREATE [UNIQUE] INDEX ON :Label(key) and DROP INDEX ON :Label(key).
struct IndexDefinition {
  bool drop = false;
  bool unique = false;
  std::string label;
  std::string key;
};

// CreateNodeType, CreateEdgeType or IndexDefinition, in the order of its
// alternatives.
using SchemaStatement = std::variant<CreateNodeType, CreateEdgeType, IndexDefinition>;

// Query, DataModification or Schema, in the order of its alternatives.
using Statement = std::variant<QueryStatement, DataModificationStatement, SchemaStatement>;

}  // namespace velmora::gql
