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

 private:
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

  // ---- Clauses: one function per clause, dispatched by clause() ----
  Status clause(Plan& plan, Scope& scope, const Clause& clause);
  Status clause(Plan& plan, Scope& scope, const MatchClause& match);    // translate_match.cc
  Status clause(Plan& plan, Scope& scope, const WithClause& with);      // translate_projection.cc
  Status clause(Plan& plan, Scope& scope, const ReturnClause& result);  // translate_projection.cc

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
  // One hop from `from`; returns the name under which the reached node is bound.
  Result<std::string> expand(Plan& plan, Scope& scope, const std::string& from, const EdgePattern& edge,
                             ExpandDirection direction, const NodePattern& to,
                             std::vector<LogicalExpression>& conditions);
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
  Status skip_and_limit(Plan& plan, const ReturnClause& result);
  Result<size_t> row_count(const Expr& expression, std::string_view clause, std::optional<std::string>& parameter);

  // ---- Expressions (translate_expression.cc) ----
  Result<LogicalExpression> expression(const Expr& expression, const Scope& scope);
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
};

}  // namespace velmora::gql
