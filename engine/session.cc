#include "engine/session.h"

#include <mutex>

#include "adapters/query/gql/translator.h"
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

 private:
  LpgStore& store_;
  PrivateWrites& writes_;
  size_t mark_;
  bool completed_ = false;
};

}  // namespace

Result<QueryResult> Session::execute_with_params(std::string_view query, const Parameters& parameters,
                                                 Cancellation* cancellation) {
  auto plan = gql::translate(query);
  if (!plan) return failure(plan.error());
  return execute_plan(std::move(*plan), parameters, cancellation);
}

Result<QueryResult> Session::execute_plan(LogicalOperator plan, const Parameters& parameters,
                                          Cancellation* cancellation) {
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
    return run(optimized, *transaction, cancellation);
  }
  // Outside transactions a statement is a transaction of its own: it reads at
  // the epoch it began at, writes privately and commits when it is done.
  std::unique_ptr<Transaction> statement = transactions_->begin_statement();
  auto result = run(optimized, *statement, cancellation);
  if (!result) {
    transactions_->abort(*statement);
    return result;
  }
  if (auto committed = transactions_->commit(*statement); !committed) return failure(committed.error());
  return result;
}

Result<QueryResult> Session::run(const LogicalOperator& plan, Transaction& writer, Cancellation* cancellation) {
  ExecutionContext context;
  context.store = store_;
  context.cancellation = cancellation;
  context.writer = writer.writer();
  context.view = writer.view();
  UndoUnlessCompleted undo(*store_, writer.writes());
  auto physical = PhysicalPlanner(context).plan(plan);
  if (!physical) return failure(physical.error());
  auto result = collect(*physical, cancellation);
  if (!result) return failure(result.error());
  undo.completed();
  return result;
}

}  // namespace velmora
