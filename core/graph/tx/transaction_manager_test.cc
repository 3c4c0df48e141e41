/*
 * Tests TransactionManager against a real LpgStore: id and epoch numbering, state errors, privacy
 * of uncommitted work, rollback, the first-committer-wins rules, direct writes, how long write
 * sets are kept, the commit log, and concurrent commits. Each test gets a fresh store and manager
 * from the fixture, and most seed the store before beginning any transaction, so the expected
 * epochs count those seeding writes too. The writer and view helpers look a transaction up by id,
 * so they are used only while it is active. RecordingLog stands in for the durable log and records
 * each commit it is told about as text.
 */
#include "core/graph/tx/transaction_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace velmora {
namespace {

// Builds a string vector from literals, so label lists can be written inline as labels({"A",
// "B"}).
std::vector<std::string> labels(std::initializer_list<const char*> texts) { return {texts.begin(), texts.end()}; }

// store_ is declared before manager_, so it is already built when manager_ is constructed from it.
class TransactionManagerTest : public ::testing::Test {
 protected:
  std::shared_ptr<LpgStore> store_ = std::make_shared<LpgStore>();
  TransactionManager manager_{store_};

  // transaction(tx) returns null for an unknown or finished id, so these helpers must only be
  // called while tx is active.
  WriteContext writer(TxId tx) { return manager_.transaction(tx)->writer(); }
  ReadView view(TxId tx) { return manager_.transaction(tx)->view(); }
  // Dereferences transaction_error(), so it is only used on errors of the transaction kind.
  std::string error_text(const Error& error) { return error.transaction_error()->to_text(); }
};

// Ids start at 2 because 1 marks the direct API: two begins give 2 and 3, leaving next_id at 4.
// Both transactions commit with no changes, yet each publishes an epoch, 1 and then 2.
TEST_F(TransactionManagerTest, IdsAndEpochs) {
  EXPECT_EQ(manager_.begin(), TxId(2));
  EXPECT_EQ(manager_.begin(), TxId(3));
  EXPECT_EQ(manager_.next_id(), TxId(4));
  // Every commit of an explicit transaction publishes an epoch.
  EXPECT_EQ(manager_.commit(TxId(2)).value(), EpochId(1));
  EXPECT_EQ(manager_.commit(TxId(3)).value(), EpochId(2));
  const TxId later = manager_.begin();
  // Begun after both commits, so its snapshot is epoch 2.
  EXPECT_EQ(manager_.start_epoch(later), EpochId(2));
  // An id never handed out has no start epoch.
  EXPECT_FALSE(manager_.start_epoch(TxId(99)));
  EXPECT_EQ(store_->current_epoch(), EpochId(2));
  EXPECT_EQ(manager_.current_epoch(), EpochId(2));
}

// After a commit, both commit and abort report "not active". An id never handed out (77) reports
// "not found" instead.
TEST_F(TransactionManagerTest, StateErrors) {
  const TxId tx = manager_.begin();
  ASSERT_TRUE(manager_.commit(tx));
  EXPECT_EQ(error_text(manager_.commit(tx).error()), "Invalid transaction state: Transaction is not active");
  EXPECT_EQ(error_text(manager_.abort(tx).error()), "Invalid transaction state: Transaction is not active");
  EXPECT_EQ(error_text(manager_.abort(TxId(77)).error()), "Invalid transaction state: Transaction not found");
  EXPECT_EQ(error_text(manager_.commit(TxId(77)).error()), "Invalid transaction state: Transaction not found");
  EXPECT_FALSE(manager_.transaction(tx));
  EXPECT_FALSE(manager_.is_active(tx));
  // Finished transactions are not kept.
  EXPECT_TRUE(manager_.active_transactions().empty());
}

// The node created with the direct writer publishes epoch 1, so the transaction's commit below
// lands at epoch 2.
TEST_F(TransactionManagerTest, UncommittedChangesArePrivate) {
  const NodeId existing = store_->create_node({}, store_->direct_writer());
  const TxId tx = manager_.begin();
  const NodeId created = store_->create_node(labels({"New"}), writer(tx));
  const EdgeId link = store_->create_edge(existing, created, "T", writer(tx)).value();
  // The deletion is private too: the latest view still shows the node until the commit.
  EXPECT_TRUE(store_->delete_node(existing, writer(tx)));

  // The transaction sees its own work...
  EXPECT_TRUE(store_->node_visible(created, view(tx)));
  EXPECT_TRUE(store_->edge_visible(link, view(tx)));
  EXPECT_FALSE(store_->node_visible(existing, view(tx)));
  // ...nobody else does until it commits.
  EXPECT_FALSE(store_->get_node(created));
  EXPECT_FALSE(store_->get_edge(link));
  EXPECT_TRUE(store_->get_node(existing));
  // Only committed nodes are counted: the existing one, not the created one.
  EXPECT_EQ(store_->node_count(), 1u);
  EXPECT_TRUE(store_->out_neighbors(existing).empty());

  // Pinned before the commit, it keeps reading the older epoch afterwards.
  const PinnedSnapshot before = store_->pin_snapshot();
  ASSERT_EQ(manager_.commit(tx).value(), EpochId(2));
  EXPECT_TRUE(store_->get_node(created));
  EXPECT_TRUE(store_->get_edge(link));
  EXPECT_FALSE(store_->get_node(existing));
  // An older snapshot keeps its view.
  EXPECT_TRUE(store_->get_node(existing, before.view()));
  EXPECT_FALSE(store_->get_node(created, before.view()));
}

// Seeds kept, doomed and an edge between them with p = 1. The transaction then makes changes of
// many kinds, and a single abort must undo all of them.
TEST_F(TransactionManagerTest, RollbackUndoesEverything) {
  const NodeId kept = store_->create_node(labels({"Keep"}), store_->direct_writer());
  const NodeId doomed = store_->create_node({}, store_->direct_writer());
  const EdgeId link = store_->create_edge(kept, doomed, "T", store_->direct_writer());
  ASSERT_TRUE(store_->set_node_property(kept, "p", Value::int64(1)));
  // Recorded so the test can show that the abort publishes no epoch.
  const EpochId epoch = store_->current_epoch();

  const TxId tx = manager_.begin();
  const WriteContext tx_writer = writer(tx);
  const NodeId created = store_->create_node(labels({"New"}), tx_writer);
  ASSERT_TRUE(store_->create_edge(kept, created, "T", tx_writer));
  ASSERT_TRUE(store_->set_node_property(kept, "p", Value::int64(2), tx_writer));
  EXPECT_TRUE(store_->remove_label(kept, "Keep", tx_writer));
  EXPECT_TRUE(store_->add_label(kept, "Added", tx_writer));
  EXPECT_TRUE(store_->delete_edge(link, tx_writer));
  EXPECT_TRUE(store_->delete_node(doomed, tx_writer));
  ASSERT_TRUE(manager_.abort(tx));

  EXPECT_FALSE(manager_.is_active(tx));
  EXPECT_FALSE(store_->get_node(created));
  EXPECT_TRUE(store_->get_node(doomed));
  EXPECT_TRUE(store_->get_edge(link));
  EXPECT_EQ(store_->node_property(kept, "p")->as_int64(), 1);
  EXPECT_TRUE(store_->get_node(kept)->has_label("Keep"));
  EXPECT_FALSE(store_->get_node(kept)->has_label("Added"));
  // The link edge is back and the transaction's edge to created is gone, leaving one neighbour.
  EXPECT_EQ(store_->out_neighbors(kept).size(), 1u);
  EXPECT_EQ(store_->node_count(), 2u);
  EXPECT_EQ(store_->edge_count(), 1u);
  // Nothing was published; the label texts it introduced stay in the dictionary.
  EXPECT_EQ(store_->current_epoch(), epoch);
  EXPECT_TRUE(store_->label_id("New"));
}

TEST_F(TransactionManagerTest, RollbackNeverUndoesAnotherWritersLaterValue) {
  // The fault of in-place writes: the first writer's rollback restored its
  // old value over the second writer's committed one.
  const NodeId id = store_->create_node({}, store_->direct_writer());
  ASSERT_TRUE(store_->set_node_property(id, "p", Value::int64(0)));
  // The transaction first writes 1 privately. A direct write then commits 2 while first is still
  // running, so first's abort must leave 2 in place.
  const TxId first = manager_.begin();
  ASSERT_TRUE(store_->set_node_property(id, "p", Value::int64(1), writer(first)));
  ASSERT_TRUE(manager_.write_directly([&](const WriteContext& direct) {
    return store_->set_node_property(id, "p", Value::int64(2), direct);
  }));
  ASSERT_TRUE(manager_.abort(first));
  EXPECT_EQ(store_->node_property(id, "p")->as_int64(), 2);
}

// Before the commit the deletion is private, so the latest view still reads p = 1. After it, the
// latest view and the label lookup no longer show the node, while the snapshot pinned earlier
// still sees it whole: property, label and label index entry.
TEST_F(TransactionManagerTest, ACommittedDeletionKeepsTheNodeWholeForOlderSnapshots) {
  const NodeId id = store_->create_node(labels({"L"}), store_->direct_writer());
  ASSERT_TRUE(store_->set_node_property(id, "p", Value::int64(1)));
  const TxId tx = manager_.begin();
  ASSERT_TRUE(store_->delete_node(id, writer(tx)));
  EXPECT_EQ(store_->get_node(id)->property("p")->as_int64(), 1);
  const PinnedSnapshot before = store_->pin_snapshot();
  ASSERT_TRUE(manager_.commit(tx));
  EXPECT_FALSE(store_->get_node(id));
  EXPECT_TRUE(store_->nodes_with_label("L").empty());
  const auto old = store_->get_node(id, before.view());
  ASSERT_TRUE(old);
  EXPECT_EQ(old->property("p")->as_int64(), 1);
  EXPECT_TRUE(old->has_label("L"));
  EXPECT_EQ(store_->nodes_with_label(*store_->label_id("L"), before.view()), std::vector<NodeId>{id});
}

// Two transactions that begin together, each doing one thing to a small
// graph; the first commits, and the second's commit is refused exactly when
// the two conflict.
struct ConflictCase {
  // Shown with every assertion that fails, so the failing case can be identified.
  const char* name;
  // Run in the first transaction, which always commits.
  std::function<void(LpgStore&, const WriteContext&)> first;
  // Run in the second transaction, whose commit is checked.
  std::function<void(LpgStore&, const WriteContext&)> second;
  // Whether the second commit must be refused with WriteConflict.
  bool conflicts;
};

// Both transactions begin before either writes, so the first's commit comes after the second's
// snapshot and the conflict check compares them. For example, "other labels" adds A in one and
// removes Old in the other; the label ids differ, so nothing conflicts.
TEST_F(TransactionManagerTest, FirstCommitterWinsByTheseRules) {
  // Node 0 and node 1 with an edge 0 -> 1 (edge 0), made fresh for each case.
  auto set = [](const char* key, int64_t value) {
    // The closure copies key and value, because it is stored in the case table and runs after set
    // returns.
    return [=](LpgStore& store, const WriteContext& writer) {
      ASSERT_TRUE(store.set_node_property(NodeId(0), key, Value::int64(value), writer));
    };
  };
  auto remove = [](const char* key) {
    return [=](LpgStore& store, const WriteContext& writer) { store.remove_node_property(NodeId(0), key, writer); };
  };
  auto label = [](const char* text, bool add) {
    return [=](LpgStore& store, const WriteContext& writer) {
      ASSERT_TRUE(add ? store.add_label(NodeId(0), text, writer) : store.remove_label(NodeId(0), text, writer));
    };
  };
  // The edges at node 0 are removed before the node itself, so the deletion leaves no edge ending
  // at it.
  auto delete_node = [](LpgStore& store, const WriteContext& writer) {
    store.delete_node_edges(NodeId(0), writer);
    ASSERT_TRUE(store.delete_node(NodeId(0), writer));
  };
  auto new_edge = [](LpgStore& store, const WriteContext& writer) {
    // Both endpoints already exist, so the edge marks both of them as referenced in the write set,
    // and it conflicts only with their deletion.
    ASSERT_TRUE(store.create_edge(NodeId(1), NodeId(0), "T", writer));
  };
  // A node the writer creates itself leaves no mark, so two creations never conflict.
  auto new_node = [](LpgStore& store, const WriteContext& writer) { store.create_node({}, writer); };
  auto edge_weight = [](LpgStore& store, const WriteContext& writer) {
    ASSERT_TRUE(store.set_edge_property(EdgeId(0), "w", Value::int64(1), writer));
  };
  auto delete_edge = [](LpgStore& store, const WriteContext& writer) {
    ASSERT_TRUE(store.delete_edge(EdgeId(0), writer));
  };
  const ConflictCase cases[] = {
      {"same property", set("x", 1), set("x", 2), true},
      {"other properties of one node", set("x", 1), set("y", 2), false},
      {"set and remove of one property", set("x", 1), remove("x"), true},
      {"deletion, then a property", delete_node, set("y", 2), true},
      {"a property, then deletion", set("y", 2), delete_node, true},
      {"deletion twice", delete_node, delete_node, true},
      {"same label", label("A", true), label("A", true), true},
      {"other labels", label("A", true), label("Old", false), false},
      {"an edge to a node, then its deletion", new_edge, delete_node, true},
      {"deletion, then an edge to the node", delete_node, new_edge, true},
      {"two edges to one node", new_edge, new_edge, false},
      {"an edge and a property of its end", new_edge, set("x", 1), false},
      {"edge property and the edge's deletion", edge_weight, delete_edge, true},
      {"deletion of a node and a property of its edge", delete_node, edge_weight, true},
      {"new nodes", new_node, new_node, false},
  };
  for (const ConflictCase& test : cases) {
    // A fresh store and manager for each case, so no case sees another's commits or kept write
    // sets.
    auto store = std::make_shared<LpgStore>();
    TransactionManager manager(store);
    // The closures hard-code NodeId(0), NodeId(1) and EdgeId(0), so they rely on ids being given
    // out from 0 in creation order.
    const NodeId zero = store->create_node(labels({"Old"}), store->direct_writer());
    const NodeId one = store->create_node({}, store->direct_writer());
    store->create_edge(zero, one, "T", store->direct_writer());
    // Giving x a value and node 0 the label Old means the remove cases act on something that
    // exists.
    ASSERT_TRUE(store->set_node_property(zero, "x", Value::int64(0)));
    const TxId first = manager.begin();
    const TxId second = manager.begin();
    test.first(*store, manager.transaction(first)->writer());
    test.second(*store, manager.transaction(second)->writer());
    // Nothing committed after the first began, so its commit can never be refused.
    ASSERT_TRUE(manager.commit(first)) << test.name;
    auto committed = manager.commit(second);
    EXPECT_EQ(!committed.has_value(), test.conflicts) << test.name;
    if (!committed) {
      EXPECT_EQ(committed.error().transaction_error()->kind(), TransactionErrorKind::WriteConflict) << test.name;
    }
    // Whatever the outcome, no live edge ends at a deleted node.
    for (NodeId node : store->node_ids()) {
      for (const Neighbor& entry : store->neighbors(node, Direction::Both)) {
        EXPECT_TRUE(store->node_visible(entry.node, store->current_view())) << test.name;
      }
    }
  }
}

// The second writes the same property as the first and also creates a node. Its refusal must end
// it, keep the first's value 1, and leave the store with one node slot: its created node leaves no
// slot behind.
TEST_F(TransactionManagerTest, ARefusedCommitRollsTheTransactionBackAndEndsIt) {
  const NodeId shared = store_->create_node({}, store_->direct_writer());
  const TxId first = manager_.begin();
  const TxId second = manager_.begin();
  ASSERT_TRUE(store_->set_node_property(shared, "p", Value::int64(1), writer(first)));
  ASSERT_TRUE(store_->set_node_property(shared, "p", Value::int64(2), writer(second)));
  const NodeId created = store_->create_node({}, writer(second));
  ASSERT_TRUE(manager_.commit(first));
  auto refused = manager_.commit(second);
  ASSERT_FALSE(refused);
  // The error names the entity the conflict was found on, the shared node with id 0.
  EXPECT_EQ(refused.error().to_text(), "Transaction error: Write conflict: Write-write conflict on entity Node(NodeId(0))");
  EXPECT_FALSE(manager_.is_active(second));
  EXPECT_EQ(error_text(manager_.abort(second).error()), "Invalid transaction state: Transaction is not active");
  EXPECT_EQ(store_->node_property(shared, "p")->as_int64(), 1);
  EXPECT_FALSE(store_->get_node(created));
  EXPECT_EQ(store_->stats().node_slots, 1u);
}

// Each round begins after the previous commit, so nothing committed after its start overlaps its
// writes. The final value is that of the last round, 2.
TEST_F(TransactionManagerTest, SequentialTransactionsNeverConflict) {
  const NodeId shared = store_->create_node({}, store_->direct_writer());
  for (int round = 0; round < 3; ++round) {
    const TxId tx = manager_.begin();
    ASSERT_TRUE(store_->set_node_property(shared, "p", Value::int64(round), writer(tx)));
    ASSERT_TRUE(manager_.commit(tx)) << round;
  }
  EXPECT_EQ(store_->node_property(shared, "p")->as_int64(), 2);
}

// The direct write commits 2 at once, even though tx has already written 1 privately. tx's later
// commit is refused because of that committed write, and the value stays 2.
TEST_F(TransactionManagerTest, DirectWritesCommitAtOnceAndConflictWithOlderTransactions) {
  const NodeId shared = store_->create_node({}, store_->direct_writer());
  const TxId tx = manager_.begin();
  ASSERT_TRUE(store_->set_node_property(shared, "p", Value::int64(1), writer(tx)));
  auto direct = manager_.write_directly([&](const WriteContext& direct_writer) {
    return store_->set_node_property(shared, "p", Value::int64(2), direct_writer);
  });
  ASSERT_TRUE(direct);
  EXPECT_EQ(store_->node_property(shared, "p")->as_int64(), 2);
  EXPECT_FALSE(manager_.commit(tx));
  EXPECT_EQ(store_->node_property(shared, "p")->as_int64(), 2);

  // A direct write checks what it touches under the commit lock, so it fails
  // cleanly on what is gone, and a failure leaves nothing behind.
  auto missing = manager_.write_directly([&](const WriteContext& direct_writer) -> Result<NodeId> {
    const NodeId created = store_->create_node({}, direct_writer);
    if (auto set = store_->set_node_property(NodeId(99), "p", Value::int64(1), direct_writer); !set) {
      return failure(set.error());
    }
    return created;
  });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_text(), "Node not found: 99");
  EXPECT_EQ(store_->stats().node_slots, 1u);
}

