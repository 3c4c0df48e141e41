#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velmora {

// The declared type of a column. The positions are fixed: members 15 to 19 keep
// their numbers even though the seven members at 1, 10 to 14 and 20 are never
// produced by the system (columns declared with them hold whole values).
enum class LogicalTypeId : uint8_t {
  Any = 0,
  Null = 1,
  Bool = 2,
  Int8 = 3,
  Int16 = 4,
  Int32 = 5,
  Int64 = 6,
  Float32 = 7,
  Float64 = 8,
  String = 9,
  Blob = 10,
  Date = 11,
  Timestamp = 12,
  Interval = 13,
  Uuid = 14,
  List = 15,
  Map = 16,
  Struct = 17,
  Node = 18,
  Edge = 19,
  Path = 20,
};

inline constexpr int kLogicalTypeCount = 21;

// A column type. List carries an element type, Map a key and a value type and
// Struct a list of named fields; the carried types are shared and immutable.
class LogicalType {
 public:
  using Field = std::pair<std::string, LogicalType>;

  LogicalType() = default;
  LogicalType(LogicalTypeId id);  // NOLINT: plain members convert implicitly.

  static LogicalType list(LogicalType element);
  static LogicalType map(LogicalType key, LogicalType value);
  static LogicalType structure(std::vector<Field> fields);

  LogicalTypeId id() const { return id_; }
  // Carried types; only meaningful for List (element), Map (key, value) and Struct.
  const LogicalType& element_type() const;
  const LogicalType& key_type() const;
  const LogicalType& value_type() const;
  const std::vector<Field>& fields() const;

  // Structural equality: same member and equal carried types.
  friend bool operator==(const LogicalType& a, const LogicalType& b);

  // "Int64", "List(String)", "Map(String, Any)", "Struct(a: Int64)".
  std::string to_string() const;

 private:
  struct Children {
    std::vector<LogicalType> types;  // List: element; Map: key, value.
    std::vector<Field> fields;       // Struct.
  };

  LogicalTypeId id_ = LogicalTypeId::Any;
  std::shared_ptr<const Children> children_;
};

std::string_view logical_type_name(LogicalTypeId id);

}  // namespace velmora
