#pragma once

// The translator's parts, shared by its files: translator.cc holds the
// statements, the clause dispatcher and the growth of plans; the other
// translate_*.cc files one concern each (patterns, projection and
// aggregation, ordering, writes, expressions). A new clause is a new file and
// one line in the dispatcher.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "adapters/query/gql/ast.h"
#include "core/common/error.h"
#include "core/planning/logical_plan.h"
#include "core/planning/plan_limits.h"

namespace velmora::gql {

// The longest variable-length edge, and the upper bound of * without one.
inline constexpr int64_t kMaxHops = 1000;
inline constexpr int64_t kDefaultMaxHops = 10;

// A name for a variable the query leaves unnamed, unique within the process.
std::string anonymous_name();

enum class VariableKind : uint8_t { Node, Edge, Value };

// The variables visible at a point of the query, with what they hold.
class Scope {
 public:
  std::optional<VariableKind> find(const std::string& name) const {
    auto found = kinds_.find(name);
    if (found == kinds_.end()) return std::nullopt;
    return found->second;
  }
  bool contains(const std::string& name) const { return kinds_.contains(name); }
  void define(const std::string& name, VariableKind kind) {
    if (kinds_.emplace(name, kind).second) order_.push_back(name);
  }
  const std::vector<std::string>& names() const { return order_; }
  // Variables bound by an OPTIONAL MATCH may hold null.
  void mark_nullable(const std::string& name) { nullable_.insert(name); }
  bool nullable(const std::string& name) const { return nullable_.contains(name); }
  // A path variable of a MATCH stands for the expression that builds the path
  // from its nodes and edges, until a WITH makes it a column.
  void define_path(const std::string& name, LogicalExpression path) {
    define(name, VariableKind::Value);
    paths_.insert_or_assign(name, std::move(path));
  }
  const LogicalExpression* path(const std::string& name) const {
    auto found = paths_.find(name);
    return found == paths_.end() ? nullptr : &found->second;
  }
  // The variable of a variable-length edge holds the list of its edges.
  void mark_edge_list(const std::string& name) { edge_lists_.insert(name); }
  bool edge_list(const std::string& name) const { return edge_lists_.contains(name); }
  // A value variable whose values may hold nodes or edges (collected nodes,
  // say, or an element of such a list): no property value can come from it.
  void mark_holds_entities(const std::string& name) { entity_holders_.insert(name); }
  bool holds_entities(const std::string& name) const {
    return entity_holders_.contains(name) || edge_lists_.contains(name);
  }

 private:
  std::unordered_set<std::string> edge_lists_;
  std::unordered_set<std::string> entity_holders_;
  std::unordered_map<std::string, LogicalExpression> paths_;
  std::unordered_map<std::string, VariableKind> kinds_;
  std::vector<std::string> order_;
  std::unordered_set<std::string> nullable_;
};

// A plan under construction, with the number of operators on its longest
// chain (see plan_depth), kept up to date as it grows so that the limits are
// checked where the query passes them.
struct Plan {
  std::optional<LogicalOperator> root;
  uint32_t depth = 0;

  bool empty() const { return !root.has_value(); }
};

// The columns an aggregating WITH or RETURN computes: every aggregate call is
// computed by the aggregation under a fresh name, every expression without one
// is a grouping key, and each item is then computed from those columns.
struct AggregationPlan {
  std::vector<std::pair<LogicalExpression, std::string>> keys;  // (expression, column)
  std::vector<AggregateExpr> aggregates;                        // aliased with their columns
};

// The items of a RETURN as ordering and the final projection see them.
struct ReturnItems {
  // As translated from the query.
  std::vector<LogicalExpression> written;
  // As computed: over the aggregation's columns when the RETURN aggregates.
  std::vector<LogicalExpression> computed;
  // The result's column names, the aliases as written, and the internal
  // column each item is computed into.
  std::vector<std::string> names;
  std::vector<std::optional<std::string>> aliases;
  std::vector<std::string> columns;
  std::vector<SourceSpan> spans;
};

// How a RETURN sorts: the columns to sort by, and the hidden columns computed
// for keys that are not items, before the projection of the items (over the
// input) or after it (over the returned columns).
struct OrderPlan {
  std::vector<SortKey> keys;
  std::vector<Projection> hidden_before;
  std::vector<Projection> hidden_after;
};

std::optional<AggregateFunction> aggregate_function(std::string_view name);
Value literal_value(const Literal& literal);
// The first variable (or "a path") through which the value of `expression`
// may hold a node or an edge: an entity variable, a variable holding
// entities, or a path, reached through the lists, maps, choices, subscripts
// and functions that pass values on (collect, head, nodes, ...).
std::optional<std::string> entity_in_value(const LogicalExpression& expression, const Scope& scope);

class Translator {
 public:
  Translator(std::string_view query, const PlanLimits& limits) : query_(query), limits_(limits) {}

