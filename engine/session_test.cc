/*
 * Tests for running statements through a database and its sessions. They check that parameters act
 * as literals, that a failing or cancelled statement leaves no change behind, and that a
 * transaction sees its own writes while other statements see them only after commit. They also
 * check that result columns keep node and numeric types. Each test gets a fresh in-memory database
 * from the fixture and issues statements through run, which expects success but still returns a
 * value when a statement fails.
 */
#include "engine/session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "engine/database.h"

namespace velmora {
namespace {

class SessionTest : public ::testing::Test {
 protected:
  // Each test starts from its own empty in-memory database; value() assumes that opening it
  // succeeds.
  std::shared_ptr<Database> database_ = Database::open(DatabaseConfig::in_memory()).value();

  // Reports the query and its error text when execution fails, then returns an empty QueryResult,
  // so a later row-count check fails instead of reading a missing value.
  QueryResult run(std::string_view query, const Parameters& parameters = {}) {
    auto result = database_->execute_with_params(query, parameters);
    EXPECT_TRUE(result) << query << ": " << result.error().to_text();
    return result.value_or(QueryResult{});
  }
};

TEST_F(SessionTest, ParametersActAsLiterals) {
  run("INSERT (:Person {name: 'Ann', age: 5})");
  // The extra parameter named unused is not referenced by the query and causes no error; only the
  // one node whose age is 5 matches $x.
  EXPECT_EQ(run("MATCH (n) WHERE n.age = $x RETURN n.name", {{"x", Value::int64(5)}, {"unused", Value()}}).rows.size(),
            1u);
  // The same reference to $x with no parameters fails in the semantic stage instead of matching
  // nothing.
  auto missing = database_->execute("MATCH (n) WHERE n.age = $x RETURN n");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_text(), "Query error: semantic error: Missing parameter: $x");
}

TEST_F(SessionTest, AFailedStatementLeavesNoChangeBehind) {
  // A statement that creates a node and then fails while creating an edge
  // from a text: the node must be gone afterwards.
  LogicalOperator created = CreateNodeOp{"n", {"Doomed"}, {}, std::nullopt};
  // Passes n through and adds a string column s, so the edge below is asked to start at a string
  // rather than a node.
  LogicalOperator projected =
      ProjectOp{{{LogicalExpression::variable("n"), std::nullopt}, {LiteralExpression{Value::string("x")}, "s"}},
                std::move(created)};
  // The edge runs from s, a string, to n, so it fails with a type mismatch after the Doomed node
  // was already created; the checks below show that earlier write is undone.
  LogicalOperator plan = CreateEdgeOp{std::nullopt, "s", "n", "T", {}, std::move(projected)};
  auto result = database_->session().execute_plan(std::move(plan));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::TypeMismatch);
  EXPECT_EQ(database_->node_count(), 0u);
  EXPECT_TRUE(database_->store()->nodes_with_label("Doomed").empty());
}

TEST_F(SessionTest, TransactionsSeeTheirOwnWritesAndHideThemFromOthers) {
  // The session bound to tx runs its statements inside the open transaction, while run() goes
  // through the database outside it.
  const TxId tx = database_->transaction_manager()->begin();
  Session inside = database_->session(tx);
  ASSERT_TRUE(inside.execute("INSERT (:Person {name: 'Ann'})"));
  auto seen = inside.execute("MATCH (n:Person) WHERE n.name = 'Ann' RETURN n.name");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->rows.size(), 1u);
  // The uncommitted node is invisible to a statement outside the transaction.
  EXPECT_EQ(run("MATCH (n:Person) RETURN n").rows.size(), 0u);
  ASSERT_TRUE(database_->transaction_manager()->commit(tx));
  EXPECT_EQ(run("MATCH (n:Person) RETURN n").rows.size(), 1u);
  // After the commit the session still refers to the finished transaction, so it refuses further
  // statements instead of starting a new one.
  auto closed = inside.execute("MATCH (n) RETURN n");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().to_text(), "Transaction error: Invalid transaction state: Transaction is not active");
}

