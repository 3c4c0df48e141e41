/*
 * Turns one GQL query string into a logical plan. translate and translate_statement parse the text
 * and give the statement to a new Translator. For a query, the Translator runs each clause through
 * any_clause in order. any_clause may first seed the plan with one empty row or gather pending
 * writes, then calls the overload for that clause. Every operator enters the plan through start,
 * wrap or combine, which call grown to update the depth and the per-Translator operator count and
 * to fail at the clause's span once a limit is passed.
 */
#include "adapters/query/gql/translator.h"

#include <atomic>

#include "adapters/query/gql/parser.h"
#include "adapters/query/gql/translator_internal.h"
#include "core/common/stack_room.h"

namespace velmora::gql {

std::string anonymous_name() {
  // One counter for the whole process; relaxed ordering is enough because only distinct values
  // matter, giving _anon_0, _anon_1, and so on.
  static std::atomic<uint32_t> counter{0};
  return "_anon_" + std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
}

Error Translator::semantic(std::string message, std::optional<SourceSpan> span) const {
  QueryError error(QueryErrorKind::Semantic, std::move(message));
  // The query text is attached only with a span, so the error can point into it.
  if (span) error.with_span(*span).with_source(std::string(query_));
  return Error::query(std::move(error));
}

// ---------------------------------------------------------------------------
// Growing plans

Error Translator::too_large(std::string_view what, uint32_t limit, bool stack_bound, SourceSpan where) const {
  std::string message = "Query too large";
  // stack_bound marks a limit set below the fixed maximum, so the message and help blame the
  // thread's stack instead of the query alone.
  if (stack_bound) message += " for the stack of this thread";
  message += ": its plan would have more than " + std::to_string(limit) + " " + std::string(what);
  QueryError error(QueryErrorKind::Semantic, std::move(message));
  error.with_span(where).with_source(std::string(query_));
  error.with_help(stack_bound ? "run it on a thread with a larger stack, or split it into several queries"
                              : "split it into several queries");
  return Error::query(std::move(error));
}

Status Translator::grown(Plan& plan, uint32_t below, SourceSpan where) {
  // A filter over a filter adds no level: the physical planner makes a chain
  // of filters one operator.
  const auto* filter = plan.root->as<FilterOp>();
  const bool extends_filters = filter != nullptr && filter->input->kind() == OperatorKind::Filter;
  // Example: a Filter put on a Filter at depth 3 keeps depth 3, while any other operator on depth
  // 3 gives 4. Either way the depth is at least one more than the deepest subquery the new root
  // holds.
  plan.depth = std::max(extends_filters ? below : below + 1, subquery_depth(*plan.root) + 1);
  ++operators_;
  if (plan.depth > limits_.max_depth) {
    // A max_depth below kMaxDepth means the lowered depth limit tripped rather than the fixed cap.
    const bool stack_bound = limits_.max_depth < PlanLimits::kMaxDepth;
    return failure(too_large("operators one above the other", limits_.max_depth, stack_bound, where));
  }
  if (operators_ > limits_.max_operators) {
    return failure(too_large("operators", limits_.max_operators, false, where));
  }
  return {};
}

Status Translator::start(Plan& plan, LogicalOperator op, SourceSpan where) {
  plan.root = std::move(op);
  // A leaf sits on nothing, so its depth is 1.
  return grown(plan, 0, where);
}

// ---------------------------------------------------------------------------
// Statements and the clause dispatcher

Result<LogicalOperator> Translator::statement(const Statement& statement) {
  if (const auto* query_statement = std::get_if<QueryStatement>(&statement)) return query(*query_statement);
  if (const auto* modification = std::get_if<DataModificationStatement>(&statement)) {
    if (const auto* insert_statement = std::get_if<InsertStatement>(modification)) return insert(*insert_statement);
    // A modification that is not an insert is taken as a delete.
    return remove(std::get<DeleteStatement>(*modification));
  }
  // A statement that is neither a query nor a modification is read as a schema statement; only
  // index definitions translate.
  if (const auto* index = std::get_if<IndexDefinition>(&std::get<SchemaStatement>(statement))) {
    return LogicalOperator(IndexDefinitionOp{index->drop, index->unique, index->label, index->key});
  }
  return failure(Error::internal("Schema statements not yet supported"));
}

Result<LogicalOperator> Translator::query(const QueryStatement& query) {
  Plan plan;
  Scope scope;
  for (const Clause& each : query.clauses) {
    if (auto translated = any_clause(plan, scope, each); !translated) return failure(translated.error());
  }
  // Reached when the query has no clauses, since any other first clause starts a plan.
  if (plan.empty()) return failure(Error::internal("Empty MATCH clause"));
  return std::move(*plan.root);
}

Status Translator::any_clause(Plan& plan, Scope& scope, const Clause& clause) {
  // Every clause works on the rows before it; a query that does not begin
  // with a MATCH begins with one row without columns.
  const auto* match = std::get_if<MatchClause>(&clause);
  // A plain MATCH starts its own plan, but an OPTIONAL MATCH needs input rows, so it gets the
  // single empty row first.
  if (plan.empty() && (match == nullptr || match->optional)) {
    if (auto started = start(plan, EmptyOp{}, clause_span(clause)); !started) return started;
  }
  // Writes are gathered before these clauses so they see every change made so far.
  if (pending_writes_ && (match != nullptr || std::holds_alternative<MergeClause>(clause) ||
                          std::holds_alternative<WithClause>(clause) || std::holds_alternative<ReturnClause>(clause))) {
    if (auto gathered = gather_writes(plan, clause_span(clause)); !gathered) return gathered;
  }
  return std::visit([&](const auto& each) { return this->clause(plan, scope, each); }, clause);
}

SourceSpan Translator::clause_span(const Clause& clause) {
  return std::visit([](const auto& each) { return each.span; }, clause);
}

Result<LogicalOperator> translate(std::string_view query, const PlanLimits& limits) {
  auto statement = GqlParser::parse(query, limits.max_nesting);
  if (!statement) return failure(statement.error());
  return Translator(query, limits).statement(*statement);
}

Result<LogicalOperator> translate(std::string_view query) {
  // The limits come from the stack room left on the calling thread.
  return translate(query, PlanLimits::for_stack(stack_room()));
}

Result<Translation> translate_statement(std::string_view query) {
  return translate_statement(query, PlanLimits::for_stack(stack_room()));
}

Result<Translation> translate_statement(std::string_view query, const PlanLimits& limits) {
  auto statement = GqlParser::parse(query, limits.max_nesting);
  if (!statement) return failure(statement.error());
  const auto* query_statement = std::get_if<QueryStatement>(&*statement);
  const bool explain = query_statement != nullptr && query_statement->explain;
  auto plan = Translator(query, limits).statement(*statement);
  if (!plan) return failure(plan.error());
  // Example: MATCH (n) SET n.x = 1 sets counts, MATCH (n) RETURN n does not; INSERT and DELETE
  // statements are not QueryStatements, so they never do.
  const bool counts = query_statement != nullptr && !query_statement->clauses.empty() &&
                      !std::holds_alternative<ReturnClause>(query_statement->clauses.back());
  return Translation{std::move(*plan), explain, counts};
}

}  // namespace velmora::gql
