/*
 * Adds or removes labels on nodes whose ids come from a child's rows, pulling exactly one child
 * chunk per `next_chunk` and answering with one count row built by `count_chunk` from `schema_`.
 * The same class serves both factories, with `add_` choosing the store call and the operator name.
 * The operator holds no state of its own beyond its child, so a reset only rewinds the child.
 */
#include "core/execution/operators/label_update.h"

#include "core/execution/operators/property_source.h"

namespace velmora {
namespace {

class LabelUpdateOperator final : public Operator {
 public:
  LabelUpdateOperator(ExecutionContext context, OperatorPtr child, size_t node_column, std::vector<std::string> labels,
                      bool add, std::vector<LogicalType> schema)
      : context_(std::move(context)),
        child_(std::move(child)),
        node_column_(node_column),
        labels_(std::move(labels)),
        add_(add),
        schema_(std::move(schema)) {}

  std::string_view name() const override { return add_ ? "AddLabel" : "RemoveLabel"; }

 protected:
  void release_inputs(std::vector<OperatorPtr>& inputs) override { release_input(child_, inputs); }
  OperatorResult next_chunk() override {
    OperatorResult input = child_->next();
    // Child errors and end of stream are handed on unchanged.
    if (!input || !input->has_value()) return input;
    const DataChunk& chunk = **input;
    LpgStore& store = *context_.store;
    int64_t changed = 0;
    std::optional<OperatorError> failure;
    // The first row whose id cannot be read ends the work for the chunk; the guard skips the rows
    // after it, and store changes already made for earlier rows are not undone here.
    chunk.for_each_visible([&](size_t row) {
      if (failure) return;
      // The id read fails with a column-not-found or type-mismatch error that names the "node"
      // role.
      auto id = read_identifier(chunk, node_column_, row, "node", kExpectedNodeId);
      if (!id) {
        failure = std::move(id.error());
        return;
      }
      for (const std::string& label : labels_) {
        const bool effective = add_ ? store.add_label(NodeId(*id), label, context_.writer)
                                    : store.remove_label(NodeId(*id), label, context_.writer);
        // Each (row, label) application that the store reports as effective counts once; adding A,
        // B and C to a node that already has A counts 2.
        if (effective) ++changed;
      }
    });
    if (failure) return std::unexpected(std::move(*failure));
    // One count row per input chunk, even when the count is zero.
    return count_chunk(schema_, changed);
  }

  void reset_state() override { child_->reset(); }

 private:
  ExecutionContext context_;
  OperatorPtr child_;
  size_t node_column_;
  std::vector<std::string> labels_;
  bool add_;
  std::vector<LogicalType> schema_;
};

}  // namespace

OperatorPtr make_add_label(ExecutionContext context, OperatorPtr child, size_t node_column,
                           std::vector<std::string> labels, std::vector<LogicalType> schema) {
  return std::make_unique<LabelUpdateOperator>(std::move(context), std::move(child), node_column, std::move(labels),
                                               true, std::move(schema));
}

OperatorPtr make_remove_label(ExecutionContext context, OperatorPtr child, size_t node_column,
                              std::vector<std::string> labels, std::vector<LogicalType> schema) {
  return std::make_unique<LabelUpdateOperator>(std::move(context), std::move(child), node_column, std::move(labels),
                                               false, std::move(schema));
}

}  // namespace velmora