  Result<LogicalOperator> statement(const Statement& statement);

  // ---- Errors (translator.cc) ----
  Error semantic(std::string message, std::optional<SourceSpan> span = std::nullopt) const;

  // ---- Growing plans (translator.cc) ----
  // Each step counts the operators it adds and fails, located at `where`,
  // once the plan passes the limits.
  // `plan` becomes the leaf `op`.
  Status start(Plan& plan, LogicalOperator op, SourceSpan where);
  // `plan` becomes make(its root): one operator on top.
  template <typename Make>
  Status wrap(Plan& plan, SourceSpan where, Make&& make) {
    plan.root = make(std::move(*plan.root));
    return grown(plan, plan.depth, where);
  }
  // `plan` becomes make(its root, fragment's root): an operator over both.
  template <typename Make>
  Status combine(Plan& plan, Plan fragment, SourceSpan where, Make&& make) {
    const uint32_t below = std::max(plan.depth, fragment.depth);
    plan.root = make(std::move(*plan.root), std::move(*fragment.root));
    return grown(plan, below, where);
  }

  // ---- Statements ----
  Result<LogicalOperator> query(const QueryStatement& query);
  Result<LogicalOperator> insert(const InsertStatement& insert);   // translate_writes.cc
  Result<LogicalOperator> remove(const DeleteStatement& statement);  // translate_writes.cc

  // ---- Clauses: one function per clause, dispatched by any_clause() ----
  // (A name of its own: were it an overload of clause(), choosing among them
  // would ask whether each clause converts to the variant, which needs
  // copies of clauses that hold move-only expressions.)
  Status any_clause(Plan& plan, Scope& scope, const Clause& clause);
  static SourceSpan clause_span(const Clause& clause);
  Status clause(Plan& plan, Scope& scope, const MatchClause& match);    // translate_match.cc
  Status clause(Plan& plan, Scope& scope, const WithClause& with);      // translate_projection.cc
  Status clause(Plan& plan, Scope& scope, const ReturnClause& result);  // translate_projection.cc
  // The items a `*` of WITH or RETURN (`clause`) stands for; none without one.
  Result<std::vector<ReturnItem>> star_items(const Scope& scope, bool all_variables, SourceSpan span,
                                             std::string_view clause) const;  // translate_projection.cc
  // translate_writes.cc
  Status clause(Plan& plan, Scope& scope, const UnwindClause& unwind);
  Status clause(Plan& plan, Scope& scope, const InsertClause& insert);
  // One pattern of an INSERT, or the creation of a merged path (`merged`),
  // which fails on a null property value.
  Status insert_pattern(Plan& plan, Scope& scope, const Pattern& pattern, SourceSpan span, bool merged = false);
  Status clause(Plan& plan, Scope& scope, const SetClause& set);
  Status clause(Plan& plan, Scope& scope, const RemoveClause& remove);
  Status clause(Plan& plan, Scope& scope, const DeleteClause& remove);
  Status clause(Plan& plan, Scope& scope, const MergeClause& merge);

  // ---- Writes (translate_writes.cc) ----
  // The variable a write clause changes: bound, and a node (or, with
  // `edges`, an edge).
  Result<VariableKind> write_target(const Scope& scope, const std::string& name, bool edges, std::string_view clause,
                                    SourceSpan span) const;
  // A property value as the store can keep it: no node or edge inside.
  Result<LogicalExpression> stored_value(const Expr& value, const Scope& scope, std::string_view clause);
  Status set_items(Plan& plan, const Scope& scope, const std::vector<SetItem>& items);
  Status merge_edge(Plan& plan, Scope& scope, const MergeClause& merge);
  // MERGE of a path with nodes the MERGE binds: matched as a whole from each
  // row, or created.
  Status merge_path(Plan& plan, Scope& scope, const MergeClause& merge);
  // A node pattern naming a variable bound before, of `kind`: it must be a
  // node, and `clause` (INSERT, MERGE) cannot give it labels or properties.
  Status check_bound_node(const NodePattern& pattern, VariableKind kind, std::string_view clause) const;
  // The properties a MERGE matches on, and those its ON CREATE SET and ON
  // MATCH SET give the merged node or edge `name`.
  struct MergeProperties {
    PropertyExpressions match;
    PropertyExpressions on_create;
    PropertyExpressions on_match;
  };
  Result<MergeProperties> merge_properties(const Scope& scope, const MergeClause& merge,
                                           const std::vector<std::pair<std::string, Expr>>& pattern_properties,
                                           const std::string& name, VariableKind kind);
  // Once a clause has written, the clauses that read the graph again, and
  // WITH and RETURN, see all of its changes: the rows so far are gathered
  // first.
  Status gather_writes(Plan& plan, SourceSpan where);
  // Whether a write clause comes before the clause being translated, with
  // no clause since that gathered its rows.
  bool pending_writes_ = false;

