#include "core/execution/operators/sort.h"

#include <algorithm>
#include <numeric>

#include "core/execution/value_comparison.h"

namespace velmora {
namespace {

class SortOperator final : public Operator {
 public:
  SortOperator(OperatorPtr child, std::vector<PhysicalSortKey> keys, std::vector<LogicalType> schema)
      : child_(std::move(child)), keys_(std::move(keys)), schema_(std::move(schema)) {}

  std::string_view name() const override { return "Sort"; }

 protected:
  void release_inputs(std::vector<OperatorPtr>& inputs) override { release_input(child_, inputs); }
  OperatorResult next_chunk() override {
    if (!sorted_) {
      if (auto status = gather(); !status) return std::unexpected(std::move(status.error()));
      sort_rows();
      sorted_ = true;
    }
    if (position_ >= order_.size()) return std::optional<DataChunk>();
    DataChunk output = DataChunk::with_capacity(schema_, kChunkCapacity);
    const size_t end = std::min(order_.size(), position_ + kChunkCapacity);
    for (; position_ < end; ++position_) {
      const RowReference& reference = rows_[order_[position_]];
      output.append_row_from(chunks_[reference.chunk], reference.row);
    }
    return output;
  }

  void reset_state() override {
    child_->reset();
    chunks_.clear();
    rows_.clear();
    key_values_.clear();
    order_.clear();
    position_ = 0;
    sorted_ = false;
  }

 private:
  struct RowReference {
    uint32_t chunk;
    uint32_t row;
  };

  std::expected<void, OperatorError> gather() {
    while (true) {
      OperatorResult input = child_->next();
      if (!input) return std::unexpected(std::move(input.error()));
      if (!input->has_value()) return {};
      DataChunk& chunk = **input;
      const auto chunk_number = static_cast<uint32_t>(chunks_.size());
      chunk.for_each_visible([&](size_t row) {
        rows_.push_back({chunk_number, static_cast<uint32_t>(row)});
        // The keys are read once here, not at every comparison.
        for (const PhysicalSortKey& key : keys_) {
          std::optional<Value> value;
          if (key.column < chunk.column_count()) value = chunk.column(key.column).get(row);
          key_values_.push_back(value ? std::move(*value) : Value::null());
        }
      });
      chunks_.push_back(std::move(chunk));
    }
  }

  // Whether row `left` sorts before row `right` on the keys.
  bool before(size_t left, size_t right) const {
    const Value* left_keys = &key_values_[left * keys_.size()];
    const Value* right_keys = &key_values_[right * keys_.size()];
    for (size_t index = 0; index < keys_.size(); ++index) {
      const PhysicalSortKey& key = keys_[index];
      const Value& a = left_keys[index];
      const Value& b = right_keys[index];
      std::weak_ordering ordering = std::weak_ordering::equivalent;
      if (a.is_null() || b.is_null()) {
        if (a.is_null() && !b.is_null()) ordering = key.null_order == 0 ? std::weak_ordering::less : std::weak_ordering::greater;
        if (!a.is_null() && b.is_null()) ordering = key.null_order == 0 ? std::weak_ordering::greater : std::weak_ordering::less;
      } else {
        ordering = sort_order(a, b);
      }
      if (ordering == 0) continue;
      return key.direction == 1 ? ordering > 0 : ordering < 0;
    }
    return false;
  }

  void sort_rows() {
    order_.resize(rows_.size());
    std::iota(order_.begin(), order_.end(), size_t{0});
    if (keys_.empty()) return;
    std::stable_sort(order_.begin(), order_.end(), [&](size_t left, size_t right) { return before(left, right); });
  }

  OperatorPtr child_;
  std::vector<PhysicalSortKey> keys_;
  std::vector<LogicalType> schema_;
  std::vector<DataChunk> chunks_;
  std::vector<RowReference> rows_;
  // keys_.size() values per row, in row order.
  std::vector<Value> key_values_;
  std::vector<size_t> order_;
  size_t position_ = 0;
  bool sorted_ = false;
};

}  // namespace

OperatorPtr make_sort(OperatorPtr child, std::vector<PhysicalSortKey> keys, std::vector<LogicalType> schema) {
  return std::make_unique<SortOperator>(std::move(child), std::move(keys), std::move(schema));
}

}  // namespace velmora
