/*
 * Reads the edges of one type from the store in batches and turns them into chunks of (Node, Edge,
 * Node) rows. A refill asks the store for up to chunk_size edges and passes along cursor_, the
 * walk's next id. The buffered edges are then handed out until position_ reaches their end, and an
 * empty refill ends the scan. The type id and the property test are resolved on first use and kept
 * across resets, which only restart the walk.
 */
#include "core/execution/operators/edge_scan.h"

#include <algorithm>
#include <vector>

#include "core/graph/lpg/store.h"

namespace velmora {
namespace {

constexpr size_t kMaximumChunkRows = 65536;

class EdgeTypeScanOperator final : public Operator {
 public:
  EdgeTypeScanOperator(ExecutionContext context, EdgeTypeScanOptions options)
      : context_(std::move(context)), options_(std::move(options)) {
    // A chunk size of 0 becomes 1, and anything above 65536 becomes 65536; for example, 100000
    // gives chunks of at most 65536 rows.
    options_.chunk_size = std::clamp<size_t>(options_.chunk_size, 1, kMaximumChunkRows);
  }

  std::string_view name() const override { return "EdgeTypeScan"; }
  std::string describe() const override { return "EdgeTypeScan (:" + options_.edge_type + ")"; }

 protected:
  OperatorResult next_chunk() override {
    if (position_ >= edges_.size()) {
      edges_.clear();
      position_ = 0;
      // While the type does not exist, every call looks it up again and returns no rows, so a type
      // created later is found.
      if (!type_) type_ = context_.store->edge_type_id(options_.edge_type);
      if (!type_) return std::optional<DataChunk>();
      if (options_.integer_test && !test_) {
        // Without the key no edge holds the property, and the caller's
        // test drops every edge: reading them needs no test of ours.
        if (auto key = context_.store->edge_property_key(options_.integer_test->key)) {
          test_ = LpgStore::EdgeIntegerTest{*key, options_.integer_test->low, options_.integer_test->high};
        }
      }
      // With from_target, the first column shows the edge's target, so the check asked for the
      // first column applies to the target and the two checks swap roles.
      const bool check_source = options_.from_target ? options_.check_to : options_.check_from;
      const bool check_target = options_.from_target ? options_.check_from : options_.check_to;
      context_.store->append_edges_of_type(*type_, context_.view, check_source, check_target, test_,
                                           options_.chunk_size, cursor_, edges_);
      if (edges_.empty()) return std::optional<DataChunk>();
    }
    // With 10 edges buffered and a chunk size of 4, three calls give 4, 4 and 2 rows before the
    // next refill.
    const size_t rows = std::min(options_.chunk_size, edges_.size() - position_);
    const LogicalType schema[] = {LogicalType(LogicalTypeId::Node), LogicalType(LogicalTypeId::Edge),
                                  LogicalType(LogicalTypeId::Node)};
    DataChunk chunk = DataChunk::with_capacity(schema, rows);
    ValueVector& from = chunk.column(0);
    ValueVector& edges = chunk.column(1);
    ValueVector& to = chunk.column(2);
    for (size_t row = position_; row < position_ + rows; ++row) {
      const LpgStore::TypedEdge& edge = edges_[row];
      from.push_node_id(options_.from_target ? edge.target : edge.source);
      edges.push_edge_id(edge.edge);
      to.push_node_id(options_.from_target ? edge.source : edge.target);
    }
    position_ += rows;
    chunk.set_count(rows);
    return chunk;
  }

  void reset_state() override {
    edges_.clear();
    position_ = 0;
    cursor_ = 0;
  }

 private:
  ExecutionContext context_;
  EdgeTypeScanOptions options_;
  std::optional<EdgeTypeId> type_;
  std::optional<LpgStore::EdgeIntegerTest> test_;
  // The walk's next id, and the edges read but not yet handed out.
  uint64_t cursor_ = 0;
  std::vector<LpgStore::TypedEdge> edges_;
  size_t position_ = 0;
};

}  // namespace

OperatorPtr make_edge_type_scan(ExecutionContext context, EdgeTypeScanOptions options) {
  return std::make_unique<EdgeTypeScanOperator>(std::move(context), std::move(options));
}

}  // namespace velmora
