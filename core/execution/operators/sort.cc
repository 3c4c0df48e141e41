#include "core/execution/operators/sort.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <numeric>
#include <span>
#include <string>

#include "core/execution/value_comparison.h"

namespace velmora {
namespace {

// Orders two non-null key values as `sort_order` does, comparing integers
// and texts in place.
std::weak_ordering key_order(const Value& left, const Value& right) {
  if (left.is(ValueTag::Int64) && right.is(ValueTag::Int64)) return left.as_int64() <=> right.as_int64();
  return sort_order(left, right);
}

// Whether the keys `left` sort before the keys `right`; `left(index)` and
// `right(index)` give the index-th key value.
template <typename Left, typename Right>
bool keys_before_by(std::span<const PhysicalSortKey> keys, Left&& left, Right&& right) {
  for (size_t index = 0; index < keys.size(); ++index) {
    const PhysicalSortKey& key = keys[index];
    const Value& a = left(index);
    const Value& b = right(index);
    std::weak_ordering ordering = std::weak_ordering::equivalent;
    if (a.is_null() || b.is_null()) {
      if (a.is_null() && !b.is_null()) ordering = key.null_order == 0 ? std::weak_ordering::less : std::weak_ordering::greater;
      if (!a.is_null() && b.is_null()) ordering = key.null_order == 0 ? std::weak_ordering::greater : std::weak_ordering::less;
    } else {
      ordering = key_order(a, b);
    }
    if (ordering == 0) continue;
    return key.direction == 1 ? ordering > 0 : ordering < 0;
  }
  return false;
}

bool keys_before(std::span<const PhysicalSortKey> keys, const Value* left, const Value* right) {
  return keys_before_by(
      keys, [left](size_t index) -> const Value& { return left[index]; },
      [right](size_t index) -> const Value& { return right[index]; });
}

void read_keys(std::span<const PhysicalSortKey> keys, const DataChunk& chunk, size_t row, std::vector<Value>& out) {
  for (const PhysicalSortKey& key : keys) {
    std::optional<Value> value;
    if (key.column < chunk.column_count()) value = chunk.column(key.column).get(row);
    out.push_back(value ? std::move(*value) : Value::null());
  }
}

class SortOperator final : public Operator {
 public:
  SortOperator(OperatorPtr child, std::vector<PhysicalSortKey> keys, std::vector<LogicalType> schema)
      : child_(std::move(child)), keys_(std::move(keys)), schema_(std::move(schema)) {}

  std::string_view name() const override { return "Sort"; }

