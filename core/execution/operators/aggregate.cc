#include "core/execution/operators/aggregate.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "core/execution/key_index.h"

namespace velmora {
namespace {

std::vector<AggregateState> fresh_states(const std::vector<AggregateSpec>& specs) {
  std::vector<AggregateState> states;
  states.reserve(specs.size());
  for (const AggregateSpec& spec : specs) states.emplace_back(spec.kind, spec.distinct);
  return states;
}

// A distinct count of rows is a distinct count of its column's values; any
// other count of rows reads no value.
bool counts_rows(const AggregateSpec& spec) {
  return spec.kind == AggregateKind::CountAll && !(spec.distinct && spec.column);
}

// The column of a plain count over a column that stores its values unboxed,
// where a row counts unless it is null or beyond the column's end: such a
// count needs no value. Nothing for any other aggregate.
const ValueVector* counted_column(const AggregateSpec& spec, const DataChunk& chunk) {
  if (spec.kind != AggregateKind::Count || spec.distinct || !spec.column || *spec.column >= chunk.column_count()) {
    return nullptr;
  }
  const ValueVector& column = chunk.column(*spec.column);
  return column.storage_kind() == StorageKind::Generic ? nullptr : &column;
}

bool counts_at(const ValueVector& column, size_t row) { return row < column.size() && !column.is_null(row); }

// Feeds one row's value to one state; every aggregate but a count of rows
// skips nulls and values that are absent.
void feed_value(const AggregateSpec& spec, AggregateState& state, const DataChunk& chunk, size_t row) {
  if (const ValueVector* column = counted_column(spec, chunk)) {
    if (counts_at(*column, row)) state.update_row();
    return;
  }
  if (!spec.column || *spec.column >= chunk.column_count()) return;
  auto value = chunk.column(*spec.column).get(row);
  if (!value || value->is_null()) return;
  state.update(*value);
}

// Feeds one input row to one state per spec.
void feed(const std::vector<AggregateSpec>& specs, std::span<AggregateState> states, const DataChunk& chunk,
          size_t row) {
  for (size_t index = 0; index < specs.size(); ++index) {
    if (counts_rows(specs[index])) {
      states[index].update_row();
    } else {
      feed_value(specs[index], states[index], chunk, row);
    }
  }
}

// Feeds every visible row of a chunk to one state per spec; rows are counted
// a chunk at a time.
void feed_chunk(const std::vector<AggregateSpec>& specs, std::span<AggregateState> states, const DataChunk& chunk) {
  for (size_t index = 0; index < specs.size(); ++index) {
    if (counts_rows(specs[index])) {
      states[index].update_rows(chunk.visible_count());
    } else if (const ValueVector* column = counted_column(specs[index], chunk)) {
      size_t counted = 0;
      chunk.for_each_visible([&](size_t row) { counted += counts_at(*column, row) ? 1 : 0; });
      states[index].update_rows(counted);
    } else {
      chunk.for_each_visible([&](size_t row) { feed_value(specs[index], states[index], chunk, row); });
    }
  }
}

// Writes the value to the output column when the schema has one for it.
void put(DataChunk& output, size_t column, const Value& value) {
  if (column < output.column_count()) output.column(column).push(value);
}

class HashAggregateOperator final : public Operator {
 public:
  HashAggregateOperator(OperatorPtr child, std::vector<size_t> group_columns, std::vector<AggregateSpec> specs,
                        std::vector<LogicalType> schema)
      : child_(std::move(child)),
        group_columns_(std::move(group_columns)),
        specs_(std::move(specs)),
        schema_(std::move(schema)) {}

  std::string_view name() const override { return "HashAggregate"; }

 protected:
  void release_inputs(std::vector<OperatorPtr>& inputs) override { release_input(child_, inputs); }
  void list_inputs(std::vector<const Operator*>& inputs) const override { inputs.push_back(child_.get()); }
  OperatorResult next_chunk() override {
    if (!materialized_) {
      if (auto status = consume(); !status) return std::unexpected(std::move(status.error()));
      materialized_ = true;
      if (index_.size() == 0 && group_columns_.empty()) add_group({});
    }
    if (emitted_ >= index_.size()) return std::optional<DataChunk>();
    DataChunk output = DataChunk::with_capacity(schema_, kChunkCapacity);
    size_t rows = 0;
    for (; emitted_ < index_.size() && rows < kChunkCapacity; ++emitted_, ++rows) {
      const std::span<const Value> key = index_.key(emitted_);
      for (size_t index = 0; index < key.size(); ++index) put(output, index, key[index]);
      for (size_t index = 0; index < specs_.size(); ++index) {
        const AggregateState& state = states_[emitted_ * specs_.size() + index];
        if (state.overflowed()) return std::unexpected(OperatorError::query("Integer overflow"));
        put(output, key.size() + index, state.finalize());
      }
    }
    // Output columns that no value reached still hold one row per group.
    for (size_t index = group_columns_.size() + specs_.size(); index < output.column_count(); ++index) {
      for (size_t row = 0; row < rows; ++row) output.column(index).push_null();
    }
    output.set_count(rows);
    return output;
  }

  void reset_state() override {
    child_->reset();
    index_.clear();
    states_.clear();
    recent_texts_.fill(0);
    emitted_ = 0;
    materialized_ = false;
  }

