/*
 * Builds the operator that writes properties row by row. For each input chunk, it reads every
 * visible row's entity id and evaluates each property write through `PropertyValues`. It stores
 * the results on the node or edge through the context's writer, then copies the row unchanged to
 * the output. The first failure stops work on the remaining rows and the chunk is returned as an
 * error; this operator does not undo writes made before that point.
 */
#include "core/execution/operators/set_property.h"

namespace velmora {
namespace {

class SetPropertyOperator final : public Operator {
 public:
  SetPropertyOperator(ExecutionContext context, OperatorPtr child, size_t entity_column,
                      std::vector<PropertyWrite> properties, PropertyTarget target, std::vector<LogicalType> schema,
                      const VariableColumns& variables)
      : context_(std::move(context)),
        child_(std::move(child)),
        entity_column_(entity_column),
        properties_(std::move(properties), context_, variables),
        target_(target),
        schema_(std::move(schema)) {}

  std::string_view name() const override { return "SetProperty"; }

 protected:
  void release_inputs(std::vector<OperatorPtr>& inputs) override { release_input(child_, inputs); }
  OperatorResult next_chunk() override {
    OperatorResult input = child_->next();
    // Both an error and the end of the input pass straight through.
    if (!input || !input->has_value()) return input;
    const DataChunk& chunk = **input;
    LpgStore& store = *context_.store;
    // At most every visible row is emitted, so that count is enough capacity.
    DataChunk output = DataChunk::with_capacity(schema_, chunk.visible_count());
    std::optional<OperatorError> failure;
    chunk.for_each_visible([&](size_t row) {
      // `for_each_visible` cannot be stopped early, so rows after a failure are skipped here.
      if (failure) return;
      auto id = read_identifier(chunk, entity_column_, row, "entity", kExpectedEntityId);
      if (!id) {
        failure = std::move(id.error());
        return;
      }
      for (size_t index = 0; index < properties_.writes().size(); ++index) {
        Value value = properties_.value(index, chunk, row);
        // An evaluation error is checked after every value, before anything is written with it.
        if ((failure = properties_.take_error())) return;
        const std::string& name = properties_.writes()[index].name;
        auto set = target_ == PropertyTarget::Edge
                       ? store.set_edge_property(EdgeId(*id), name, std::move(value), context_.writer)
                       : store.set_node_property(NodeId(*id), name, std::move(value), context_.writer);
        if (!set) {
          failure = OperatorError::failed(std::move(set.error()));
          return;
        }
      }
      // A row is emitted only after all of its writes have succeeded.
      output.append_row_from(chunk, row);
    });
    if (failure) return std::unexpected(std::move(*failure));
    return output;
  }

  // Resetting only rewinds the child; properties already written stay in the store.
  void reset_state() override { child_->reset(); }

 private:
  ExecutionContext context_;
  OperatorPtr child_;
  size_t entity_column_;
  PropertyValues properties_;
  PropertyTarget target_;
  std::vector<LogicalType> schema_;
};

}  // namespace

OperatorPtr make_set_property(ExecutionContext context, OperatorPtr child, size_t entity_column,
                              std::vector<PropertyWrite> properties, PropertyTarget target,
                              std::vector<LogicalType> schema, VariableColumns variables) {
  return std::make_unique<SetPropertyOperator>(std::move(context), std::move(child), entity_column,
                                               std::move(properties), target, std::move(schema), variables);
}

}  // namespace velmora
