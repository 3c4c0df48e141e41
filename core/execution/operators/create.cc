#include "core/execution/operators/create.h"

namespace velmora {
namespace {

// Pads the output columns that received no value for the rows so far.
void pad_columns(DataChunk& output, size_t rows) {
  for (size_t index = 0; index < output.column_count(); ++index) {
    ValueVector& column = output.column(index);
    while (column.size() < rows) column.push_null();
  }
}

class CreateNodeOperator final : public Operator {
 public:
  CreateNodeOperator(ExecutionContext context, OperatorPtr child, std::vector<std::string> labels,
                     std::vector<PropertyWrite> properties, size_t new_node_column, std::vector<LogicalType> schema,
                     const VariableColumns& variables)
      : context_(std::move(context)),
        child_(std::move(child)),
        labels_(std::move(labels)),
        properties_(std::move(properties), context_, variables),
        new_node_column_(new_node_column),
        schema_(std::move(schema)) {}

  std::string_view name() const override { return "CreateNode"; }

 protected:
  void release_inputs(std::vector<OperatorPtr>& inputs) override { release_input(child_, inputs); }
  OperatorResult next_chunk() override {
    if (!child_) {
      if (done_) return std::optional<DataChunk>();
      done_ = true;
      const DataChunk no_row;
      auto id = create(no_row, 0, true);
      if (!id) return std::unexpected(std::move(id.error()));
      DataChunk output = DataChunk::with_capacity(schema_, 1);
      if (new_node_column_ < output.column_count()) {
        output.column(new_node_column_).push(Value::int64(static_cast<int64_t>(id->value)));
      }
      pad_columns(output, 1);
      output.set_count(1);
      return output;
    }
    OperatorResult input = child_->next();
    if (!input || !input->has_value()) return input;
    const DataChunk& chunk = **input;
    DataChunk output = DataChunk::with_capacity(schema_, chunk.visible_count());
    size_t rows = 0;
    std::optional<OperatorError> failure;
    chunk.for_each_visible([&](size_t row) {
      if (failure) return;
      auto id = create(chunk, row, false);
      if (!id) {
        failure = std::move(id.error());
        return;
      }
      const size_t copied = std::min({new_node_column_, chunk.column_count(), output.column_count()});
      for (size_t index = 0; index < copied; ++index) output.column(index).append_from(chunk.column(index), row);
      if (new_node_column_ < output.column_count()) {
        output.column(new_node_column_).push(Value::int64(static_cast<int64_t>(id->value)));
      }
      pad_columns(output, ++rows);
    });
    if (failure) return std::unexpected(std::move(*failure));
    output.set_count(rows);
    return output;
  }

  void reset_state() override {
    if (child_) child_->reset();
    done_ = false;
  }

 private:
  std::expected<NodeId, OperatorError> create(const DataChunk& chunk, size_t row, bool without_row) {
    LpgStore& store = *context_.store;
    const NodeId id = store.create_node(labels_, context_.writer);
    for (size_t index = 0; index < properties_.writes().size(); ++index) {
      if (without_row && properties_.is_column(index)) continue;
      Value value = properties_.value(index, chunk, row);
      if (auto error = properties_.take_error()) return std::unexpected(std::move(*error));
      auto set = store.set_node_property(id, properties_.writes()[index].name, std::move(value), context_.writer);
      if (!set) return std::unexpected(OperatorError::failed(std::move(set.error())));
    }
    return id;
  }

  ExecutionContext context_;
  OperatorPtr child_;
  std::vector<std::string> labels_;
  PropertyValues properties_;
  size_t new_node_column_;
  std::vector<LogicalType> schema_;
  bool done_ = false;
};

class CreateEdgeOperator final : public Operator {
 public:
  CreateEdgeOperator(ExecutionContext context, OperatorPtr child, CreateEdgeOptions options,
                     std::vector<LogicalType> schema, const VariableColumns& variables)
      : context_(std::move(context)),
        child_(std::move(child)),
        from_column_(options.from_column),
        to_column_(options.to_column),
        edge_type_(std::move(options.edge_type)),
        properties_(std::move(options.properties), context_, variables),
        edge_column_(options.edge_column),
        schema_(std::move(schema)) {}

  std::string_view name() const override { return "CreateEdge"; }

 protected:
  void release_inputs(std::vector<OperatorPtr>& inputs) override { release_input(child_, inputs); }
  OperatorResult next_chunk() override {
    OperatorResult input = child_->next();
    if (!input || !input->has_value()) return input;
    const DataChunk& chunk = **input;
    DataChunk output = DataChunk::with_capacity(schema_, chunk.visible_count());
    LpgStore& store = *context_.store;
    size_t rows = 0;
    std::optional<OperatorError> failure;
    chunk.for_each_visible([&](size_t row) {
      if (failure) return;
      auto from = read_identifier(chunk, from_column_, row, "from", kExpectedNodeId);
      if (!from) {
        failure = std::move(from.error());
        return;
      }
      auto to = read_identifier(chunk, to_column_, row, "to", kExpectedNodeId);
      if (!to) {
        failure = std::move(to.error());
        return;
      }
      auto created = store.create_edge(NodeId(*from), NodeId(*to), edge_type_, context_.writer);
      if (!created) {
        failure = OperatorError::failed(std::move(created.error()));
        return;
      }
      const EdgeId id = *created;
      for (size_t index = 0; index < properties_.writes().size(); ++index) {
        Value value = properties_.value(index, chunk, row);
        if ((failure = properties_.take_error())) return;
        auto set = store.set_edge_property(id, properties_.writes()[index].name, std::move(value), context_.writer);
        if (!set) {
          failure = OperatorError::failed(std::move(set.error()));
          return;
        }
      }
      const size_t copied = std::min(chunk.column_count(), output.column_count());
      for (size_t index = 0; index < copied; ++index) {
        if (edge_column_ && index == *edge_column_) continue;
        output.column(index).append_from(chunk.column(index), row);
      }
      if (edge_column_ && *edge_column_ < output.column_count()) {
        output.column(*edge_column_).push(Value::int64(static_cast<int64_t>(id.value)));
      }
      pad_columns(output, ++rows);
    });
    if (failure) return std::unexpected(std::move(*failure));
    output.set_count(rows);
    return output;
  }

  void reset_state() override { child_->reset(); }

 private:
  ExecutionContext context_;
  OperatorPtr child_;
  size_t from_column_;
  size_t to_column_;
  std::string edge_type_;
  PropertyValues properties_;
  std::optional<size_t> edge_column_;
  std::vector<LogicalType> schema_;
};

}  // namespace

OperatorPtr make_create_node(ExecutionContext context, OperatorPtr child, std::vector<std::string> labels,
                             std::vector<PropertyWrite> properties, size_t new_node_column,
                             std::vector<LogicalType> schema, VariableColumns variables) {
  return std::make_unique<CreateNodeOperator>(std::move(context), std::move(child), std::move(labels),
                                              std::move(properties), new_node_column, std::move(schema), variables);
}

OperatorPtr make_create_edge(ExecutionContext context, OperatorPtr child, CreateEdgeOptions options,
                             std::vector<LogicalType> schema, VariableColumns variables) {
  return std::make_unique<CreateEdgeOperator>(std::move(context), std::move(child), std::move(options),
                                              std::move(schema), variables);
}

}  // namespace velmora
