#include "core/execution/operators/create.h"

#include <algorithm>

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
  void list_inputs(std::vector<const Operator*>& inputs) const override { inputs.push_back(child_.get()); }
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
    if (context_.writer.writes != nullptr && properties_.computable_ahead()) return create_chunk(chunk);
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
      emit(chunk, row, *id, output, ++rows);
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
  // The nodes of all the chunk's rows in one store call, their values
  // computed first.
  OperatorResult create_chunk(const DataChunk& chunk) {
    const size_t count = chunk.visible_count();
    const size_t property_count = properties_.writes().size();
    values_.resize(property_count);
    for (std::vector<Value>& values : values_) {
      values.clear();
      values.reserve(count);
    }
    for (size_t position = 0; position < count; ++position) {
      const size_t row = chunk.visible_row(position);
      for (size_t index = 0; index < property_count; ++index) {
        values_[index].push_back(properties_.value(index, chunk, row));
        if (auto error = properties_.take_error()) return std::unexpected(std::move(*error));
      }
    }
    columns_.clear();
    for (size_t index = 0; index < property_count; ++index) {
      columns_.push_back({properties_.writes()[index].name, values_[index]});
    }
    LpgStore& store = *context_.store;
    const NodeId first = store.create_nodes(count, labels_, columns_, context_.writer);
    // The store leaves out null values; set one by one, they are written as
    // the single creation writes them.
    for (size_t index = 0; index < property_count; ++index) {
      for (size_t node = 0; node < count; ++node) {
        if (!values_[index][node].is_null()) continue;
        auto set = store.set_node_property(NodeId(first.value + node), properties_.writes()[index].name,
                                           Value::null(), context_.writer);
        if (!set) return std::unexpected(OperatorError::failed(std::move(set.error())));
      }
    }
    DataChunk output = DataChunk::with_capacity(schema_, count);
    size_t rows = 0;
    chunk.for_each_visible([&](size_t row) {
      const NodeId id(first.value + rows);
      emit(chunk, row, id, output, ++rows);
    });
    output.set_count(rows);
    return output;
  }

  // Appends the row's columns below the new node's column followed by the
  // new node's id; `rows` counts it.
  void emit(const DataChunk& chunk, size_t row, NodeId id, DataChunk& output, size_t rows) const {
    const size_t copied = std::min({new_node_column_, chunk.column_count(), output.column_count()});
    for (size_t index = 0; index < copied; ++index) output.column(index).append_from(chunk.column(index), row);
    if (new_node_column_ < output.column_count()) {
      output.column(new_node_column_).push(Value::int64(static_cast<int64_t>(id.value)));
    }
    pad_columns(output, rows);
  }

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
  // Per input chunk: the property values (values_[p] holds property p of
  // each new node) and the columns handed to the store.
  std::vector<std::vector<Value>> values_;
  std::vector<LpgStore::PropertyColumn> columns_;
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
  void list_inputs(std::vector<const Operator*>& inputs) const override { inputs.push_back(child_.get()); }
  OperatorResult next_chunk() override {
    OperatorResult input = child_->next();
    if (!input || !input->has_value()) return input;
    const DataChunk& chunk = **input;
    if (context_.writer.writes == nullptr || !properties_.computable_ahead()) return create_row_by_row(chunk);
    // The rows' ends and property values first, up to the first failure; then
    // the edges of all those rows in one store call. A failure is reported
    // after the edges of the rows before it, as one row at a time would:
    // a missing end of an earlier row (or of the failing row, when only its
    // property failed) comes first.
    sources_.clear();
    targets_.clear();
    const size_t property_count = properties_.writes().size();
    values_.resize(property_count);
    for (std::vector<Value>& values : values_) values.clear();
    std::optional<OperatorError> failure;
    for (size_t position = 0; position < chunk.visible_count() && !failure; ++position) {
      const size_t row = chunk.visible_row(position);
      auto ends = read_ends(chunk, row);
      if (!ends) {
        failure = std::move(ends.error());
        break;
      }
      sources_.emplace_back(ends->first);
      targets_.emplace_back(ends->second);
      for (size_t index = 0; index < property_count; ++index) {
        Value value = properties_.value(index, chunk, row);
        if ((failure = properties_.take_error())) break;
        values_[index].push_back(std::move(value));
      }
    }
    for (std::vector<Value>& values : values_) values.resize(sources_.size());
    columns_.clear();
    for (size_t index = 0; index < property_count; ++index) {
      columns_.push_back({properties_.writes()[index].name, values_[index]});
    }
    LpgStore& store = *context_.store;
    auto first = store.create_edges(sources_, targets_, edge_type_, columns_, context_.writer);
    if (!first) return std::unexpected(OperatorError::failed(std::move(first.error())));
    // The store leaves out null values; set one by one, they are written as
    // the single creation writes them.
    for (size_t index = 0; index < property_count; ++index) {
      for (size_t edge = 0; edge < values_[index].size(); ++edge) {
        if (!values_[index][edge].is_null()) continue;
        auto set = store.set_edge_property(EdgeId(first->value + edge), properties_.writes()[index].name, Value::null(),
                                           context_.writer);
        if (!set) return std::unexpected(OperatorError::failed(std::move(set.error())));
      }
    }
    if (failure) return std::unexpected(std::move(*failure));
    if (passes_through(chunk)) {
      // The input chunk goes on as it is, with the new edges' ids added
      // after its columns: no column is copied.
      DataChunk output = std::move(**input);
      if (edge_column_) {
        edge_ids_.assign(output.count(), 0);
        size_t position = 0;
        output.for_each_visible([&](size_t row) { edge_ids_[row] = first->value + position++; });
        ValueVector edges(schema_[*edge_column_], output.count());
        for (const uint64_t id : edge_ids_) edges.push(Value::int64(static_cast<int64_t>(id)));
        output.add_column(std::move(edges));
      }
      return output;
    }
    DataChunk output = DataChunk::with_capacity(schema_, sources_.size());
    size_t rows = 0;
    chunk.for_each_visible([&](size_t row) {
      const EdgeId id(first->value + rows);
      emit(chunk, row, id, output, ++rows);
    });
    output.set_count(rows);
    return output;
  }

  void reset_state() override { child_->reset(); }

 private:
  // Whether the output rows are the input's with the new edge's id after
  // them, so that the input chunk can go on with one column added.
  bool passes_through(const DataChunk& chunk) const {
    if (!edge_column_) return schema_.size() == chunk.column_count();
    return *edge_column_ == chunk.column_count() && schema_.size() == chunk.column_count() + 1;
  }

  // Appends the row followed by the new edge's id; `rows` counts it.
  void emit(const DataChunk& chunk, size_t row, EdgeId id, DataChunk& output, size_t rows) const {
    const size_t copied = std::min(chunk.column_count(), output.column_count());
    for (size_t index = 0; index < copied; ++index) {
      if (edge_column_ && index == *edge_column_) continue;
      output.column(index).append_from(chunk.column(index), row);
    }
    if (edge_column_ && *edge_column_ < output.column_count()) {
      output.column(*edge_column_).push(Value::int64(static_cast<int64_t>(id.value)));
    }
    pad_columns(output, rows);
  }

  // The source and target node ids of a row's edge.
  std::expected<std::pair<uint64_t, uint64_t>, OperatorError> read_ends(const DataChunk& chunk, size_t row) const {
    auto from = read_identifier(chunk, from_column_, row, "from", kExpectedNodeId);
    if (!from) return std::unexpected(std::move(from.error()));
    auto to = read_identifier(chunk, to_column_, row, "to", kExpectedNodeId);
    if (!to) return std::unexpected(std::move(to.error()));
    return std::pair(*from, *to);
  }

  // One edge after the other: without a writer each is its own immediate
  // write, and values that read the graph see the edges of earlier rows.
  OperatorResult create_row_by_row(const DataChunk& chunk) {
    DataChunk output = DataChunk::with_capacity(schema_, chunk.visible_count());
    LpgStore& store = *context_.store;
    size_t rows = 0;
    std::optional<OperatorError> failure;
    chunk.for_each_visible([&](size_t row) {
      if (failure) return;
      auto ends = read_ends(chunk, row);
      if (!ends) {
        failure = std::move(ends.error());
        return;
      }
      auto created = store.create_edge(NodeId(ends->first), NodeId(ends->second), edge_type_, context_.writer);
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
      emit(chunk, row, id, output, ++rows);
    });
    if (failure) return std::unexpected(std::move(*failure));
    output.set_count(rows);
    return output;
  }

  ExecutionContext context_;
  OperatorPtr child_;
  size_t from_column_;
  size_t to_column_;
  std::string edge_type_;
  PropertyValues properties_;
  std::optional<size_t> edge_column_;
  std::vector<LogicalType> schema_;
  // Per input chunk: the new edges' ends and property values (values_[p]
  // holds property p of each edge), and the columns handed to the store.
  std::vector<NodeId> sources_;
  std::vector<NodeId> targets_;
  std::vector<std::vector<Value>> values_;
  std::vector<LpgStore::PropertyColumn> columns_;
  // The new edge of each physical row of a chunk passed on.
  std::vector<uint64_t> edge_ids_;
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