TEST_F(TransactionManagerTest, WriteSetsAreKeptOnlyWhileAnOlderWriterRuns) {
  const NodeId shared = store_->create_node({}, store_->direct_writer());
  // The inner callable captures value by reference, and write_directly calls it before returning.
  auto direct_write = [&](int64_t value) {
    return manager_.write_directly([&](const WriteContext& direct_writer) {
      return store_->set_node_property(shared, "p", Value::int64(value), direct_writer);
    });
  };
  // With nothing else running, nothing needs the write set of this commit, so none is kept.
  ASSERT_TRUE(direct_write(1));
  EXPECT_EQ(manager_.retained_write_sets(), 0u);
  const TxId tx = manager_.begin();
  ASSERT_TRUE(direct_write(2));
  ASSERT_TRUE(direct_write(3));
  // Writes 2 and 3 commit after tx began, so both sets are kept for tx's conflict check.
  EXPECT_EQ(manager_.retained_write_sets(), 2u);
  ASSERT_TRUE(manager_.abort(tx));
  ASSERT_TRUE(direct_write(4));
  // After the abort and one more commit, no writer that began earlier is running, so none is kept.
  EXPECT_EQ(manager_.retained_write_sets(), 0u);
}

// Records what it is told, and checks that none of it is visible yet.
class RecordingLog final : public CommitLog {
 public:
  explicit RecordingLog(const LpgStore& store) : store_(store) {}
  // Records the line "writer@epoch:" followed by each change's debug text. For each created node,
  // it also checks whether the store already shows it in the latest view, which would mean the
  // commit became visible before the log heard of it.
  Status append(TxId writer, EpochId commit_epoch, CommittedChanges& changes) override {
    std::string entry = std::to_string(writer.value) + "@" + std::to_string(commit_epoch.value) + ":";
    for (const CommittedChange& change : changes.copy()) {
      entry += " " + change.debug_text();
      if (change.kind == CommittedChange::Kind::CreateNode) {
        visible_too_early |= store_.node_visible(NodeId(change.id), store_.current_view());
      }
    }
    entries.push_back(entry);
    // The entry is recorded before the refusal, so a refused commit still appears in entries.
    if (refuse) return failure(Error::io("disk full"));
    return {};
  }

