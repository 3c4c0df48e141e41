/*
 * Turns a query result into Arrow C data: one struct array per batch of rows, whose children are
 * the columns, built from the types inferred for them. build() dispatches each column, through
 * RowCells, to a builder for its layout; list and map builders gather pointers to their elements
 * and recurse through GatheredCells for the child array. Each ArrayBuilder owns its buffers and
 * children in an ArrayHolder until finish() moves it into an ArrowArray's private data, where
 * release_array frees it. Schemas are made the same way through SchemaHolder, and a stream ties
 * both to a shared result, handing out consecutive batches of rows.
 */
#include "adapters/arrow/exporter.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::arrow {
namespace {

// Its text doubles as a marker: error_code() reports ENOMEM for errors whose text matches this
// one.
Error out_of_memory() { return Error::serialization("Out of memory while exporting a query result to Arrow"); }

// ---- Memory ----
// Buffers come from malloc, whose blocks are aligned to 16 bytes: more than
// the 8 that Arrow requires of imported buffers.

struct FreeMemory {
  // Frees blocks from malloc and realloc, the only allocators the buffers use.
  void operator()(void* memory) const noexcept { std::free(memory); }
};
using Buffer = std::unique_ptr<uint8_t, FreeMemory>;

// Memory for `bytes` bytes (at least one, so that an empty buffer is still a
// valid pointer); null when there is not enough.
Buffer allocate(size_t bytes) { return Buffer(static_cast<uint8_t*>(std::malloc(std::max<size_t>(bytes, 1)))); }

// ---- Arrays ----

// The private data of an exported array: its buffers and its children. The
// children are separate allocations so that a consumer may move one out (it
// then marks ours released, and we free only the struct).
struct ArrayHolder {
  // Text arrays need the most buffers: validity, offsets and data.
  static constexpr size_t kMaxBuffers = 3;

  // The memory behind each buffer; empty for a buffer never added or dropped.
  Buffer owned[kMaxBuffers];
  // The array consumers see as ArrowArray::buffers; it lives in the holder, so it stays valid
  // until the array is released.
  const void* pointers[kMaxBuffers] = {nullptr, nullptr, nullptr};
  // Each child is a separate heap struct owned by this holder.
  std::vector<ArrowArray*> children;

  ArrayHolder() = default;
  ArrayHolder(const ArrayHolder&) = delete;
  ArrayHolder& operator=(const ArrayHolder&) = delete;
  // A child still carrying a release callback is released before its struct is deleted; one
  // released already, or never filled, is only deleted.
  ~ArrayHolder() {
    for (ArrowArray* child : children) {
      if (child->release != nullptr) child->release(child);
      delete child;
    }
  }
};

// Deleting the holder frees every buffer and child; clearing release then marks the array released
// as the interface requires.
void release_array(ArrowArray* array) {
  delete static_cast<ArrayHolder*>(array->private_data);
  array->private_data = nullptr;
  array->release = nullptr;
}

// An array under construction. Until finish() hands it to an ArrowArray,
// everything it holds is freed when it goes away, so a failed build leaks
// nothing.
class ArrayBuilder {
 public:
  // The holder exists from construction, so buffers and children added before a failure are freed
  // with the builder.
  ArrayBuilder() : holder_(std::make_unique<ArrayHolder>()) {}

  // Returns null when memory is short; the caller must check it before writing.
  uint8_t* add_buffer(size_t index, size_t bytes) {
    holder_->owned[index] = allocate(bytes);
    holder_->pointers[index] = holder_->owned[index].get();
    return holder_->owned[index].get();
  }
  // Takes ownership of a buffer filled elsewhere, such as a text array's bytes.
  void set_buffer(size_t index, Buffer buffer) {
    holder_->owned[index] = std::move(buffer);
    holder_->pointers[index] = holder_->owned[index].get();
  }
  // The pointer becomes null, which Arrow reads as "no validity bitmap".
  void drop_buffer(size_t index) {
    holder_->owned[index].reset();
    holder_->pointers[index] = nullptr;
  }
  // A released child for a nested build to fill.
  ArrowArray* add_child() {
    // Starts zeroed, so its release is null until a nested build finishes it.
    auto* child = new ArrowArray{};
    holder_->children.push_back(child);
    return child;
  }

