// Times point reads of the store: get_node over random ids of nodes with one
// label and three properties, get_edge over random ids of edges with one
// property, and the read of one text property as queries make it; prints the
// nanoseconds per read (the best of the repetitions).
//
//   velmora_point_read_bench [nodes] [edges] [reads] [repetitions]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/graph/lpg/store.h"

namespace velmora {
namespace {

uint64_t next_random(uint64_t& state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

void build_graph(LpgStore& store, size_t nodes, size_t edges) {
  const ImmediateWrite writer = store.direct_writer();
  const std::string labels[] = {"Person"};
  for (size_t index = 0; index < nodes; ++index) {
    const NodeId id = store.create_node(labels, writer);
    store.set_node_property(id, "name", Value::string("person-" + std::to_string(index)));
    store.set_node_property(id, "age", Value::int64(static_cast<int64_t>(index % 90)));
    store.set_node_property(id, "score", Value::float64(static_cast<double>(index) * 0.5));
  }
  uint64_t state = 88172645463325252ULL;
  for (size_t index = 0; index < edges; ++index) {
    const NodeId source(next_random(state) % nodes);
    const NodeId target(next_random(state) % nodes);
    const EdgeId id = store.create_edge(source, target, "KNOWS", writer);
    store.set_edge_property(id, "weight", Value::float64(1.5));
  }
}

// The best of `repetitions` timings of `read` over `ids`, in nanoseconds per id.
template <typename Read>
double time_reads(const std::vector<uint64_t>& ids, int repetitions, Read&& read) {
  double best = 1e300;
  for (int repetition = 0; repetition < repetitions; ++repetition) {
    size_t found = 0;
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t id : ids) found += read(id) ? 1 : 0;
    const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
    if (found != ids.size()) std::fprintf(stderr, "only %zu of %zu reads found their entity\n", found, ids.size());
    best = std::min(best, elapsed.count() / static_cast<double>(ids.size()));
  }
  return best;
}

// Keeps what a whole-entity read hands it the way the Python binding does:
// copies of the shared parts, reused from read to read.
class KeepingSink final : public EntitySink {
 public:
  void reserve(size_t label_count, size_t property_count) override {
    labels.clear();
    properties.clear();
  }
  void add_property(const PropertyKey& key, const StoredValue& value) override { properties.emplace_back(key, value); }
  void add_label(const SharedString& label) override { labels.push_back(label); }
  void set_type(const SharedString& type) override { labels.assign(1, type); }

  std::vector<SharedString> labels;
  std::vector<std::pair<PropertyKey, StoredValue>> properties;
};

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  using namespace velmora;
  const size_t nodes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200'000;
  const size_t edges = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1'000'000;
  const size_t reads = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1'000'000;
  const int repetitions = argc > 4 ? std::atoi(argv[4]) : 5;

  LpgStore store;
  build_graph(store, nodes, edges);
  uint64_t state = 2463534242ULL;
  std::vector<uint64_t> node_ids(reads);
  std::vector<uint64_t> edge_ids(reads);
  for (size_t index = 0; index < reads; ++index) {
    node_ids[index] = next_random(state) % nodes;
    edge_ids[index] = next_random(state) % edges;
  }
  std::vector<uint64_t> nodes_in_order(reads);
  for (size_t index = 0; index < reads; ++index) nodes_in_order[index] = index % nodes;

  const double node_ns = time_reads(node_ids, repetitions, [&](uint64_t id) { return store.get_node(NodeId(id)); });
  const double edge_ns = time_reads(edge_ids, repetitions, [&](uint64_t id) { return store.get_edge(EdgeId(id)); });
  // The reads behind the Python binding's get_node and get_edge: the one that
  // waits for its locks, and the one that gives up instead, which the binding
  // tries first.
  KeepingSink sink;
  const ReadView current = store.current_view();
  const double sink_node_ns =
      time_reads(node_ids, repetitions, [&](uint64_t id) { return store.read_node(NodeId(id), current, sink); });
  const double try_node_ns = time_reads(node_ids, repetitions, [&](uint64_t id) {
    return store.try_read_node(NodeId(id), current, sink) == LpgStore::ReadAttempt::Found;
  });
  const double sink_edge_ns = time_reads(
      edge_ids, repetitions, [&](uint64_t id) { return store.read_edge(EdgeId(id), current, sink).has_value(); });
  EdgeEndpoints endpoints{};
  const double try_edge_ns = time_reads(edge_ids, repetitions, [&](uint64_t id) {
    return store.try_read_edge(EdgeId(id), current, sink, endpoints) == LpgStore::ReadAttempt::Found;
  });
  // One text property as a query reads it, at random and in id order (as a
  // scan does).
  const ReadView view = store.current_view();
  const PropertyKeyId name = *store.node_property_key("name");
  const auto read_name = [&](uint64_t id) { return store.node_property(NodeId(id), name, view).has_value(); };
  const double random_name_ns = time_reads(node_ids, repetitions, read_name);
  const double ordered_name_ns = time_reads(nodes_in_order, repetitions, read_name);
  std::printf("get_node       %zu nodes, %zu random reads: %.0f ns/read\n", nodes, reads, node_ns);
  std::printf("get_edge       %zu edges, %zu random reads: %.0f ns/read\n", edges, reads, edge_ns);
  std::printf("read_node      into a sink: %.0f ns/read, try_read_node: %.0f ns/read\n", sink_node_ns, try_node_ns);
  std::printf("read_edge      into a sink: %.0f ns/read, try_read_edge: %.0f ns/read\n", sink_edge_ns, try_edge_ns);
  std::printf("node_property  name, random ids: %.0f ns/read, ids in order: %.0f ns/read\n", random_name_ns,
              ordered_name_ns);
  return 0;
}
