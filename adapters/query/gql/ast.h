#pragma once

#include <cstddef>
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

// EXISTS { MATCH ... [WHERE ...] }: a query with match clauses and possibly a
// where clause, no WITH clauses and an empty return clause.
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

  ExprKind kind() const { return static_cast<ExprKind>(node.index()); }
  // The payload when the expression is of that member, else nullptr.
  template <typename Member>
  const Member* as() const {
    return std::get_if<Member>(&node);
  }
};

static_assert(std::variant_size_v<Expr::Node> == static_cast<size_t>(ExprKind::ExistsSubquery) + 1);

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
  // How many MATCH clauses of the query are written before this WITH: the
  // entries of QueryStatement::match_clauses below this index precede it, the
  // others follow it.
  size_t match_clauses_before = 0;
};

struct ReturnClause {
  std::vector<ReturnItem> items;
  bool distinct = false;
  // Absent when no ORDER BY is written; otherwise at least one item.
  std::optional<std::vector<OrderItem>> order_by;
  std::optional<Expr> skip;
  std::optional<Expr> limit;
};

// MATCH ... [WHERE ...] [WITH ...]* RETURN ...
struct QueryStatement {
  // Every MATCH clause of the query in text order, including those written
  // after a WITH clause (see WithClause::match_clauses_before).
  std::vector<MatchClause> match_clauses;
  // The WHERE directly after the first run of MATCH clauses.
  std::optional<Expr> where_clause;
  std::vector<WithClause> with_clauses;
  ReturnClause return_clause;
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

// CreateNodeType or CreateEdgeType, in the order of its alternatives.
using SchemaStatement = std::variant<CreateNodeType, CreateEdgeType>;

// Query, DataModification or Schema, in the order of its alternatives.
using Statement = std::variant<QueryStatement, DataModificationStatement, SchemaStatement>;

}  // namespace velmora::gql
