/*
 * Joins two inputs on equal key values. The first call drains the build input, storing its chunks
 * and indexing each visible row under its key, and later work streams probe rows against that
 * index. Each output chunk is filled by a loop that finishes the current probe row's pending
 * matches, then advances the probe, and, once the probe is exhausted, emits the unmatched build
 * rows for right and full joins. Semi and anti joins emit probe columns only. Reset clears all
 * state, so the next call builds again.
 */
#include "core/execution/operators/hash_join.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>

#include "core/execution/key_index.h"

namespace velmora {
namespace {

// Locates a stored build row: the index of its chunk in build_chunks_ and its physical row within
// that chunk, not its visible position.
struct RowReference {
  uint32_t chunk;
  uint32_t row;
};

class HashJoinOperator final : public Operator {
 public:
  HashJoinOperator(OperatorPtr probe, OperatorPtr build, std::vector<size_t> probe_keys, std::vector<size_t> build_keys,
                   JoinType type, std::vector<LogicalType> schema)
      : probe_(std::move(probe)),
        build_(std::move(build)),
        probe_keys_(std::move(probe_keys)),
        build_keys_(std::move(build_keys)),
        type_(type),
        schema_(std::move(schema)) {}

  std::string_view name() const override { return "HashJoin"; }

 protected:
  void release_inputs(std::vector<OperatorPtr>& inputs) override { release_input(probe_, inputs); release_input(build_, inputs); }
  OperatorResult next_chunk() override {
    if (!built_) {
      if (auto status = build(); !status) return std::unexpected(std::move(status.error()));
      built_ = true;
    }
    // Room for as many rows as the last chunk held: a join that yields a few
    // wide rows (the cross product of many single rows, say) must not reserve
    // a full chunk for every column it carries.
    DataChunk output = DataChunk::with_capacity(schema_, expected_rows_);
    // Each pass adds at most one row, so a chunk never exceeds kChunkCapacity rows. A probe row
    // with more matches than fit resumes at match_position_ on the next call.
    while (output.count() < kChunkCapacity) {
      if (matches_ != nullptr) {
        if (match_position_ < matches_->size()) {
          const RowReference& match = (*matches_)[match_position_++];
          const size_t probe_row = probe_chunk_->visible_row(probe_position_);
          if (auto status = emit(output, &*probe_chunk_, probe_row, &build_chunks_[match.chunk], match.row); !status) {
            return std::unexpected(std::move(status.error()));
          }
          // For right and full joins, this marks the build row as matched so that the final sweep
          // skips it.
          if (keeps_build_rows()) build_matched_[match.chunk][match.row] = 1;
          continue;
        }
        matches_ = nullptr;
        // The probe advances only after its last match. matches_ points into matches_by_key_,
        // which changes only in build and reset, so the pointer stays valid meanwhile.
        ++probe_position_;
        continue;
      }
      if (!probe_exhausted_) {
        if (auto status = probe_step(output); !status) return std::unexpected(std::move(status.error()));
        continue;
      }
      // Reached only once the probe is exhausted: inner, left, semi and anti joins finish here,
      // while right and full joins walk build_chunks_ to the end.
      if (!keeps_build_rows() || build_emit_chunk_ >= build_chunks_.size()) break;
      if (auto status = emit_unmatched_build_row(output); !status) return std::unexpected(std::move(status.error()));
    }
    // After the end, later calls fall through the same checks and keep returning nothing until
    // reset.
    if (output.count() == 0) return std::optional<DataChunk>();
    // A chunk of 3 rows makes the next one start with room for 16 rows, and a chunk of 500 rows
    // gives room for 500.
    expected_rows_ = std::max<size_t>(output.count(), kFewRows);
    return output;
  }

  void reset_state() override {
    probe_->reset();
    build_->reset();
    build_chunks_.clear();
    keys_.clear();
    matches_by_key_.clear();
    build_matched_.clear();
    built_ = false;
    probe_chunk_.reset();
    probe_position_ = 0;
    matches_ = nullptr;
    match_position_ = 0;
    probe_exhausted_ = false;
    build_emit_chunk_ = 0;
    build_emit_position_ = 0;
    expected_rows_ = kFewRows;
  }