  // After this the holder belongs to `out`, and the builder must not be used again.
  void finish(ArrowArray* out, size_t length, size_t null_count, int64_t buffer_count) {
    out->length = static_cast<int64_t>(length);
    out->null_count = static_cast<int64_t>(null_count);
    out->offset = 0;
    out->n_buffers = buffer_count;
    out->n_children = static_cast<int64_t>(holder_->children.size());
    // Slots never filled stay null, such as the validity slot of a struct with no bitmap.
    out->buffers = holder_->pointers;
    out->children = holder_->children.empty() ? nullptr : holder_->children.data();
    out->dictionary = nullptr;
    // Private data and release are set last, after every other field is filled.
    out->private_data = holder_.release();
    out->release = &release_array;
  }

 private:
  std::unique_ptr<ArrayHolder> holder_;
};

// A validity bitmap, filled as the cells are visited. It is dropped when no
// cell was null: Arrow then needs none.
class Validity {
 public:
  // One bit per cell rounded up to bytes: 10 cells take (10 + 7) / 8 = 2 bytes. Zeroing makes
  // every cell null until set() marks it valid.
  bool allocate(ArrayBuilder& builder, size_t length) {
    const size_t bytes = (length + 7) / 8;
    bits_ = builder.add_buffer(0, bytes);
    if (bits_ == nullptr) return false;
    // At least one byte is cleared, matching the one-byte minimum of allocate() for zero cells.
    std::memset(bits_, 0, std::max<size_t>(bytes, 1));
    return true;
  }
  // Bits run from the low bit of each byte: cell 10 sets bit 2 of byte 1. A null cell leaves its
  // bit 0 and is only counted.
  void set(size_t index, bool valid) {
    if (valid) {
      bits_[index / 8] |= static_cast<uint8_t>(1u << (index % 8));
    } else {
      ++null_count_;
    }
  }
  size_t null_count() const { return null_count_; }
  void finish(ArrayBuilder& builder) const {
    // With no nulls the bitmap is freed and its pointer cleared, which Arrow allows.
    if (null_count_ == 0) builder.drop_buffer(0);
  }

 private:
  uint8_t* bits_ = nullptr;
  size_t null_count_ = 0;
};

// ---- The cells an array is built from ----

const Value& null_value() {
  // A single shared null, returned by reference for cells missing from short rows.
  static const Value kNull;
  return kNull;
}

// One column of rows [begin, begin + count) of a result.
class RowCells {
 public:
  // The caller keeps begin + count within the rows; export_batch() clamps both before building
  // one.
  RowCells(const std::vector<std::vector<Value>>& rows, size_t column, size_t begin, size_t count)
      : rows_(rows.data() + begin), column_(column), count_(count) {}
  size_t size() const { return count_; }
  const Value& operator[](size_t index) const {
    const std::vector<Value>& row = rows_[index];
    // A row shorter than the column list reads as null here, matching infer_column_types().
    return column_ < row.size() ? row[column_] : null_value();
  }

 private:
  // Points at the first row of the batch, so index 0 is row `begin`.
  const std::vector<Value>* rows_;
  size_t column_;
  size_t count_;
};

// The elements of the lists (or values of the maps) of a level above.
class GatheredCells {
 public:
  // Holds pointers into the values of the level above, which live in the result and outlive the
  // build.
  explicit GatheredCells(std::span<const Value* const> values) : values_(values) {}
  size_t size() const { return values_.size(); }
  const Value& operator[](size_t index) const { return *values_[index]; }

