/*
 * Tests the Database facade over an in-memory store: opening and closing, id numbering, property
 * order, transactions and what each reader sees, concurrent writers, rejected writes, memory
 * reclamation under churn, and index definitions. Most tests open a fresh database and drive it
 * through the direct API. Some pass a TxId to the same calls. They then check counts, visible
 * objects, exact error texts, or the store's StoreStats. Calls without a transaction id act as
 * committed writes at once. Calls with one stay invisible outside it until commit. store() and
 * transaction_manager() let tests look below the facade at snapshots, slots and retained write
 * sets.
 */
#include "engine/database.h"

#include "core/common/log.h"
#include "engine/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace velmora {
namespace {

// Node ids and edge ids both start at 0 on an empty database. Deleting an id that was never
// created is not an error: value() succeeds and holds false.
TEST(DatabaseTest, InMemoryDatabaseStartsEmpty) {
  auto database = Database::open(DatabaseConfig::in_memory()).value();
  EXPECT_EQ(database->node_count(), 0u);
  EXPECT_EQ(database->edge_count(), 0u);
  EXPECT_EQ(database->label_count(), 0u);
  EXPECT_EQ(database->property_key_count(), 0u);
  // The first node is NodeId(0), and the self-loop on it is EdgeId(0), so edge ids are numbered
  // apart from node ids.
  EXPECT_EQ(database->create_node({}).value(), NodeId(0));
  EXPECT_EQ(database->create_edge(NodeId(0), NodeId(0), "T").value(), EdgeId(0));
  EXPECT_FALSE(database->delete_node(NodeId(42)).value());
}

// Properties given as b then a must come back as a then b, so readers may rely on key order rather
// than insertion order.
TEST(DatabaseTest, PropertiesComeBackOrderedByKey) {
  auto database = Database::open(DatabaseConfig::in_memory()).value();
  const std::vector<PropertyAssignment> properties = {{"b", Value::int64(2)}, {"a", Value::int64(1)}};
  const NodeId id = database->create_node_with_properties(std::vector<std::string>{"L"}, properties).value();
  const auto node = database->get_node(id);
  ASSERT_TRUE(node);
  ASSERT_EQ(node->properties.size(), 2u);
  EXPECT_EQ(node->properties[0].first.view(), "a");
  EXPECT_EQ(node->properties[1].first.view(), "b");
}

// A second close still reports success. After close, is_open is false, yet direct writes are still
// accepted and numbered from 0.
TEST(DatabaseTest, CloseTwiceAndKeepWorking) {
  auto database = Database::open(DatabaseConfig::in_memory()).value();
  EXPECT_TRUE(database->close());
  EXPECT_TRUE(database->close());
  EXPECT_FALSE(database->is_open());
  EXPECT_EQ(database->create_node({}).value(), NodeId(0));
}

// A path that exists as a regular file cannot be opened as a database, and the error text must
// contain that path.
TEST(DatabaseTest, OpeningOnAPathThatIsAFileFails) {
  const std::string file = ::testing::TempDir() + "velmora-database-test-file";
  { std::ofstream(file) << "not a directory"; }
  auto opened = Database::open(DatabaseConfig::on_path(file));
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().to_text().find(file), std::string::npos) << opened.error().to_text();
  std::remove(file.c_str());
}

// The node is written through the store with the transaction's writer, so until commit neither
// get_node nor node_count sees it.
TEST(DatabaseTest, DirectReadsAndWritesFollowCommittedTransactions) {
  auto database = Database::open(DatabaseConfig::in_memory()).value();
  auto& transactions = *database->transaction_manager();
  const TxId tx = transactions.begin();
  const NodeId pending =
      database->store()->create_node(std::vector<std::string>{"L"}, transactions.transaction(tx)->writer());
  EXPECT_FALSE(database->get_node(pending));
  EXPECT_EQ(database->node_count(), 0u);

  ASSERT_TRUE(transactions.commit(tx));
  EXPECT_TRUE(database->get_node(pending));
  // Direct writes after the commit act at the advanced epoch: visible at once,
  // and a deletion hides the node at once.
  const NodeId direct = database->create_node({}).value();
  EXPECT_TRUE(database->get_node(direct));
  EXPECT_EQ(database->node_count(), 2u);
  // Deleting the committed node through the direct API hides it at once and drops the count from 2
  // to 1.
  EXPECT_TRUE(database->delete_node(pending).value());
  EXPECT_FALSE(database->get_node(pending));
  EXPECT_EQ(database->node_count(), 1u);
}

