/*
 * Emits the shared argument row as one one-row chunk, then reports exhaustion until reset. The
 * row's values are read at emit time, so its owner can refill them between runs.
 */
#include "core/execution/operators/argument.h"

namespace velmora {
namespace {

class ArgumentOperator final : public Operator {
 public:
  ArgumentOperator(std::shared_ptr<const ArgumentRow> row, std::vector<LogicalType> schema)
      : row_(std::move(row)), schema_(std::move(schema)) {}

  std::string_view name() const override { return "Argument"; }

 protected:
  OperatorResult next_chunk() override {
    if (emitted_) return std::optional<DataChunk>();
    emitted_ = true;
    DataChunk chunk = DataChunk::with_capacity(schema_, 1);
    for (size_t column = 0; column < schema_.size(); ++column) {
      // Columns past the end of `values` get a default Value(); extra values are ignored.
      chunk.column(column).push(column < row_->values.size() ? row_->values[column] : Value());
    }
    chunk.set_count(1);
    return chunk;
  }

  void reset_state() override { emitted_ = false; }

 private:
  std::shared_ptr<const ArgumentRow> row_;
  std::vector<LogicalType> schema_;
  bool emitted_ = false;
};

}  // namespace

OperatorPtr make_argument(std::shared_ptr<const ArgumentRow> row, std::vector<LogicalType> schema) {
  return std::make_unique<ArgumentOperator>(std::move(row), std::move(schema));
}

}  // namespace velmora