 private:
  std::span<const Value* const> values_;
};

// Whether a cell is stored as a value of `kind`; any other cell, of a kind the type did not
// predict, is written as null.
bool matches(ColumnKind kind, const Value& value) {
  switch (kind) {
    // A Null column has no values, so every cell counts as null.
    case ColumnKind::Null: return false;
    case ColumnKind::Bool: return value.is(ValueTag::Bool);
    case ColumnKind::Int64: return value.is(ValueTag::Int64);
    case ColumnKind::Float64: return value.is(ValueTag::Float64);
    case ColumnKind::String: return value.is(ValueTag::String);
    case ColumnKind::Bytes: return value.is(ValueTag::Bytes);
    case ColumnKind::Timestamp: return value.is(ValueTag::Timestamp);
    case ColumnKind::List: return value.is(ValueTag::List);
    case ColumnKind::Map: return value.is(ValueTag::Map);
    // Printed takes any non-null value, since each is written as its printed text.
    case ColumnKind::Printed: return !value.is_null();
  }
  return false;
}

// ---- Builders, one per layout ----

template <typename Cells>
Status build(const ColumnType& type, const Cells& cells, ArrowArray* out, int depth);

// Arrow's null layout has no buffers; every cell is null, so the null count is the length.
template <typename Cells>
Status build_null(const Cells& cells, ArrowArray* out) {
  ArrayBuilder builder;
  builder.finish(out, cells.size(), cells.size(), 0);
  return {};
}

// Two bitmaps: validity in buffer 0 and the values in buffer 1.
template <typename Cells>
Status build_bool(const Cells& cells, ArrowArray* out) {
  ArrayBuilder builder;
  Validity validity;
  const size_t length = cells.size();
  if (!validity.allocate(builder, length)) return failure(out_of_memory());
  // Zeroed values mean a false or null cell needs no write; only true bits are set.
  uint8_t* bits = builder.add_buffer(1, (length + 7) / 8);
  if (bits == nullptr) return failure(out_of_memory());
  std::memset(bits, 0, std::max<size_t>((length + 7) / 8, 1));
  for (size_t index = 0; index < length; ++index) {
    const Value& value = cells[index];
    const bool valid = value.is(ValueTag::Bool);
    validity.set(index, valid);
    if (valid && value.as_bool()) bits[index / 8] |= static_cast<uint8_t>(1u << (index % 8));
  }
  validity.finish(builder);
  builder.finish(out, length, validity.null_count(), 2);
  return {};
}

// Int64, Float64 and Timestamp: eight bytes per cell.
template <typename Cells>
Status build_fixed(ColumnKind kind, const Cells& cells, ArrowArray* out) {
  // Int64, Float64 and Timestamp share one layout: a validity bitmap and one 64-bit word per cell.
  ArrayBuilder builder;
  Validity validity;
  const size_t length = cells.size();
  if (!validity.allocate(builder, length)) return failure(out_of_memory());
  auto* data = reinterpret_cast<int64_t*>(builder.add_buffer(1, length * sizeof(int64_t)));
  if (data == nullptr) return failure(out_of_memory());
  // The one tag whose cells hold values; cells of any other tag become nulls.
  const ValueTag tag = kind == ColumnKind::Float64     ? ValueTag::Float64
                       : kind == ColumnKind::Timestamp ? ValueTag::Timestamp
                                                       : ValueTag::Int64;
  for (size_t index = 0; index < length; ++index) {
    const Value& value = cells[index];
    const bool valid = value.is(tag);
    validity.set(index, valid);
    int64_t word = 0;
    if (valid) {
      if (tag == ValueTag::Float64) {
        const double number = value.as_float64();
        // The double's bits are copied unchanged into the word, as Arrow stores a double column.
        std::memcpy(&word, &number, sizeof(word));
      } else {
        word = tag == ValueTag::Timestamp ? value.as_timestamp().micros : value.as_int64();
      }
    }
    // Null cells write a zero word, so the buffer holds no uninitialized bytes.
    data[index] = word;
  }
  validity.finish(builder);
  builder.finish(out, length, validity.null_count(), 2);
  return {};
}

// A byte buffer that grows as texts are appended to it.
class GrowingBuffer {
 public:
  // Returns false when memory is short or the size would overflow; the bytes added so far stay
  // valid either way.
  bool append(std::string_view bytes) {
    if (bytes.size() > capacity_ - size_) {
      // Capacity doubles from 4096: with 4000 of 4096 bytes used, appending 200 grows it to 8192.
      size_t wanted = std::max<size_t>(capacity_ * 2, 4096);
      while (wanted - size_ < bytes.size()) {
        // Stops before doubling would overflow size_t, which is then reported as out of memory.
        if (wanted > SIZE_MAX / 2) return false;
        wanted *= 2;
      }
      void* grown = std::realloc(data_.get(), wanted);
      if (grown == nullptr) return false;
      // realloc has already taken over the old block, so the pointer is released, not freed,
      // before the grown one is adopted.
      static_cast<void>(data_.release());
      data_.reset(static_cast<uint8_t*>(grown));
      capacity_ = wanted;
    }
    if (!bytes.empty()) std::memcpy(data_.get() + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
    return true;
  }
  size_t size() const { return size_; }
  // The bytes, never a null pointer.
  Buffer take() {
    // A column with no text still gets an allocation, so the data buffer pointer is not null.
    if (!data_) data_ = allocate(1);
    return std::move(data_);
  }

 private:
  Buffer data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Utf8 or binary cells: validity, offsets and the bytes. `text_of` gives a
// cell's bytes, or nothing for a null; `scratch` holds printed texts.
template <typename Offset, typename TextOf>
Status build_text(size_t length, TextOf&& text_of, ArrowArray* out) {
  // Offset is int32_t or int64_t; offsets[i] and offsets[i + 1] bound cell i's bytes.
  ArrayBuilder builder;
  Validity validity;
  if (!validity.allocate(builder, length)) return failure(out_of_memory());
  auto* offsets = reinterpret_cast<Offset*>(builder.add_buffer(1, (length + 1) * sizeof(Offset)));
  if (offsets == nullptr) return failure(out_of_memory());
  GrowingBuffer data;
  std::string scratch;
  // Offsets accumulate: "ab", null, "c" give 0, 2, 2, 3, since a null adds no bytes.
  offsets[0] = 0;
  for (size_t index = 0; index < length; ++index) {
    const std::optional<std::string_view> text = text_of(index, scratch);
    validity.set(index, text.has_value());
    if (text && !data.append(*text)) return failure(out_of_memory());
    // Checked after each cell, so the last offset written always fits in Offset.
    if (data.size() > static_cast<uint64_t>(std::numeric_limits<Offset>::max())) {
      return failure(Error::serialization("A column's texts are too long for one Arrow batch"));
    }
    offsets[index + 1] = static_cast<Offset>(data.size());
  }
  // The data buffer goes in slot 2 only once every cell is appended, as growing it may move it.
  builder.set_buffer(2, data.take());
  validity.finish(builder);
  builder.finish(out, length, validity.null_count(), 3);
  return {};
}

// Chooses offsets of 32 or 64 bits from the inferred type and fills texts cell by cell.
template <typename Cells>
Status build_text_cells(const ColumnType& type, const Cells& cells, ArrowArray* out) {
  const ColumnKind kind = type.kind;
  // For Printed cells the text is written into `scratch` and viewed from there; build_text()
  // appends it before asking for the next cell, which reuses the scratch.
  auto text_of = [&](size_t index, std::string& scratch) -> std::optional<std::string_view> {
    const Value& value = cells[index];
    if (!matches(kind, value)) return std::nullopt;
    if (kind != ColumnKind::Printed) return value.as_string();
    scratch.clear();
    value.append_debug_text(scratch);
    return std::string_view(scratch);
  };
  // `large` was set during inference when the column's text passed kMaxSmallOffset bytes.
  if (type.large) return build_text<int64_t>(cells.size(), text_of, out);
  return build_text<int32_t>(cells.size(), text_of, out);
}

// The offsets of a list or map array, and pointers to the entries of its
// cells, in order, for the child to be built from.
template <typename Cells, typename Gather>
Status build_offsets(ColumnKind kind, const Cells& cells, ArrayBuilder& builder, Validity& validity,
                     Gather&& gather) {
  // Offsets are always 32-bit here: the total is checked against kMaxSmallOffset as it grows.
  const size_t length = cells.size();
  if (!validity.allocate(builder, length)) return failure(out_of_memory());
  // One more offset than cells: the last marks the end of the final cell's entries.
  auto* offsets = reinterpret_cast<int32_t*>(builder.add_buffer(1, (length + 1) * sizeof(int32_t)));
  if (offsets == nullptr) return failure(out_of_memory());
  offsets[0] = 0;
  size_t total = 0;
  for (size_t index = 0; index < length; ++index) {
    const Value& value = cells[index];
    const bool valid = value.is(kind == ColumnKind::List ? ValueTag::List : ValueTag::Map);
    validity.set(index, valid);
    if (valid) {
      const size_t added = gather(value);
      // SIZE_MAX is the gather callback's sign that it could not make room.
      if (added == SIZE_MAX) return failure(out_of_memory());
      total += added;
    }
    // Checked after every cell, before the total is narrowed to int32_t.
    if (total > kMaxSmallOffset) {
      return failure(Error::serialization("Too many list or map entries for one Arrow batch"));
    }
    offsets[index + 1] = static_cast<int32_t>(total);
  }
  return {};
}

// Reserves room in `into` for `count` more entries; false when memory is
// short. The one place where the export meets an allocation failure as an
// exception, which it turns into a value.
template <typename T>
bool make_room(std::vector<T>& into, size_t count) {
  // Fails if the vector could never hold that many more.
  if (into.max_size() - into.size() < count) return false;
  // Room already reserved costs nothing, so the reservation below happens only when growth is
  // needed.
  if (into.capacity() - into.size() >= count) return true;
  try {
    // Growing to at least double the capacity keeps repeated gathers from reserving once per list.
    into.reserve(std::max(into.size() + count, into.capacity() * 2));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// A list array: validity, offsets, and one child built from every element of every valid list, in
// row order.
template <typename Cells>
Status build_list(const ColumnType& type, const Cells& cells, ArrowArray* out, int depth) {
  // The same limit inference enforces, checked again because export_batch() can be given types
  // from any source.
  if (depth >= kMaxExportNesting) return failure(Error::serialization("Lists nested too deeply to export to Arrow"));
  ArrayBuilder builder;
  Validity validity;
  // Pointers to the elements, so the child is built without copying any value.
  std::vector<const Value*> elements;
  auto gather = [&](const Value& list) -> size_t {
    const std::span<const Value> items = list.as_list();
    if (!make_room(elements, items.size())) return SIZE_MAX;
    for (const Value& item : items) elements.push_back(&item);
    return items.size();
  };
  if (auto offsets = build_offsets(ColumnKind::List, cells, builder, validity, gather); !offsets) return offsets;
  // The child is added only after the offsets succeed; if its build fails, its release stays null
  // and the holder just deletes it.
  ArrowArray* child = builder.add_child();
  // The child's type is the single element type inference recorded, at one level deeper.
  if (auto built = build(type.children.front(), GatheredCells(elements), child, depth + 1); !built) return built;
  validity.finish(builder);
  builder.finish(out, cells.size(), validity.null_count(), 2);
  return {};
}

// A map array: validity and offsets like a list, then one child, a struct of the key and value
// arrays.
template <typename Cells>
Status build_map(const ColumnType& type, const Cells& cells, ArrowArray* out, int depth) {
  // Uses the same depth rule as build_list(), so lists and maps share one nesting limit.
  if (depth >= kMaxExportNesting) return failure(Error::serialization("Maps nested too deeply to export to Arrow"));
  ArrayBuilder builder;
  Validity validity;
  std::vector<const MapEntry*> entries;
  auto gather = [&](const Value& map) -> size_t {
    const std::span<const MapEntry> items = map.as_map();
    if (!make_room(entries, items.size())) return SIZE_MAX;
    for (const MapEntry& item : items) entries.push_back(&item);
    return items.size();
  };
  if (auto offsets = build_offsets(ColumnKind::Map, cells, builder, validity, gather); !offsets) return offsets;

  // The entries: a struct of the keys (never null) and the values.
  ArrayBuilder entries_builder;
  // Keys come first and values second, the order Arrow's map layout requires of the entries
  // struct.
  ArrowArray* keys = entries_builder.add_child();
  // Keys never return nothing, so the key array has no nulls and its bitmap is dropped.
  auto key_of = [&](size_t index, std::string&) -> std::optional<std::string_view> {
    return entries[index]->first.view();
  };
  // Keys always use 32-bit offsets; too much key text fails with the batch-length error.
  if (auto built = build_text<int32_t>(entries.size(), key_of, keys); !built) return built;
  std::vector<const Value*> values;
  // The values are gathered into a second vector so build() can read them as cells.
  if (!make_room(values, entries.size())) return failure(out_of_memory());
  for (const MapEntry* entry : entries) values.push_back(&entry->second);
  ArrowArray* values_array = entries_builder.add_child();
  if (auto built = build(type.children.front(), GatheredCells(values), values_array, depth + 1); !built) return built;
  // The entries struct has one buffer, its validity, which is never added and so stays null, with
  // a null count of 0.
  entries_builder.finish(builder.add_child(), entries.size(), 0, 1);

  validity.finish(builder);
  builder.finish(out, cells.size(), validity.null_count(), 2);
  return {};
}

// Chooses the builder for the column's layout; every layout fills `out` only on success.
template <typename Cells>
Status build(const ColumnType& type, const Cells& cells, ArrowArray* out, int depth) {
  switch (type.kind) {
    case ColumnKind::Null: return build_null(cells, out);
    case ColumnKind::Bool: return build_bool(cells, out);
    case ColumnKind::Int64:
    case ColumnKind::Float64:
    case ColumnKind::Timestamp: return build_fixed(type.kind, cells, out);
    case ColumnKind::String:
    case ColumnKind::Bytes:
    case ColumnKind::Printed: return build_text_cells(type, cells, out);
    case ColumnKind::List: return build_list(type, cells, out, depth);
    case ColumnKind::Map: return build_map(type, cells, out, depth);
  }
  // Reached only for a kind the switch does not name.
  return failure(Error::internal("Unknown Arrow column kind"));
}

// ---- Schemas ----

struct SchemaHolder {
  // The strings own the characters the exported schema points to, which stay valid until it is
  // released.
  std::string format;
  std::string name;
  std::string metadata;
  // Each child schema is a separate heap struct, so a consumer may move one out and leave it
  // released.
  std::vector<ArrowSchema*> children;

  SchemaHolder() = default;
  SchemaHolder(const SchemaHolder&) = delete;
  SchemaHolder& operator=(const SchemaHolder&) = delete;
  ~SchemaHolder() {
    for (ArrowSchema* child : children) {
      if (child->release != nullptr) child->release(child);
      delete child;
    }
  }
};

// Frees the strings and the children through the holder, then marks the schema released.
void release_schema(ArrowSchema* schema) {
  delete static_cast<SchemaHolder*>(schema->private_data);
  schema->private_data = nullptr;
  schema->release = nullptr;
}

// Arrow's key-value metadata: a count, then each key and value with its
// length before it, all lengths 32-bit integers in the machine's byte order.
std::string metadata_of(std::string_view key, std::string_view value) {
  // Encodes one pair: key "velmora:kind" and value "node" give 4 + 4 + 12 + 4 + 4 = 28 bytes.
  std::string encoded;
  // Writes the integer's bytes as they lie in memory, hence the machine's byte order.
  auto append_int = [&](int32_t number) { encoded.append(reinterpret_cast<const char*>(&number), sizeof(number)); };
  append_int(1);
  append_int(static_cast<int32_t>(key.size()));
  encoded += key;
  append_int(static_cast<int32_t>(value.size()));
  encoded += value;
  return encoded;
}

// Arrow format strings: "l" is int64, "g" double, "u" and "U" utf8 with 32- or 64-bit offsets, "z"
// and "Z" binary, "tsu:UTC" microsecond timestamps in UTC, "+l" list and "+m" map.
std::string format_of(const ColumnType& type) {
  switch (type.kind) {
    case ColumnKind::Null: return "n";
    case ColumnKind::Bool: return "b";
    case ColumnKind::Int64: return "l";
    case ColumnKind::Float64: return "g";
    case ColumnKind::String: return type.large ? "U" : "u";
    case ColumnKind::Bytes: return type.large ? "Z" : "z";
    case ColumnKind::Timestamp: return "tsu:UTC";
    case ColumnKind::List: return "+l";
    case ColumnKind::Map: return "+m";
    // Printed cells are exported as text, so they share the utf8 formats.
    case ColumnKind::Printed: return type.large ? "U" : "u";
  }
  return "n";
}

// The child struct is owned by the holder from the moment it is added.
ArrowSchema* add_schema_child(SchemaHolder& holder) {
  auto* child = new ArrowSchema{};
  holder.children.push_back(child);
  return child;
}

// Points the schema at the holder's strings and children, then hands the holder over to it.
void finish_schema(std::unique_ptr<SchemaHolder> holder, int64_t flags, ArrowSchema* out) {
  out->format = holder->format.c_str();
  out->name = holder->name.c_str();
  // No metadata is a null pointer, as Arrow expects.
  out->metadata = holder->metadata.empty() ? nullptr : holder->metadata.c_str();
  out->flags = flags;
  out->n_children = static_cast<int64_t>(holder->children.size());
  out->children = holder->children.empty() ? nullptr : holder->children.data();
  out->dictionary = nullptr;
  out->private_data = holder.release();
  out->release = &release_schema;
}

// The schema of one field; iterative over the nesting would gain nothing, as
// the type tree is at most kMaxExportNesting deep.
void export_field(const ColumnType& type, std::string_view name, ArrowSchema* out) {
  // Builds one field's schema, recursing into the element of a list and the key and value of a
  // map.
  auto holder = std::make_unique<SchemaHolder>();
  holder->format = format_of(type);
  holder->name = std::string(name);
  // Every field is nullable, since any cell may be null; only map keys are changed afterwards.
  int64_t flags = ARROW_FLAG_NULLABLE;
  if (type.entity == EntityKind::Node) holder->metadata = metadata_of("velmora:kind", "node");
  if (type.entity == EntityKind::Edge) holder->metadata = metadata_of("velmora:kind", "edge");
  if (type.kind == ColumnKind::Printed) holder->metadata = metadata_of("velmora:kind", "mixed");
  if (type.kind == ColumnKind::List) {
    export_field(type.children.front(), "item", add_schema_child(*holder));
  } else if (type.kind == ColumnKind::Map) {
    flags |= ARROW_FLAG_MAP_KEYS_SORTED;
    // A map's one child is a struct named "entries" with a "key" and a "value" field.
    auto entries = std::make_unique<SchemaHolder>();
    entries->format = "+s";
    entries->name = "entries";
    ArrowSchema* key = add_schema_child(*entries);
    ColumnType key_type;
    key_type.kind = ColumnKind::String;
    export_field(key_type, "key", key);
    // Keys are never null, so the nullable flag export_field() set is cleared.
    key->flags = 0;
    export_field(type.children.front(), "value", add_schema_child(*entries));
    finish_schema(std::move(entries), 0, add_schema_child(*holder));
  }
  finish_schema(std::move(holder), flags, out);
}

// ---- Streams ----

struct StreamState {
  // Shared, so the result stays alive as long as the stream even if its creator lets go of it.
  std::shared_ptr<const QueryResult> result;
  std::vector<ColumnType> types;
  ExportOptions options;
  // The first row of the next batch.
  size_t next_row = 0;
  // Tells the first call apart from later ones, so that a result with no rows still yields one
  // empty batch.
  bool started = false;
  std::string last_error;
};

// Only the out-of-memory error maps to ENOMEM; any other failure is EINVAL.
int error_code(const Error& error) { return error.to_text() == out_of_memory().to_text() ? ENOMEM : EINVAL; }

// Rebuilds the schema from the stored types on every call, so it may be asked for more than once.
int stream_get_schema(ArrowArrayStream* stream, ArrowSchema* out) {
  auto* state = static_cast<StreamState*>(stream->private_data);
  if (auto exported = export_schema(*state->result, state->types, out); !exported) {
    state->last_error = exported.error().to_text();
    return error_code(exported.error());
  }
  return 0;
}

// With 5 rows and 2 per batch, calls return rows [0, 2), [2, 4) and [4, 5), then a released array
// to mark the end.
int stream_get_next(ArrowArrayStream* stream, ArrowArray* out) {
  auto* state = static_cast<StreamState*>(stream->private_data);
  const size_t rows = state->result->rows.size();
  // An empty result still hands out one empty batch, for consumers that take
  // the schema from the first batch.
  if (state->started && state->next_row >= rows) {
    *out = ArrowArray{};
    return 0;
  }
  // A rows_per_batch of 0 is treated as 1.
  const size_t end = std::min(rows, state->next_row + std::max<size_t>(state->options.rows_per_batch, 1));
  // On failure next_row stays unchanged, so the next call tries the same rows again.
  if (auto exported = export_batch(*state->result, state->types, state->next_row, end, out); !exported) {
    state->last_error = exported.error().to_text();
    return error_code(exported.error());
  }
  // Advanced only after the batch is built.
  state->next_row = end;
  state->started = true;
  return 0;
}

// Null until a call has failed; afterwards the text of the latest failure.
const char* stream_get_last_error(ArrowArrayStream* stream) {
  auto* state = static_cast<StreamState*>(stream->private_data);
  return state->last_error.empty() ? nullptr : state->last_error.c_str();
}

// Frees the state, and with it the stream's share of the result.
void stream_release(ArrowArrayStream* stream) {
  delete static_cast<StreamState*>(stream->private_data);
  stream->private_data = nullptr;
  stream->release = nullptr;
}

}  // namespace

// Describes a result as a struct schema with one field per column, named after it.
Status export_schema(const QueryResult& result, std::span<const ColumnType> types, ArrowSchema* out) {
  *out = ArrowSchema{};
  // `out` is cleared first, so on failure it is a released schema.
  if (types.size() != result.columns.size()) {
    return failure(Error::internal("Arrow export: one column type per column is needed"));
  }
  auto holder = std::make_unique<SchemaHolder>();
  holder->format = "+s";
  for (size_t column = 0; column < types.size(); ++column) {
    export_field(types[column], result.columns[column], add_schema_child(*holder));
  }
  finish_schema(std::move(holder), 0, out);
  return {};
}

// Builds rows [begin, end) as a struct array with one child per column.
Status export_batch(const QueryResult& result, std::span<const ColumnType> types, size_t begin, size_t end,
                    ArrowArray* out) {
  *out = ArrowArray{};
  if (types.size() != result.columns.size()) {
    return failure(Error::internal("Arrow export: one column type per column is needed"));
  }
  // Out-of-range bounds are clamped: begin 8 and end 20 on 10 rows give rows [8, 10), a length of
  // 2.
  end = std::min(end, result.rows.size());
  begin = std::min(begin, end);
  const size_t length = end - begin;
  ArrayBuilder builder;
  for (size_t column = 0; column < types.size(); ++column) {
    ArrowArray* child = builder.add_child();
    const RowCells cells(result.rows, column, begin, length);
    if (auto built = build(types[column], cells, child, 0); !built) return built;
  }
  // The struct itself has no bitmap and no nulls; only its columns carry validity.
  builder.finish(out, length, 0, 1);
  return {};
}

// Inferring the types once up front means a nesting error is reported here, not by a later
// get_next.
Status export_stream(std::shared_ptr<const QueryResult> result, ArrowArrayStream* out, ExportOptions options) {
  *out = ArrowArrayStream{};
  // Reads every row once before any batch is built.
  auto types = infer_column_types(*result);
  if (!types) return failure(types.error());
  auto state = std::make_unique<StreamState>();
  state->result = std::move(result);
  state->types = std::move(*types);
  state->options = options;
  out->get_schema = &stream_get_schema;
  out->get_next = &stream_get_next;
  out->get_last_error = &stream_get_last_error;
  out->release = &stream_release;
  out->private_data = state.release();
  return {};
}

}  // namespace velmora::arrow