// Four threads each create 300 nodes, each with a self edge. All 1200 ids must differ, and each
// node must carry its own thread's number. The counts must be 1200 nodes, 1200 edges and one
// label.
TEST(DatabaseTest, ConcurrentDirectWritesGetDistinctIds) {
  auto database = Database::open(DatabaseConfig::in_memory()).value();
  constexpr int kThreads = 4;
  constexpr int kNodesPerThread = 300;
  std::vector<std::vector<NodeId>> created(kThreads);
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    // thread is captured by value so each lambda keeps its own index. created[thread] is touched
    // only by its own thread, so the vectors need no lock.
    threads.emplace_back([&, thread] {
      for (int count = 0; count < kNodesPerThread; ++count) {
        const std::vector<PropertyAssignment> properties = {{"thread", Value::int64(thread)}};
        const NodeId id = database->create_node_with_properties(std::vector<std::string>{"T"}, properties).value();
        ASSERT_TRUE(database->create_edge(id, id, "SELF"));
        created[thread].push_back(id);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  std::set<NodeId> distinct;
  for (int thread = 0; thread < kThreads; ++thread) {
    for (NodeId id : created[thread]) {
      distinct.insert(id);
      const auto node = database->get_node(id);
      ASSERT_TRUE(node);
      ASSERT_NE(node->property("thread"), nullptr);
      EXPECT_EQ(node->property("thread")->as_int64(), thread);
    }
  }
  // 4 threads times 300 nodes gives 1200.
  EXPECT_EQ(distinct.size(), size_t{kThreads * kNodesPerThread});
  EXPECT_EQ(database->node_count(), distinct.size());
  EXPECT_EQ(database->edge_count(), distinct.size());
  // Every node uses label "T", so label_count is 1. The edge type "SELF" does not add a label.
  EXPECT_EQ(database->label_count(), 1u);
}

// Each write aimed at an id that does not exist fails with an error naming that id, and leaves
// nothing behind that a later node with the id could inherit.
TEST(DatabaseTest, WritesToMissingIdsFailAndStoreNothing) {
  auto database = Database::open(DatabaseConfig::in_memory()).value();
  const NodeId ann = database->create_node({}).value();
  struct Case {
    const char* name;
    Status attempt;
    const char* error;
  };
  // status_of folds any Result into a Status that keeps only its error, so create_edge results fit
  // the same table as property writes.
  auto status_of = [](auto result) -> Status {
    if (!result) return failure(result.error());
    return {};
  };
  // The attempts run in order as the array is built. ann is NodeId(0), so ids 2, 7, 9 and 5000 are
  // unallocated at that moment. EdgeId(0) is unused because no edge exists yet.
  const Case cases[] = {
      {"property of a missing node", database->set_node_property(NodeId(2), "secret", Value::string("ghost")),
       "Node not found: 2"},
      {"property of a missing edge", database->set_edge_property(EdgeId(0), "w", Value::int64(1)), "Edge not found: 0"},
      {"edge to a missing target", status_of(database->create_edge(ann, NodeId(5000), "E")), "Node not found: 5000"},
      {"edge from a missing source", status_of(database->create_edge(NodeId(7), ann, "E")), "Node not found: 7"},
      {"edge with properties to a missing node",
       status_of(database->create_edge_with_properties(ann, NodeId(9), "E", std::vector<PropertyAssignment>{{"w", Value::int64(1)}})),
       "Node not found: 9"},
  };
  for (const Case& test : cases) {
    ASSERT_FALSE(test.attempt) << test.name;
    EXPECT_EQ(test.attempt.error().to_text(), test.error) << test.name;
  }
  // Nothing was kept for the ids, which later creations then get.
  for (int index = 0; index < 6000; ++index) ASSERT_TRUE(database->create_node({}));
  // NodeId(2) now exists and must not hold the "secret" property from the failed write.
  // NodeId(5000) must have no neighbours from the failed edge.
  EXPECT_TRUE(database->get_node(NodeId(2))->properties.empty());
  EXPECT_EQ(database->edge_count(), 0u);
  EXPECT_TRUE(database->store()->neighbors(NodeId(5000), Direction::Both).empty());
  // Removing a property from a missing node reports false rather than an error.
  EXPECT_FALSE(database->remove_node_property(NodeId(99999), "x").value());
}

// Deleting the hub must remove its outgoing, incoming and self-loop edges together.
TEST(DatabaseTest, DeletingANodeDeletesItsEdgesInOneStep) {
  auto database = Database::open(DatabaseConfig::in_memory()).value();
  const NodeId hub = database->create_node({}).value();
  const NodeId leaf = database->create_node({}).value();
  const EdgeId out = database->create_edge(hub, leaf, "T").value();
  const EdgeId in = database->create_edge(leaf, hub, "T").value();
  const EdgeId loop = database->create_edge(hub, hub, "T").value();
  // The snapshot is pinned before the delete, so reads through before.view() keep the old state
  // and show that the three edges vanished in a single commit.
  const PinnedSnapshot before = database->store()->pin_snapshot();
  EXPECT_TRUE(database->delete_node(hub).value());
  for (EdgeId edge : {out, in, loop}) {
    EXPECT_FALSE(database->get_edge(edge));
    EXPECT_TRUE(database->store()->get_edge(edge, before.view()));  // one commit: all or nothing
  }
  EXPECT_EQ(database->edge_count(), 0u);
  // The leaf's adjacency must be empty too, in both directions.
  EXPECT_TRUE(database->store()->neighbors(leaf, Direction::Both).empty());
}

// Passing a TxId to direct-API calls routes them into that transaction.
TEST(DatabaseTest, TheDirectApiInsideATransaction) {
  auto database = Database::open(DatabaseConfig::in_memory()).value();
  const NodeId existing = database->create_node(std::vector<std::string>{"A"}).value();
  ASSERT_TRUE(database->set_node_property(existing, "x", Value::int64(1)));
  const TxId tx = database->begin_transaction();
  const NodeId created = database->create_node_with_properties(std::vector<std::string>{"B"},
                                                               std::vector<PropertyAssignment>{{"y", Value::int64(2)}}, tx)
                             .value();
  const EdgeId link = database->create_edge(existing, created, "T", tx).value();
  ASSERT_TRUE(database->set_node_property(existing, "x", Value::int64(10), tx));
  // Inside, the transaction's own state; outside, the committed one.
  EXPECT_EQ(database->get_node(existing, tx)->property("x")->as_int64(), 10);
  EXPECT_EQ(database->get_node(existing)->property("x")->as_int64(), 1);
  EXPECT_TRUE(database->get_node(created, tx));
  EXPECT_FALSE(database->get_node(created));
  EXPECT_TRUE(database->get_edge(link, tx));
  // Without a transaction the count query sees only the committed node (1). The session on tx also
  // sees the created node (2).
  EXPECT_EQ(database->execute("MATCH (n) RETURN count(n)")->rows[0][0].as_int64(), 1);
  EXPECT_EQ(database->session(tx).execute("MATCH (n) RETURN count(n)")->rows[0][0].as_int64(), 2);
  // A write to what the transaction cannot see fails and leaves the rest.
  EXPECT_FALSE(database->set_edge_property(EdgeId(9), "w", Value::int64(1), tx));
  // The commit still succeeds after the failed edge write and publishes x = 10 and the new edge.
  ASSERT_TRUE(database->commit(tx));
  EXPECT_EQ(database->get_node(existing)->property("x")->as_int64(), 10);
  EXPECT_TRUE(database->get_edge(link));
  // After the end, every operation in it fails.
  auto late = database->create_node({}, tx);
  ASSERT_FALSE(late);
  // The full error text is compared, prefixes included.
  EXPECT_EQ(late.error().to_text(), "Transaction error: Invalid transaction state: Transaction is not active");
  EXPECT_FALSE(database->delete_node(existing, tx));
  // The late create and delete both failed, so the count stays at the existing node plus the
  // committed one.
  EXPECT_EQ(database->node_count(), 2u);
}

TEST(DatabaseTest, ClosingOrAbandoningRollsActiveTransactionsBackWithAWarning) {
  // The sink lambda captures nothing, so the collected warnings live in function statics guarded
  // by a mutex.
  static std::mutex events_mutex;
  static std::vector<std::string> events;
  set_log_sink([](LogEvent event) {
    if (event.level != LogLevel::Warn) return;
    std::lock_guard lock(events_mutex);
    events.push_back(event.target + ": " + event.message);
  });
  auto database = Database::open(DatabaseConfig::in_memory()).value();
  const TxId dropped = database->begin_transaction();
  ASSERT_TRUE(database->create_node({}, dropped));
  // Abandoning an active transaction rolls it back with one warning. The second call adds none,
  // since events must hold exactly two entries.
  database->abandon(dropped);
  database->abandon(dropped);  // nothing left to do
  const TxId open_at_close = database->begin_transaction();
  ASSERT_TRUE(database->create_node({}, open_at_close));
  ASSERT_TRUE(database->close());
  // The sink is cleared before the checks, so later tests do not log into these statics.
  set_log_sink(nullptr);
  // Close rolled the open transaction back: it is no longer active, and neither of its nodes
  // counts.
  EXPECT_FALSE(database->is_active(open_at_close));
  EXPECT_EQ(database->node_count(), 0u);
  // Both warnings are compared word for word, including target, transaction id and reason.
  EXPECT_EQ(events, (std::vector<std::string>{
                        "velmora_engine::database: Transaction 2 was dropped while active and has been rolled back",
                        "velmora_engine::database: Transaction 3 was rolled back because its database was closed"}));
}

// Before reclamation, a million create and delete cycles of one edge grew
// memory eightfold and one-hop queries three hundred times over, because
// deleted entries stayed in the adjacency lists.
// What the store keeps is measured directly: it must return to where it began.
TEST(DatabaseTest, EdgeChurnLeavesTheStoreAsItWas) {
  auto database = Database::open(DatabaseConfig::in_memory()).value();
  const NodeId a = database->create_node({}).value();
  const NodeId b = database->create_node({}).value();
  // The baseline is taken after the two endpoints exist, so it covers only what the edge churn
  // adds.
  const StoreStats start = database->store()->stats();
  for (int cycle = 0; cycle < 1'000'000; ++cycle) {
    const EdgeId link = database->create_edge(a, b, "T").value();
    ASSERT_TRUE(database->delete_edge(link).value());
  }
  const StoreStats end = database->store()->stats();
  // Edge slots and adjacency entries must match the start exactly. dense_slots may grow by no more
  // than 4096.
  EXPECT_EQ(end.edge_slots, start.edge_slots);
  EXPECT_EQ(end.adjacency_entries, start.adjacency_entries);
  EXPECT_LE(end.dense_slots, start.dense_slots + 4096);
  // Nothing may still await reclamation, and the transaction manager must keep no write sets.
  EXPECT_EQ(end.awaiting_reclamation, 0u);
  EXPECT_EQ(database->transaction_manager()->retained_write_sets(), 0u);
  // A query matching every edge must count none.
  EXPECT_EQ(database->execute("MATCH (x)-[e]->(y) RETURN count(e)")->rows[0][0].as_int64(), 0);
}

// 100000 transactions each update a counter, create a scratch node with an edge to it, then delete
// that node. Every third one is rolled back. Afterwards the store must show no growth and nothing
// pinned, kept or active.
TEST(DatabaseTest, ShortTransactionsLeaveNothingBehind) {
  auto database = Database::open(DatabaseConfig::in_memory()).value();
  const NodeId counter = database->create_node({}).value();
  ASSERT_TRUE(database->set_node_property(counter, "n", Value::int64(0)));
  const StoreStats start = database->store()->stats();
  for (int64_t round = 1; round <= 100'000; ++round) {
    const TxId tx = database->begin_transaction();
    ASSERT_TRUE(database->set_node_property(counter, "n", Value::int64(round), tx));
    const NodeId scratch = database->create_node({}, tx).value();
    ASSERT_TRUE(database->create_edge(counter, scratch, "T", tx));
    ASSERT_TRUE(database->delete_node(scratch, tx).value());
    // Rounds 3, 6, 9 and so on roll back. Round 100000 leaves remainder 1, so it commits and the
    // final counter is 100000.
    if (round % 3 == 0) {
      ASSERT_TRUE(database->rollback(tx));
    } else {
      ASSERT_TRUE(database->commit(tx));
    }
  }
  const StoreStats end = database->store()->stats();
  EXPECT_EQ(end.node_slots, start.node_slots);
  EXPECT_EQ(end.edge_slots, start.edge_slots);
  EXPECT_EQ(end.adjacency_entries, start.adjacency_entries);
  EXPECT_LE(end.dense_slots, start.dense_slots + 4096);
  EXPECT_EQ(end.kept_property_values, 0u);
  EXPECT_EQ(end.awaiting_reclamation, 0u);
  EXPECT_EQ(end.pinned_snapshots, 0u);
  EXPECT_EQ(database->transaction_manager()->retained_write_sets(), 0u);
  EXPECT_TRUE(database->transaction_manager()->active_transactions().empty());
  EXPECT_EQ(database->get_node(counter)->property("n")->as_int64(), 100'000);
}

// Lookups through an index answer as a scan of the label does, at the same
// snapshot, while other threads keep changing the indexed values.
TEST(DatabaseTest, IndexedLookupsMatchScansUnderConcurrentWrites) {
  auto database = Database::open(DatabaseConfig::in_memory()).value();
  constexpr int64_t kNodes = 64;
  // uid is number % 8, so each value 0 to 7 starts on eight of the 64 nodes.
  for (int64_t number = 0; number < kNodes; ++number) {
    const std::vector<PropertyAssignment> properties = {{"uid", Value::int64(number % 8)}};
    ASSERT_TRUE(database->create_node_with_properties(std::vector<std::string>{"P"}, properties));
  }
  ASSERT_TRUE(database->create_index("P", "uid"));
  std::atomic<bool> stop = false;
  // Each round changes four nodes at index (round*7 + step*13) % 64 to uid (round + step) % 8. For
  // example, round 1, step 2 sets node 33 to 3. Every third round is rolled back.
  std::thread writer([&] {
    for (int64_t round = 0; !stop.load(); ++round) {
      const TxId tx = database->begin_transaction();
      for (int64_t step = 0; step < 4; ++step) {
        const NodeId node((round * 7 + step * 13) % kNodes);
        (void)database->set_node_property(node, "uid", Value::int64((round + step) % 8), tx);
      }
      if (round % 3 == 0) {
        (void)database->rollback(tx);
      } else {
        (void)database->commit(tx);
      }
    }
  });
  // Both queries run in one transaction so they read the same snapshot. Their rows must match
  // exactly, order included.
  for (int attempt = 0; attempt < 200; ++attempt) {
    const TxId tx = database->begin_transaction();
    Session session = database->session(tx);
    const Parameters parameters = {{"x", Value::int64(attempt % 8)}};
    // `n.uid + 0` is no property of n: the second query scans the label.
    auto indexed = session.execute_with_params("MATCH (n:P {uid: $x}) RETURN n", parameters);
    auto scanned = session.execute_with_params("MATCH (n:P) WHERE n.uid + 0 = $x RETURN n", parameters);
    ASSERT_TRUE(indexed && scanned);
    ASSERT_EQ(indexed->rows, scanned->rows);
    // The read-only transaction is committed so it does not stay active while the writer runs.
    ASSERT_TRUE(database->commit(tx));
  }
  // The writer stops only after all 200 comparisons and is joined before the database goes away.
  stop = true;
  writer.join();
}

TEST(DatabaseTest, IndexDefinitionsAreCheckedAndListed) {
  auto database = Database::open(DatabaseConfig::in_memory()).value();
  const std::vector<PropertyAssignment> properties = {{"uid", Value::string("a")}};
  ASSERT_TRUE(database->create_node_with_properties(std::vector<std::string>{"P"}, properties));
  // Two nodes share uid "a", which makes the unique index below refuse to build.
  ASSERT_TRUE(database->create_node_with_properties(std::vector<std::string>{"P"}, properties));
  const struct {
    Status status;
    std::string message;
  } refusals[] = {
      {database->create_index("", "uid"), "Invalid value: An index needs a label name"},
      {database->create_index("P", ""), "Invalid value: An index needs a property key name"},
      {database->drop_index("P", "uid"), "Invalid value: There is no index on :P(uid)"},
      {database->create_index("P", "uid", true),
       "Invalid value: Cannot create the unique index on :P(uid): more than one node has the value 'a'"},
  };
  for (const auto& refusal : refusals) {
    ASSERT_FALSE(refusal.status);
    EXPECT_EQ(refusal.status.error().to_text(), refusal.message);
  }
  // None of the four refusals may leave an index defined.
  EXPECT_TRUE(database->indexes().empty());
  ASSERT_TRUE(database->create_index("P", "uid"));
  // A second index on the same label and key is refused while the first exists.
  EXPECT_EQ(database->create_index("P", "uid").error().to_text(), "Invalid value: There is already an index on :P(uid)");
  // The listing holds label, key and the unique flag, which is false here.
  EXPECT_EQ(database->indexes(), (std::vector<LpgStore::IndexDescription>{{"P", "uid", false}}));
  ASSERT_TRUE(database->drop_index("P", "uid"));
  EXPECT_TRUE(database->indexes().empty());
}

}  // namespace
}  // namespace velmora
