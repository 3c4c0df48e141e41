/*
 * Passes on each input chunk with its selection narrowed to the rows whose key has not been seen
 * before, and pulls further chunks while a chunk keeps no row. Each row's key is built into one
 * reused buffer and inserted into a KeyIndex for its width, and these indexes live for the
 * operator's lifetime, so duplicates are caught across chunks. Reset clears them along with the
 * child.
 */
#include "core/execution/operators/distinct.h"

#include <span>

#include "core/execution/key_index.h"

namespace velmora {
namespace {

class DistinctOperator final : public Operator {
 public:
  DistinctOperator(OperatorPtr child, std::optional<std::vector<size_t>> key_columns)
      : child_(std::move(child)), key_columns_(std::move(key_columns)) {}

  std::string_view name() const override { return "Distinct"; }

 protected:
  void release_inputs(std::vector<OperatorPtr>& inputs) override { release_input(child_, inputs); }
  OperatorResult next_chunk() override {
    while (true) {
      OperatorResult input = child_->next();
      if (!input || !input->has_value()) return input;
      DataChunk& chunk = **input;
      std::vector<uint16_t> kept;
      chunk.for_each_visible([&](size_t row) {
        build_key(chunk, row);
        // The insert reports true only for a key not yet present, so the first visible row with a
        // key is kept and every later row with it is dropped.
        if (index_for(key_.size()).insert(key_).second) kept.push_back(static_cast<uint16_t>(row));
      });
      if (kept.empty()) continue;
      // When every visible row survives, the chunk keeps the selection it came with.
      if (kept.size() < chunk.visible_count()) chunk.set_selection(std::move(kept));
      return input;
    }
  }

  void reset_state() override {
    child_->reset();
    seen_.clear();
  }

 private:
  KeyIndex& index_for(size_t width) {
    for (KeyIndex& index : seen_) {
      if (index.width() == width) return index;
    }
    return seen_.emplace_back(width);
  }

  void build_key(const DataChunk& chunk, size_t row) {
    key_.clear();
    auto add = [&](size_t column) {
      std::optional<Value> value;
      // A key column beyond the chunk's width, or a get that yields no value, contributes a null,
      // so such rows are equal on that part of the key.
      if (column < chunk.column_count()) value = chunk.column(column).get(row);
      key_.push_back(value ? std::move(*value) : Value::null());
    };
    if (key_columns_) {
      for (size_t column : *key_columns_) add(column);
    } else {
      for (size_t column = 0; column < chunk.column_count(); ++column) add(column);
    }
  }

  OperatorPtr child_;
  std::optional<std::vector<size_t>> key_columns_;
  // Keys of every width may be seen, as chunks without key columns use all
  // their columns; one index per width keeps them apart.
  std::vector<KeyIndex> seen_;
  std::vector<Value> key_;
};

}  // namespace

OperatorPtr make_distinct(OperatorPtr child, std::optional<std::vector<size_t>> key_columns) {
  return std::make_unique<DistinctOperator>(std::move(child), std::move(key_columns));
}

}  // namespace velmora
