/*
 * Expands each visible input row into one output row per element of the list held in the chosen
 * column. The elements of one row may be spread over several calls: input_, input_position_ and
 * element_position_ record where the copying stopped, so a long list carries on at the start of
 * the next chunk. Each output chunk is built from one input chunk only, with a schema taken from
 * that chunk's column types.
 */
#include "core/execution/operators/unwind.h"

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

namespace velmora {
namespace {

class UnwindOperator final : public Operator {
 public:
  UnwindOperator(OperatorPtr child, size_t list_column, LogicalType element_type, bool drop_list)
      : child_(std::move(child)),
        list_column_(list_column),
        element_type_(std::move(element_type)),
        drop_list_(drop_list) {}

  std::string_view name() const override { return "Unwind"; }

 protected:
  void release_inputs(std::vector<OperatorPtr>& inputs) override { release_input(child_, inputs); }
  void list_inputs(std::vector<const Operator*>& inputs) const override { inputs.push_back(child_.get()); }
  OperatorResult next_chunk() override {
    std::optional<DataChunk> output;
    size_t rows = 0;
    while (rows < kChunkCapacity) {
      if (element_position_ < elements_.size()) {
        if (!output) output = make_output();
        // Fills only the space left: if kChunkCapacity is 2048 and 100 rows are already written, a
        // 3000-element list gives 1948 rows now and the other 1052 on later calls.
        const size_t take = std::min(elements_.size() - element_position_, kChunkCapacity - rows);
        const size_t input_row = input_->visible_row(input_position_);
        size_t target = 0;
        for (size_t index = 0; index < input_->column_count(); ++index) {
          if (dropped(index)) continue;
          // The input row's value is repeated once per element taken, so every output row carries
          // its source row's columns.
          output->column(target++).append_repeated(input_->column(index), input_row, take);
        }
        // After the kept columns, the next index is the element column that make_output appended
        // last.
        ValueVector& elements = output->column(target);
        for (size_t offset = 0; offset < take; ++offset) elements.push(elements_[element_position_ + offset]);
        element_position_ += take;
        rows += take;
        continue;
      }
      // The current row is used up: move to the next visible row, pulling a
      // new chunk when this one is done. A chunk is kept while rows of it
      // are in the output.
      if (input_ && input_position_ + 1 < input_->visible_count()) {
        ++input_position_;
      } else {
        // A new chunk is pulled only when no rows are pending, so rows from two input chunks never
        // share an output chunk.
        if (output) break;
        OperatorResult pulled = child_->next();
        if (!pulled) return std::unexpected(std::move(pulled.error()));
        // End of input: the state is cleared, so a later call pulls from the child again rather
        // than replaying a row.
        if (!pulled->has_value()) {
          input_.reset();
          list_ = Value::null();
          elements_ = {};
          return std::optional<DataChunk>();
        }
        input_ = std::move(**pulled);
        input_position_ = 0;
      }
      load_elements();
    }
    if (!output) return std::optional<DataChunk>();
    output->set_count(rows);
    return output;
  }

  void reset_state() override {
    child_->reset();
    input_.reset();
    list_ = Value::null();
    elements_ = {};
    element_position_ = 0;
    input_position_ = 0;
  }

 private:
  DataChunk make_output() const {
    std::vector<LogicalType> schema;
    for (size_t index = 0; index < input_->column_count(); ++index) {
      if (!dropped(index)) schema.push_back(input_->column(index).logical_type());
    }
    schema.push_back(element_type_);
    return DataChunk::with_capacity(schema, kChunkCapacity);
  }

  bool dropped(size_t column) const { return drop_list_ && column == list_column_; }

  void load_elements() {
    element_position_ = 0;
    elements_ = {};
    list_ = Value::null();
    if (list_column_ >= input_->column_count()) return;
    auto value = input_->column(list_column_).get(input_->visible_row(input_position_));
    if (!value || !value->is(ValueTag::List)) return;
    // elements_ points into list_, so the list must be held here for as long as the span is in
    // use.
    list_ = std::move(*value);
    elements_ = list_.as_list();
  }

  OperatorPtr child_;
  size_t list_column_;
  LogicalType element_type_;
  bool drop_list_;
  std::optional<DataChunk> input_;
  size_t input_position_ = 0;
  // The current row's list (shared, not copied) and its next element.
  std::span<const Value> elements_;
  Value list_;
  size_t element_position_ = 0;
};

}  // namespace

OperatorPtr make_unwind(OperatorPtr child, size_t list_column, LogicalType element_type, bool drop_list) {
  return std::make_unique<UnwindOperator>(std::move(child), list_column, std::move(element_type), drop_list);
}

}  // namespace velmora
