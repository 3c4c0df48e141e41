/*
 * Test helpers that turn literal rows into data chunks, replay them through a source operator,
 * pull an operator under test until it ends and compare the rows it gave with expected rows. A
 * test builds chunks with make_chunk or source, feeds them to the operator under test, collects
 * the output with drain and checks it with EXPECT_ROWS, which prints both row sets when they
 * differ. ChunkSource counts its pulls, so a test can also check how often its input was read.
 */
#pragma once

// Helpers shared by the execution tests: a source operator that hands out
// prepared chunks, chunk construction from rows, and draining an operator.

#include <expected>
#include <string_view>
#include <vector>

#include "core/common/value.h"
#include "core/execution/data_chunk.h"
#include "core/execution/operator.h"

namespace velmora::testing {

using Row = std::vector<Value>;
using Rows = std::vector<Row>;

// Short constructors so that expected rows read as literals, such as {I(1), S("a"), N()}.
inline Value I(int64_t value) { return Value::int64(value); }
inline Value F(double value) { return Value::float64(value); }
inline Value S(std::string_view text) { return Value::string(text); }
inline Value B(bool value) { return Value::boolean(value); }
inline Value N() { return Value::null(); }
inline Value L(std::vector<Value> items) { return Value::list(std::move(items)); }

// Each row needs at least schema.size() values, since row[index] is unchecked; extra values are
// ignored. Values go through push, so a value of another kind than its column stores that column's
// default.
inline DataChunk make_chunk(const std::vector<LogicalType>& schema, const Rows& rows) {
  DataChunk chunk = DataChunk::with_capacity(schema, rows.size());
  for (const Row& row : rows) {
    for (size_t index = 0; index < schema.size(); ++index) chunk.column(index).push(row[index]);
  }
  chunk.set_count(rows.size());
  return chunk;
}

// Hands out copies of its chunks in order; reset starts over.
class ChunkSource final : public Operator {
 public:
  explicit ChunkSource(std::vector<DataChunk> chunks) : chunks_(std::move(chunks)) {}
  ChunkSource(const std::vector<LogicalType>& schema, const std::vector<Rows>& chunks) {
    for (const Rows& rows : chunks) chunks_.push_back(make_chunk(schema, rows));
  }

  std::string_view name() const override { return "Source"; }
  // Counts every call of next_chunk, including those at or past the end; reset_state leaves the
  // count alone, so it spans resets.
  int pulls() const { return pulls_; }

 protected:
  OperatorResult next_chunk() override {
    ++pulls_;
    // An engaged result holding an empty chunk marks exhaustion, which drain reads as the end.
    if (position_ >= chunks_.size()) return std::optional<DataChunk>();
    // Hands out a copy, so that after a reset the same chunks can be replayed.
    return chunks_[position_++];
  }
  void reset_state() override { position_ = 0; }

 private:
  std::vector<DataChunk> chunks_;
  size_t position_ = 0;
  int pulls_ = 0;
};

inline OperatorPtr source(const std::vector<LogicalType>& schema, const std::vector<Rows>& chunks) {
  return std::make_unique<ChunkSource>(schema, chunks);
}

// Fails with an execution error at the first pull.
class FailingSource final : public Operator {
 public:
  std::string_view name() const override { return "Failing"; }

 protected:
  OperatorResult next_chunk() override { return std::unexpected(OperatorError::execution("boom")); }
  void reset_state() override {}
};

// The visible rows in output order, and the visible count of each chunk pulled, zero included, so
// tests can see empty chunks.
struct Drained {
  Rows rows;
  std::vector<size_t> chunk_sizes;
};

// Pulls the operator until it is exhausted, reading rows through selections;
// absent values read as Null.
inline std::expected<Drained, OperatorError> drain(Operator& op) {
  Drained drained;
  while (true) {
    OperatorResult next = op.next();
    // An error ends draining, and the rows drained so far are dropped.
    if (!next) return std::unexpected(next.error());
    if (!next->has_value()) return drained;
    const DataChunk& chunk = **next;
    drained.chunk_sizes.push_back(chunk.visible_count());
    chunk.for_each_visible([&](size_t row) {
      Row values;
      for (size_t index = 0; index < chunk.column_count(); ++index) {
        auto value = chunk.column(index).get(row);
        // get gives nothing only for a row beyond the column's end.
        values.push_back(value ? *value : Value::null());
      }
      drained.rows.push_back(std::move(values));
    });
  }
}

// Values match when equals holds, or when both are floats whose debug text is the same, which lets
// floats that equals rejects still match.
inline bool same_rows(const Rows& left, const Rows& right) {
  if (left.size() != right.size()) return false;
  for (size_t row = 0; row < left.size(); ++row) {
    if (left[row].size() != right[row].size()) return false;
    for (size_t column = 0; column < left[row].size(); ++column) {
      if (!left[row][column].equals(right[row][column]) &&
          !(left[row][column].is(ValueTag::Float64) && right[row][column].is(ValueTag::Float64) &&
            left[row][column].debug_text() == right[row][column].debug_text())) {
        return false;
      }
    }
  }
  return true;
}

inline std::string rows_text(const Rows& rows) {
  std::string text;
  for (const Row& row : rows) {
    text += "(";
    for (size_t column = 0; column < row.size(); ++column) {
      if (column > 0) text += ", ";
      text += row[column].debug_text();
    }
    text += ")\n";
  }
  return text;
}

// Variadic so that the braced expected rows, which contain commas, pass as one argument; the
// do-while makes the macro a single statement.
#define EXPECT_ROWS(actual, ...)                                                             \
  do {                                                                                       \
    const ::velmora::testing::Rows expected_rows = __VA_ARGS__;                              \
    EXPECT_TRUE(::velmora::testing::same_rows(actual, expected_rows))                        \
        << "actual:\n" << ::velmora::testing::rows_text(actual) << "expected:\n"             \
        << ::velmora::testing::rows_text(expected_rows);                                     \
  } while (false)

}  // namespace velmora::testing
