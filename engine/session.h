#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "core/common/cancellation.h"
#include "core/common/error.h"
#include "core/execution/result_collector.h"
#include "core/graph/lpg/store.h"
#include "core/graph/tx/transaction_manager.h"
#include "core/planning/logical_plan.h"
#include "core/planning/parameters.h"
#include "engine/statement_cache.h"

namespace velmora {

// What a query needs besides its text: the store, the transaction manager and,
// inside an explicit transaction, that transaction's id. A session is used by
// one thread at a time; any number of sessions may run at once.
class Session {
 public:
  // With `statements`, translations are kept there and reused (see
  // StatementCache).
  Session(std::shared_ptr<LpgStore> store, std::shared_ptr<TransactionManager> transactions,
          std::optional<TxId> transaction = std::nullopt, std::shared_ptr<StatementCache> statements = nullptr)
      : store_(std::move(store)),
        transactions_(std::move(transactions)),
        transaction_(transaction),
        statements_(std::move(statements)) {}

  // Runs one statement: translation, parameter substitution, the semantic
  // check, optimisation, physical planning and execution. A statement is
  // atomic and isolated: it reads the graph as of one epoch (its
  // transaction's, or its own outside transactions), nobody sees its changes
  // before they commit, and when any stage fails every change it made is
  // undone. Outside transactions it commits when it is done, and fails with
  // WriteConflict when a concurrent writer committed a conflicting change
  // first.
  //
  // With a `cancellation`, execution checks it before every chunk; a statement
  // told to stop is undone like a failed one and returns the cancellation's
  // error. The caller keeps the cancellation alive until the call returns.
  Result<QueryResult> execute(std::string_view query, Cancellation* cancellation = nullptr) {
    return execute_with_params(query, {}, cancellation);
  }
  Result<QueryResult> execute_with_params(std::string_view query, const Parameters& parameters,
                                          Cancellation* cancellation = nullptr);
  // Runs an already translated plan through the remaining stages.
  // With `explain`, the result is the physical plan instead of the plan's
  // rows: one column "plan", one row per operator, indented.
  // With `counts`, the result is one row of the statement's write counts
  // (see WriteSummary) instead of the plan's rows. Every result carries
  // those counts in its summary.
  Result<QueryResult> execute_plan(LogicalOperator plan, const Parameters& parameters = {},
                                   Cancellation* cancellation = nullptr, bool explain = false, bool counts = false);

  const std::optional<TxId>& transaction() const { return transaction_; }

 private:
  // Plans and runs `plan` as a statement of `writer`.
  // With `explain`, the physical plan's lines instead of its rows.
  Result<QueryResult> run(const LogicalOperator& plan, Transaction& writer, Cancellation* cancellation, bool explain,
                          bool counts);

  std::shared_ptr<LpgStore> store_;
  std::shared_ptr<TransactionManager> transactions_;
  std::optional<TxId> transaction_;
  std::shared_ptr<StatementCache> statements_;
};

}  // namespace velmora