TEST_F(SessionTest, AStoppedStatementReturnsTheCancellationsErrorAndChangesNothing) {
  // 5000 unlabelled nodes make the cross products below far too large to finish, so the outcome
  // depends only on when the cancellation takes effect.
  for (int index = 0; index < 5000; ++index) database_->create_node({});
  struct Case {
    const char* name;
    const char* query;
    // Sets up the cancellation; `polls` counts the poller's calls.
    std::function<void(Cancellation&, int& polls)> arrange;
    ErrorKind expected;
  };
  // The cases cover a stop before any work, an already expired deadline (reported as TimedOut
  // rather than Interrupted), and pollers that ask to stop on their 50th or 2nd call.
  const Case cases[] = {
      {"cancelled before it starts", "INSERT (:Made)", [](Cancellation& stop, int&) { stop.cancel(); },
       ErrorKind::Interrupted},
      {"deadline already passed", "MATCH (a) RETURN count(*)",
       [](Cancellation& stop, int&) { stop.set_timeout(std::chrono::seconds(0)); }, ErrorKind::TimedOut},
      // 5000 ** 3 rows would take minutes; the poller stops the count early.
      {"stopped inside an aggregation", "MATCH (a), (b), (c) RETURN count(*)",
       [](Cancellation& stop, int& polls) {
         // The poller counts its calls and asks to stop on the 50th, so the aggregation has
         // started before it is stopped.
         stop.set_poller([&polls] { return ++polls == 50; }, std::chrono::nanoseconds(0));
       },
       ErrorKind::Interrupted},
      // Every row is rejected, so no chunk ever reaches the collector.
      {"stopped while a filter rejects every row", "MATCH (a), (b), (c) WHERE a.x + b.x + c.x = 1 RETURN a",
       [](Cancellation& stop, int& polls) {
         // The same stop on the 50th poll, reached while the filter is still discarding rows and
         // nothing has been produced.
         stop.set_poller([&polls] { return ++polls == 50; }, std::chrono::nanoseconds(0));
       },
       ErrorKind::Interrupted},
      // Deleting takes several chunks: the poller stops it between two, once
      // the first chunk's deletions are made (privately: others see none of
      // them before the statement commits).
      {"stopped halfway through a delete", "DELETE n",
       [](Cancellation& stop, int& polls) {
         // Asking to stop on the second poll lets the first chunk of deletions happen before the
         // stop, which tests that those deletions are undone.
         stop.set_poller([&polls] { return ++polls == 2; }, std::chrono::nanoseconds(0));
       },
       ErrorKind::Interrupted},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // A fresh Cancellation and counter for each case, so one case's stop or poll count does not
    // carry into the next.
    Cancellation cancellation;
    int polls = 0;
    test.arrange(cancellation, polls);
    auto result = database_->execute(test.query, &cancellation);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), test.expected) << result.error().to_text();
    // The statement's error is the cancellation's own error, with the same text.
    EXPECT_EQ(result.error().to_text(), cancellation.error().to_text());
    // All 5000 nodes remain and no Made node exists, whether the stop came before the insert or
    // partway through the delete.
    EXPECT_EQ(database_->node_count(), 5000u);
    EXPECT_TRUE(database_->store()->nodes_with_label("Made").empty());
  }
  // The database is unchanged and answers the next statement.
  EXPECT_EQ(run("MATCH (n) RETURN count(*) AS c").rows[0][0].debug_text(), "Int64(5000)");
}

TEST_F(SessionTest, AStatementThatIsNeverStoppedRunsToTheEnd) {
  for (int index = 0; index < 3000; ++index) database_->create_node({});
  Cancellation cancellation;
  int polls = 0;
  // With polls starting at 0, ++polls < 0 is never true, so this poller never asks to stop but
  // still counts how often it is consulted.
  cancellation.set_poller([&polls] { return ++polls < 0; }, std::chrono::nanoseconds(0));
  auto result = database_->execute("MATCH (n) RETURN count(*)", &cancellation);
  ASSERT_TRUE(result) << result.error().to_text();
  EXPECT_EQ(result->rows[0][0].debug_text(), "Int64(3000)");
  // More than one poll shows the cancellation was checked repeatedly while the count ran, not only
  // once at the start.
  EXPECT_GT(polls, 1);
}

TEST_F(SessionTest, NodeColumnsAreTypedAsNodesAndValuesKeepTheirKind) {
  run("INSERT (:P {age: 30, score: 1.5, name: 'x'})");
  QueryResult result = run("MATCH (n:P) RETURN n, n.age, n.score, sum(n.score) AS total");
  ASSERT_EQ(result.rows.size(), 1u);
  // The bare variable n is typed as a node column; the property values keep Int64 and Float64, and
  // a sum over a Float64 property stays Float64.
  EXPECT_EQ(result.column_types[0].id(), LogicalTypeId::Node);
  EXPECT_EQ(result.rows[0][1].debug_text(), "Int64(30)");
  EXPECT_EQ(result.rows[0][2].debug_text(), "Float64(1.5)");
  EXPECT_EQ(result.rows[0][3].debug_text(), "Float64(1.5)");
}

}  // namespace
}  // namespace velmora
