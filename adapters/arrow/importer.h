#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/arrow/c_data_interface.h"
#include "core/common/error.h"
#include "core/common/value.h"

namespace velmora::arrow {

// Tables enter the engine through the Arrow C data and stream interfaces: a
// record batch (a struct array whose children are the columns) or a stream of
// them, read column by column into engine values. Nothing is made per cell
// besides the value itself (and the shared payload of a text longer than a
// value holds inline).
//
// Everything a producer hands over is checked before it is read, since a
// producer may be wrong or hostile: formats, buffer and child counts, the
// pointers that must be there, lengths and offsets (non-negative, in
// range, without overflow), offsets that never decrease and stay within
// their child array, dictionary indices, the sizes of string views, and the
// UTF-8 of every text. The C data interface does not give the size of a
// plain data buffer, so the last offset of a text column is trusted to lie
// within its data, as every consumer of the interface must.
//
// Arrow types and the values they become:
//   null                                    -> null (no property)
//   bool                                    -> Bool
//   int8..int64, uint8..uint64              -> Int64 (a uint64 past the int64
//                                              range is an error)
//   float16, float32, float64               -> Float64
//   utf8, large_utf8, utf8_view             -> String
//   binary, large_binary, binary_view,
//   fixed_size_binary                       -> Bytes
//   timestamp (any unit, any time zone;     -> Timestamp in microseconds UTC
//   none read as UTC)                          (nanoseconds must be whole
//                                              microseconds)
//   date32, date64                          -> Timestamp at midnight UTC
//   list, large_list, fixed_size_list       -> List
//   map with text keys, struct              -> Map
//   dictionary-encoded columns              -> their decoded values
// Every other type (times of day, durations, intervals, decimals, unions,
// run-end encoded and list views) is refused with an error that names the
// column and the type.

// A column of a table read from Arrow: its name, the name of its Arrow type
// ("utf8", "int32", "list<int64>", ...) and a value per row, null where the
// cell is null.
struct ImportedColumn {
  std::string name;
  std::string type;
  std::vector<Value> values;
};

// Columns of equal length, in the producer's order.
struct ImportedTable {
  std::vector<ImportedColumn> columns;
  size_t rows = 0;

  // The column named `name`; nullptr when there is none.
  const ImportedColumn* find(std::string_view name) const;
};

struct ImportSchema;

// Lists, maps and structs nested deeper than this are refused.
inline constexpr int kMaxImportNesting = 64;

// Reads a stream of record batches, one batch per call, appending its rows to
// a table. Takes the stream over: it is released when the reader is
// destroyed (or at once when opening fails). The stream must not be used
// from elsewhere meanwhile.
class StreamReader {
 public:
  // Reads the stream's schema; fails when it is not a struct of columns
  // velmora can store, naming the column and the type.
  static Result<StreamReader> open(ArrowArrayStream* stream);

  StreamReader(StreamReader&& other) noexcept;
  StreamReader& operator=(StreamReader&& other) = delete;
  StreamReader(const StreamReader&) = delete;
  ~StreamReader();

  // An empty table with the stream's columns, to append batches to.
  ImportedTable empty_table() const;
  // Appends the rows of the next batch to `table` (made by empty_table);
  // returns how many there were, or nothing at the end of the stream. On
  // failure `table` may hold part of the batch and must be dropped.
  Result<std::optional<size_t>> read_next(ImportedTable& table);

 private:
  StreamReader() = default;
  // " (error 5: the producer's message)".
  std::string last_error(int code);

  ArrowArrayStream stream_{};
  ArrowSchema schema_{};
  // The checked columns of the schema.
  std::unique_ptr<struct ImportSchema> table_;
};

// Reads one record batch handed over as a schema and an array (as
// `__arrow_c_array__` gives them). Takes both over and releases them.
Result<ImportedTable> import_array(ArrowSchema* schema, ArrowArray* array);

// Reads a whole stream (see StreamReader).
Result<ImportedTable> import_stream(ArrowArrayStream* stream);

}  // namespace velmora::arrow