 private:
  bool keeps_build_rows() const { return type_ == JoinType::Right || type_ == JoinType::Full; }
  // For inner, semi and anti joins, a build row with any null key part is left out of the index,
  // so no probe row can match it; outer joins index it like any other row.
  bool keeps_null_keys() const {
    return type_ == JoinType::Left || type_ == JoinType::Right || type_ == JoinType::Full;
  }

  // The row's key into key_: one value per key column; absent values are null.
  std::expected<void, OperatorError> make_key(const DataChunk& chunk, size_t row, const std::vector<size_t>& columns) {
    key_.clear();
    // A single key column beyond the chunk's width is an error, while with several key columns an
    // out-of-range column counts as null.
    if (columns.size() == 1 && columns[0] >= chunk.column_count()) {
      return std::unexpected(OperatorError::column_not_found("column " + std::to_string(columns[0])));
    }
    for (size_t column : columns) {
      std::optional<Value> value;
      if (column < chunk.column_count()) value = chunk.column(column).get(row);
      key_.push_back(value ? std::move(*value) : Value::null());
    }
    return {};
  }

  bool key_has_null() const {
    for (const Value& part : key_) {
      if (part.is_null()) return true;
    }
    return false;
  }

  std::expected<void, OperatorError> build() {
    while (true) {
      OperatorResult input = build_->next();
      if (!input) return std::unexpected(std::move(input.error()));
      if (!input->has_value()) return {};
      DataChunk& chunk = **input;
      const auto chunk_number = static_cast<uint32_t>(build_chunks_.size());
      // There is one flag per row, sized by the chunk's count and looked up by physical row
      // number, since visible rows can lie anywhere in the chunk.
      if (keeps_build_rows()) build_matched_.emplace_back(chunk.count(), 0);
      std::expected<void, OperatorError> status;
      chunk.for_each_visible([&](size_t row) {
        // Once a row fails, the chunk's remaining rows are skipped here, and the error is returned
        // after the walk.
        if (!status) return;
        status = make_key(chunk, row, build_keys_);
        if (!status) return;
        if (!keeps_null_keys() && key_has_null()) return;
        // A key seen for the first time gets a new number, which indexes the empty list appended
        // for it just below.
        auto [number, inserted] = keys_.insert(key_);
        if (inserted) matches_by_key_.emplace_back();
        matches_by_key_[number].push_back({chunk_number, static_cast<uint32_t>(row)});
      });
      if (!status) return status;
      // The chunk is stored at index chunk_number, the value the row references above recorded.
      build_chunks_.push_back(std::move(chunk));
    }
  }

  // Handles the current probe row (pulling a probe chunk when needed).
  std::expected<void, OperatorError> probe_step(DataChunk& output) {
    if (!probe_chunk_) {
      OperatorResult input = probe_->next();
      if (!input) return std::unexpected(std::move(input.error()));
      if (!input->has_value()) {
        probe_exhausted_ = true;
        return {};
      }
      probe_chunk_ = std::move(**input);
      probe_position_ = 0;
    }
    // Past the last visible row, the chunk is dropped so that the next step pulls another.
    if (probe_position_ >= probe_chunk_->visible_count()) {
      probe_chunk_.reset();
      return {};
    }
    const size_t row = probe_chunk_->visible_row(probe_position_);
    if (auto status = make_key(*probe_chunk_, row, probe_keys_); !status) return status;
    auto found = keys_.find(key_);
    // A key that is found but has an empty list counts as unmatched.
    const bool matched = found.has_value() && !matches_by_key_[*found].empty();
    if (type_ == JoinType::Semi || type_ == JoinType::Anti) {
      ++probe_position_;
      // Semi emits the probe row when it is matched and anti when it is not; in either case the
      // row is finished in this one step.
      if (matched == (type_ == JoinType::Semi)) return emit(output, &*probe_chunk_, row, nullptr, 0);
      return {};
    }
    // The position is not advanced here, so next_chunk emits this row's matches one per pass.
    if (matched) {
      matches_ = &matches_by_key_[*found];
      match_position_ = 0;
      return {};
    }
    ++probe_position_;
    if (type_ == JoinType::Left || type_ == JoinType::Full) return emit(output, &*probe_chunk_, row, nullptr, 0);
    return {};
  }

