/*
 * Column storage that keeps each value either unboxed in one typed array, chosen from the declared
 * type, or whole in a value array, with a validity array that exists only once a null is stored.
 * Writes convert a value to the column's kind; reads box the element back into a value. Copies
 * between columns copy elements directly when both columns store the same kind and otherwise go
 * through get and push. Throughout, size_ equals the length of the kind's array and the validity
 * array is never longer than size_.
 */
#include "core/execution/value_vector.h"

#include <algorithm>

namespace velmora {

// Every integer width widens to 64 bits and Float32 to double, so an Int16 column stores int64_t
// elements.
StorageKind storage_kind_of(const LogicalType& type) {
  switch (type.id()) {
    case LogicalTypeId::Bool:
      return StorageKind::Bool;
    case LogicalTypeId::Int8:
    case LogicalTypeId::Int16:
    case LogicalTypeId::Int32:
    case LogicalTypeId::Int64:
      return StorageKind::Int64;
    case LogicalTypeId::Float32:
    case LogicalTypeId::Float64:
      return StorageKind::Float64;
    case LogicalTypeId::String:
      return StorageKind::String;
    case LogicalTypeId::Node:
      return StorageKind::NodeId;
    case LogicalTypeId::Edge:
      return StorageKind::EdgeId;
    default:
      return StorageKind::Generic;
  }
}

// type_ is declared before kind_, so kind_ reads the moved-in type_ rather than the moved-from
// parameter. Only the array of this kind is reserved; the others stay empty.
ValueVector::ValueVector(LogicalType type, size_t capacity) : type_(std::move(type)), kind_(storage_kind_of(type_)) {
  switch (kind_) {
    case StorageKind::Bool:
      booleans_.reserve(capacity);
      break;
    case StorageKind::Int64:
      integers_.reserve(capacity);
      break;
    case StorageKind::Float64:
      reals_.reserve(capacity);
      break;
    case StorageKind::String:
      strings_.reserve(capacity);
      break;
    case StorageKind::NodeId:
    case StorageKind::EdgeId:
      ids_.reserve(capacity);
      break;
    case StorageKind::Generic:
      values_.reserve(capacity);
      break;
  }
}

// Gives a null row its slot, so that row indexes and the typed array stay aligned.
void ValueVector::append_default() {
  switch (kind_) {
    case StorageKind::Bool:
      booleans_.push_back(0);
      break;
    case StorageKind::Int64:
      integers_.push_back(0);
      break;
    case StorageKind::Float64:
      reals_.push_back(0.0);
      break;
    case StorageKind::String:
      strings_.push_back(Value::string(std::string_view()));
      break;
    case StorageKind::NodeId:
    case StorageKind::EdgeId:
      ids_.push_back(0);
      break;
    case StorageKind::Generic:
      values_.emplace_back();
      break;
  }
  ++size_;
}

void ValueVector::mark_last_null() {
  // Rows before the first null are valid; the array grows only to the null.
  validity_.resize(size_, 1);
  validity_[size_ - 1] = 0;
}

void ValueVector::push_null() {
  append_default();
  mark_last_null();
}

// A value of another kind stores the default: Float64 2.5 in an Int64 column stores 0, and any
// non-boolean in a Bool column stores false.
void ValueVector::push_converted(const Value& value) {
  if (value.is_null()) {
    push_null();
    return;
  }
  switch (kind_) {
    case StorageKind::Bool:
      booleans_.push_back(value.is(ValueTag::Bool) && value.as_bool() ? 1 : 0);
      break;
    case StorageKind::Int64:
      integers_.push_back(value.is(ValueTag::Int64) ? value.as_int64() : 0);
      break;
    case StorageKind::Float64:
      reals_.push_back(value.is(ValueTag::Float64) ? value.as_float64() : 0.0);
      break;
    case StorageKind::String:
      strings_.push_back(value.is(ValueTag::String) ? value : Value::string(std::string_view()));
      break;
    case StorageKind::NodeId:
    case StorageKind::EdgeId:
      // A negative integer becomes a large unsigned identifier by the usual conversion.
      ids_.push_back(value.is(ValueTag::Int64) ? static_cast<uint64_t>(value.as_int64()) : 0);
      break;
    case StorageKind::Generic:
      values_.push_back(value);
      break;
  }
  ++size_;
}

// Validity is left alone: the new rows lie beyond its end and so read as valid.
void ValueVector::append_node_ids(std::span<const NodeId> ids) {
  if (kind_ != StorageKind::NodeId) return;
  static_assert(sizeof(NodeId) == sizeof(uint64_t));
  const size_t before = ids_.size();
  ids_.resize(before + ids.size());
  for (size_t index = 0; index < ids.size(); ++index) ids_[before + index] = ids[index].value;
  size_ += ids.size();
}

std::optional<Value> ValueVector::get(size_t row) const {
  // The validity array never extends past size_, so a row past the end reaches the next check.
  if (is_null(row)) return Value::null();
  if (row >= size_) return std::nullopt;
  switch (kind_) {
    case StorageKind::Bool:
      return Value::boolean(booleans_[row] != 0);
    case StorageKind::Int64:
      return Value::int64(integers_[row]);
    case StorageKind::Float64:
      return Value::float64(reals_[row]);
    case StorageKind::String:
      return strings_[row];
    case StorageKind::NodeId:
    case StorageKind::EdgeId:
      return Value::int64(static_cast<int64_t>(ids_[row]));
    case StorageKind::Generic:
      return values_[row];
  }
  return std::nullopt;
}

std::optional<NodeId> ValueVector::get_node_id(size_t row) const {
  if (kind_ != StorageKind::NodeId || row >= size_ || is_null(row)) return std::nullopt;
  return NodeId(ids_[row]);
}

std::optional<EdgeId> ValueVector::get_edge_id(size_t row) const {
  if (kind_ != StorageKind::EdgeId || row >= size_ || is_null(row)) return std::nullopt;
  return EdgeId(ids_[row]);
}

// Generic rows are pushed, so the destination converts them; for other kinds, nothing is appended
// when the kinds differ or the row is out of range, and callers cannot count on the destination
// growing.
void ValueVector::copy_row_to(size_t row, ValueVector& destination) const {
  if (is_null(row)) {
    destination.push_null();
    return;
  }
  if (kind_ == StorageKind::Generic) {
    if (row < size_) destination.push(values_[row]);
    return;
  }
  if (destination.kind_ != kind_ || row >= size_) return;
  destination.append_repeated(*this, row, 1);
}

void ValueVector::append_from(const ValueVector& source, size_t row) {
  // The same kind and a row in range copy the element and its null mark; anything else is boxed,
  // and a row beyond the end reads as null.
  if (source.kind_ == kind_ && row < source.size_) {
    append_repeated(source, row, 1);
    return;
  }
  auto value = source.get(row);
  push(value ? *value : Value::null());
}

void ValueVector::append_repeated(const ValueVector& source, size_t row, size_t count) {
  if (count == 0) return;
  // Boxes once and pushes that value `count` times; a row past the end gives `count` nulls.
  if (source.kind_ != kind_ || row >= source.size_) {
    auto value = source.get(row);
    const Value converted = value ? *value : Value::null();
    for (size_t copy = 0; copy < count; ++copy) push(converted);
    return;
  }
  switch (kind_) {
    case StorageKind::Bool:
      booleans_.insert(booleans_.end(), count, source.booleans_[row]);
      break;
    case StorageKind::Int64:
      integers_.insert(integers_.end(), count, source.integers_[row]);
      break;
    case StorageKind::Float64:
      reals_.insert(reals_.end(), count, source.reals_[row]);
      break;
    case StorageKind::String:
      strings_.insert(strings_.end(), count, source.strings_[row]);
      break;
    case StorageKind::NodeId:
    case StorageKind::EdgeId:
      ids_.insert(ids_.end(), count, source.ids_[row]);
      break;
    case StorageKind::Generic:
      values_.insert(values_.end(), count, source.values_[row]);
      break;
  }
  size_ += count;
  // The copied element is the default, so only the null mark needs copying: a null row repeated 3
  // times onto 4 valid rows gives [1, 1, 1, 1, 0, 0, 0]. A valid row needs no entry, since rows
  // beyond the validity array are valid.
  if (source.is_null(row)) {
    validity_.resize(size_, 1);
    std::fill(validity_.end() - static_cast<std::ptrdiff_t>(count), validity_.end(), 0);
  }
}

namespace {

// Appends from[row] for each row to `to`; the caller has checked every row.
template <typename T, typename Rows>
void gather_rows(std::vector<T>& to, const std::vector<T>& from, const Rows& rows) {
  // Grows once and writes through a pointer; indexes into `from` are unchecked, so the caller must
  // bound every row.
  const size_t before = to.size();
  to.resize(before + rows.size());
  T* out = to.data() + before;
  for (size_t index = 0; index < rows.size(); ++index) out[index] = from[rows[index]];
}

// The rows first, first + 1, ... as a range that gather_rows indexes.
struct RowRange {
  size_t first;
  size_t count;
  size_t size() const { return count; }
  size_t operator[](size_t index) const { return first + index; }
};

}  // namespace

template <typename Rows>
bool ValueVector::gather_unboxed(const ValueVector& source, const Rows& rows, size_t highest) {
  // A source with a validity array, or a row past its end, takes the slow path; Bool and String
  // columns always do. Gathered rows are valid, as they lie beyond any validity array of this
  // column.
  if (source.kind_ != kind_ || source.has_validity() || highest >= source.size_) return false;
  switch (kind_) {
    case StorageKind::Int64:
      gather_rows(integers_, source.integers_, rows);
      break;
    case StorageKind::Float64:
      gather_rows(reals_, source.reals_, rows);
      break;
    case StorageKind::NodeId:
    case StorageKind::EdgeId:
      gather_rows(ids_, source.ids_, rows);
      break;
    default:
      return false;
  }
  size_ += rows.size();
  return true;
}

void ValueVector::append_rows(const ValueVector& source, std::span<const uint16_t> rows) {
  if (rows.empty()) return;
  // The highest row bounds every row in a single check before the unchecked gather; uint16_t row
  // numbers reach at most 65535.
  const size_t highest = *std::max_element(rows.begin(), rows.end());
  if (gather_unboxed(source, rows, highest)) return;
  for (uint16_t row : rows) append_from(source, row);
}

void ValueVector::append_rows(const ValueVector& source, size_t first, size_t count) {
  if (count == 0) return;
  // count is above zero here, so first + count - 1 cannot wrap below first.
  if (gather_unboxed(source, RowRange{first, count}, first + count - 1)) return;
  for (size_t row = first; row < first + count; ++row) append_from(source, row);
}

}  // namespace velmora
