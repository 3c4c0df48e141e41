/*
 * Builds chunks with typed, preallocated columns, narrows a chunk's selection to a range of its
 * visible rows, and copies single rows between chunks while keeping every column equally long.
 */
#include "core/execution/data_chunk.h"

#include <algorithm>

namespace velmora {

DataChunk DataChunk::with_capacity(std::span<const LogicalType> schema, size_t capacity) {
  DataChunk chunk;
  chunk.columns_.reserve(schema.size());
  for (const LogicalType& type : schema) chunk.columns_.emplace_back(type, capacity);
  chunk.capacity_ = capacity;
  return chunk;
}

void DataChunk::select_visible_range(size_t first, size_t count) {
  std::vector<uint16_t> rows;
  rows.reserve(count);
  // Positions pass through the current selection, so with selection {2, 5} the range (1, 1)
  // becomes {5}. Physical rows are stored as 16-bit entries.
  for (size_t position = first; position < first + count; ++position) {
    rows.push_back(static_cast<uint16_t>(visible_row(position)));
  }
  selection_ = std::move(rows);
}

void DataChunk::append_row_from(const DataChunk& source, size_t row) {
  // Source columns beyond this chunk's column count are dropped.
  const size_t shared = std::min(columns_.size(), source.columns_.size());
  for (size_t index = 0; index < shared; ++index) columns_[index].append_from(source.columns_[index], row);
  // Columns the source lacks still receive a row, so that every column keeps
  // the chunk's length.
  for (size_t index = shared; index < columns_.size(); ++index) columns_[index].push_null();
  ++count_;
}

}  // namespace velmora
