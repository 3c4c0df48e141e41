#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/common/ids.h"
#include "core/common/logical_type.h"
#include "core/common/value.h"

namespace velmora {

// How a column stores its elements; follows from the column's declared type.
enum class StorageKind : uint8_t { Bool = 0, Int64, Float64, String, NodeId, EdgeId, Generic };

StorageKind storage_kind_of(const LogicalType& type);

// One column of a data chunk. Common scalars and identifiers are stored
// unboxed; every other type holds whole values. The validity array is created
// by the first null: until then every row is valid, and rows beyond its end
// are valid too. A null row still occupies an element holding the default.
class ValueVector {
 public:
  ValueVector() : ValueVector(LogicalType(LogicalTypeId::Any), 0) {}
  ValueVector(LogicalType type, size_t capacity);

  const LogicalType& logical_type() const { return type_; }
  StorageKind storage_kind() const { return kind_; }
  size_t size() const { return size_; }
  bool has_validity() const { return !validity_.empty(); }
  bool is_null(size_t row) const { return row < validity_.size() && validity_[row] == 0; }

  // Appends a value, converting it to the storage kind: a value of another
  // kind stores the kind's default (identifier columns also take integers).
  void push(const Value& value) {
    // Columns of whole values take most pushes; the rest convert.
    if (kind_ == StorageKind::Generic && !value.is_null()) {
      values_.push_back(value);
      ++size_;
      return;
    }
    push_converted(value);
  }
  void push_null();
  // Do nothing unless the column stores node (edge) identifiers.
  void push_node_id(NodeId id) {
    if (kind_ != StorageKind::NodeId) return;
    ids_.push_back(id.value);
    ++size_;
  }
  void push_edge_id(EdgeId id) {
    if (kind_ != StorageKind::EdgeId) return;
    ids_.push_back(id.value);
    ++size_;
  }
  void append_node_ids(std::span<const NodeId> ids);

  // The row as a value: Null for a null row, nothing for a row beyond the end;
  // identifiers read back as Int64.
  std::optional<Value> get(size_t row) const;
  std::optional<NodeId> get_node_id(size_t row) const;
  std::optional<EdgeId> get_edge_id(size_t row) const;

  // Appends this column's row to `destination`: a null row as a null, other
  // rows element by element when both columns store the same kind, and
  // nothing when the kinds differ. Generic rows are pushed as values.
  void copy_row_to(size_t row, ValueVector& destination) const;
  // Appends `source`'s row as `push(get(row))` would, with a null for a row
  // beyond its end, but without going through a value when the kinds agree.
  void append_from(const ValueVector& source, size_t row);
  // Appends `source`'s row `count` times.
  void append_repeated(const ValueVector& source, size_t row, size_t count);
  // append_from for each of `rows` in order, or for the `count` rows from
  // `first` on; identifiers and integers are copied in one pass.
  void append_rows(const ValueVector& source, std::span<const uint16_t> rows);
  void append_rows(const ValueVector& source, size_t first, size_t count);

  // Unchecked typed access for the hot paths; the row must exist and the
  // storage kind must match.
  int64_t int64_at(size_t row) const { return integers_[row]; }
  uint64_t id_at(size_t row) const { return ids_[row]; }
  double float64_at(size_t row) const { return reals_[row]; }
  std::string_view string_at(size_t row) const { return strings_[row].as_string(); }
  bool bool_at(size_t row) const { return booleans_[row] != 0; }
  const Value& value_at(size_t row) const { return values_[row]; }

 private:
  void push_converted(const Value& value);
  void mark_last_null();
  void append_default();
  // append_rows for columns that store the same unboxed kind without nulls:
  // false, with nothing appended, for any other pair. `highest` is the
  // highest of `rows`.
  template <typename Rows>
  bool gather_unboxed(const ValueVector& source, const Rows& rows, size_t highest);

  LogicalType type_;
  StorageKind kind_;
  size_t size_ = 0;
  std::vector<uint8_t> validity_;
  std::vector<uint8_t> booleans_;
  std::vector<int64_t> integers_;
  std::vector<double> reals_;
  // String values only (the empty string in the place of anything else).
  std::vector<Value> strings_;
  std::vector<uint64_t> ids_;
  std::vector<Value> values_;
};

}  // namespace velmora
