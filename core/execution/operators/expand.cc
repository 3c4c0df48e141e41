#include "core/execution/operators/expand.h"

#include <algorithm>
#include <optional>

namespace velmora {
namespace {

constexpr size_t kMaximumChunkRows = 65536;

class ExpandOperator final : public Operator {
 public:
  ExpandOperator(OperatorPtr child, ExecutionContext context, ExpandOptions options)
      : child_(std::move(child)), context_(std::move(context)), options_(std::move(options)) {
    options_.chunk_size = std::clamp<size_t>(options_.chunk_size, 1, kMaximumChunkRows);
  }

  std::string_view name() const override { return "Expand"; }

 protected:
  OperatorResult next_chunk() override {
    if (exhausted_) return std::optional<DataChunk>();
    if (!input_) {
      if (auto status = pull_input(); !status) return std::unexpected(std::move(status.error()));
      if (!input_) return std::optional<DataChunk>();
    }
    std::vector<LogicalType> schema;
    schema.reserve(input_->column_count() + 2);
    for (size_t index = 0; index < input_->column_count(); ++index) {
      schema.push_back(input_->column(index).logical_type());
    }
    const size_t edge_column = schema.size();
    schema.emplace_back(LogicalTypeId::Edge);
    schema.emplace_back(LogicalTypeId::Node);
    DataChunk output = DataChunk::with_capacity(schema, options_.chunk_size);
    size_t rows = 0;
    while (rows < options_.chunk_size) {
      if (neighbor_position_ < neighbors_.size()) {
        const size_t take = std::min(neighbors_.size() - neighbor_position_, options_.chunk_size - rows);
        const size_t input_row = input_->visible_row(input_position_);
        for (size_t index = 0; index < edge_column; ++index) {
          output.column(index).append_repeated(input_->column(index), input_row, take);
        }
        ValueVector& edges = output.column(edge_column);
        ValueVector& nodes = output.column(edge_column + 1);
        for (size_t offset = 0; offset < take; ++offset) {
          const Neighbor& entry = neighbors_[neighbor_position_ + offset];
          edges.push_edge_id(entry.edge);
          nodes.push_node_id(entry.node);
        }
        neighbor_position_ += take;
        rows += take;
        continue;
      }
      ++input_position_;
      if (input_position_ < input_->visible_count()) {
        if (auto status = load_neighbors(); !status) return std::unexpected(std::move(status.error()));
        continue;
      }
      input_.reset();
      if (auto status = pull_input(); !status) return std::unexpected(std::move(status.error()));
      if (!input_) break;
    }
    output.set_count(rows);
    if (rows == 0) return std::optional<DataChunk>();
    return output;
  }

  void reset_state() override {
    child_->reset();
    input_.reset();
    neighbors_.clear();
    input_position_ = 0;
    neighbor_position_ = 0;
    exhausted_ = false;
  }

 private:
  // Makes the child's next chunk current and loads its first row; leaves no
  // current chunk when the child is exhausted.
  std::expected<void, OperatorError> pull_input() {
    OperatorResult pulled = child_->next();
    if (!pulled) return std::unexpected(std::move(pulled.error()));
    if (!pulled->has_value()) {
      exhausted_ = true;
      return {};
    }
    input_ = std::move(**pulled);
    input_position_ = 0;
    return load_neighbors();
  }

  std::expected<void, OperatorError> load_neighbors() {
    neighbors_.clear();
    neighbor_position_ = 0;
    if (options_.source_column >= input_->column_count()) {
      return std::unexpected(
          OperatorError::column_not_found("Column " + std::to_string(options_.source_column) + " not found"));
    }
    const size_t row = input_->visible_row(input_position_);
    const ValueVector& column = input_->column(options_.source_column);
    // A null node (left by an OPTIONAL MATCH) has no edges.
    if (column.is_null(row) && column.storage_kind() == StorageKind::NodeId) return {};
    auto source = column.get_node_id(row);
    if (!source) return std::unexpected(OperatorError::execution("Expected node ID in source column"));
    if (!options_.edge_types.empty() && !resolve_edge_types()) return {};
    context_.store->append_neighbors(*source, options_.direction, context_.view, edge_type_ids_, true, neighbors_);
    return {};
  }

  // Resolves the requested edge types to ids; false when none of them exists
  // yet (then no edge can match). Types are looked up again until all exist,
  // since the query itself may create them.
  bool resolve_edge_types() {
    if (edge_type_ids_.size() == options_.edge_types.size()) return true;
    edge_type_ids_.clear();
    for (const std::string& type : options_.edge_types) {
      if (auto id = context_.store->edge_type_id(type)) edge_type_ids_.push_back(*id);
    }
    return !edge_type_ids_.empty();
  }

  OperatorPtr child_;
  ExecutionContext context_;
  ExpandOptions options_;
  std::vector<EdgeTypeId> edge_type_ids_;
  std::optional<DataChunk> input_;
  size_t input_position_ = 0;
  std::vector<Neighbor> neighbors_;
  size_t neighbor_position_ = 0;
  bool exhausted_ = false;
};

}  // namespace

OperatorPtr make_expand(OperatorPtr child, ExecutionContext context, ExpandOptions options) {
  return std::make_unique<ExpandOperator>(std::move(child), std::move(context), std::move(options));
}

}  // namespace velmora
