#include "core/execution/operators/aggregate.h"

#include <span>
#include <unordered_map>

#include "core/execution/value_comparison.h"

namespace velmora {
namespace {

std::vector<AggregateState> fresh_states(const std::vector<AggregateSpec>& specs) {
  std::vector<AggregateState> states;
  states.reserve(specs.size());
  for (const AggregateSpec& spec : specs) states.emplace_back(spec.kind, spec.distinct);
  return states;
}

// Feeds one input row to one state per spec. Counting rows reads no value;
// every other aggregate skips nulls and values that are absent.
void feed(const std::vector<AggregateSpec>& specs, std::vector<AggregateState>& states, const DataChunk& chunk,
          size_t row) {
  for (size_t index = 0; index < specs.size(); ++index) {
    const AggregateSpec& spec = specs[index];
    // A distinct count of rows is a distinct count of its column's values.
    if (spec.kind == AggregateKind::CountAll && !(spec.distinct && spec.column)) {
      states[index].update_row();
      continue;
    }
    if (!spec.column || *spec.column >= chunk.column_count()) continue;
    auto value = chunk.column(*spec.column).get(row);
    if (!value || value->is_null()) continue;
    states[index].update(*value);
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
  OperatorResult next_chunk() override {
    if (!materialized_) {
      if (auto status = consume(); !status) return std::unexpected(std::move(status.error()));
      materialized_ = true;
      if (groups_.empty() && group_columns_.empty()) {
        groups_.push_back({{}, fresh_states(specs_)});
      }
    }
    if (emitted_ >= groups_.size()) return std::optional<DataChunk>();
    DataChunk output = DataChunk::with_capacity(schema_, kChunkCapacity);
    size_t rows = 0;
    for (; emitted_ < groups_.size() && rows < kChunkCapacity; ++emitted_, ++rows) {
      const Group& group = groups_[emitted_];
      for (size_t index = 0; index < group.key.size(); ++index) put(output, index, group.key[index]);
      for (size_t index = 0; index < group.states.size(); ++index) {
        put(output, group.key.size() + index, group.states[index].finalize());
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
    groups_.clear();
    index_.clear();
    emitted_ = 0;
    materialized_ = false;
  }

 private:
  struct Group {
    std::vector<Value> key;
    std::vector<AggregateState> states;
  };

  std::expected<void, OperatorError> consume() {
    std::vector<Value> key;
    while (true) {
      OperatorResult input = child_->next();
      if (!input) return std::unexpected(std::move(input.error()));
      if (!input->has_value()) return {};
      const DataChunk& chunk = **input;
      chunk.for_each_visible([&](size_t row) {
        key.clear();
        for (size_t column : group_columns_) {
          std::optional<Value> value;
          if (column < chunk.column_count()) value = chunk.column(column).get(row);
          key.push_back(value ? std::move(*value) : Value::null());
        }
        auto found = index_.find(std::span<const Value>(key));
        size_t group;
        if (found == index_.end()) {
          group = groups_.size();
          groups_.push_back({key, fresh_states(specs_)});
          index_.emplace(key, group);
        } else {
          group = found->second;
        }
        feed(specs_, groups_[group].states, chunk, row);
      });
    }
  }

  OperatorPtr child_;
  std::vector<size_t> group_columns_;
  std::vector<AggregateSpec> specs_;
  std::vector<LogicalType> schema_;
  // Groups in order of first appearance, and their index by key.
  std::vector<Group> groups_;
  std::unordered_map<std::vector<Value>, size_t, RowKeyHash, RowKeyEqual> index_;
  size_t emitted_ = 0;
  bool materialized_ = false;
};

class SimpleAggregateOperator final : public Operator {
 public:
  SimpleAggregateOperator(OperatorPtr child, std::vector<AggregateSpec> specs, std::vector<LogicalType> schema)
      : child_(std::move(child)), specs_(std::move(specs)), schema_(std::move(schema)), states_(fresh_states(specs_)) {}

  std::string_view name() const override { return "SimpleAggregate"; }

 protected:
  OperatorResult next_chunk() override {
    if (done_) return std::optional<DataChunk>();
    while (true) {
      OperatorResult input = child_->next();
      if (!input) return std::unexpected(std::move(input.error()));
      if (!input->has_value()) break;
      const DataChunk& chunk = **input;
      chunk.for_each_visible([&](size_t row) { feed(specs_, states_, chunk, row); });
    }
    DataChunk output = DataChunk::with_capacity(schema_, 1);
    for (size_t index = 0; index < states_.size(); ++index) put(output, index, states_[index].finalize());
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
