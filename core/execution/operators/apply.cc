/*
 * Runs a correlated sub-plan once per visible input row and concatenates what it yields, with null
 * padding or a fallback plan for rows that yield nothing. next_chunk works as a state machine.
 * When no row is running, it pulls input chunks, and start_row copies the current row into the
 * shared argument row and resets the sub-plan. While a row runs, it drains the pending_ chunk into
 * the output, then pulls the next sub-plan chunk. When the sub-plan is exhausted, it either
 * switches to the fallback or ends the row. All of this state survives across calls, so one row's
 * output may span several returned chunks.
 */
#include "core/execution/operators/apply.h"

#include "core/execution/data_chunk.h"

namespace velmora {
namespace {

class ApplyOperator final : public Operator {
 public:
  // An empty `otherwise` leaves otherwise_.subplan null, which turns off every fallback branch
  // below.
  ApplyOperator(OperatorPtr input, OperatorPtr subplan, std::shared_ptr<ArgumentRow> argument, bool optional,
                std::vector<LogicalType> schema, ApplyOtherwise otherwise = {})
      : input_(std::move(input)),
        subplan_(std::move(subplan)),
        argument_(std::move(argument)),
        optional_(optional),
        schema_(std::move(schema)),
        otherwise_(std::move(otherwise)) {}

  std::string_view name() const override { return "Apply"; }

 protected:
  void release_inputs(std::vector<OperatorPtr>& inputs) override {
    release_input(input_, inputs);
    release_input(subplan_, inputs);
    if (otherwise_.subplan) release_input(otherwise_.subplan, inputs);
  }
  void list_inputs(std::vector<const Operator*>& inputs) const override {
    inputs.push_back(input_.get());
    inputs.push_back(subplan_.get());
    if (otherwise_.subplan) inputs.push_back(otherwise_.subplan.get());
  }
  // Each loop pass appends at most one row, so the output never exceeds kChunkCapacity.
  OperatorResult next_chunk() override {
    DataChunk output = DataChunk::with_capacity(schema_, kChunkCapacity);
    while (output.count() < kChunkCapacity) {
      // Drain the current row's sub-plan first.
      if (running_) {
        // pending_position_ counts visible positions, and visible_row maps each one to its
        // physical row.
        if (pending_ && pending_position_ < pending_->visible_count()) {
          const size_t row = pending_->visible_row(pending_position_++);
          if (falling_back_) {
            append_mapped(output, row);
          } else {
            output.append_row_from(*pending_, row);
          }
          continue;
        }
        // An error drops the rows already appended to this call's output.
        OperatorResult produced = (falling_back_ ? otherwise_.subplan : subplan_)->next();
        if (!produced) return std::unexpected(std::move(produced.error()));
        // A value means a chunk came back; an empty optional means the active plan is exhausted.
        if (produced->has_value()) {
          pending_ = std::move(**produced);
          pending_position_ = 0;
          // A chunk whose rows were all filtered out is no match.
          if (pending_->visible_count() > 0) matched_ = true;
          continue;
        }
        pending_.reset();
        // falling_back_ lets the fallback run at most once per row. argument_ still holds this
        // row's values, so the fallback sees the same argument.
        if (!matched_ && otherwise_.subplan && !falling_back_) {
          otherwise_.subplan->reset();
          falling_back_ = true;
          continue;
        }
        running_ = false;
        falling_back_ = false;
        // This must come before ++input_position_, because append_with_nulls reads the row at
        // input_position_.
        if (!matched_ && optional_) append_with_nulls(output);
        ++input_position_;
        continue;
      }
      // A chunk with no visible rows fails the position check at once, so the loop fetches the
      // next chunk.
      if (!input_chunk_ || input_position_ >= input_chunk_->visible_count()) {
        OperatorResult next = input_->next();
        if (!next) return std::unexpected(std::move(next.error()));
        // Input exhausted: rows already in the output are still returned.
        if (!next->has_value()) break;
        input_chunk_ = std::move(**next);
        input_position_ = 0;
      }
      start_row();
    }
    // An empty optional tells the caller this operator is exhausted.
    if (output.count() == 0) return std::optional<DataChunk>();
    return output;
  }

  // matched_ is left as is, because start_row sets it before it is next read.
  void reset_state() override {
    input_->reset();
    subplan_->reset();
    if (otherwise_.subplan) otherwise_.subplan->reset();
    input_chunk_.reset();
    pending_.reset();
    input_position_ = 0;
    pending_position_ = 0;
    running_ = false;
    falling_back_ = false;
  }

 private:
  // The argument row must be filled before the sub-plan is pulled. Resetting the sub-plan lets its
  // Argument operator emit again; an absent cell becomes a default Value().
  void start_row() {
    const size_t row = input_chunk_->visible_row(input_position_);
    argument_->values.clear();
    for (size_t column = 0; column < input_chunk_->column_count(); ++column) {
      argument_->values.push_back(input_chunk_->column(column).get(row).value_or(Value()));
    }
    subplan_->reset();
    running_ = true;
    matched_ = false;
  }

  // Row `row` of the fallback's pending chunk, its columns in output order.
  void append_mapped(DataChunk& output, size_t row) {
    for (size_t column = 0; column < output.column_count(); ++column) {
      const std::optional<size_t> source =
          column < otherwise_.columns.size() ? otherwise_.columns[column] : std::nullopt;
      if (source && *source < pending_->column_count()) {
        pending_->column(*source).copy_row_to(row, output.column(column));
      } else {
        output.column(column).push_null();
      }
    }
    output.set_count(output.count() + 1);
  }

  // Copies the input row into the leading output columns and pads the rest with null.
  void append_with_nulls(DataChunk& output) {
    const size_t row = input_chunk_->visible_row(input_position_);
    for (size_t column = 0; column < output.column_count(); ++column) {
      if (column < input_chunk_->column_count()) {
        input_chunk_->column(column).copy_row_to(row, output.column(column));
      } else {
        output.column(column).push_null();
      }
    }
    output.set_count(output.count() + 1);
  }

  OperatorPtr input_;
  OperatorPtr subplan_;
  std::shared_ptr<ArgumentRow> argument_;
  bool optional_;
  std::vector<LogicalType> schema_;
  std::optional<DataChunk> input_chunk_;
  size_t input_position_ = 0;
  std::optional<DataChunk> pending_;
  size_t pending_position_ = 0;
  ApplyOtherwise otherwise_;
  // True while the current input row's sub-plan or fallback is being drained.
  bool running_ = false;
  // Set once any chunk with visible rows arrives for the current row.
  bool matched_ = false;
  // Draining the fallback's rows rather than the sub-plan's.
  bool falling_back_ = false;
};

}  // namespace

OperatorPtr make_apply(OperatorPtr input, OperatorPtr subplan, std::shared_ptr<ArgumentRow> argument,
                       ApplyOtherwise otherwise, std::vector<LogicalType> schema) {
  // The fallback variant never pads with nulls.
  return std::make_unique<ApplyOperator>(std::move(input), std::move(subplan), std::move(argument), false,
                                         std::move(schema), std::move(otherwise));
}

OperatorPtr make_apply(OperatorPtr input, OperatorPtr subplan, std::shared_ptr<ArgumentRow> argument, bool optional,
                       std::vector<LogicalType> schema) {
  return std::make_unique<ApplyOperator>(std::move(input), std::move(subplan), std::move(argument), optional,
                                         std::move(schema));
}

}  // namespace velmora
