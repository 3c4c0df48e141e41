/*
 * Builds and describes column types. Plain members are only an id. List, Map and Struct hold their
 * carried types in a shared, immutable Children block, filled by the constructor or the list, map
 * and structure factories. Equality and to_string walk those blocks recursively, and
 * logical_type_name maps each id to its display word.
 */
#include "core/common/logical_type.h"

#include <array>
#include <string_view>

namespace velmora {

// Bare List gets an Any element, Map gets Any for key and value, and Struct gets an empty field
// list. Other members keep no children.
LogicalType::LogicalType(LogicalTypeId id) : id_(id) {
  // Composite members built from a bare id carry Any.
  if (id == LogicalTypeId::List) {
    children_ = std::make_shared<Children>(Children{{LogicalType()}, {}});
  } else if (id == LogicalTypeId::Map) {
    children_ = std::make_shared<Children>(Children{{LogicalType(), LogicalType()}, {}});
  } else if (id == LogicalTypeId::Struct) {
    children_ = std::make_shared<Children>();
  }
}

LogicalType LogicalType::list(LogicalType element) {
  LogicalType type;
  type.id_ = LogicalTypeId::List;
  type.children_ = std::make_shared<Children>(Children{{std::move(element)}, {}});
  return type;
}

LogicalType LogicalType::map(LogicalType key, LogicalType value) {
  LogicalType type;
  type.id_ = LogicalTypeId::Map;
  type.children_ = std::make_shared<Children>(Children{{std::move(key), std::move(value)}, {}});
  return type;
}

LogicalType LogicalType::structure(std::vector<Field> fields) {
  LogicalType type;
  type.id_ = LogicalTypeId::Struct;
  type.children_ = std::make_shared<Children>(Children{{}, std::move(fields)});
  return type;
}

// List and Map both keep their first carried type at index 0, so element and key share that slot.
const LogicalType& LogicalType::element_type() const { return children_->types.at(0); }
const LogicalType& LogicalType::key_type() const { return children_->types.at(0); }
const LogicalType& LogicalType::value_type() const { return children_->types.at(1); }

// The static empty vector gives plain types, which hold no children, a reference that stays valid.
const std::vector<LogicalType::Field>& LogicalType::fields() const {
  static const std::vector<Field> kNoFields;
  return children_ == nullptr ? kNoFields : children_->fields;
}

// Shared or both-null children compare equal at once. If only one side has children, the types
// differ. Otherwise fields compare in order by name and type.
bool operator==(const LogicalType& a, const LogicalType& b) {
  if (a.id_ != b.id_) return false;
  if (a.children_ == b.children_) return true;
  if (a.children_ == nullptr || b.children_ == nullptr) return false;
  return a.children_->types == b.children_->types && a.children_->fields == b.children_->fields;
}

// Carried types print recursively: map(String, list(Int64)) gives "Map(String, List(Int64))", and
// an empty Struct gives "Struct()".
std::string LogicalType::to_string() const {
  std::string out(logical_type_name(id_));
  switch (id_) {
    case LogicalTypeId::List:
      return out + "(" + element_type().to_string() + ")";
    case LogicalTypeId::Map:
      return out + "(" + key_type().to_string() + ", " + value_type().to_string() + ")";
    case LogicalTypeId::Struct: {
      out += '(';
      bool first = true;
      for (const auto& [name, type] : fields()) {
        if (!first) out += ", ";
        first = false;
        out += name + ": " + type.to_string();
      }
      return out + ")";
    }
    default:
      return out;
  }
}

// The table is indexed by enum position, so its order must follow LogicalTypeId.
std::string_view logical_type_name(LogicalTypeId id) {
  static constexpr std::array<std::string_view, kLogicalTypeCount> kNames = {
      "Any",  "Null",     "Bool",     "Int8",      "Int16",    "Int32", "Int64",
      "Float32", "Float64", "String", "Blob",      "Date",     "Timestamp", "Interval",
      "Uuid", "List",     "Map",      "Struct",    "Node",     "Edge",  "Path"};
  return kNames[static_cast<size_t>(id)];
}

}  // namespace velmora
