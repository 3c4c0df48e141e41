#include "core/execution/operators/expand.h"

#include <algorithm>
#include <optional>

namespace velmora {
namespace {

constexpr size_t kMaximumChunkRows = 65536;
// With read-ahead, the neighbour lists of input rows are read in batches of
// about this many entries (a batch ends after the row that reaches it).
constexpr size_t kReadAheadEntries = 8192;

class ExpandOperator final : public Operator {
 public:
  ExpandOperator(OperatorPtr child, ExecutionContext context, ExpandOptions options)
      : child_(std::move(child)), context_(std::move(context)), options_(std::move(options)) {
    options_.chunk_size = std::clamp<size_t>(options_.chunk_size, 1, kMaximumChunkRows);
  }

  std::string_view name() const override { return "Expand"; }

 protected:
  void release_inputs(std::vector<OperatorPtr>& inputs) override { release_input(child_, inputs); }
  void list_inputs(std::vector<const Operator*>& inputs) const override { inputs.push_back(child_.get()); }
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
      if (neighbor_position_ < neighbor_end_) {
        const size_t take = std::min(neighbor_end_ - neighbor_position_, options_.chunk_size - rows);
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
        if (auto status = start_row(); !status) return std::unexpected(std::move(status.error()));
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
    clear_loaded();
    input_position_ = 0;
    exhausted_ = false;
  }

 private:
  // Makes the child's next chunk current and starts its first row; leaves no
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
    clear_loaded();
    return start_row();
  }

  void clear_loaded() {
    neighbors_.clear();
    loaded_first_ = 0;
    row_begins_.clear();
    row_ends_.clear();
    failure_.reset();
    neighbor_position_ = 0;
    neighbor_end_ = 0;
  }

  // Points the neighbour range at the current row's list, reading it (and,
  // with read-ahead, the lists of the rows after it) when it is not loaded.
  // A row whose list could not be read fails when it becomes current.
  std::expected<void, OperatorError> start_row() {
    if (input_position_ >= loaded_first_ + row_ends_.size()) load_from(input_position_);
    const size_t loaded = input_position_ - loaded_first_;
    if (loaded >= row_ends_.size()) return std::unexpected(*failure_);
    neighbor_position_ = row_begins_[loaded];
    neighbor_end_ = row_ends_[loaded];
    return {};
  }

  // Reads the neighbour lists of the visible rows from `first` on: one row
  // without read-ahead, else rows until about kReadAheadEntries entries are
  // read. Stops before a row whose source is not a node, keeping its failure.
  void load_from(size_t first) {
    clear_loaded();
    loaded_first_ = first;
    if (options_.source_column >= input_->column_count()) {
      failure_ = OperatorError::column_not_found("Column " + std::to_string(options_.source_column) + " not found");
      return;
    }
    const ValueVector& column = input_->column(options_.source_column);
    const size_t last = options_.read_ahead ? input_->visible_count() : first + 1;
    // Rows with a source node, by their position among the loaded rows.
    sources_.clear();
    source_rows_.clear();
    for (size_t position = first; position < last; ++position) {
      const size_t row = input_->visible_row(position);
      // A null node (left by an OPTIONAL MATCH) has no edges.
      if (column.is_null(row) && column.storage_kind() == StorageKind::NodeId) {
        row_begins_.push_back(0);
        row_ends_.push_back(0);
        continue;
      }
      auto source = column.get_node_id(row);
      if (!source) {
        failure_ = OperatorError::execution("Expected node ID in source column");
        break;
      }
      sources_.push_back(*source);
      source_rows_.push_back(row_ends_.size());
      row_begins_.push_back(0);
      row_ends_.push_back(0);
    }
    if (sources_.empty()) return;
    if (!options_.edge_types.empty() && !resolve_edge_types()) {
      // No edge can match yet; the rows up to the first failure have no edges.
      return;
    }
    ends_.clear();
    const size_t soft_limit = options_.read_ahead ? kReadAheadEntries : 0;
    const size_t read = context_.store->append_neighbor_lists(sources_, options_.direction, context_.view,
                                                              edge_type_ids_, options_.check_target, soft_limit,
                                                              neighbors_, ends_);
    size_t begin = 0;
    for (size_t source = 0; source < read; ++source) {
      row_begins_[source_rows_[source]] = begin;
      row_ends_[source_rows_[source]] = ends_[source];
      begin = ends_[source];
    }
    // Rows after the last source read are loaded again when they are reached.
    if (read < sources_.size()) {
      row_begins_.resize(source_rows_[read]);
      row_ends_.resize(source_rows_[read]);
      failure_.reset();
    }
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
  // The visible input row being expanded.
  size_t input_position_ = 0;
  // The loaded neighbour lists: the visible rows from loaded_first_ on, each
  // with its range [begin, end) of neighbors_; the failure of the row after
  // the last loaded one, if reading stopped at it.
  std::vector<Neighbor> neighbors_;
  size_t loaded_first_ = 0;
  std::vector<size_t> row_begins_;
  std::vector<size_t> row_ends_;
  std::optional<OperatorError> failure_;
  // The part of the current row's list still to emit.
  size_t neighbor_position_ = 0;
  size_t neighbor_end_ = 0;
  // Scratch space of load_from.
  std::vector<NodeId> sources_;
  std::vector<size_t> source_rows_;
  std::vector<size_t> ends_;
  bool exhausted_ = false;
};

}  // namespace

OperatorPtr make_expand(OperatorPtr child, ExecutionContext context, ExpandOptions options) {
  return std::make_unique<ExpandOperator>(std::move(child), std::move(context), std::move(options));
}

}  // namespace velmora