  // ---- Patterns (translate_match.cc) ----
  // Extends `plan` by one pattern: from a node it already binds when the
  // pattern names one, else as a new fragment joined on shared variables.
  Status pattern(Plan& plan, Scope& scope, const Pattern& pattern);
  // The labels from `first_label` on and the property map of a node pattern,
  // as conditions on the node in `name`.
  Status node_conditions(const std::string& name, const NodePattern& node, size_t first_label,
                         std::vector<LogicalExpression>& conditions);
  Status property_conditions(const std::string& name, const std::vector<std::pair<std::string, Expr>>& properties,
                             std::vector<LogicalExpression>& conditions);
  Result<std::string> node_variable(const NodePattern& node, const Scope& scope, bool& bound);
  // One hop from `from`; returns the name under which the reached node is
  // bound, and sets `edge_name` to the edge's (or edge list's) column.
  Result<std::string> expand(Plan& plan, Scope& scope, const std::string& from, const EdgePattern& edge,
                             ExpandDirection direction, const NodePattern& to, bool shortest,
                             std::vector<LogicalExpression>& conditions, std::string& edge_name);
  // The hop bounds of a variable-length edge, checked against the limits.
  Result<std::pair<uint32_t, uint32_t>> hop_bounds(const EdgeQuantifier& quantifier, bool shortest);
  // Defines the path variable of `path`, if it has one, from the columns of
  // its nodes and edges.
  static void define_path(Scope& scope, const PathPattern* path, const std::vector<std::string>& node_names,
                          const std::vector<std::string>& edge_names, const std::vector<bool>& reversed_edges);
  // Puts `conditions` on top of `plan`, located at `where`.
  Status apply_conditions(Plan& plan, std::vector<LogicalExpression>& conditions, SourceSpan where);
  // Filters `plan` by the WHERE `predicate`, which sees `scope`.
  Status where(Plan& plan, const Scope& scope, const Expr& predicate);

  // ---- Projection and aggregation (translate_projection.cc) ----
  Result<std::optional<AggregationPlan>> plan_aggregation(std::vector<LogicalExpression>& items,
                                                           const std::vector<SourceSpan>& spans,
                                                           std::string_view clause);
  // Replaces each aggregate call in `expression` by a column computed by the
  // aggregation, and each grouping key by its column.
  Status rewrite_over_aggregation(LogicalExpression& expression, AggregationPlan& aggregation, SourceSpan span);
  // Adds the aggregation (and the projection of its inputs) to `plan`.
  Status aggregate(Plan& plan, const AggregationPlan& aggregation, SourceSpan where);

  // ---- Ordering (translate_ordering.cc) ----
  // The ORDER BY of a RETURN whose items are `items`; with DISTINCT or
  // aggregation (`after_projection`) keys can only use the returned columns.
  Result<OrderPlan> order_by(const std::vector<OrderItem>& order, const Scope& scope, const ReturnItems& items,
                             bool after_projection);
  // SKIP and LIMIT over `plan`.
  Status skip_and_limit(Plan& plan, const std::optional<Expr>& skip, const std::optional<Expr>& limit);
  // ORDER BY, SKIP and LIMIT of a WITH, over the columns `names` it
  // projects, which `scope` defines.
  Status order_projected(Plan& plan, const Scope& scope, const std::vector<std::string>& names,
                         const WithClause& with);
  Result<size_t> row_count(const Expr& expression, std::string_view clause, std::optional<std::string>& parameter);

  // ---- Expressions (translate_expression.cc) ----
  Result<LogicalExpression> expression(const Expr& expression, const Scope& scope);
  // Checks a call's function and its number of arguments.
  Status check_call(const FunctionCall& call, SourceSpan span) const;
  // Rejects aggregate calls where no aggregation can compute them.
  Status forbid_aggregates(const LogicalExpression& expression, SourceSpan span, std::string_view place);

 private:
  // Counts one more operator on top of a chain `below` operators deep and
  // checks the limits; the new root's subqueries count beneath it.
  Status grown(Plan& plan, uint32_t below, SourceSpan where);
  Error too_large(std::string_view what, uint32_t limit, bool stack_bound, SourceSpan where) const;

  std::string_view query_;
  PlanLimits limits_;
  uint32_t operators_ = 0;

 public:
  // The columns of the edges (and lists of edges) the MATCH clause being
  // translated binds: no two of them may hold the same edge.
  std::vector<std::string> clause_edges_;
  // Filters `plan` by that condition, once the clause's patterns are matched.
  Status distinct_clause_edges(Plan& plan, SourceSpan where);
};

}  // namespace velmora::gql
