#include "core/graph/tx/transaction_manager.h"

#include <gtest/gtest.h>

#include <thread>

namespace velmora {
namespace {

class TransactionManagerTest : public ::testing::Test {
 protected:
  std::shared_ptr<LpgStore> store_ = std::make_shared<LpgStore>();
  TransactionManager manager_{store_};

  WriteContext writer(TxId tx) { return *manager_.writer(tx); }
  std::string error_text(const Error& error) { return error.transaction_error()->to_text(); }
};

TEST_F(TransactionManagerTest, IdsAndEpochs) {
  EXPECT_EQ(manager_.begin(), TxId(2));
  EXPECT_EQ(manager_.begin(), TxId(3));
  EXPECT_EQ(manager_.next_id(), TxId(4));
  EXPECT_EQ(manager_.commit(TxId(2)).value(), EpochId(1));
  EXPECT_EQ(manager_.commit(TxId(3)).value(), EpochId(2));
  const TxId later = manager_.begin();
  EXPECT_EQ(manager_.start_epoch(later), EpochId(2));
  EXPECT_FALSE(manager_.start_epoch(TxId(99)));
  // Commits advance the one epoch that direct readers and writers use.
  EXPECT_EQ(store_->current_epoch(), EpochId(2));
  EXPECT_EQ(manager_.current_epoch(), EpochId(2));
}

TEST_F(TransactionManagerTest, StateErrors) {
  const TxId tx = manager_.begin();
  ASSERT_TRUE(manager_.commit(tx));
  EXPECT_EQ(error_text(manager_.commit(tx).error()), "Invalid transaction state: Transaction is not active");
  EXPECT_EQ(error_text(manager_.abort(tx).error()), "Invalid transaction state: Transaction is not active");
  EXPECT_EQ(error_text(manager_.abort(TxId(77)).error()), "Invalid transaction state: Transaction not found");
  EXPECT_EQ(error_text(manager_.commit(TxId(77)).error()), "Invalid transaction state: Transaction not found");
  EXPECT_FALSE(manager_.writer(tx));
  EXPECT_EQ(manager_.state(tx), TxState::Committed);
}

TEST_F(TransactionManagerTest, DataCreatedAfterACommitStaysVisibleToDirectReaders) {
  const TxId tx = manager_.begin();
  ASSERT_TRUE(manager_.commit(tx));
  // A query outside transactions writes at the manager's current epoch.
  const NodeId id = store_->create_node({}, WriteContext{manager_.current_epoch()});
  EXPECT_TRUE(store_->get_node(id));
  EXPECT_EQ(store_->node_count(), 1u);
}

TEST_F(TransactionManagerTest, UncommittedChangesArePrivate) {
  const NodeId existing = store_->create_node({}, store_->direct_writer());
  const TxId tx = manager_.begin();
  const NodeId created = store_->create_node(std::vector<std::string>{"New"}, writer(tx));
  const EdgeId link = store_->create_edge(existing, created, "T", writer(tx));
  EXPECT_TRUE(store_->delete_node(existing, writer(tx)));

  // The transaction sees its own work...
  const ReadView own{*manager_.start_epoch(tx), tx};
  EXPECT_TRUE(store_->node_visible(created, own));
  EXPECT_TRUE(store_->edge_visible(link, own));
  EXPECT_FALSE(store_->node_visible(existing, own));
  // ...nobody else does until it commits.
  EXPECT_FALSE(store_->get_node(created));
  EXPECT_FALSE(store_->get_edge(link));
  EXPECT_TRUE(store_->get_node(existing));
  EXPECT_EQ(store_->node_count(), 1u);
  EXPECT_TRUE(store_->out_neighbors(existing).empty());

  ASSERT_EQ(manager_.commit(tx).value(), EpochId(1));
  EXPECT_TRUE(store_->get_node(created));
  EXPECT_TRUE(store_->get_edge(link));
  EXPECT_FALSE(store_->get_node(existing));
  // Older snapshots keep their view.
  EXPECT_TRUE(store_->get_node(existing, EpochId(0)));
  EXPECT_FALSE(store_->get_node(created, EpochId(0)));
}

TEST_F(TransactionManagerTest, RollbackUndoesEverything) {
  const NodeId kept = store_->create_node(std::vector<std::string>{"Keep"}, store_->direct_writer());
  const NodeId doomed = store_->create_node({}, store_->direct_writer());
  const EdgeId link = store_->create_edge(kept, doomed, "T", store_->direct_writer());
  store_->set_node_property(kept, "p", Value::int64(1));

  const TxId tx = manager_.begin();
  const WriteContext tx_writer = writer(tx);
  const NodeId created = store_->create_node(std::vector<std::string>{"New"}, tx_writer);
  store_->create_edge(kept, created, "T", tx_writer);
  store_->set_node_property(kept, "p", Value::int64(2), tx_writer.changes);
  store_->remove_label(kept, "Keep", tx_writer);
  store_->add_label(kept, "Added", tx_writer);
  EXPECT_TRUE(store_->delete_edge(link, tx_writer));
  EXPECT_TRUE(store_->delete_node(doomed, tx_writer));
  ASSERT_TRUE(manager_.abort(tx));

  EXPECT_EQ(manager_.state(tx), TxState::Aborted);
  EXPECT_FALSE(store_->get_node(created));
  EXPECT_TRUE(store_->get_node(doomed));
  EXPECT_TRUE(store_->get_edge(link));
  EXPECT_EQ(store_->node_property(kept, "p")->as_int64(), 1);
  EXPECT_TRUE(store_->get_node(kept)->has_label("Keep"));
  EXPECT_FALSE(store_->get_node(kept)->has_label("Added"));
  EXPECT_EQ(store_->out_neighbors(kept).size(), 1u);
  EXPECT_EQ(store_->node_count(), 2u);
  EXPECT_EQ(store_->edge_count(), 1u);
  // The label texts it introduced stay in the dictionary.
  EXPECT_TRUE(store_->label_id("New"));
}

TEST_F(TransactionManagerTest, CommittedDeletionRemovesLabelsAndProperties) {
  const NodeId id = store_->create_node(std::vector<std::string>{"L"}, store_->direct_writer());
  store_->set_node_property(id, "p", Value::int64(1));
  const TxId tx = manager_.begin();
  ASSERT_TRUE(store_->delete_node(id, writer(tx)));
  // Others still see the node whole while the deletion is pending.
  EXPECT_EQ(store_->get_node(id)->property("p")->as_int64(), 1);
  ASSERT_TRUE(manager_.commit(tx));
  EXPECT_TRUE(store_->nodes_with_label("L").empty());
  EXPECT_FALSE(store_->node_property(id, "p"));
}

TEST_F(TransactionManagerTest, FirstCommitterWins) {
  const NodeId shared = store_->create_node({}, store_->direct_writer());
  const TxId first = manager_.begin();
  const TxId second = manager_.begin();
  store_->set_node_property(shared, "p", Value::int64(1), writer(first).changes);
  store_->set_node_property(shared, "p", Value::int64(2), writer(second).changes);
  ASSERT_TRUE(manager_.commit(first));
  auto refused = manager_.commit(second);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_text(), "Transaction error: Write conflict: Write-write conflict on entity Node(NodeId(0))");
  // A refused commit leaves the transaction active; it can still roll back.
  EXPECT_EQ(manager_.state(second), TxState::Active);
  ASSERT_TRUE(manager_.abort(second));
  EXPECT_EQ(store_->node_property(shared, "p")->as_int64(), 1);
}

TEST_F(TransactionManagerTest, SequentialTransactionsNeverConflict) {
  const NodeId shared = store_->create_node({}, store_->direct_writer());
  for (int round = 0; round < 3; ++round) {
    const TxId tx = manager_.begin();
    store_->set_node_property(shared, "p", Value::int64(round), writer(tx).changes);
    ASSERT_TRUE(manager_.commit(tx)) << round;
  }
  // Disjoint write sets never conflict either.
  const TxId left = manager_.begin();
  const TxId right = manager_.begin();
  store_->create_node({}, writer(left));
  store_->create_node({}, writer(right));
  EXPECT_TRUE(manager_.commit(left));
  EXPECT_TRUE(manager_.commit(right));
}

TEST_F(TransactionManagerTest, ConcurrentDeletionsOfOneNodeConflict) {
  const NodeId shared = store_->create_node({}, store_->direct_writer());
  const TxId first = manager_.begin();
  const TxId second = manager_.begin();
  EXPECT_TRUE(store_->delete_node(shared, writer(first)));
  EXPECT_TRUE(store_->delete_node(shared, writer(second)) == false);
  ASSERT_TRUE(manager_.commit(first));
  EXPECT_FALSE(manager_.commit(second));
}

TEST_F(TransactionManagerTest, ConcurrentBeginsAndCommits) {
  std::vector<std::thread> threads;
  std::atomic<int> committed{0};
  for (int thread = 0; thread < 4; ++thread) {
    threads.emplace_back([&] {
      for (int round = 0; round < 200; ++round) {
        const TxId tx = manager_.begin();
        store_->create_node({}, *manager_.writer(tx));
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
