/*
 * Implements Database. It owns the graph store, the transaction manager that commits into it, and
 * the NodeKeys that the manager consults on each commit. open builds that trio and, for a
 * directory with its log enabled, attaches persistence, which recovers the graph and keys and
 * becomes the commit log. Each operation of the direct API goes through write, read or import.
 * Without a transaction id, these run as a writer that commits at once, after which after_commit
 * may checkpoint. With an id, they look up the transaction, lock its mutex and recheck that it is
 * still active before touching its private writes or view.
 */
#include "engine/database.h"

#include <mutex>

#include "core/common/log.h"

namespace velmora {
namespace {

constexpr std::string_view kLogTarget = "velmora_engine::database";

StoreConfig database_store_config() {
  return StoreConfig{.initial_node_capacity = 1024, .initial_edge_capacity = 4096, .keep_reverse_adjacency = true};
}

// An unknown id and an ended transaction give the same error, so callers cannot tell them apart.
Error not_active() { return Error::transaction(TransactionError::invalid_state("Transaction is not active")); }

}  // namespace

Database::Database(DatabaseConfig config)
    : config_(std::move(config)),
      store_(std::make_shared<LpgStore>(database_store_config())),
      transactions_(std::make_shared<TransactionManager>(store_)) {
  // The listener is registered before any transaction can begin. From then on, every commit, not
  // only imports, passes the keys its writes carry through NodeKeys::check and then publish.
  transactions_->set_imported_keys_listener(node_keys_);
}

Result<std::shared_ptr<Database>> Database::open(DatabaseConfig config) {
  // A plain new, because the constructor is private and std::make_shared could not call it.
  std::shared_ptr<Database> database(new Database(std::move(config)));
  const DatabaseConfig& opened = database->config_;
  // A path alone is not enough: without wal_enabled, the database stays in memory.
  if (opened.path && opened.wal_enabled) {
    // NodeKeys is handed to recovery along with the store, so the keys from snapshots and log are
    // restored before the database is returned.
    auto persistence = Persistence::open(*opened.path, opened.durability, *database->store_, database->node_keys_);
    if (!persistence) return failure(std::move(persistence.error()));
    database->persistence_ = std::move(*persistence);
    database->set_commit_log(database->persistence_->commit_log());
  }
  return database;
}

Database::~Database() {
  // A destructor cannot return the failure, so a failed close is only logged.
  if (auto closed = close(); !closed) {
    emit_log(LogLevel::Error, kLogTarget, "Error closing database: " + closed.error().to_text());
  }
}

template <typename Write>
auto Database::write(std::optional<TxId> tx, Write&& write) -> std::invoke_result_t<Write&, const WriteContext&> {
  // Without a transaction, write_directly runs the lambda as its own writer and commits it. The
  // possible checkpoint follows that commit.
  if (!tx) return after_commit(transactions_->write_directly(write));
  std::shared_ptr<Transaction> transaction = transactions_->transaction(*tx);
  if (!transaction) return failure(not_active());
  // Taking the transaction's mutex serializes operations on one transaction. is_active is checked
  // only under the lock, because the transaction may end between the lookup and the lock.
  std::lock_guard lock(transaction->mutex());
  if (!transaction->is_active()) return failure(not_active());
  // Like a statement, an operation that fails undoes its own changes only.
  PrivateWrites& writes = transaction->writes();
  // mark is the length of the transaction's change list before this operation. On failure, or if
  // the operation throws, the destructor reverts only the changes past mark, and the transaction's
  // earlier work stays.
  struct UndoUnlessDone {
    LpgStore& store;
    PrivateWrites& writes;
    size_t mark;
    bool done = false;
    ~UndoUnlessDone() {
      if (!done) store.revert(writes, mark);
    }
  } undo{*store_, writes, writes.changes().size()};
  auto result = write(transaction->writer());
  // done is set only on success, so the guard undoes a failed result when this function returns.
  undo.done = result.has_value();
  return result;
}

template <typename Read>
auto Database::read(std::optional<TxId> tx, Read&& read) const
    -> Result<std::invoke_result_t<Read&, const ReadView&>> {
  // Without a transaction there is no lock to take; the read sees the latest committed state.
  if (!tx) return read(store_->current_view());
  std::shared_ptr<Transaction> transaction = transactions_->transaction(*tx);
  if (!transaction) return failure(not_active());
  std::lock_guard lock(transaction->mutex());
  if (!transaction->is_active()) return failure(not_active());
  return read(transaction->view());
}

template <typename Import>
Result<ImportedIds> Database::import(std::optional<TxId> tx, Import&& import) {
  // Without a transaction the import commits itself inside import_nodes or import_edges, so the
  // checkpoint check follows it, as for write.
  if (!tx) return after_commit(import(nullptr));
  std::shared_ptr<Transaction> transaction = transactions_->transaction(*tx);
  if (!transaction) return failure(not_active());
  // The transaction's mutex stays held for the whole import, as import_nodes and import_edges
  // require of their caller. Unlike write, no undo guard is needed here: a failed import undoes
  // its own changes.
  std::lock_guard lock(transaction->mutex());
  if (!transaction->is_active()) return failure(not_active());
  return import(transaction.get());
}

Result<ImportedIds> Database::import_nodes(std::span<const std::string> labels, const arrow::ImportedTable& table,
                                           std::optional<std::string_view> key, std::optional<TxId> tx) {
  return import(tx, [&](Transaction* transaction) {
    return velmora::import_nodes(*transactions_, *node_keys_, labels, table, key, transaction);
  });
}

Result<ImportedIds> Database::import_edges(std::string_view type, const arrow::ImportedTable& table,
                                           const EdgeImportSpec& spec, std::optional<TxId> tx) {
  return import(tx, [&](Transaction* transaction) {
    return velmora::import_edges(*transactions_, *node_keys_, type, table, spec, transaction);
  });
}

Result<NodeId> Database::create_node(std::span<const std::string> labels, std::optional<TxId> tx) {
  return create_node_with_properties(labels, {}, tx);
}

Result<NodeId> Database::create_node_with_properties(std::span<const std::string> labels,
                                                     std::span<const PropertyAssignment> properties,
                                                     std::optional<TxId> tx) {
  return write(tx, [&](const WriteContext& writer) -> Result<NodeId> {
    return store_->create_node(labels, properties, writer);
  });
}

Result<EdgeId> Database::create_edge(NodeId source, NodeId target, std::string_view type, std::optional<TxId> tx) {
  return create_edge_with_properties(source, target, type, {}, tx);
}

Result<EdgeId> Database::create_edge_with_properties(NodeId source, NodeId target, std::string_view type,
                                                     std::span<const PropertyAssignment> properties,
                                                     std::optional<TxId> tx) {
  return write(tx, [&](const WriteContext& writer) {
    return store_->create_edge(source, target, type, properties, writer);
  });
}

std::optional<Node> Database::get_node(NodeId id, std::optional<TxId> tx) const {
  auto read_in = read(tx, [&](const ReadView& view) { return store_->get_node(id, view); });
  // If the read fails because the transaction is unknown or ended, the latest committed node is
  // returned instead of an error.
  return read_in ? std::move(*read_in) : store_->get_node(id);
}

std::optional<Edge> Database::get_edge(EdgeId id, std::optional<TxId> tx) const {
  auto read_in = read(tx, [&](const ReadView& view) { return store_->get_edge(id, view); });
  return read_in ? std::move(*read_in) : store_->get_edge(id);
}

Result<bool> Database::read_node(NodeId id, EntitySink& sink, std::optional<TxId> tx) const {
  return read(tx, [&](const ReadView& view) { return store_->read_node(id, view, sink); });
}

Result<std::optional<EdgeEndpoints>> Database::read_edge(EdgeId id, EntitySink& sink, std::optional<TxId> tx) const {
  return read(tx, [&](const ReadView& view) { return store_->read_edge(id, view, sink); });
}

Result<bool> Database::delete_node(NodeId id, std::optional<TxId> tx) {
  return write(tx, [&](const WriteContext& writer) -> Result<bool> {
    // The edges go first, so that a durable log replays them before the node.
    store_->delete_node_edges(id, writer);
    return store_->delete_node(id, writer);
  });
}

Result<bool> Database::delete_edge(EdgeId id, std::optional<TxId> tx) {
  return write(tx, [&](const WriteContext& writer) -> Result<bool> { return store_->delete_edge(id, writer); });
}

Status Database::set_node_property(NodeId id, std::string_view key, Value value, std::optional<TxId> tx) {
  return write(tx, [&](const WriteContext& writer) { return store_->set_node_property(id, key, value, writer); });
}

Status Database::set_edge_property(EdgeId id, std::string_view key, Value value, std::optional<TxId> tx) {
  return write(tx, [&](const WriteContext& writer) { return store_->set_edge_property(id, key, value, writer); });
}

Result<std::optional<Value>> Database::remove_node_property(NodeId id, std::string_view key, std::optional<TxId> tx) {
  return write(tx, [&](const WriteContext& writer) -> Result<std::optional<Value>> {
    return store_->remove_node_property(id, key, writer);
  });
}

Result<std::optional<Value>> Database::remove_edge_property(EdgeId id, std::string_view key, std::optional<TxId> tx) {
  return write(tx, [&](const WriteContext& writer) -> Result<std::optional<Value>> {
    return store_->remove_edge_property(id, key, writer);
  });
}

void Database::abandon(TxId tx) {
  // abort succeeds only for a transaction still active, so a finished one is neither warned about
  // nor touched.
  if (transactions_->abort(tx)) {
    emit_log(LogLevel::Warn, kLogTarget,
             "Transaction " + std::to_string(tx.value) + " was dropped while active and has been rolled back");
  }
}

Status Database::close() {
  // The exclusive lock makes concurrent close calls run one after another. Whichever comes second
  // finds open_ false and returns at once.
  std::unique_lock lock(open_mutex_);
  if (!open_) return {};
  for (TxId tx : transactions_->active_transactions()) {
    if (transactions_->abort(tx)) {
      emit_log(LogLevel::Warn, kLogTarget,
               "Transaction " + std::to_string(tx.value) + " was rolled back because its database was closed");
    }
  }
  // open_ goes false before persistence closes, so even a failed persistence close leaves the
  // database marked closed, and a second close does nothing.
  open_ = false;
  if (persistence_) return persistence_->close(*store_);
  return {};
}

Status Database::checkpoint() {
  if (!persistence_) {
    // An in-memory database has no Persistence, so there is nothing to snapshot to.
    return failure(Error::transaction(TransactionError::invalid_state("A database in memory has no checkpoints")));
  }
  return persistence_->checkpoint(*store_);
}

bool Database::is_open() const {
  // A shared lock, so is_open does not race with close setting the flag.
  std::shared_lock lock(open_mutex_);
  return open_;
}

}  // namespace velmora
