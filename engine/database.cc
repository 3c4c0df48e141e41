#include "engine/database.h"

#include <mutex>

#include "core/common/log.h"

namespace velmora {
namespace {

constexpr std::string_view kLogTarget = "velmora_engine::database";

StoreConfig database_store_config() {
  return StoreConfig{.initial_node_capacity = 1024, .initial_edge_capacity = 4096, .keep_reverse_adjacency = true};
}

}  // namespace

Database::Database(DatabaseConfig config)
    : config_(std::move(config)),
      store_(std::make_shared<LpgStore>(database_store_config())),
      transactions_(std::make_shared<TransactionManager>(store_)) {}

Result<std::shared_ptr<Database>> Database::open(DatabaseConfig config) {
  if (config.path && config.wal_enabled) {
    // Keeping a database on disk needs the write-ahead log, which this build
    // does not have yet. Refuse rather than pretend to persist.
    return failure(Error::internal("Persistent databases are not supported yet: " + config.path->string()));
  }
  return std::shared_ptr<Database>(new Database(std::move(config)));
}

Database::~Database() {
  if (auto closed = close(); !closed) {
    emit_log(LogLevel::Error, kLogTarget, "Error closing database: " + closed.error().to_text());
  }
}

NodeId Database::create_node(std::span<const std::string> labels) {
  return store_->create_node(labels, store_->direct_writer());
}

NodeId Database::create_node_with_properties(std::span<const std::string> labels,
                                             std::span<const PropertyAssignment> properties) {
  const NodeId id = create_node(labels);
  for (const auto& [key, value] : properties) store_->set_node_property(id, key, value);
  return id;
}

EdgeId Database::create_edge(NodeId source, NodeId target, std::string_view type) {
  return store_->create_edge(source, target, type, store_->direct_writer());
}

EdgeId Database::create_edge_with_properties(NodeId source, NodeId target, std::string_view type,
                                             std::span<const PropertyAssignment> properties) {
  const EdgeId id = create_edge(source, target, type);
  for (const auto& [key, value] : properties) store_->set_edge_property(id, key, value);
  return id;
}

bool Database::delete_node(NodeId id) { return store_->delete_node(id, store_->direct_writer()); }

bool Database::delete_edge(EdgeId id) { return store_->delete_edge(id, store_->direct_writer()); }

void Database::set_node_property(NodeId id, std::string_view key, Value value) {
  store_->set_node_property(id, key, std::move(value));
}

void Database::set_edge_property(EdgeId id, std::string_view key, Value value) {
  store_->set_edge_property(id, key, std::move(value));
}

std::optional<Value> Database::remove_node_property(NodeId id, std::string_view key) {
  return store_->remove_node_property(id, key);
}

std::optional<Value> Database::remove_edge_property(EdgeId id, std::string_view key) {
  return store_->remove_edge_property(id, key);
}

Status Database::close() {
  std::unique_lock lock(open_mutex_);
  if (!open_) return {};
  open_ = false;
  return {};
}

bool Database::is_open() const {
  std::shared_lock lock(open_mutex_);
  return open_;
}

}  // namespace velmora
