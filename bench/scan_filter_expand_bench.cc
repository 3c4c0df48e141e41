// Times a scan, a property filter and a one-hop expansion over a graph of one
// million edges, and prints the rows per second the expansion produces.
//
//   velmora_scan_filter_expand_bench [nodes] [edges per node] [repetitions]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/execution/execution_context.h"
#include "core/execution/expression.h"
#include "core/execution/operators/expand.h"
#include "core/execution/operators/filter.h"
#include "core/execution/operators/scan.h"
#include "core/graph/lpg/store.h"

namespace velmora {
namespace {

// Ages cycle through 0 to 99 (`index % 100`), so `age < t` keeps t of every 100 nodes. Targets
// come from a fixed-seed xorshift, which gives the same graph on every run; self-loops and
// repeated edges can occur.
std::shared_ptr<LpgStore> build_graph(size_t nodes, size_t edges_per_node) {
  auto store = std::make_shared<LpgStore>();
  const ImmediateWrite writer = store->direct_writer();
  const std::string labels[] = {"Person"};
  std::vector<NodeId> ids;
  ids.reserve(nodes);
  for (size_t index = 0; index < nodes; ++index) {
    const NodeId id = store->create_node(labels, writer);
    store->set_node_property(id, "age", Value::int64(static_cast<int64_t>(index % 100)));
    ids.push_back(id);
  }
  // Fixed seed, so edge targets are repeatable from run to run.
  uint64_t state = 88172645463325252ULL;
  for (size_t index = 0; index < nodes; ++index) {
    for (size_t edge = 0; edge < edges_per_node; ++edge) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      store->create_edge(ids[index], ids[state % nodes], "KNOWS", writer);
    }
  }
  return store;
}

// The rows one pull of the pipeline produced, and its wall time.
struct Run {
  size_t rows = 0;
  double seconds = 0;
};

// MATCH (n:Person)-[:KNOWS]->(m) WHERE n.age < threshold, pulled to the end.
Run run_once(const std::shared_ptr<LpgStore>& store, int64_t threshold) {
  // The context is pinned to the current epoch before timing starts; building the operators is
  // inside the timed span.
  const auto context = ExecutionContext::at_current_epoch(store);
  const auto start = std::chrono::steady_clock::now();
  auto scan = make_scan(context, {"Person"});
  auto predicate = expression::binary(expression::property("n", "age"), FilterBinaryOp::Lt,
                                      expression::literal(Value::int64(threshold)));
  auto filter = make_filter(std::move(scan), {predicate, {{"n", 0}}}, context);
  // The expansion takes its source node from column 0, the column the filter binds to "n".
  auto expand = make_expand(std::move(filter), context, {.source_column = 0, .edge_types = {"KNOWS"}});
  Run run;
  while (true) {
    auto next = expand->next();
    // Both an exhausted operator and a batch holding an error end the loop.
    if (!next || !next->has_value()) break;
    run.rows += (*next)->visible_count();
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  const size_t nodes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const size_t edges_per_node = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 10;
  const int repetitions = argc > 3 ? std::atoi(argv[3]) : 5;
  const auto build_start = std::chrono::steady_clock::now();
  auto store = velmora::build_graph(nodes, edges_per_node);
  const double build_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - build_start).count();
  std::printf("graph: %zu nodes, %zu edges, built in %.2f s\n", nodes, nodes * edges_per_node, build_seconds);
  // With 100 every node passes, since ages are 0 to 99, so the rows equal all edges: 1,000,000
  // with the defaults. With 10 a tenth of the nodes pass, giving about 100,000 rows.
  for (int64_t threshold : {100, 10}) {
    double best = 1e300;
    size_t rows = 0;
    for (int repetition = 0; repetition < repetitions; ++repetition) {
      const auto run = velmora::run_once(store, threshold);
      best = std::min(best, run.seconds);
      // The graph never changes, so every repetition yields the same row count and the last one
      // stands for all.
      rows = run.rows;
    }
    std::printf("scan + filter (age < %lld) + expand: %zu rows in %.3f s (best of %d): %.1f million rows/s\n",
                static_cast<long long>(threshold), rows, best, repetitions, static_cast<double>(rows) / best / 1e6);
  }
  return 0;
}
