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

enum class BinaryOperator : uint8_t {
  Eq, Ne, Lt, Le, Gt, Ge, And, Or, Add, Sub, Mul, Div, Mod,
  Xor, In, StartsWith, EndsWith, Contains, Regex, Concat,
};

enum class UnaryOperator : uint8_t { Not, Neg, IsNull, IsNotNull };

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
  // name(DISTINCT x): an aggregate over the distinct values.
  bool distinct = false;
};

struct List {
  std::vector<Expr> elements;
};

// {key: value, ...}: the keys in written order, each with its value.
struct MapLiteral {
  std::vector<std::string> keys;
  std::vector<Expr> values;
};

// base[index], and base.key where base is not a plain variable (the index is
// then the key as a text literal).
struct Subscript {
  // The base, then the index.
  std::vector<Expr> parts;
};

// base[start..end], either bound left out.
struct Slice {
  bool has_start = false;
  bool has_end = false;
  // The base, then the start and the end when written.
  std::vector<Expr> parts;
};

// CASE [operand] WHEN condition THEN result ... [ELSE result] END.
struct Case {
  bool has_operand = false;
  bool has_else = false;
  // The operand when written, each WHEN's condition and result, then the ELSE
  // result when written.
  std::vector<Expr> parts;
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
  MapLiteral,
  Subscript,
  Slice,
  Case,
};

struct Expr {
  using Node =
      std::variant<Literal, Variable, Parameter, PropertyAccess, Binary, Unary, FunctionCall, List, ExistsSubquery,
                   MapLiteral, Subscript, Slice, Case>;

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

static_assert(std::variant_size_v<Expr::Node> == static_cast<size_t>(ExprKind::Case) + 1);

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
  } else if (auto* map = std::get_if<MapLiteral>(&expression.node)) {
    for (auto& value : map->values) visit(value);
  } else if (auto* subscript = std::get_if<Subscript>(&expression.node)) {
    for (auto& part : subscript->parts) visit(part);
  } else if (auto* slice = std::get_if<Slice>(&expression.node)) {
    for (auto& part : slice->parts) visit(part);
  } else if (auto* choice = std::get_if<Case>(&expression.node)) {
    for (auto& part : choice->parts) visit(part);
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

// How many times an edge repeats: *min..max, *n, *..max, * or {min,max}.
// An absent max is the default bound.
struct EdgeQuantifier {
  int64_t min = 1;
  std::optional<int64_t> max;
  // Where it is written, for messages about its bounds.
  SourceSpan span;
};

// -[variable:TYPE:TYPE {key: value, ...}]-> and its other directions.
struct EdgePattern {
  std::optional<std::string> variable;
  std::vector<std::string> types;
  EdgeDirection direction = EdgeDirection::Outgoing;
  // Present for a variable-length edge, whose variable is then bound to the
  // list of its edges.
  std::optional<EdgeQuantifier> quantifier;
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

// A node followed by at least one hop, with the variable `p = ...` binds to
// the path and whether only a shortest path is asked for (ANY SHORTEST or
// shortestPath(...)).
struct PathPattern {
  NodePattern start;
  std::vector<PatternHop> hops;
  std::optional<std::string> variable;
  bool shortest = false;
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
  // `*` written first: every variable the query has named, then `items`.
  bool all_variables = false;
  std::vector<ReturnItem> items;
  bool distinct = false;
  // Absent when no ORDER BY is written; otherwise at least one item.
  std::optional<std::vector<OrderItem>> order_by;
  std::optional<Expr> skip;
  std::optional<Expr> limit;
  std::optional<Expr> where_clause;
  // From WITH to the end of the clause.
  SourceSpan span;
};

struct ReturnClause {
  // `*` written first: every variable the query has named, then `items`.
  bool all_variables = false;
  std::vector<ReturnItem> items;
  bool distinct = false;
  // Absent when no ORDER BY is written; otherwise at least one item.
  std::optional<std::vector<OrderItem>> order_by;
  std::optional<Expr> skip;
  std::optional<Expr> limit;
  // From RETURN to the end of the clause.
  SourceSpan span;
};

// UNWIND list AS variable: a row per element of the list.
struct UnwindClause {
  Expr list;
  std::string variable;
  SourceSpan span;
};

// INSERT (or CREATE) patterns, once per incoming row; nodes named by a
// variable bound before are used, not created.
struct InsertClause {
  std::vector<Pattern> patterns;
  SourceSpan span;
};

// One item of SET: n.key = value, n += map, n = map or n:Label:Label.
enum class SetItemKind : uint8_t { Property, MergeMap, ReplaceMap, Labels };
struct SetItem {
  SetItemKind kind = SetItemKind::Property;
  std::string variable;
  // The property of SetItemKind::Property.
  std::string key;
  // The value of a property, or the map of MergeMap and ReplaceMap.
  std::optional<Expr> value;
  std::vector<std::string> labels;
  SourceSpan span;
};

struct SetClause {
  std::vector<SetItem> items;
  SourceSpan span;
};

// One item of REMOVE: n.key or n:Label:Label.
struct RemoveItem {
  std::string variable;
  std::optional<std::string> key;
  std::vector<std::string> labels;
  SourceSpan span;
};

struct RemoveClause {
  std::vector<RemoveItem> items;
  SourceSpan span;
};

// [DETACH] DELETE variable, ...: nodes (with their edges), edges and lists
// of edges.
struct DeleteClause {
  bool detach = false;
  std::vector<std::pair<std::string, SourceSpan>> variables;
  SourceSpan span;
};

// MERGE pattern [ON CREATE SET ...] [ON MATCH SET ...].
struct MergeClause {
  Pattern pattern;
  std::vector<SetItem> on_create;
  std::vector<SetItem> on_match;
  SourceSpan span;
};

// One clause of a query, in the order of its alternatives.
using Clause = std::variant<MatchClause, WithClause, ReturnClause, UnwindClause, InsertClause, SetClause, RemoveClause,
                            DeleteClause, MergeClause>;

// MATCH ... [WHERE ...] [WITH ... [MATCH ...]]* RETURN ...: the clauses in
// the order they are written, each working on the rows the clauses before it
// produce. A query ends with its RETURN, or after its last write clause; the
// query of an EXISTS subquery is only MATCH clauses.
struct QueryStatement {
  std::vector<Clause> clauses;
  // EXPLAIN: show the plan instead of running it.
  bool explain = false;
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