  std::vector<std::string> entries;
  bool refuse = false;
  bool visible_too_early = false;

 private:
  // A reference only: the store must outlive the log.
  const LpgStore& store_;
};

// Transaction 2 commits at epoch 1 with five changes in the order they were made. The direct write
// is writer 1 at epoch 2, with the edge deletion logged before the node deletion. The empty
// transaction adds no entry, so there are exactly two.
TEST_F(TransactionManagerTest, TheCommitLogHearsOfEveryCommitInOrderBeforeItIsVisible) {
  auto log = std::make_shared<RecordingLog>(*store_);
  manager_.set_commit_log(log);
  const TxId tx = manager_.begin();
  const NodeId a = store_->create_node(labels({"P"}), writer(tx));
  const NodeId b = store_->create_node({}, writer(tx));
  const EdgeId link = store_->create_edge(a, b, "KNOWS", writer(tx)).value();
  ASSERT_TRUE(store_->set_edge_property(link, "w", Value::float64(0.5), writer(tx)));
  ASSERT_TRUE(store_->set_node_property(a, "name", Value::string("Ann"), writer(tx)));
  ASSERT_TRUE(manager_.commit(tx));
  // A direct write, and an empty transaction, which hands over nothing.
  ASSERT_TRUE(manager_.write_directly([&](const WriteContext& direct) -> Result<bool> {
    store_->delete_node_edges(a, direct);
    return store_->delete_node(a, direct);
  }));
  ASSERT_TRUE(manager_.commit(manager_.begin()));
  EXPECT_EQ(log->entries,
            (std::vector<std::string>{
                "2@1: CreateNode(0, [\"P\"]) CreateNode(1, []) CreateEdge(0, 0 -> 1, \"KNOWS\") "
                "SetEdgeProperty(0, \"w\", Float64(0.5)) SetNodeProperty(0, \"name\", String(\"Ann\"))",
                "1@2: DeleteEdge(0) DeleteNode(0)"}));
  EXPECT_FALSE(log->visible_too_early);

  // A log that fails refuses the commit, and the writer's changes are undone.
  log->refuse = true;
  const TxId refused = manager_.begin();
  // The refused commit's node stays invisible even to a view at kLatestEpoch.
  const NodeId lost = store_->create_node({}, writer(refused));
  auto committed = manager_.commit(refused);
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().to_text(), "I/O error: disk full");
  EXPECT_FALSE(store_->get_node(lost));
  EXPECT_FALSE(store_->node_visible(lost, ReadView{kLatestEpoch}));
  auto direct = manager_.write_directly(
      [&](const WriteContext& direct_writer) -> Result<NodeId> { return store_->create_node({}, direct_writer); });
  // The log still refuses, so the direct write fails too. Of a and b only b is left, which gives a
  // count of 1.
  ASSERT_FALSE(direct);
  EXPECT_EQ(store_->node_count(), 1u);
}

