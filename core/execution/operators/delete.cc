/*
 * Deletes the node or edge whose id sits in one column of each visible input row. Each input chunk
 * is replaced by one count chunk of the deletions the store reported. A single class serves both
 * targets: target_ picks the id label, the expected type and the store call. detach_ removes a
 * node's edges before the node itself.
 */
#include "core/execution/operators/delete.h"

#include "core/execution/operators/property_source.h"

namespace velmora {
namespace {

class DeleteOperator final : public Operator {
 public:
  enum class Target : uint8_t { Node, Edge };

  DeleteOperator(ExecutionContext context, OperatorPtr child, size_t column, Target target, bool detach,
                 std::vector<LogicalType> schema)
      : context_(std::move(context)),
        child_(std::move(child)),
        column_(column),
        target_(target),
        detach_(detach),
        schema_(std::move(schema)) {}

  std::string_view name() const override { return target_ == Target::Node ? "DeleteNode" : "DeleteEdge"; }

 protected:
  void release_inputs(std::vector<OperatorPtr>& inputs) override { release_input(child_, inputs); }
  OperatorResult next_chunk() override {
    OperatorResult input = child_->next();
    if (!input || !input->has_value()) return input;
    const DataChunk& chunk = **input;
    LpgStore& store = *context_.store;
    // Counts only the rows whose delete call returned true. The count is per input chunk, not a
    // running total.
    int64_t deleted = 0;
    std::optional<OperatorError> failure;
    chunk.for_each_visible([&](size_t row) {
      // After the first unreadable id, the remaining rows are skipped. Deletions from earlier rows
      // have already gone to the store and are not undone here.
      if (failure) return;
      const bool nodes = target_ == Target::Node;
      auto id = read_identifier(chunk, column_, row, nodes ? "node" : "edge", nodes ? kExpectedNodeId : kExpectedEdgeId);
      if (!id) {
        failure = std::move(id.error());
        return;
      }
      if (nodes) {
        // The result of removing the edges is ignored; only the node deletion is counted.
        if (detach_) store.delete_node_edges(NodeId(*id), context_.writer);
        if (store.delete_node(NodeId(*id), context_.writer)) ++deleted;
      } else if (store.delete_edge(EdgeId(*id), context_.writer)) {
        ++deleted;
      }
    });
    if (failure) return std::unexpected(std::move(*failure));
    return count_chunk(schema_, deleted);
  }

  void reset_state() override { child_->reset(); }

 private:
  ExecutionContext context_;
  OperatorPtr child_;
  size_t column_;
  Target target_;
  bool detach_;
  std::vector<LogicalType> schema_;
};

}  // namespace

OperatorPtr make_delete_node(ExecutionContext context, OperatorPtr child, size_t node_column, bool detach,
                             std::vector<LogicalType> schema) {
  return std::make_unique<DeleteOperator>(std::move(context), std::move(child), node_column,
                                          DeleteOperator::Target::Node, detach, std::move(schema));
}

OperatorPtr make_delete_edge(ExecutionContext context, OperatorPtr child, size_t edge_column,
                             std::vector<LogicalType> schema) {
  // Detach applies only to nodes, so edges always pass false.
  return std::make_unique<DeleteOperator>(std::move(context), std::move(child), edge_column,
                                          DeleteOperator::Target::Edge, false, std::move(schema));
}

}  // namespace velmora
