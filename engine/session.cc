#include "engine/session.h"

#include <mutex>

#include "adapters/query/gql/translator.h"
#include "core/common/stack_room.h"
#include "core/execution/execution_context.h"
#include "core/planning/binder.h"
#include "core/planning/optimizer.h"
#include "core/planning/physical_planner.h"

namespace velmora {
namespace {

Error not_active() { return Error::transaction(TransactionError::invalid_state("Transaction is not active")); }

// Undoes a statement's changes unless it completed, also when an exception
// leaves the statement half way.
class UndoUnlessCompleted {
 public:
  UndoUnlessCompleted(LpgStore& store, PrivateWrites& writes)
      : store_(store), writes_(writes), mark_(writes.changes().size()) {}
  UndoUnlessCompleted(const UndoUnlessCompleted&) = delete;
  UndoUnlessCompleted& operator=(const UndoUnlessCompleted&) = delete;
  ~UndoUnlessCompleted() {
    if (!completed_) store_.revert(writes_, mark_);
  }
  void completed() { completed_ = true; }
  size_t mark() const { return mark_; }

 private:
  LpgStore& store_;
  PrivateWrites& writes_;
  size_t mark_;
  bool completed_ = false;
};

// Counts the changes a statement made: those of `writes` from `mark` on.
WriteSummary summarize(const PrivateWrites& writes, size_t mark) {
  WriteSummary summary;
  const auto& changes = writes.changes().changes();
  for (size_t index = mark; index < changes.size(); ++index) {
    switch (changes[index].kind) {
      case ChangeKind::CreateNode: ++summary.nodes_created; break;
      case ChangeKind::CreateEdge: ++summary.edges_created; break;
      case ChangeKind::DeleteNode: ++summary.nodes_deleted; break;
      case ChangeKind::DeleteEdge: ++summary.edges_deleted; break;
      case ChangeKind::SetNodeProperty:
      case ChangeKind::SetEdgeProperty:
      case ChangeKind::RemoveNodeProperty:
      case ChangeKind::RemoveEdgeProperty: ++summary.properties_set; break;
      case ChangeKind::AddLabel: ++summary.labels_added; break;
      case ChangeKind::RemoveLabel: ++summary.labels_removed; break;
    }
  }
  return summary;
}

}  // namespace

Result<QueryResult> Session::execute_with_params(std::string_view query, const Parameters& parameters,
                                                 Cancellation* cancellation) {
  const PlanLimits limits = PlanLimits::for_stack(stack_room());
  auto translated = statements_ ? statements_->translate(query, limits) : gql::translate_statement(query, limits);
  if (!translated) return failure(translated.error());
  return execute_plan(std::move(translated->plan), parameters, cancellation, translated->explain, translated->counts);
}

Result<QueryResult> Session::execute_plan(LogicalOperator plan, const Parameters& parameters,
                                          Cancellation* cancellation, bool explain, bool counts) {
  // Parameters are always substituted, so that a parameter the caller did not
  // supply is reported by name whether or not a dictionary was given.
  if (auto substituted = substitute_parameters(plan, parameters); !substituted) return failure(substituted.error());
  if (auto bound = bind(plan); !bound) return failure(bound.error());
  LogicalOperator optimized = PlanOptimizer().optimize(std::move(plan));

  if (transaction_) {
    // A statement of an explicit transaction reads at the transaction's
    // snapshot and adds to its private writes; a failed statement undoes its
    // own changes only.
    std::shared_ptr<Transaction> transaction = transactions_->transaction(*transaction_);
    if (!transaction) return failure(not_active());
    std::lock_guard lock(transaction->mutex());
    if (!transaction->is_active()) return failure(not_active());
    return run(optimized, *transaction, cancellation, explain, counts);
  }
  // Outside transactions a statement is a transaction of its own: it reads at
  // the epoch it began at, writes privately and commits when it is done.
  std::unique_ptr<Transaction> statement = transactions_->begin_statement();
  auto result = run(optimized, *statement, cancellation, explain, counts);
  if (!result) {
    transactions_->abort(*statement);
    return result;
  }
  if (auto committed = transactions_->commit(*statement); !committed) return failure(committed.error());
  return result;
}

Result<QueryResult> Session::run(const LogicalOperator& plan, Transaction& writer, Cancellation* cancellation,
                                 bool explain, bool counts) {
  ExecutionContext context;
  context.store = store_;
  context.cancellation = cancellation;
  context.writer = writer.writer();
  context.view = writer.view();
  UndoUnlessCompleted undo(*store_, writer.writes());
  auto physical = PhysicalPlanner(context).plan(plan);
  if (!physical) return failure(physical.error());
  if (explain) {
    QueryResult shown;
    shown.columns = {"plan"};
    shown.column_types = {LogicalType(LogicalTypeId::String)};
    for (std::string& line : explain_lines(*physical->root)) shown.rows.push_back({Value::string(line)});
    undo.completed();
    return shown;
  }
  // A statement answered by its counts needs its rows only for what they write.
  auto result = collect(*physical, cancellation, !counts);
  if (!result) return failure(result.error());
  result->summary = summarize(writer.writes(), undo.mark());
  if (counts) {
    // A statement that returns nothing answers with what it changed.
    result->columns.assign(std::begin(WriteSummary::kNames), std::end(WriteSummary::kNames));
    result->column_types.assign(result->columns.size(), LogicalType(LogicalTypeId::Int64));
    std::vector<Value> row;
    for (int64_t count : result->summary.counts()) row.push_back(Value::int64(count));
    result->rows.assign(1, std::move(row));
  }
  undo.completed();
  return result;
}

}  // namespace velmora
