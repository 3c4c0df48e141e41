#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/error.h"
#include "core/common/ids.h"
#include "core/common/value.h"
#include "core/graph/lpg/store.h"
#include "core/graph/tx/commit_log.h"
#include "core/graph/tx/transaction_manager.h"
#include "engine/bulk_import.h"
#include "engine/graph_algorithms.h"
#include "engine/persistence.h"
#include "engine/session.h"
#include "engine/statement_cache.h"

namespace velmora {

struct DatabaseConfig {
  // The directory of a database kept on disk; absent for an in-memory one.
  std::optional<std::filesystem::path> path;
  bool wal_enabled = false;
  // How a database on disk logs and checkpoints.
  DurabilityConfig durability;

  static DatabaseConfig in_memory() { return {}; }
  static DatabaseConfig on_path(std::filesystem::path directory, DurabilityConfig durability = {}) {
    return {std::move(directory), true, durability};
  }
};

// The engine's top-level object: the graph store, the transaction manager and
// the direct graph API. Shared by reference and safe to use from many threads;
// the store and the manager lock internally.
//
// Every operation of the direct graph API is a writer of its own: it checks
// and writes under the store's commit lock and commits at once, so that no
// reader sees half of it. Given an explicit transaction (`tx`), it reads the
// transaction's snapshot and writes privately into the transaction instead,
// and fails with InvalidState "Transaction is not active" once that
// transaction has ended. Writes to a node or an edge that does not exist (for
// the writer) fail with NodeNotFound or EdgeNotFound and store nothing.
//
// A database on a directory keeps the graph there: open recovers it (the
// newest snapshot, then the log after it), every commit is logged before it
// becomes visible (a commit whose log write fails is refused and changes
// nothing), checkpoints replace the log by a snapshot once it has grown past
// a threshold and at close. Only one open database may hold a directory.
class Database {
 public:
  static Result<std::shared_ptr<Database>> open(DatabaseConfig config);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const DatabaseConfig& config() const { return config_; }
  const std::shared_ptr<LpgStore>& store() const { return store_; }
  const std::shared_ptr<TransactionManager>& transaction_manager() const { return transactions_; }
  // The graph algorithms over the committed graph, with the snapshots they
  // keep while the graph does not change.
  const GraphAlgorithms& algorithms() const { return algorithms_; }
  // The durable log told about every commit before it becomes visible.
  void set_commit_log(std::shared_ptr<CommitLog> log) { transactions_->set_commit_log(std::move(log)); }

  // ---- The direct graph API ----

  Result<NodeId> create_node(std::span<const std::string> labels, std::optional<TxId> tx = std::nullopt);
  Result<NodeId> create_node_with_properties(std::span<const std::string> labels,
                                             std::span<const PropertyAssignment> properties,
                                             std::optional<TxId> tx = std::nullopt);
  // Fails with NodeNotFound naming the source or the target when it does not
  // exist.
  Result<EdgeId> create_edge(NodeId source, NodeId target, std::string_view type,
                             std::optional<TxId> tx = std::nullopt);
  Result<EdgeId> create_edge_with_properties(NodeId source, NodeId target, std::string_view type,
                                             std::span<const PropertyAssignment> properties,
                                             std::optional<TxId> tx = std::nullopt);

  // The latest committed node (edge); given a transaction, the node as it
  // sees it while it is active.
  std::optional<Node> get_node(NodeId id, std::optional<TxId> tx = std::nullopt) const;
  std::optional<Edge> get_edge(EdgeId id, std::optional<TxId> tx = std::nullopt) const;
  // The node (edge) as the reader sees it, into `sink` (see EntitySink):
  // false (nothing) when there is none.
  Result<bool> read_node(NodeId id, EntitySink& sink, std::optional<TxId> tx = std::nullopt) const;
  Result<std::optional<EdgeEndpoints>> read_edge(EdgeId id, EntitySink& sink,
                                                 std::optional<TxId> tx = std::nullopt) const;

  // Deleting a node deletes its edges with it. False when there was no such
  // node (edge).
  Result<bool> delete_node(NodeId id, std::optional<TxId> tx = std::nullopt);
  Result<bool> delete_edge(EdgeId id, std::optional<TxId> tx = std::nullopt);
  Status set_node_property(NodeId id, std::string_view key, Value value, std::optional<TxId> tx = std::nullopt);
  Status set_edge_property(EdgeId id, std::string_view key, Value value, std::optional<TxId> tx = std::nullopt);
  // The removed value; nothing when there was none.
  Result<std::optional<Value>> remove_node_property(NodeId id, std::string_view key,
                                                    std::optional<TxId> tx = std::nullopt);
  Result<std::optional<Value>> remove_edge_property(EdgeId id, std::string_view key,
                                                    std::optional<TxId> tx = std::nullopt);

  size_t node_count() const { return store_->node_count(); }
  size_t edge_count() const { return store_->edge_count(); }
  size_t label_count() const { return store_->label_count(); }
  size_t property_key_count() const { return store_->property_key_count(); }

