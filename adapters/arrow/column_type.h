#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/common/logical_type.h"
#include "core/common/value.h"
#include "core/execution/result_collector.h"

namespace velmora::arrow {

// How the cells of a column (or the elements of its lists, or the values of
// its maps) are laid out in Arrow.
enum class ColumnKind : uint8_t {
  Null,       // every cell null: Arrow's null type
  Bool,       // bool
  Int64,      // int64; node and edge ids too
  Float64,    // double
  String,     // utf8 (large_utf8 past 2 GiB of text)
  Bytes,      // binary (large_binary past 2 GiB)
  Timestamp,  // timestamp in microseconds, time zone UTC
  List,       // list of the one child type
  Map,        // map from utf8 keys to the one child type, keys sorted
  Printed,    // cells of more than one kind: utf8 of each cell's printed form
};

// What a node or edge column's int64 cells identify.
enum class EntityKind : uint8_t { None, Node, Edge };

// The Arrow type of a column, found by looking at every one of its values.
// Nulls take no part: a column of integers and nulls is Int64. Cells of two
// kinds (an integer and a float, a text and a list) never convert into each
// other; the column becomes Printed instead, so that no value changes. Lists
// and maps are typed element by element, so a list column whose elements are
// mixed stays a list, of Printed elements.
struct ColumnType {
  ColumnKind kind = ColumnKind::Null;
  // String and Bytes: the column needs 64-bit offsets.
  bool large = false;
  EntityKind entity = EntityKind::None;
  // List: the element type; Map: the value type. Empty for every other kind.
  std::vector<ColumnType> children;

  // A short name for display: "int64", "string", "list<int64>",
  // "map<string, double>", "node", "mixed", ...
  std::string to_string() const;
};

// Lists and maps nested deeper than this are refused by the export.
inline constexpr int kMaxExportNesting = 512;

// Texts of one column past this many bytes need 64-bit offsets.
inline constexpr uint64_t kMaxSmallOffset = 0x7FFFFFFF;

// Infers the type of every column of `result` in one pass over its rows.
// A declared Node or Edge column whose cells are all ids (or null) is Int64
// with its entity set; a column without any non-null cell takes its declared
// type when that is a plain one (Bool, an integer, a float or String).
// Fails only for values nested deeper than kMaxExportNesting.
Result<std::vector<ColumnType>> infer_column_types(const QueryResult& result);

}  // namespace velmora::arrow