 private:
  // The group of a one-column String key. A short text is first looked for
  // among the texts seen lately, by a cheap hash of its bytes and a
  // comparison, before the key is hashed in full and probed for.
  size_t text_group(const Value& key) {
    const std::string_view text = key.as_string();
    if (text.size() > 16) return add_group(std::span<const Value>(&key, 1));
    uint64_t head = 0;
    uint64_t tail = 0;
    std::memcpy(&head, text.data(), std::min<size_t>(text.size(), 8));
    if (text.size() > 8) std::memcpy(&tail, text.data() + 8, text.size() - 8);
    const uint64_t mixed = (head ^ (tail * 0x9E3779B97F4A7C15ULL) ^ text.size()) * 0xFF51AFD7ED558CCDULL;
    size_t& recent = recent_texts_[mixed >> 58];
    if (recent != 0) {
      const Value& held = index_.key(recent - 1)[0];
      if (held.is(ValueTag::String) && held.as_string() == text) return recent - 1;
    }
    const size_t group = add_group(std::span<const Value>(&key, 1));
    recent = group + 1;
    return group;
  }

  // The number of the group of `key`, made with fresh states when it is new.
  size_t add_group(std::span<const Value> key) {
    auto [group, inserted] = index_.insert(key);
    if (inserted) {
      for (const AggregateSpec& spec : specs_) states_.emplace_back(spec.kind, spec.distinct);
    }
    return group;
  }

  std::expected<void, OperatorError> consume() {
    std::vector<Value> key;
    const Value null_value;
    while (true) {
      OperatorResult input = child_->next();
      if (!input) return std::unexpected(std::move(input.error()));
      if (!input->has_value()) return {};
      const DataChunk& chunk = **input;
      if (group_columns_.size() == 1 && group_columns_[0] < chunk.column_count() &&
          chunk.column(group_columns_[0]).storage_kind() == StorageKind::Generic) {
        // One key column of whole values: each row's key is looked up where
        // it lies, and copied only when it starts a group.
        const ValueVector& column = chunk.column(group_columns_[0]);
        chunk.for_each_visible([&](size_t row) {
          const Value& value = row < column.size() && !column.is_null(row) ? column.value_at(row) : null_value;
          const size_t group =
              value.is(ValueTag::String) ? text_group(value) : add_group(std::span<const Value>(&value, 1));
          feed(specs_, std::span(states_).subspan(group * specs_.size(), specs_.size()), chunk, row);
        });
        continue;
      }
      chunk.for_each_visible([&](size_t row) {
        key.clear();
        for (size_t column : group_columns_) {
          std::optional<Value> value;
          if (column < chunk.column_count()) value = chunk.column(column).get(row);
          key.push_back(value ? std::move(*value) : Value::null());
        }
        const size_t group = add_group(key);
        feed(specs_, std::span(states_).subspan(group * specs_.size(), specs_.size()), chunk, row);
      });
    }
  }

  OperatorPtr child_;
  std::vector<size_t> group_columns_;
  std::vector<AggregateSpec> specs_;
  std::vector<LogicalType> schema_;
  // The groups, numbered in order of first appearance by their keys, and
  // specs_.size() states per group in that order.
  KeyIndex index_{group_columns_.size()};
  std::vector<AggregateState> states_;
  // Groups of short String keys seen lately (see text_group), plus one; 0
  // where none is.
  std::array<size_t, 64> recent_texts_{};
  size_t emitted_ = 0;
  bool materialized_ = false;
};

class SimpleAggregateOperator final : public Operator {
 public:
  SimpleAggregateOperator(OperatorPtr child, std::vector<AggregateSpec> specs, std::vector<LogicalType> schema)
      : child_(std::move(child)), specs_(std::move(specs)), schema_(std::move(schema)), states_(fresh_states(specs_)) {}

  std::string_view name() const override { return "SimpleAggregate"; }

 protected:
  void release_inputs(std::vector<OperatorPtr>& inputs) override { release_input(child_, inputs); }
  void list_inputs(std::vector<const Operator*>& inputs) const override { inputs.push_back(child_.get()); }
  OperatorResult next_chunk() override {
    if (done_) return std::optional<DataChunk>();
    while (true) {
      OperatorResult input = child_->next();
      if (!input) return std::unexpected(std::move(input.error()));
      if (!input->has_value()) break;
      const DataChunk& chunk = **input;
      feed_chunk(specs_, states_, chunk);
    }
    DataChunk output = DataChunk::with_capacity(schema_, 1);
    for (size_t index = 0; index < states_.size(); ++index) {
      if (states_[index].overflowed()) return std::unexpected(OperatorError::query("Integer overflow"));
      put(output, index, states_[index].finalize());
    }
    for (size_t index = states_.size(); index < output.column_count(); ++index) output.column(index).push_null();
    output.set_count(1);
    done_ = true;
    return output;
  }

  void reset_state() override {
    child_->reset();
    states_ = fresh_states(specs_);
    done_ = false;
  }

 private:
  OperatorPtr child_;
  std::vector<AggregateSpec> specs_;
  std::vector<LogicalType> schema_;
  std::vector<AggregateState> states_;
  bool done_ = false;
};

}  // namespace

OperatorPtr make_hash_aggregate(OperatorPtr child, std::vector<size_t> group_columns, std::vector<AggregateSpec> specs,
                                std::vector<LogicalType> schema) {
  return std::make_unique<HashAggregateOperator>(std::move(child), std::move(group_columns), std::move(specs),
                                                 std::move(schema));
}

OperatorPtr make_simple_aggregate(OperatorPtr child, std::vector<AggregateSpec> specs, std::vector<LogicalType> schema) {
  return std::make_unique<SimpleAggregateOperator>(std::move(child), std::move(specs), std::move(schema));
}

}  // namespace velmora