  std::expected<void, OperatorError> emit_unmatched_build_row(DataChunk& output) {
    const DataChunk& chunk = build_chunks_[build_emit_chunk_];
    if (build_emit_position_ >= chunk.visible_count()) {
      ++build_emit_chunk_;
      build_emit_position_ = 0;
      return {};
    }
    const size_t row = chunk.visible_row(build_emit_position_++);
    // The position has already moved past this row, so a matched build row is simply skipped.
    if (build_matched_[build_emit_chunk_][row] != 0) return {};
    return emit(output, nullptr, 0, &chunk, row);
  }

  // Appends one output row: the probe row's columns (nulls without one), then
  // the build row's columns (nulls without one, none for semi and anti).
  std::expected<void, OperatorError> emit(DataChunk& output, const DataChunk* probe, size_t probe_row,
                                          const DataChunk* build, size_t build_row) {
    const bool probe_only = type_ == JoinType::Semi || type_ == JoinType::Anti;
    const size_t build_columns = probe_only ? 0 : build_column_count();
    size_t probe_columns = 0;
    if (probe != nullptr) {
      probe_columns = probe->column_count();
    } else if (schema_.size() >= build_columns) {
      probe_columns = schema_.size() - build_columns;
    }
    const size_t needed = probe_columns + build_columns;
    if (output.column_count() < needed) {
      return std::unexpected(OperatorError::column_not_found("output column " + std::to_string(output.column_count())));
    }
    for (size_t index = 0; index < probe_columns; ++index) {
      if (probe != nullptr) {
        output.column(index).append_from(probe->column(index), probe_row);
      } else {
        output.column(index).push_null();
      }
    }
    for (size_t index = 0; index < build_columns; ++index) {
      ValueVector& column = output.column(probe_columns + index);
      if (build != nullptr && index < build->column_count()) {
        column.append_from(build->column(index), build_row);
      } else {
        column.push_null();
      }
    }
    // Output columns beyond the probe and build widths are filled with nulls, so every column
    // grows by one row.
    for (size_t index = needed; index < output.column_count(); ++index) output.column(index).push_null();
    output.set_count(output.count() + 1);
    return {};
  }

  // The build side's width: that of its chunks or, when it produced none,
  // what the schema leaves after the probe columns.
  size_t build_column_count() const {
    if (!build_chunks_.empty()) return build_chunks_.front().column_count();
    // With no build chunks, a 4-column schema and a 3-column probe chunk give a build width of 1;
    // with no probe chunk either, the width is 0.
    if (probe_chunk_ && schema_.size() >= probe_chunk_->column_count()) {
      return schema_.size() - probe_chunk_->column_count();
    }
    return 0;
  }

  OperatorPtr probe_;
  OperatorPtr build_;
  std::vector<size_t> probe_keys_;
  std::vector<size_t> build_keys_;
  JoinType type_;
  std::vector<LogicalType> schema_;

  std::vector<DataChunk> build_chunks_;
  // The build rows of each distinct build key.
  KeyIndex keys_{build_keys_.size()};
  std::vector<std::vector<RowReference>> matches_by_key_;
  std::vector<std::vector<uint8_t>> build_matched_;
  bool built_ = false;

  std::optional<DataChunk> probe_chunk_;
  size_t probe_position_ = 0;
  const std::vector<RowReference>* matches_ = nullptr;
  size_t match_position_ = 0;
  bool probe_exhausted_ = false;
  size_t build_emit_chunk_ = 0;
  size_t build_emit_position_ = 0;
  static constexpr size_t kFewRows = 16;
  size_t expected_rows_ = kFewRows;
  std::vector<Value> key_;
};

}  // namespace

OperatorPtr make_hash_join(OperatorPtr probe, OperatorPtr build, std::vector<size_t> probe_keys,
                           std::vector<size_t> build_keys, JoinType type, std::vector<LogicalType> schema) {
  return std::make_unique<HashJoinOperator>(std::move(probe), std::move(build), std::move(probe_keys),
                                            std::move(build_keys), type, std::move(schema));
}

}  // namespace velmora