 protected:
  void release_inputs(std::vector<OperatorPtr>& inputs) override { release_input(child_, inputs); }
  void list_inputs(std::vector<const Operator*>& inputs) const override { inputs.push_back(child_.get()); }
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
        read_keys(keys_, chunk, row, key_values_);
      });
      chunks_.push_back(std::move(chunk));
    }
  }

  // Whether row `left` sorts before row `right` on the keys.
  bool before(size_t left, size_t right) const {
    return keys_before(keys_, &key_values_[left * keys_.size()], &key_values_[right * keys_.size()]);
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

// "Top": the first `limit` rows of the stable sort, found with a heap of at
// most `limit` rows; the kept rows are copied out of their chunks, so memory
// follows the limit rather than the input.
class TopOperator final : public Operator {
 public:
  TopOperator(OperatorPtr child, std::vector<PhysicalSortKey> keys, std::vector<LogicalType> schema, size_t limit)
      : child_(std::move(child)), keys_(std::move(keys)), schema_(std::move(schema)), limit_(limit) {
    // The input may leave out rows that could not be kept anyway.
    if (!keys_.empty() && limit_ > 0) {
      bound_ = std::make_shared<TopBound>();
      bound_->descending = keys_[0].direction == 1;
      if (!child_->accept_top_bound(keys_[0].column, bound_)) bound_.reset();
    }
  }

  std::string_view name() const override { return "Top"; }
  std::string describe() const override {
    return "Top (" + std::to_string(limit_) + (limit_ == 1 ? " row)" : " rows)");
  }

 protected:
  void release_inputs(std::vector<OperatorPtr>& inputs) override { release_input(child_, inputs); }
  void list_inputs(std::vector<const Operator*>& inputs) const override { inputs.push_back(child_.get()); }
  OperatorResult next_chunk() override {
    if (!sorted_) {
      if (auto status = gather(); !status) return std::unexpected(std::move(status.error()));
      std::sort_heap(heap_.begin(), heap_.end(), [&](const Entry& a, const Entry& b) { return before(a, b); });
      sorted_ = true;
    }
    if (position_ >= heap_.size()) return std::optional<DataChunk>();
    DataChunk output = DataChunk::with_capacity(schema_, kChunkCapacity);
    const size_t end = std::min(heap_.size(), position_ + kChunkCapacity);
    for (; position_ < end; ++position_) {
      const Entry& entry = heap_[position_];
      output.append_row_from(kept_[entry.chunk], entry.row);
    }
    return output;
  }

  void reset_state() override {
    child_->reset();
    kept_.clear();
    heap_.clear();
    key_values_.clear();
    arrivals_ = 0;
    dropped_ = 0;
    if (bound_) bound_->set = false;
    position_ = 0;
    sorted_ = false;
  }

 private:
  // A kept row: where its copy is, its arrival number (which breaks ties as
  // the stable sort does) and where its keys start in key_values_.
  struct Entry {
    uint32_t chunk;
    uint32_t row;
    uint64_t arrival;
    size_t keys;
  };

  // Whether `a` sorts before `b`; the heap keeps the last kept row on top.
  bool before(const Entry& a, const Entry& b) const {
    const Value* left = &key_values_[a.keys];
    const Value* right = &key_values_[b.keys];
    if (keys_before(keys_, left, right)) return true;
    if (keys_before(keys_, right, left)) return false;
    return a.arrival < b.arrival;
  }

  std::expected<void, OperatorError> gather() {
    if (limit_ == 0) return {};
    const auto heap_order = [&](const Entry& a, const Entry& b) { return before(a, b); };
    const Value null_value;
    std::vector<const Value*> candidate(keys_.size());
    std::vector<Value> scratch(keys_.size());
    while (true) {
      OperatorResult input = child_->next();
      if (!input) return std::unexpected(std::move(input.error()));
      if (!input->has_value()) return {};
      const DataChunk& chunk = **input;
      // Once the heap is full, most rows lose to the last kept row on the
      // first key alone: an integer there is compared in place, before any
      // other key is looked at.
      const ValueVector* first_keys = nullptr;
      if (!keys_.empty() && keys_[0].column < chunk.column_count() &&
          chunk.column(keys_[0].column).storage_kind() == StorageKind::Generic) {
        first_keys = &chunk.column(keys_[0].column);
      }
      chunk.for_each_visible([&](size_t row) {
        const uint64_t arrival = arrivals_++;
        if (first_keys != nullptr && heap_.size() == limit_ && row < first_keys->size()) {
          const Value& value = first_keys->value_at(row);
          const Value& last = key_values_[heap_.front().keys];
          if (value.is(ValueTag::Int64) && last.is(ValueTag::Int64)) {
            const auto ordering = value.as_int64() <=> last.as_int64();
            if (keys_[0].direction == 1 ? ordering < 0 : ordering > 0) return;
          }
        }
        // The keys are looked at in place; only a kept row's are copied.
        for (size_t index = 0; index < keys_.size(); ++index) {
          const size_t column = keys_[index].column;
          if (column >= chunk.column_count()) {
            candidate[index] = &null_value;
            continue;
          }
          const ValueVector& vector = chunk.column(column);
          if (vector.storage_kind() == StorageKind::Generic && row < vector.size()) {
            candidate[index] = vector.is_null(row) ? &null_value : &vector.value_at(row);
          } else {
            scratch[index] = vector.get(row).value_or(Value::null());
            candidate[index] = &scratch[index];
          }
        }
        const auto candidate_key = [&](size_t index) -> const Value& { return *candidate[index]; };
        size_t slot = 0;
        if (heap_.size() == limit_) {
          // A later row with equal keys sorts after every kept one.
          const Value* top = &key_values_[heap_.front().keys];
          if (!keys_before_by(keys_, candidate_key, [top](size_t index) -> const Value& { return top[index]; })) {
            return;
          }
          std::pop_heap(heap_.begin(), heap_.end(), heap_order);
          slot = heap_.back().keys;
          heap_.pop_back();
          for (size_t index = 0; index < keys_.size(); ++index) key_values_[slot + index] = *candidate[index];
          ++dropped_;
        } else {
          slot = key_values_.size();
          for (size_t index = 0; index < keys_.size(); ++index) key_values_.push_back(*candidate[index]);
        }
        heap_.push_back({0, 0, arrival, slot});
        keep(chunk, row, heap_.back());
        std::push_heap(heap_.begin(), heap_.end(), heap_order);
        publish_bound();
      });
      if (dropped_ > std::max<size_t>(limit_, kChunkCapacity)) compact();
    }
  }

  // Tells the input the first key of the last kept row once the heap is full.
  void publish_bound() {
    if (!bound_ || heap_.size() != limit_) return;
    const Value& last = key_values_[heap_.front().keys];
    bound_->set = last.is(ValueTag::Int64);
    if (bound_->set) bound_->last = last.as_int64();
  }

  // Copies the row into the kept chunks and points `entry` at the copy.
  void keep(const DataChunk& chunk, size_t row, Entry& entry) {
    if (kept_.empty() || kept_.back().count() >= kChunkCapacity) {
      kept_.push_back(DataChunk::with_capacity(schema_, kChunkCapacity));
    }
    DataChunk& target = kept_.back();
    entry.chunk = static_cast<uint32_t>(kept_.size() - 1);
    entry.row = static_cast<uint32_t>(target.count());
    target.append_row_from(chunk, row);
  }

  // Drops the copies of rows no longer kept.
  void compact() {
    std::vector<DataChunk> old = std::move(kept_);
    kept_.clear();
    for (Entry& entry : heap_) {
      const DataChunk& source = old[entry.chunk];
      keep(source, entry.row, entry);
    }
    dropped_ = 0;
  }

  OperatorPtr child_;
  std::vector<PhysicalSortKey> keys_;
  std::vector<LogicalType> schema_;
  size_t limit_;
  // Shared with the input when it accepted it; see TopBound.
  std::shared_ptr<TopBound> bound_;
  std::vector<DataChunk> kept_;
  std::vector<Entry> heap_;
  std::vector<Value> key_values_;
  uint64_t arrivals_ = 0;
  size_t dropped_ = 0;
  size_t position_ = 0;
  bool sorted_ = false;
};

}  // namespace

OperatorPtr make_sort(OperatorPtr child, std::vector<PhysicalSortKey> keys, std::vector<LogicalType> schema) {
  return std::make_unique<SortOperator>(std::move(child), std::move(keys), std::move(schema));
}

OperatorPtr make_top(OperatorPtr child, std::vector<PhysicalSortKey> keys, std::vector<LogicalType> schema,
                     size_t limit) {
  return std::make_unique<TopOperator>(std::move(child), std::move(keys), std::move(schema), limit);
}

}  // namespace velmora
