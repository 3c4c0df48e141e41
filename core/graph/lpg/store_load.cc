#include <algorithm>
#include <functional>
#include <string>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/graph/lpg/store.h"

namespace velmora {
namespace {

// Numbers names through `intern` once each: the entities of a loaded graph
// share few distinct names, usually the very same SharedStrings.
template <typename Id, typename Intern>
class NameCache {
 public:
  explicit NameCache(Intern intern) : intern_(std::move(intern)) {}
  Id operator()(std::string_view name) {
    if (name.data() == last_.data() && name.size() == last_.size()) return last_id_;
    auto found = ids_.find(name);
    const Id id = found != ids_.end() ? found->second : ids_.emplace(name, intern_(name)).first->second;
    last_ = name;
    last_id_ = id;
    return id;
  }

 private:
  Intern intern_;
  std::unordered_map<std::string_view, Id> ids_;
  std::string_view last_;
  Id last_id_{};
};

template <typename Entity>
bool sorted_unique(std::vector<Entity>& entities) {
  auto by_id = [](const Entity& a, const Entity& b) { return a.id.value < b.id.value; };
  if (!std::is_sorted(entities.begin(), entities.end(), by_id)) std::sort(entities.begin(), entities.end(), by_id);
  for (size_t index = 0; index < entities.size(); ++index) {
    if (entities[index].id.is_invalid()) return false;
    if (index > 0 && entities[index - 1].id.value == entities[index].id.value) return false;
  }
  return true;
}

// Edges per endpoint. The count lives in a vector over the loaded nodes' ids
// when those are dense enough (they are unless most nodes were deleted), and
// in a map for the ids beyond it.
class DegreeCounter {
 public:
  explicit DegreeCounter(size_t dense_ids) : dense_(dense_ids, 0) {}

  void add(uint64_t id) {
    if (id < dense_.size()) {
      ++dense_[id];
    } else {
      ++sparse_[id];
    }
  }

  template <typename Visitor>
  void for_each(Visitor&& visit) const {
    for (size_t id = 0; id < dense_.size(); ++id) {
      if (dense_[id] != 0) visit(static_cast<uint64_t>(id), dense_[id]);
    }
    for (const auto& [id, degree] : sparse_) visit(id, degree);
  }

