#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/common/logical_type.h"
#include "core/execution/value_vector.h"

namespace velmora {

// The row capacity of every chunk the operators create. Selection entries are
// 16-bit, so no chunk may hold more than 65,536 rows.
inline constexpr size_t kChunkCapacity = 2048;

// A batch of rows: equally long columns, a row count and an optional selection
// of the visible rows. Without a selection every row is visible; with one,
// exactly the listed rows are, in list order. Consumers read rows only through
// the visible-row mapping.
class DataChunk {
 public:
  DataChunk() = default;
  static DataChunk with_capacity(std::span<const LogicalType> schema, size_t capacity);

  size_t column_count() const { return columns_.size(); }
  ValueVector& column(size_t index) { return columns_[index]; }
  const ValueVector& column(size_t index) const { return columns_[index]; }

  size_t count() const { return count_; }
  void set_count(size_t count) { count_ = count; }
  size_t capacity() const { return capacity_; }

  bool has_selection() const { return selection_.has_value(); }
  const std::optional<std::vector<uint16_t>>& selection() const { return selection_; }
  // Replaces any earlier selection.
  void set_selection(std::vector<uint16_t> rows) { selection_ = std::move(rows); }
  void clear_selection() { selection_.reset(); }

  size_t visible_count() const { return selection_ ? selection_->size() : count_; }
  // The physical row of the `position`-th visible row.
  size_t visible_row(size_t position) const { return selection_ ? (*selection_)[position] : position; }

  // Calls visit(physical_row) for every visible row in order.
  template <typename Visitor>
  void for_each_visible(Visitor&& visit) const {
    if (selection_) {
      for (uint16_t row : *selection_) visit(static_cast<size_t>(row));
    } else {
      for (size_t row = 0; row < count_; ++row) visit(row);
    }
  }

  // Narrows the selection to the visible rows [first, first + count).
  void select_visible_range(size_t first, size_t count);

  // Adds a column after the last one. It holds an element for every
  // physical row, visible or not.
  void add_column(ValueVector column) { columns_.push_back(std::move(column)); }

  // Appends `source`'s physical row to this chunk's columns, column by column
  // for the columns both have (absent values become nulls), and counts it.
  void append_row_from(const DataChunk& source, size_t row);

 private:
  std::vector<ValueVector> columns_;
  std::optional<std::vector<uint16_t>> selection_;
  size_t count_ = 0;
  size_t capacity_ = 0;
};

}  // namespace velmora
