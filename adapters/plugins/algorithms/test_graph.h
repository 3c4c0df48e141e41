#pragma once

// Test support: a store filled through its public writes, with node ids that
// match the numbers the tests use.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapters/plugins/algorithms/graph_snapshot.h"
#include "core/graph/lpg/store.h"

namespace velmora {

class TestGraph {
 public:
  // Nodes 1 .. count. Node 0 is created and deleted at once, so that test
  // numbers are node ids; it has no edges and never shows.
  explicit TestGraph(uint64_t count = 0) {
    const NodeId zero = add_node();
    store_->delete_node(zero, store_->direct_writer());
    for (uint64_t created = 0; created < count; ++created) add_node();
  }

  NodeId add_node() { return store_->create_node({}, store_->direct_writer()); }

  EdgeId edge(uint64_t source, uint64_t target) {
    return store_->create_edge(NodeId(source), NodeId(target), "E", store_->direct_writer());
  }
  EdgeId edge(uint64_t source, uint64_t target, std::string_view key, Value value) {
    const EdgeId id = edge(source, target);
    store_->set_edge_property(id, key, std::move(value));
    return id;
  }
  EdgeId weighted(uint64_t source, uint64_t target, double weight) {
    return edge(source, target, "w", Value::float64(weight));
  }
  // Edges along the numbers given: path({1, 2, 3}) adds 1->2 and 2->3.
  void path(std::initializer_list<uint64_t> nodes) {
    const std::vector<uint64_t> list(nodes);
    for (size_t position = 1; position < list.size(); ++position) edge(list[position - 1], list[position]);
  }

  // Deletes the node and keeps its edges, as the store does.
  void remove_node(uint64_t id) { store_->delete_node(NodeId(id), store_->direct_writer()); }

  GraphSnapshot snapshot(SnapshotOptions options = {}) const {
    auto built = GraphSnapshot::build(*store_, options);
    EXPECT_TRUE(built.has_value());
    return std::move(*built);
  }
  GraphSnapshot weighted_snapshot(const char* weight = "w") const {
    SnapshotOptions options;
    options.weight = weight;
    return snapshot(options);
  }

  LpgStore& store() { return *store_; }

 private:
  std::unique_ptr<LpgStore> store_ = std::make_unique<LpgStore>();
};

inline std::vector<NodeId> ids(std::initializer_list<uint64_t> numbers) {
  std::vector<NodeId> result;
  for (uint64_t number : numbers) result.emplace_back(number);
  return result;
}

inline std::vector<std::vector<NodeId>> layers(std::initializer_list<std::initializer_list<uint64_t>> groups) {
  std::vector<std::vector<NodeId>> result;
  for (auto group : groups) result.push_back(ids(group));
  return result;
}

// A node map keyed by plain numbers, for comparisons that ignore order.
template <typename T>
std::map<uint64_t, T> by_number(const NodeMap<T>& entries) {
  std::map<uint64_t, T> result;
  for (const auto& [node, value] : entries) {
    EXPECT_TRUE(result.emplace(node.value, value).second) << "node " << node.value << " listed twice";
  }
  return result;
}

}  // namespace velmora