// The log is handed texts the manager keeps from commit to commit: names first
// read in one commit (forty at once for one node) are right in later ones,
// whatever order their ids come in.
TEST_F(TransactionManagerTest, TheCommitLogGetsTheSameNamesInLaterCommits) {
  auto log = std::make_shared<RecordingLog>(*store_);
  manager_.set_commit_log(log);
  std::vector<std::string> many;
  std::string listed;
  // Forty labels, L0 to L39, and the expected log text that lists them in that order.
  for (int label = 0; label < 40; ++label) {
    many.push_back("L" + std::to_string(label));
    listed += std::string(label == 0 ? "" : ", ") + "\"L" + std::to_string(label) + "\"";
  }
  const TxId first = manager_.begin();
  const NodeId a = store_->create_node(many, writer(first));
  ASSERT_TRUE(store_->set_node_property(a, "k", Value::int64(1), writer(first)));
  ASSERT_TRUE(manager_.commit(first));
  const TxId second = manager_.begin();
  // Given as L39, L0, M, they are expected in the log as L0, L39, M. M is new here, while L0 and
  // L39 were already read in the first commit.
  const NodeId b = store_->create_node(labels({"L39", "L0", "M"}), writer(second));
  const EdgeId link = store_->create_edge(b, a, "T", writer(second)).value();
  ASSERT_TRUE(store_->set_edge_property(link, "k", Value::int64(2), writer(second)));
  ASSERT_TRUE(store_->set_node_property(b, "k", Value::int64(3), writer(second)));
  // Changes to node a, which the first transaction committed: a label is added and a property
  // removed.
  ASSERT_TRUE(store_->add_label(a, "M", writer(second)));
  ASSERT_TRUE(store_->remove_node_property(a, "k", writer(second)));
  ASSERT_TRUE(manager_.commit(second));
  EXPECT_EQ(log->entries,
            (std::vector<std::string>{
                "2@1: CreateNode(0, [" + listed + "]) SetNodeProperty(0, \"k\", Int64(1))",
                "3@2: CreateNode(1, [\"L0\", \"L39\", \"M\"]) CreateEdge(0, 1 -> 0, \"T\") "
                "SetEdgeProperty(0, \"k\", Int64(2)) SetNodeProperty(1, \"k\", Int64(3)) AddLabel(0, \"M\") "
                "RemoveNodeProperty(0, \"k\")"}));
}

// Four threads each run 200 transactions that only create a node. Nodes a writer creates leave no
// marks, so none of the 800 commits conflicts. From a fresh store that gives epoch 800 and 800
// nodes.
TEST_F(TransactionManagerTest, ConcurrentBeginsAndCommits) {
  std::vector<std::thread> threads;
  std::atomic<int> committed{0};
  for (int thread = 0; thread < 4; ++thread) {
    threads.emplace_back([&] {
      for (int round = 0; round < 200; ++round) {
        const TxId tx = manager_.begin();
        store_->create_node({}, manager_.transaction(tx)->writer());
        if (manager_.commit(tx)) ++committed;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(committed.load(), 800);
  EXPECT_EQ(store_->current_epoch(), EpochId(800));
  EXPECT_EQ(store_->node_count(), 800u);
}

}  // namespace
}  // namespace velmora
