#include "engine/session.h"

#include "adapters/query/gql/translator.h"
#include "core/execution/execution_context.h"
#include "core/planning/binder.h"
#include "core/planning/optimizer.h"
#include "core/planning/physical_planner.h"

namespace velmora {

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

  // The viewing epoch and writer: a transaction reads at its start epoch and
  // records into its own change log; a statement outside transactions reads
  // at the current epoch and records into a log of its own.
  ChangeLog statement_changes;
  ExecutionContext context;
  context.store = store_;
  context.cancellation = cancellation;
  if (transaction_) {
    auto writer = transactions_->writer(*transaction_);
    if (!writer) {
      return failure(Error::transaction(TransactionError::invalid_state("Transaction is not active")));
    }
    context.writer = *writer;
  } else {
    context.writer = WriteContext{transactions_->current_epoch(), kAutoCommitTx, &statement_changes};
  }
  context.view = context.writer.view();
  ChangeLog& changes = *context.writer.changes;
  const size_t mark = changes.size();

  auto undo_on_failure = [&](const Error& error) -> Result<QueryResult> {
    store_->revert(changes, mark);
    return failure(error);
  };
  auto physical = PhysicalPlanner(context).plan(optimized);
  if (!physical) return undo_on_failure(physical.error());
  auto result = collect(*physical, cancellation);
  if (!result) return undo_on_failure(result.error());
  return result;
}

}  // namespace velmora