  // ---- Property indexes ----
  // See LpgStore: an index on a label and a property key serves lookups of
  // nodes of the label by that property's value, follows every commit, and,
  // when unique, refuses commits that would give two nodes equal values.
  // A database on disk keeps their definitions and builds them again at open.

  Status create_index(std::string_view label, std::string_view key, bool unique = false) {
    return store_->create_index(label, key, unique);
  }
  Status drop_index(std::string_view label, std::string_view key) { return store_->drop_index(label, key); }
  std::vector<LpgStore::IndexDescription> indexes() const { return store_->indexes(); }

  // ---- Imports ----
  // Tables in as nodes or edges (see engine/bulk_import.h): all of it or, on
  // any error, nothing. Each import is a writer that commits at once, or,
  // given `tx`, part of that transaction, keys included.

  Result<ImportedIds> import_nodes(std::span<const std::string> labels, const arrow::ImportedTable& table,
                                   std::optional<std::string_view> key = std::nullopt,
                                   std::optional<TxId> tx = std::nullopt);
  Result<ImportedIds> import_edges(std::string_view type, const arrow::ImportedTable& table,
                                   const EdgeImportSpec& spec = {}, std::optional<TxId> tx = std::nullopt);
  // The keys that node imports remembered.
  const NodeKeys& node_keys() const { return *node_keys_; }

  // ---- Queries and transactions ----

  // A session for queries, inside the given explicit transaction or outside
  // transactions.
  Session session(std::optional<TxId> transaction = std::nullopt) const {
    return Session(store_, transactions_, transaction, statements_);
  }
  // Runs one GQL statement outside transactions; a `cancellation` stops it
  // early as Session::execute describes.
  Result<QueryResult> execute(std::string_view query, Cancellation* cancellation = nullptr) const {
    return after_commit(session().execute(query, cancellation));
  }
  Result<QueryResult> execute_with_params(std::string_view query, const Parameters& parameters,
                                          Cancellation* cancellation = nullptr) const {
    return after_commit(session().execute_with_params(query, parameters, cancellation));
  }

  TxId begin_transaction() { return transactions_->begin(); }
  // A refused commit rolls the transaction back; either way it ends.
  Result<EpochId> commit(TxId tx) { return after_commit(transactions_->commit(tx)); }
  Status rollback(TxId tx) { return transactions_->abort(tx); }
  bool is_active(TxId tx) const { return transactions_->is_active(tx); }
  // Rolls back a transaction whose owner let go of it while it was active,
  // with a warning that names it. Does nothing for a finished one.
  void abandon(TxId tx);

  // Rolls back the transactions still active (with a warning for each).
  // Closing twice succeeds and does nothing. In memory, the direct API keeps
  // working after close. On disk, close writes a last checkpoint and releases
  // the directory; later writes fail with InvalidState "Database is closed",
  // while reads still see the graph as it was.
  Status close();
  bool is_open() const;

  // ---- On disk ----

  bool is_persistent() const { return persistence_ != nullptr; }
  // Writes a snapshot of the graph now so that the log it covers can go.
  // Fails with InvalidState for a database in memory or one that is closed.
  Status checkpoint();
  // What opening found in the directory: nothing for a database in memory.
  const RecoveryOutcome* recovery() const { return persistence_ ? &persistence_->recovery() : nullptr; }

 private:
  explicit Database(DatabaseConfig config);

  // Runs `write` (taking a WriteContext, returning a Result) inside the active
  // transaction `tx`, undoing its changes when it fails, or without `tx` as a
  // writer of its own that commits at once.
  template <typename Write>
  auto write(std::optional<TxId> tx, Write&& write) -> std::invoke_result_t<Write&, const WriteContext&>;
  // Runs `read` (taking a ReadView) at the latest committed state, or inside
  // the active transaction `tx`.
  template <typename Read>
  auto read(std::optional<TxId> tx, Read&& read) const -> Result<std::invoke_result_t<Read&, const ReadView&>>;
  // Runs `import` (taking a Transaction*) inside the active transaction
  // `tx`, or with none.
  template <typename Import>
  Result<ImportedIds> import(std::optional<TxId> tx, Import&& import);

  // Writes a checkpoint when the log has grown enough; passes `result` on.
  template <typename T>
  T after_commit(T result) const {
    if (persistence_) persistence_->checkpoint_if_due(*store_);
    return result;
  }

  DatabaseConfig config_;
  std::unique_ptr<Persistence> persistence_;
  std::shared_ptr<LpgStore> store_;
  std::shared_ptr<TransactionManager> transactions_;
  GraphAlgorithms algorithms_{store_};
  std::shared_ptr<NodeKeys> node_keys_ = std::make_shared<NodeKeys>();
  // Translations of the statements run lately, shared by every session.
  std::shared_ptr<StatementCache> statements_ = std::make_shared<StatementCache>();
  mutable std::shared_mutex open_mutex_;
  bool open_ = true;
};

}  // namespace velmora
