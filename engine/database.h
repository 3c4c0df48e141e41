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
#include "core/graph/tx/transaction_manager.h"
#include "engine/graph_algorithms.h"
#include "engine/session.h"

namespace velmora {

struct DatabaseConfig {
  // The directory of a database kept on disk; absent for an in-memory one.
  std::optional<std::filesystem::path> path;
  bool wal_enabled = false;

  static DatabaseConfig in_memory() { return {}; }
  static DatabaseConfig on_path(std::filesystem::path directory) { return {std::move(directory), true}; }
};

using PropertyAssignment = std::pair<std::string, Value>;

// The engine's top-level object: the graph store, the transaction manager and
// the direct graph API. Direct writes act at the store's current epoch outside
// transactions. Shared by reference and safe to use from many threads; the
// store and the manager lock internally.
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

  NodeId create_node(std::span<const std::string> labels);
  NodeId create_node_with_properties(std::span<const std::string> labels,
                                     std::span<const PropertyAssignment> properties);
  EdgeId create_edge(NodeId source, NodeId target, std::string_view type);
  EdgeId create_edge_with_properties(NodeId source, NodeId target, std::string_view type,
                                     std::span<const PropertyAssignment> properties);

  std::optional<Node> get_node(NodeId id) const { return store_->get_node(id); }
  std::optional<Edge> get_edge(EdgeId id) const { return store_->get_edge(id); }

  bool delete_node(NodeId id);
  bool delete_edge(EdgeId id);
  void set_node_property(NodeId id, std::string_view key, Value value);
  void set_edge_property(EdgeId id, std::string_view key, Value value);
  std::optional<Value> remove_node_property(NodeId id, std::string_view key);
  std::optional<Value> remove_edge_property(EdgeId id, std::string_view key);

  size_t node_count() const { return store_->node_count(); }
  size_t edge_count() const { return store_->edge_count(); }
  size_t label_count() const { return store_->label_count(); }
  size_t property_key_count() const { return store_->property_key_count(); }

  // A session for queries, inside the given explicit transaction or outside
  // transactions.
  Session session(std::optional<TxId> transaction = std::nullopt) const {
    return Session(store_, transactions_, transaction);
  }
  // Runs one GQL statement outside transactions; a `cancellation` stops it
  // early as Session::execute describes.
  Result<QueryResult> execute(std::string_view query, Cancellation* cancellation = nullptr) const {
    return session().execute(query, cancellation);
  }
  Result<QueryResult> execute_with_params(std::string_view query, const Parameters& parameters,
                                          Cancellation* cancellation = nullptr) const {
    return session().execute_with_params(query, parameters, cancellation);
  }

  // Closing twice succeeds and does nothing. The direct API keeps working after
  // close.
  Status close();
  bool is_open() const;

 private:
  explicit Database(DatabaseConfig config);

  DatabaseConfig config_;
  std::shared_ptr<LpgStore> store_;
  std::shared_ptr<TransactionManager> transactions_;
  GraphAlgorithms algorithms_{store_};
  mutable std::shared_mutex open_mutex_;
  bool open_ = true;
};

}  // namespace velmora