 private:
  std::vector<uint32_t> dense_;
  std::unordered_map<uint64_t, uint32_t> sparse_;
};

// At most this many ids per loaded node get a counter in a vector.
constexpr size_t kDenseIdsPerNode = 16;
constexpr size_t kMinimumDenseIds = 1024;

// How many of the ids up to the largest of `entities` (sorted by id) to give
// a dense slot when loading them.
template <typename Entity>
size_t dense_size(const std::vector<Entity>& entities) {
  if (entities.empty()) return 0;
  return static_cast<size_t>(
      std::min<uint64_t>(entities.back().id.value + 1, entities.size() * kDenseIdsPerNode + kMinimumDenseIds));
}

}  // namespace

// The whole graph goes in under every table's write lock, taken once, with
// no private writes, no change records and no history: no reader can see the
// store before it is loaded, so values are written in place.
Status LpgStore::load(std::vector<Node> nodes, std::vector<Edge> edges, uint64_t next_node_id,
                      uint64_t next_edge_id) {
  auto commit_lock = lock_commits();
  if (next_node_id_.load(std::memory_order_acquire) != 0 || next_edge_id_.load(std::memory_order_acquire) != 0) {
    return failure(Error::invalid_value("a graph is loaded only into an empty store"));
  }
  if (!sorted_unique(nodes)) return failure(Error::invalid_value("loaded node ids repeat or are invalid"));
  if (!sorted_unique(edges)) return failure(Error::invalid_value("loaded edge ids repeat or are invalid"));
  const Version version{current_epoch(), kAutoCommitTx};
  NameCache<LabelId, std::function<LabelId(std::string_view)>> label_ids(
      [this](std::string_view name) { return labels_.intern(name); });
  NameCache<EdgeTypeId, std::function<EdgeTypeId(std::string_view)>> type_ids(
      [this](std::string_view name) { return edge_types_.intern(name); });
  // The dictionaries' locks come after every table's: names are numbered
  // before the tables are locked.
  std::vector<LabelSet> label_sets(nodes.size());
  for (size_t index = 0; index < nodes.size(); ++index) {
    for (const SharedString& label : nodes[index].labels) label_sets[index].insert(label_ids(label.view()));
  }
  std::vector<EdgeTypeId> types(edges.size());
  for (size_t index = 0; index < edges.size(); ++index) types[index] = type_ids(edges[index].type.view());

  {
    std::unique_lock nodes_lock(nodes_mutex_);
    std::unique_lock index_lock(label_index_mutex_);
    std::unique_lock labels_lock(node_labels_mutex_);
    // Room once, rather than a copy of the table at each growth.
    nodes_.reserve(dense_size(nodes));
    node_labels_.reserve(dense_size(nodes));
    for (size_t index = 0; index < nodes.size(); ++index) {
      const NodeId id = nodes[index].id;
      set_version(nodes_.slot(id.value), version);
      if (label_sets[index].empty()) continue;
      for (LabelId label : label_sets[index].ids()) {
        if (label_index_.size() <= label) label_index_.resize(label + 1);
        label_index_[label].insert(id);
      }
      node_labels_.slot(id.value).labels = std::move(label_sets[index]);
    }
  }
  {
    std::unique_lock edges_lock(edges_mutex_);
    std::unique_lock forward_lock(forward_mutex_);
    std::unique_lock reverse_lock(reverse_mutex_);
    // Each adjacency list is sized once, then filled in edge id order, the
    // order in which edges created one by one would have left it.
    const size_t dense_ids = dense_size(nodes);
    edges_.reserve(dense_size(edges));
    forward_.reserve(dense_ids);
    if (config_.keep_reverse_adjacency) reverse_.reserve(dense_ids);
    DegreeCounter out_degree(dense_ids);
    DegreeCounter in_degree(config_.keep_reverse_adjacency ? dense_ids : 0);
    for (const Edge& edge : edges) {
      out_degree.add(edge.source.value);
      if (config_.keep_reverse_adjacency) in_degree.add(edge.target.value);
    }
    out_degree.for_each([&](uint64_t node, uint32_t degree) { forward_.slot(node).entries.reserve(degree); });
    in_degree.for_each([&](uint64_t node, uint32_t degree) { reverse_.slot(node).entries.reserve(degree); });
    for (size_t index = 0; index < edges.size(); ++index) {
      const Edge& edge = edges[index];
      set_slot(edges_.slot(edge.id.value), EdgeSlot{version, edge.source, edge.target, types[index]});
      forward_.slot(edge.source.value).entries.push_back({edge.target, edge.id});
      if (config_.keep_reverse_adjacency) reverse_.slot(edge.target.value).entries.push_back({edge.source, edge.id});
    }
  }
  {
    std::unique_lock lock(node_properties_mutex_);
    NameCache<PropertyKeyId, std::function<PropertyKeyId(std::string_view)>> keys(
        [this](std::string_view name) { return node_properties_.intern_key(name); });
    for (Node& node : nodes) {
      for (auto& [key, value] : node.properties) node_properties_.set(node.id.value, keys(key.view()), std::move(value));
    }
  }
  {
    std::unique_lock lock(edge_properties_mutex_);
    NameCache<PropertyKeyId, std::function<PropertyKeyId(std::string_view)>> keys(
        [this](std::string_view name) { return edge_properties_.intern_key(name); });
    for (Edge& edge : edges) {
      for (auto& [key, value] : edge.properties) edge_properties_.set(edge.id.value, keys(key.view()), std::move(value));
    }
  }
  raise_counter(next_node_id_, std::max(next_node_id, nodes.empty() ? 0 : nodes.back().id.value + 1));
  raise_counter(next_edge_id_, std::max(next_edge_id, edges.empty() ? 0 : edges.back().id.value + 1));
  graph_version_.fetch_add(1, std::memory_order_acq_rel);
  return {};
}

}  // namespace velmora
