/*
 * Turns data received through the Arrow C data interface into velmora values, one column at a
 * time. First a schema is parsed into a tree of Field, each holding a kind, a width, children and
 * an optional dictionary; a table schema must be a struct of uniquely named columns whose types
 * all have velmora value kinds. Then Checker validates each record batch against that tree,
 * building a matching tree of Column that ties each Field to its ArrowArray. Only when every
 * column of the batch has passed does read_column, helped by Reader for the less common kinds,
 * append the cells to the ImportedTable. StreamReader and import_array take over the caller's
 * Arrow structs and release them themselves.
 */
#include "adapters/arrow/importer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <unordered_set>
#include <utility>

namespace velmora::arrow {
namespace {

Error invalid(std::string text) { return Error::invalid_value(std::move(text)); }

// ---- Types ----

enum class Kind : uint8_t {
  // Declaration order matters: is_integer treats every kind from Int8 through UInt64 as an
  // integer.
  Null,
  Bool,
  Int8,
  Int16,
  Int32,
  Int64,
  UInt8,
  UInt16,
  UInt32,
  UInt64,
  Float16,
  Float32,
  Float64,
  Utf8,
  LargeUtf8,
  Utf8View,
  Binary,
  LargeBinary,
  BinaryView,
  FixedBinary,
  Date32,
  Date64,
  Timestamp,
  List,
  LargeList,
  FixedList,
  Struct,
  Map,
  Unsupported,
};

// Dictionary indices may be any of the eight integer kinds, signed or unsigned.
bool is_integer(Kind kind) { return kind >= Kind::Int8 && kind <= Kind::UInt64; }

// One field of a schema, checked: its kind, its children and, for a
// dictionary-encoded field, the type of its dictionary (the field's own kind
// is then that of the indices).
struct Field {
  // Stays Unsupported until parse_field recognises the format.
  Kind kind = Kind::Unsupported;
  // FixedBinary: bytes per value; FixedList: items per list; Timestamp: the
  // unit as a divisor of seconds (1, 1000, 1000000, 1000000000).
  int64_t width = 0;
  std::string name;
  // A readable type name built up for messages and for ImportedColumn, such as "list<int64>" or
  // "dictionary<int32, utf8>".
  std::string type_name;
  std::vector<Field> children;
  std::unique_ptr<Field> dictionary;
  // This field or one below it has no velmora value kind.
  bool unsupported = false;
};

std::optional<int64_t> parse_count(std::string_view text) {
  // At most 18 digits keeps the value below 10^18, so it cannot overflow int64. Empty text, signs
  // and any other character are refused; for example, "16" gives 16.
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    result = result * 10 + (c - '0');
  }
  return result;
}

// The name of a format velmora does not read, for messages.
std::string unsupported_name(std::string_view format) {
  // Builds a readable name for messages from a format velmora does not read. The unit letter of
  // "tt" and "tD" formats sits at index 2. Anything unrecognised is quoted by its first 32
  // characters, with bytes outside printable ASCII shown as '?', so the message stays printable.
  auto unit = [&](size_t at) -> std::string {
    if (format.size() <= at) return "?";
    switch (format[at]) {
      case 's': return "s";
      case 'm': return "ms";
      case 'u': return "us";
      case 'n': return "ns";
      default: return "?";
    }
  };
  if (format.starts_with("tt")) return "time[" + unit(2) + "]";
  if (format.starts_with("tD")) return "duration[" + unit(2) + "]";
  if (format.starts_with("ti")) return "interval";
  if (format.starts_with("d:")) return "decimal(" + std::string(format.substr(2)) + ")";
  if (format.starts_with("+ud") || format.starts_with("+us")) return "union";
  if (format == "+r") return "run_end_encoded";
  if (format == "+vl" || format == "+vL") return "list_view";
  std::string printable;
  for (char c : format.substr(0, 32)) printable += (c >= 0x20 && c < 0x7F) ? c : '?';
  return "with format '" + printable + "'";
}

// Declared ahead because parse_children and parse_field call each other.
Result<Field> parse_field(const ArrowSchema* schema, int depth);

Status parse_children(const ArrowSchema& schema, Field& field, int depth) {
  // A negative count, or a null children pointer when there are children to read, is refused
  // before any child is touched.
  if (schema.n_children < 0 || (schema.n_children > 0 && schema.children == nullptr)) {
    return failure(invalid("Invalid Arrow schema: bad children"));
  }
  // Caps the count so that a bogus value cannot make reserve ask for a huge amount of memory.
  if (schema.n_children > 100000) return failure(invalid("Invalid Arrow schema: too many children"));
  field.children.reserve(static_cast<size_t>(schema.n_children));
  for (int64_t index = 0; index < schema.n_children; ++index) {
    auto child = parse_field(schema.children[index], depth + 1);
    if (!child) return failure(child.error());
    // Unsupported is passed upward, so a column is refused if anything inside it is unsupported.
    field.unsupported |= child->unsupported;
    field.children.push_back(std::move(*child));
  }
  return {};
}

Result<Field> parse_field(const ArrowSchema* schema, int depth) {
  // Depth counts from the table struct at 0, so columns are at 1. Stopping past kMaxImportNesting
  // also bounds the recursion through parse_children and dictionaries.
  if (depth > kMaxImportNesting) return failure(invalid("Arrow types nested deeper than velmora reads"));
  if (schema == nullptr || schema->format == nullptr) return failure(invalid("Invalid Arrow schema: no format"));
  const std::string_view format(schema->format);
  Field field;
  if (schema->name != nullptr) field.name = schema->name;
  // Formats that need no parsing map straight to a kind and a name. The whole format string is
  // compared, so parameterised formats such as "tsu:UTC" or "w:16" fall through to the branches
  // below.
  static constexpr std::pair<std::string_view, std::pair<Kind, std::string_view>> kSimple[] = {
      {"n", {Kind::Null, "null"}},           {"b", {Kind::Bool, "bool"}},
      {"c", {Kind::Int8, "int8"}},           {"C", {Kind::UInt8, "uint8"}},
      {"s", {Kind::Int16, "int16"}},         {"S", {Kind::UInt16, "uint16"}},
      {"i", {Kind::Int32, "int32"}},         {"I", {Kind::UInt32, "uint32"}},
      {"l", {Kind::Int64, "int64"}},         {"L", {Kind::UInt64, "uint64"}},
      {"e", {Kind::Float16, "float16"}},     {"f", {Kind::Float32, "float32"}},
      {"g", {Kind::Float64, "float64"}},     {"u", {Kind::Utf8, "utf8"}},
      {"U", {Kind::LargeUtf8, "large_utf8"}}, {"vu", {Kind::Utf8View, "utf8_view"}},
      {"z", {Kind::Binary, "binary"}},       {"Z", {Kind::LargeBinary, "large_binary"}},
      {"vz", {Kind::BinaryView, "binary_view"}}, {"tdD", {Kind::Date32, "date32"}},
      {"tdm", {Kind::Date64, "date64"}},     {"+l", {Kind::List, "list"}},
      {"+L", {Kind::LargeList, "large_list"}}, {"+s", {Kind::Struct, "struct"}},
      {"+m", {Kind::Map, "map"}},
  };
  bool known = false;
  for (const auto& [text, kind_and_name] : kSimple) {
    if (format == text) {
      field.kind = kind_and_name.first;
      field.type_name = kind_and_name.second;
      known = true;
      break;
    }
  }
  if (!known) {
    // For example, "w:16" is fixed-size binary of 16 bytes per value. A width of 0 is refused.
    if (format.starts_with("w:")) {
      auto width = parse_count(format.substr(2));
      if (!width || *width <= 0) return failure(invalid("Invalid Arrow schema: bad format '" + std::string(format) + "'"));
      field.kind = Kind::FixedBinary;
      field.width = *width;
      field.type_name = "fixed_size_binary[" + std::to_string(*width) + "]";
    } else if (format.starts_with("+w:")) {
      // A fixed-size list may have width 0, in which case every list is empty.
      auto width = parse_count(format.substr(3));
      if (!width || *width < 0) return failure(invalid("Invalid Arrow schema: bad format '" + std::string(format) + "'"));
      field.kind = Kind::FixedList;
      field.width = *width;
      field.type_name = "fixed_size_list";
    } else if (format.size() >= 4 && format.starts_with("ts") && format[3] == ':') {
      static constexpr std::pair<char, int64_t> kUnits[] = {{'s', 1}, {'m', 1000}, {'u', 1000000}, {'n', 1000000000}};
      for (const auto& [letter, divisor] : kUnits) {
        if (format[2] == letter) field.width = divisor;
      }
      // An unknown unit letter leaves width at 0 and is refused as a malformed format rather than
      // marked unsupported.
      if (field.width == 0) return failure(invalid("Invalid Arrow schema: bad format '" + std::string(format) + "'"));
      field.kind = Kind::Timestamp;
      static constexpr std::string_view kUnitNames[] = {"s", "ms", "us", "ns"};
      // The check above ensures the letter is s, m, u or n, so falling through to 3 means 'n'.
      const int unit_index = format[2] == 's' ? 0 : format[2] == 'm' ? 1 : format[2] == 'u' ? 2 : 3;
      field.type_name = "timestamp[" + std::string(kUnitNames[unit_index]) + "]";
    } else {
      // Not an error yet: the field is only marked, so that parse_table_schema can report which
      // column has which type velmora does not read.
      field.kind = Kind::Unsupported;
      field.unsupported = true;
      field.type_name = unsupported_name(format);
    }
  }
  // Children: lists one, maps one struct of two, structs any; nothing else
  // velmora reads has any.
  if (field.kind == Kind::List || field.kind == Kind::LargeList || field.kind == Kind::FixedList ||
      field.kind == Kind::Struct || field.kind == Kind::Map) {
    if (auto parsed = parse_children(*schema, field, depth); !parsed) return failure(parsed.error());
    // For a struct, wanted equals the number of children parsed, so this check can only fail for
    // lists and maps.
    const size_t wanted = field.kind == Kind::Struct ? field.children.size() : 1;
    if (field.children.size() != wanted) {
      return failure(invalid("Invalid Arrow schema: a " + field.type_name + " needs one child"));
    }
    if (field.kind == Kind::Map) {
      const Field& entries = field.children[0];
      if (entries.kind != Kind::Struct || entries.children.size() != 2) {
        return failure(invalid("Invalid Arrow schema: map entries must be a struct of key and value"));
      }
      const Kind key = entries.children[0].kind;
      // Keys must be text without a dictionary to become PropertyKeys. Any other key type marks
      // the map unsupported instead of failing the schema.
      if ((key != Kind::Utf8 && key != Kind::LargeUtf8 && key != Kind::Utf8View) || entries.children[0].dictionary) {
        field.unsupported = true;
      }
      field.type_name = "map<" + entries.children[0].type_name + ", " + entries.children[1].type_name + ">";
    } else if (field.kind != Kind::Struct) {
      field.type_name += "<" + field.children[0].type_name + ">";
    }
  } else if (field.kind != Kind::Unsupported && schema->n_children != 0) {
    return failure(invalid("Invalid Arrow schema: a " + field.type_name + " has no children"));
  }
  if (schema->dictionary != nullptr) {
    // The dictionary's values are parsed as a field of their own, one level deeper. The field's
    // kind stays that of the indices, and its type name wraps both, as in "dictionary<int32,
    // utf8>".
    if (!is_integer(field.kind)) return failure(invalid("Invalid Arrow schema: dictionary indices must be integers"));
    auto values = parse_field(schema->dictionary, depth + 1);
    if (!values) return failure(values.error());
    field.unsupported |= values->unsupported;
    field.type_name = "dictionary<" + field.type_name + ", " + values->type_name + ">";
    field.dictionary = std::make_unique<Field>(std::move(*values));
  }
  return field;
}

// ---- Checks of arrays ----

bool bit(const void* buffer, int64_t index) {
  // Bits are counted from the least significant bit: index >> 3 picks the byte and index & 7 the
  // bit.
  return (static_cast<const uint8_t*>(buffer)[index >> 3] >> (index & 7)) & 1;
}

// The checked array of a field.
struct Column {
  // field points into the parsed schema and array into the batch. Neither is owned, so a Column is
  // usable only while both live.
  const Field* field = nullptr;
  const ArrowArray* array = nullptr;
  // Filled by check_child in the order of field.children.
  std::vector<Column> children;
  std::unique_ptr<Column> dictionary;

  bool valid(int64_t index) const {
    // The null type has no validity buffer, so every slot counts as null.
    if (field->kind == Kind::Null) return false;
    const void* validity = array->buffers[0];
    // index is relative to the array's own offset, which is added here.
    return validity == nullptr || bit(validity, array->offset + index);
  }
  template <typename T>
  T at(int buffer, int64_t index) const {
    // memcpy reads from buffers that need not be aligned for T.
    T value;
    std::memcpy(&value, static_cast<const char*>(array->buffers[buffer]) + (array->offset + index) * sizeof(T),
                sizeof(T));
    return value;
  }
};

// Gives the buffer count the C data interface lays down for each kind. The null type has none.
// Variable-width text and binary have three: validity, offsets and data. Fixed lists and structs
// have validity only, and every other kind has two: validity plus values or offsets. Views have a
// variable count and are checked separately.
int64_t buffers_of(Kind kind) {
  switch (kind) {
    case Kind::Null: return 0;
    case Kind::Utf8:
    case Kind::LargeUtf8:
    case Kind::Binary:
    case Kind::LargeBinary: return 3;
    case Kind::FixedList:
    case Kind::Struct: return 1;
    default: return 2;
  }
}

// Bytes per value of the fixed-width kinds, and 0 for every other kind, including Bool, whose
// values are bits.
int64_t fixed_width_of(const Field& field) {
  switch (field.kind) {
    case Kind::Int8:
    case Kind::UInt8: return 1;
    case Kind::Int16:
    case Kind::UInt16:
    case Kind::Float16: return 2;
    case Kind::Int32:
    case Kind::UInt32:
    case Kind::Float32:
    case Kind::Date32: return 4;
    case Kind::Int64:
    case Kind::UInt64:
    case Kind::Float64:
    case Kind::Date64:
    case Kind::Timestamp: return 8;
    default: return 0;
  }
}

// Strict UTF-8 check that rejects overlong forms, surrogates and code points past U+10FFFF. For
// example, bytes C0 80 decode to 0, below 0x80, the smallest point a two-byte form may carry, so
// they are refused.
bool valid_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  size_t at = 0;
  while (at < size) {
    // Eight ASCII bytes at a time.
    if (size - at >= 8) {
      uint64_t word;
      std::memcpy(&word, bytes + at, 8);
      // No byte of the word has its high bit set, so all eight bytes are ASCII.
      if ((word & 0x8080808080808080ull) == 0) {
        at += 8;
        continue;
      }
    }
    const unsigned char lead = bytes[at];
    if (lead < 0x80) {
      ++at;
      continue;
    }
    size_t length;
    uint32_t point;
    // The lead byte's high bits give the sequence length and its low bits start the code point.
    // Stray continuation bytes 80–BF and leads F8–FF reach the final else.
    if ((lead & 0xE0) == 0xC0) {
      length = 2;
      point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      point = lead & 0x07;
    } else {
      return false;
    }
    // Refuses a sequence cut off by the end of the text.
    if (size - at < length) return false;
    for (size_t next = 1; next < length; ++next) {
      if ((bytes[at + next] & 0xC0) != 0x80) return false;
      point = (point << 6) | (bytes[at + next] & 0x3F);
    }
    // Indexed by length: the smallest code point each length may encode, so every point has only
    // its shortest form.
    static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kSmallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
    at += length;
  }
  return true;
}

// Validates one column's ArrowArray against its Field before any value is read. After a pass,
// Reader and read_column can index buffers without further checks. column_ names the column in
// every message.
class Checker {
 public:
  explicit Checker(std::string_view column) : column_(column) {}

  // Fills out with the field, the array and, recursively, the children and dictionary. On failure
  // out may be only partly built.
  Status check(const Field& field, const ArrowArray* array, Column& out, int depth) {
    if (depth > kMaxImportNesting) return fail("nested deeper than velmora reads");
    if (array == nullptr) return fail("a missing child array");
    out.field = &field;
    out.array = array;
    // offset + length must fit in int64, because end and every index sum below rely on it.
    if (array->length < 0 || array->offset < 0 || array->length > std::numeric_limits<int64_t>::max() - array->offset) {
      return fail("a negative or overflowing length or offset");
    }
    // A null count of -1 means "not computed" in the interface. Any other count must fit within
    // the length.
    if (array->null_count < -1 || array->null_count > array->length) return fail("a null count out of range");
    const int64_t end = array->offset + array->length;
    const Kind kind = field.kind;
    const bool views = kind == Kind::Utf8View || kind == Kind::BinaryView;
    const int64_t buffers = buffers_of(kind);
    // Views hold validity, views, one or more data buffers and sizes, so they need at least three
    // buffers. Every other kind needs exactly its count.
    if (views ? array->n_buffers < 3 : array->n_buffers != buffers) {
      return fail(field.type_name + " with " + std::to_string(array->n_buffers) + " buffers");
    }
    if (array->n_buffers > 0 && array->buffers == nullptr) return fail("no buffers");
    if (kind == Kind::Null) {
      // Every slot is null whatever the count says.
    } else if (array->buffers[0] == nullptr && array->null_count > 0) {
      // A positive null count needs a bitmap to say which slots are null. A count of -1 with no
      // bitmap reads as no nulls, since Column::valid then answers true.
      return fail("nulls without a validity bitmap");
    }
    const int64_t child_count = static_cast<int64_t>(field.children.size());
    if (array->n_children != child_count) {
      return fail(field.type_name + " with " + std::to_string(array->n_children) + " children");
    }
    if (child_count > 0 && array->children == nullptr) return fail("no children");
    // A zero-length array may leave its buffers out.
    auto need = [&](int index) { return array->length == 0 || array->buffers[index] != nullptr; };

    if (const int64_t width = fixed_width_of(field); width > 0 || kind == Kind::Bool) {
      if (!need(1)) return fail("a missing data buffer");
    } else if (kind == Kind::FixedBinary) {
      if (!need(1)) return fail("a missing data buffer");
      // end × width must fit in int64, because Reader computes (offset + index) × width.
      if (end > std::numeric_limits<int64_t>::max() / field.width) return fail("an overflowing length");
    } else if (kind == Kind::Utf8 || kind == Kind::Binary || kind == Kind::LargeUtf8 || kind == Kind::LargeBinary) {
      const bool large = kind == Kind::LargeUtf8 || kind == Kind::LargeBinary;
      if (array->length > 0 && array->buffers[1] == nullptr) return fail("a missing offsets buffer");
      if (array->length > 0) {
        // The offsets of the slots up to the array's end are checked, and the last one is the
        // amount of data they reach.
        auto last = large ? check_offsets<int64_t>(*array) : check_offsets<int32_t>(*array);
        if (!last) return failure(last.error());
        // When every slot is empty, the data buffer may be absent.
        if (*last > 0 && array->buffers[2] == nullptr) return fail("a missing data buffer");
        if (kind == Kind::Utf8 || kind == Kind::LargeUtf8) {
          if (auto checked = check_texts(out, large); !checked) return checked;
        }
      }
    } else if (views) {
      if (auto checked = check_views(out, kind == Kind::Utf8View); !checked) return checked;
    } else if (kind == Kind::List || kind == Kind::LargeList || kind == Kind::Map) {
      if (array->length > 0 && array->buffers[1] == nullptr) return fail("a missing offsets buffer");
      int64_t last = 0;
      if (array->length > 0) {
        // A list's last offset is how many child items it reaches. For example, offsets 0, 2, 2, 3
        // need a child of at least 3 items.
        auto checked = kind == Kind::LargeList ? check_offsets<int64_t>(*array) : check_offsets<int32_t>(*array);
        if (!checked) return failure(checked.error());
        last = *checked;
      }
      if (auto child = check_child(field, *array, 0, last, out, depth); !child) return child;
    } else if (kind == Kind::FixedList) {
      // Width 0 skips the overflow division, and the child then needs no items.
      if (field.width > 0 && end > std::numeric_limits<int64_t>::max() / field.width) {
        return fail("an overflowing length");
      }
      if (auto child = check_child(field, *array, 0, end * field.width, out, depth); !child) return child;
    } else if (kind == Kind::Struct) {
      // Each struct child is read at the parent's own positions, so each needs at least end slots.
      for (size_t index = 0; index < field.children.size(); ++index) {
        if (auto child = check_child(field, *array, index, end, out, depth); !child) return child;
      }
    }

    if (field.dictionary) {
      if (array->dictionary == nullptr) return fail("a dictionary-encoded column without its dictionary");
      // The dictionary is checked as a column of its own, one level deeper. Then every non-null
      // index must fall inside it; null slots are skipped because their index bytes may hold
      // anything.
      out.dictionary = std::make_unique<Column>();
      if (auto checked = check(*field.dictionary, array->dictionary, *out.dictionary, depth + 1); !checked) {
        return checked;
      }
      const int64_t size = array->dictionary->length;
      for (int64_t index = 0; index < array->length; ++index) {
        if (!out.valid(index)) continue;
        const int64_t at = dictionary_index(out, index);
        if (at < 0 || at >= size) return fail("a dictionary index out of range");
      }
    } else if (array->dictionary != nullptr) {
      // A dictionary that the schema does not declare is refused.
      return fail("a dictionary the schema does not have");
    }
    return {};
  }

  // Reads the index at a slot as an int64. A uint64 above the int64 maximum, and any kind that is
  // not an integer, give -1, which the range check in check refuses.
  static int64_t dictionary_index(const Column& column, int64_t index) {
    switch (column.field->kind) {
      case Kind::Int8: return column.at<int8_t>(1, index);
      case Kind::UInt8: return column.at<uint8_t>(1, index);
      case Kind::Int16: return column.at<int16_t>(1, index);
      case Kind::UInt16: return column.at<uint16_t>(1, index);
      case Kind::Int32: return column.at<int32_t>(1, index);
      case Kind::UInt32: return column.at<uint32_t>(1, index);
      case Kind::Int64: return column.at<int64_t>(1, index);
      case Kind::UInt64: {
        const uint64_t value = column.at<uint64_t>(1, index);
        return value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? -1 : static_cast<int64_t>(value);
      }
      default: return -1;
    }
  }

 private:
  Status fail(const std::string& what) const {
    return failure(invalid("Column '" + std::string(column_) + "': invalid Arrow data: " + what));
  }

  // Checks the offsets of [offset, offset + length] and returns the last.
  template <typename Offset>
  Result<int64_t> check_offsets(const ArrowArray& array) const {
    const auto* offsets = static_cast<const Offset*>(array.buffers[1]);
    // The first offset need not be 0, since a slice begins wherever its first offset points. In
    // all, length + 1 offsets are read, starting at the array's offset.
    Offset previous = offsets[array.offset];
    if (previous < 0) return failure(invalid("Column '" + std::string(column_) + "': invalid Arrow data: a negative offset"));
    for (int64_t index = array.offset + 1; index <= array.offset + array.length; ++index) {
      const Offset current = offsets[index];
      if (current < previous) {
        return failure(invalid("Column '" + std::string(column_) + "': invalid Arrow data: offsets that decrease"));
      }
      previous = current;
    }
    return static_cast<int64_t>(previous);
  }

  Status check_texts(const Column& column, bool large) const {
    const ArrowArray& array = *column.array;
    const char* data = static_cast<const char*>(array.buffers[2]);
    for (int64_t index = 0; index < array.length; ++index) {
      if (!column.valid(index)) continue;
      const int64_t at = array.offset + index;
      int64_t begin;
      int64_t stop;
      if (large) {
        begin = static_cast<const int64_t*>(array.buffers[1])[at];
        stop = static_cast<const int64_t*>(array.buffers[1])[at + 1];
      } else {
        begin = static_cast<const int32_t*>(array.buffers[1])[at];
        stop = static_cast<const int32_t*>(array.buffers[1])[at + 1];
      }
      // Empty and null slots are skipped, so a data buffer left null because every text is empty
      // is never dereferenced.
      if (stop > begin && !valid_utf8(std::string_view(data + begin, static_cast<size_t>(stop - begin)))) {
        return fail("a text that is not UTF-8");
      }
    }
    return {};
  }

  Status check_views(const Column& column, bool utf8) const {
    const ArrowArray& array = *column.array;
    // The last buffer holds one int64 size per data buffer, and buffers 2 through n_buffers - 2
    // hold the data. Every size is checked, and must be backed by a buffer, before any view is
    // read.
    const int64_t data_buffers = array.n_buffers - 3;
    const auto* sizes = static_cast<const int64_t*>(array.buffers[array.n_buffers - 1]);
    if (data_buffers > 0 && sizes == nullptr) return fail("a missing buffer of view sizes");
    for (int64_t index = 0; index < data_buffers; ++index) {
      if (sizes[index] < 0) return fail("a negative buffer size");
      if (sizes[index] > 0 && array.buffers[2 + index] == nullptr) return fail("a missing data buffer");
    }
    if (array.length > 0 && array.buffers[1] == nullptr) return fail("a missing views buffer");
    for (int64_t index = 0; index < array.length; ++index) {
      if (!column.valid(index)) continue;
      // view_text itself checks the view against the buffer sizes, so a view pointing outside its
      // buffer fails here, before Reader ever dereferences it.
      auto text = view_text(column, index);
      if (!text) return fail("a string view out of range");
      if (utf8 && !valid_utf8(*text)) return fail("a text that is not UTF-8");
    }
    return {};
  }

  Status check_child(const Field& field, const ArrowArray& array, size_t index, int64_t needed, Column& out,
                     int depth) {
    // The child's length is compared only after its own check, which has already proven its length
    // and offset sane.
    const ArrowArray* child = array.children[index];
    if (child == nullptr) return fail("a missing child array");
    out.children.emplace_back();
    if (auto checked = check(field.children[index], child, out.children.back(), depth + 1); !checked) return checked;
    if (child->length < needed) return fail("a child array shorter than its parent needs");
    return {};
  }

 public:
  // The text of a view, or nothing when it lies outside its buffers.
  static std::optional<std::string_view> view_text(const Column& column, int64_t index) {
    const ArrowArray& array = *column.array;
    const char* view = static_cast<const char*>(array.buffers[1]) + (array.offset + index) * 16;
    int32_t length;
    std::memcpy(&length, view, 4);
    if (length < 0) return std::nullopt;
    if (length <= 12) return std::string_view(view + 4, static_cast<size_t>(length));
    int32_t buffer;
    int32_t offset;
    std::memcpy(&buffer, view + 8, 4);
    std::memcpy(&offset, view + 12, 4);
    const int64_t data_buffers = array.n_buffers - 3;
    if (buffer < 0 || buffer >= data_buffers || offset < 0) return std::nullopt;
    const auto* sizes = static_cast<const int64_t*>(array.buffers[array.n_buffers - 1]);
    // The sum is taken in int64, so offset + length cannot overflow int32.
    if (int64_t{offset} + length > sizes[buffer]) return std::nullopt;
    return std::string_view(static_cast<const char*>(array.buffers[2 + buffer]) + offset, static_cast<size_t>(length));
  }

 private:
  std::string_view column_;
};

// ---- Values ----

constexpr int64_t kMicrosPerDay = 86400LL * 1000000LL;

// Decodes IEEE 754 half precision. Exponent 0 is subnormal (mantissa × 2^-24), 31 is infinity or
// NaN, and otherwise the implicit leading 1 gives (mantissa + 1024) × 2^(exponent − 25). For
// example, 0x3C00 has exponent 15 and mantissa 0, giving 1024 × 2^-10 = 1.0.
double half_to_double(uint16_t half) {
  const int exponent = (half >> 10) & 0x1F;
  const int mantissa = half & 0x3FF;
  double magnitude;
  if (exponent == 0) {
    magnitude = std::ldexp(mantissa, -24);
  } else if (exponent == 31) {
    magnitude = mantissa == 0 ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
  } else {
    magnitude = std::ldexp(mantissa + 1024, exponent - 25);
  }
  // The sign bit is applied last, so 0x8000 gives negative zero.
  return (half & 0x8000) ? -magnitude : magnitude;
}

// Turns one checked cell into a Value, recursing through lists, maps, structs and dictionaries. It
// relies on Checker having passed the column and indexes buffers without bounds checks. Errors
// name the row as row_base_ + row_: the table's row count before the batch plus the row within the
// batch.
class Reader {
 public:
  Reader(std::string_view column, size_t row_base) : column_(column), row_base_(row_base) {}

  // The value of `index` (relative to the array's own offset).
  Result<Value> value_at(const Column& column, int64_t index, int depth) {
    if (!column.valid(index)) return Value::null();
    if (column.dictionary) {
      // Checker has range-checked the index of every valid slot, so it is followed without another
      // test.
      return value_at(*column.dictionary, Checker::dictionary_index(column, index), depth + 1);
    }
    const ArrowArray& array = *column.array;
    const Field& field = *column.field;
    switch (field.kind) {
      case Kind::Null:
      case Kind::Unsupported: return Value::null();
      case Kind::Bool: return Value::boolean(bit(array.buffers[1], array.offset + index));
      case Kind::Int8: return Value::int64(column.at<int8_t>(1, index));
      case Kind::Int16: return Value::int64(column.at<int16_t>(1, index));
      case Kind::Int32: return Value::int64(column.at<int32_t>(1, index));
      case Kind::Int64: return Value::int64(column.at<int64_t>(1, index));
      case Kind::UInt8: return Value::int64(column.at<uint8_t>(1, index));
      case Kind::UInt16: return Value::int64(column.at<uint16_t>(1, index));
      case Kind::UInt32: return Value::int64(column.at<uint32_t>(1, index));
      case Kind::UInt64: {
        const uint64_t value = column.at<uint64_t>(1, index);
        if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
          // Values above the int64 maximum are refused, not wrapped.
          return fail("the uint64 value " + std::to_string(value) + " is past the largest Int64");
        }
        return Value::int64(static_cast<int64_t>(value));
      }
      case Kind::Float16: return Value::float64(half_to_double(column.at<uint16_t>(1, index)));
      case Kind::Float32: return Value::float64(column.at<float>(1, index));
      case Kind::Float64: return Value::float64(column.at<double>(1, index));
      case Kind::Utf8: return Value::string(text_at<int32_t>(array, index));
      case Kind::LargeUtf8: return Value::string(text_at<int64_t>(array, index));
      case Kind::Binary: return Value::bytes(text_at<int32_t>(array, index));
      case Kind::LargeBinary: return Value::bytes(text_at<int64_t>(array, index));
      // check_views made view_text succeed for every valid slot, so its result is dereferenced
      // without a test.
      case Kind::Utf8View: return Value::string(*Checker::view_text(column, index));
      case Kind::BinaryView: return Value::bytes(*Checker::view_text(column, index));
      case Kind::FixedBinary: {
        const char* data = static_cast<const char*>(array.buffers[1]) + (array.offset + index) * field.width;
        return Value::bytes(std::string_view(data, static_cast<size_t>(field.width)));
      }
      // Days since the epoch become microseconds; day 1 gives 86,400,000,000.
      case Kind::Date32: return Value::timestamp(Timestamp{column.at<int32_t>(1, index) * kMicrosPerDay});
      case Kind::Date64: {
        const int64_t millis = column.at<int64_t>(1, index);
        // Milliseconds are multiplied by 1000 only after checking that the product fits in int64.
        if (millis > std::numeric_limits<int64_t>::max() / 1000 || millis < std::numeric_limits<int64_t>::min() / 1000) {
          return fail("the date64 value " + std::to_string(millis) + " is outside the timestamp range");
        }
        return Value::timestamp(Timestamp{millis * 1000});
      }
      case Kind::Timestamp: {
        const int64_t raw = column.at<int64_t>(1, index);
        // Nanoseconds keep full precision only when they are a multiple of 1000, so other values
        // are refused rather than truncated. For example, 2,000 ns gives 2 µs, while 1,500 ns
        // fails.
        if (field.width == 1000000000) {
          if (raw % 1000 != 0) {
            return fail("the timestamp " + std::to_string(raw) +
                        " ns is not a whole number of microseconds, the finest velmora keeps");
          }
          return Value::timestamp(Timestamp{raw / 1000});
        }
        // factor is 1,000,000 over the divisor: ×1,000,000 for seconds, ×1000 for milliseconds and
        // ×1 for microseconds. For example, 1,500 ms becomes 1,500,000 µs after the range check.
        const int64_t factor = 1000000 / field.width;
        if (raw > std::numeric_limits<int64_t>::max() / factor || raw < std::numeric_limits<int64_t>::min() / factor) {
          return fail("the timestamp " + std::to_string(raw) + " is outside the microsecond range");
        }
        return Value::timestamp(Timestamp{raw * factor});
      }
      case Kind::List:
      case Kind::LargeList:
      case Kind::FixedList: {
        int64_t begin;
        int64_t stop;
        if (field.kind == Kind::FixedList) {
          // Fixed lists have no offsets: slot i covers items [(offset + i) × width, (offset + i +
          // 1) × width).
          begin = (array.offset + index) * field.width;
          stop = begin + field.width;
        } else if (field.kind == Kind::List) {
          begin = static_cast<const int32_t*>(array.buffers[1])[array.offset + index];
          stop = static_cast<const int32_t*>(array.buffers[1])[array.offset + index + 1];
        } else {
          begin = static_cast<const int64_t*>(array.buffers[1])[array.offset + index];
          stop = static_cast<const int64_t*>(array.buffers[1])[array.offset + index + 1];
        }
        std::vector<Value> items;
        // stop − begin is never negative, because Checker found the offsets non-decreasing.
        if (!reserve(items, stop - begin)) return fail("out of memory");
        for (int64_t item = begin; item < stop; ++item) {
          auto value = value_at(column.children[0], item, depth + 1);
          if (!value) return value;
          items.push_back(std::move(*value));
        }
        return Value::list(std::move(items));
      }
      case Kind::Map: {
        // The map format always has 32-bit offsets.
        const auto* offsets = static_cast<const int32_t*>(array.buffers[1]);
        const int64_t begin = offsets[array.offset + index];
        const int64_t stop = offsets[array.offset + index + 1];
        const Column& entries = column.children[0];
        std::vector<MapEntry> items;
        if (!reserve(items, stop - begin)) return fail("out of memory");
        for (int64_t item = begin; item < stop; ++item) {
          // A null entry or a null key has no PropertyKey to give, so either one fails the import.
          // The schema check leaves String as the only other result for a key.
          if (!entries.valid(item)) return fail("a map entry that is null");
          const int64_t at = entries.array->offset + item;
          auto key = value_at(entries.children[0], at, depth + 1);
          if (!key) return key;
          if (!key->is(ValueTag::String)) return fail("a map key that is null");
          auto value = value_at(entries.children[1], at, depth + 1);
          if (!value) return value;
          items.emplace_back(PropertyKey(key->as_string()), std::move(*value));
        }
        return Value::map(std::move(items));
      }
      case Kind::Struct: {
        std::vector<MapEntry> items;
        if (!reserve(items, static_cast<int64_t>(field.children.size()))) return fail("out of memory");
        for (size_t child = 0; child < column.children.size(); ++child) {
          // Every field is read at the same slot, giving a map keyed by the child names in schema
          // order.
          auto value = value_at(column.children[child], array.offset + index, depth + 1);
          if (!value) return value;
          items.emplace_back(PropertyKey(field.children[child].name), std::move(*value));
        }
        return Value::map(std::move(items));
      }
    }
    return Value::null();
  }

 private:
  template <typename Offset>
  static std::string_view text_at(const ArrowArray& array, int64_t index) {
    const auto* offsets = static_cast<const Offset*>(array.buffers[1]);
    const int64_t begin = offsets[array.offset + index];
    const int64_t stop = offsets[array.offset + index + 1];
    // An empty text returns without touching the data buffer, which Checker allows to be absent
    // when every text is empty.
    if (stop == begin) return {};
    return std::string_view(static_cast<const char*>(array.buffers[2]) + begin, static_cast<size_t>(stop - begin));
  }

  template <typename T>
  static bool reserve(std::vector<T>& items, int64_t count) {
    // A failed reserve throws, for example bad_alloc or length_error. Catching it turns a huge
    // count taken from the data into an error instead of an exception.
    try {
      items.reserve(static_cast<size_t>(count));
    } catch (const std::exception&) {
      return false;
    }
    return true;
  }

  std::unexpected<Error> fail(const std::string& what) const {
    return failure(invalid("Row " + std::to_string(row_base_ + row_) + ", column '" + std::string(column_) + "': " + what));
  }

 public:
  // Set by read_column before each cell, and counted from the first row of that call.
  int64_t row_ = 0;

 private:
  std::string_view column_;
  size_t row_base_;
};

// ---- Tables ----

// The columns of a record batch's schema, checked.
Result<Field> parse_table_schema(const ArrowSchema* schema) {
  // A schema whose release is null has already been released or moved, so it is refused before any
  // field is read.
  if (schema == nullptr || schema->release == nullptr) return failure(invalid("Invalid Arrow schema: released"));
  auto table = parse_field(schema, 0);
  if (!table) return failure(table.error());
  // A dictionary-encoded struct is not a table.
  if (table->kind != Kind::Struct || table->dictionary) {
    return failure(invalid("Expected a table or record batch (a struct of columns), got Arrow type " +
                           table->type_name));
  }
  // Holds views of the Field names, which stay valid while table lives in this function.
  std::unordered_set<std::string_view> names;
  for (size_t index = 0; index < table->children.size(); ++index) {
    const Field& column = table->children[index];
    const ArrowSchema* child = schema->children[index];
    // The raw name is tested as well, because Field.name is empty both for a null name and for an
    // empty one.
    if (child->name == nullptr || column.name.empty()) {
      return failure(invalid("Column " + std::to_string(index) + " has no name"));
    }
    if (!names.insert(column.name).second) return failure(invalid("Column '" + column.name + "' appears twice"));
    if (column.unsupported) {
      return failure(invalid("Column '" + column.name + "': the Arrow type " + column.type_name +
                             " has no velmora value kind"));
    }
  }
  return table;
}

template <typename T>
bool make_room(std::vector<T>& values, size_t more) {
  // Refuses growth past max_size, which would otherwise make reserve throw or wrap.
  if (values.max_size() - values.size() < more) return false;
  if (values.capacity() - values.size() >= more) return true;
  try {
    // Geometric growth: a stream of many small batches copies each value
    // a bounded number of times.
    values.reserve(std::max(values.size() + more, std::min(values.max_size() / 2, values.capacity()) * 2));
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// Appends the cells of one checked column to `out`.
Status read_column(const Column& column, std::string_view name, size_t row_base, int64_t begin, int64_t count,
                   std::vector<Value>& out) {
  const ArrowArray& array = *column.array;
  const Field& field = *column.field;
  // Common kinds without a dictionary take a direct loop. Everything else goes through Reader one
  // cell at a time.
  if (!column.dictionary) {
    // Without a validity buffer every slot is valid, so the per-cell test is skipped. With one, a
    // null slot gets a default-constructed Value.
    const bool nullable = array.buffers != nullptr && array.n_buffers > 0 && array.buffers[0] != nullptr;
    auto fast = [&](auto make) {
      // index runs from begin and, like Column::at, is relative to the column array's own offset.
      for (int64_t index = begin; index < begin + count; ++index) {
        out.push_back(nullable && !column.valid(index) ? Value() : make(index));
      }
    };
    switch (field.kind) {
      case Kind::Int64: fast([&](int64_t index) { return Value::int64(column.at<int64_t>(1, index)); }); return {};
      case Kind::Int32: fast([&](int64_t index) { return Value::int64(column.at<int32_t>(1, index)); }); return {};
      case Kind::Float64: fast([&](int64_t index) { return Value::float64(column.at<double>(1, index)); }); return {};
      case Kind::Bool:
        fast([&](int64_t index) { return Value::boolean(bit(array.buffers[1], array.offset + index)); });
        return {};
      case Kind::Utf8:
      case Kind::LargeUtf8: {
        const bool large = field.kind == Kind::LargeUtf8;
        const char* data = static_cast<const char*>(array.buffers[2]);
        fast([&](int64_t index) {
          const int64_t at = array.offset + index;
          int64_t start;
          int64_t stop;
          if (large) {
            start = static_cast<const int64_t*>(array.buffers[1])[at];
            stop = static_cast<const int64_t*>(array.buffers[1])[at + 1];
          } else {
            start = static_cast<const int32_t*>(array.buffers[1])[at];
            stop = static_cast<const int32_t*>(array.buffers[1])[at + 1];
          }
          return Value::string(stop == start ? std::string_view()
                                             : std::string_view(data + start, static_cast<size_t>(stop - start)));
        });
        return {};
      }
      default: break;
    }
  }
  Reader reader(name, row_base);
  for (int64_t index = begin; index < begin + count; ++index) {
    // row_ counts from begin; with row_base it names the row in the whole table. For example, with
    // row_base 128 and begin 5, index 8 is reported as row 131.
    reader.row_ = index - begin;
    // Depth 1 is the column level, matching the depth at which Checker checked it.
    auto value = reader.value_at(column, index, 1);
    if (!value) return failure(value.error());
    out.push_back(std::move(*value));
  }
  return {};
}

ImportedTable empty_table_of(const Field& table) {
  ImportedTable result;
  result.columns.reserve(table.children.size());
  for (const Field& column : table.children) result.columns.push_back(ImportedColumn{column.name, column.type_name, {}});
  return result;
}

// Checks one record batch against its schema and appends its rows to `table`.
Result<size_t> append_batch(const Field& schema, const ArrowArray& batch, ImportedTable& table) {
  // Checks the root struct array and then every column before reading any of them, and returns the
  // number of rows appended.
  auto bad = [](const std::string& what) { return failure(invalid("Invalid Arrow data: " + what)); };
  if (batch.length < 0 || batch.offset < 0 || batch.length > std::numeric_limits<int64_t>::max() - batch.offset) {
    return bad("a record batch with a negative or overflowing length or offset");
  }
  if (batch.n_children != static_cast<int64_t>(schema.children.size()) ||
      (batch.n_children > 0 && batch.children == nullptr)) {
    return bad("a record batch with " + std::to_string(batch.n_children) + " columns where the schema has " +
               std::to_string(schema.children.size()));
  }
  if (batch.n_buffers != 1 || batch.buffers == nullptr) return bad("a record batch without its one buffer");
  // A row of a record batch cannot be null, so a set validity buffer must have every bit of the
  // batch set.
  if (batch.buffers[0] != nullptr) {
    for (int64_t index = 0; index < batch.length; ++index) {
      if (!bit(batch.buffers[0], batch.offset + index)) return bad("a record batch with a null row");
    }
  }
  const int64_t end = batch.offset + batch.length;
  std::vector<Column> columns(schema.children.size());
  for (size_t index = 0; index < columns.size(); ++index) {
    const Field& field = schema.children[index];
    Checker checker(field.name);
    if (auto checked = checker.check(field, batch.children[index], columns[index], 1); !checked) {
      return failure(checked.error());
    }
    // Columns are read from batch.offset onward, so each one needs at least offset + length slots.
    if (batch.children[index]->length < end) {
      return failure(invalid("Column '" + field.name + "': invalid Arrow data: shorter than its record batch"));
    }
  }
  const size_t rows = static_cast<size_t>(batch.length);
  // Refuses a row count that would overflow table.rows.
  if (std::numeric_limits<size_t>::max() - table.rows < rows) return bad("too many rows");
  for (size_t index = 0; index < columns.size(); ++index) {
    std::vector<Value>& values = table.columns[index].values;
    if (!make_room(values, rows)) return failure(invalid("Out of memory while reading Arrow data"));
    if (auto read = read_column(columns[index], schema.children[index].name, table.rows, batch.offset, batch.length,
                                values);
        !read) {
      return failure(read.error());
    }
  }
  // table.rows grows only after every column has been read.
  table.rows += rows;
  return rows;
}

void release_schema(ArrowSchema& schema) {
  // Clearing the callback afterwards makes a second call do nothing.
  if (schema.release != nullptr) schema.release(&schema);
  schema.release = nullptr;
}

void release_array(ArrowArray& array) {
  if (array.release != nullptr) array.release(&array);
  array.release = nullptr;
}

}  // namespace

struct ImportSchema {
  Field table;
};

// Linear search returning the first column with the name, or null if there is none. Names are
// unique after parse_table_schema.
const ImportedColumn* ImportedTable::find(std::string_view name) const {
  for (const ImportedColumn& column : columns) {
    if (column.name == name) return &column;
  }
  return nullptr;
}

// ---- StreamReader ----

Result<StreamReader> StreamReader::open(ArrowArrayStream* stream) {
  // A stream whose release is null has already been released or moved and is refused untouched.
  if (stream == nullptr || stream->release == nullptr) return failure(invalid("Invalid Arrow stream: released"));
  StreamReader reader;
  // Takes the stream over by copying the struct and clearing the caller's release. From here on
  // the reader releases it, including when open fails below.
  reader.stream_ = *stream;
  stream->release = nullptr;
  if (reader.stream_.get_schema == nullptr || reader.stream_.get_next == nullptr) {
    return failure(invalid("Invalid Arrow stream: no callbacks"));
  }
  if (int code = reader.stream_.get_schema(&reader.stream_, &reader.schema_); code != 0) {
    // After a failed get_schema, schema_ is marked released so the destructor will not call
    // whatever it holds.
    reader.schema_.release = nullptr;
    return failure(invalid("The Arrow stream failed to give its schema" + reader.last_error(code)));
  }
  auto table = parse_table_schema(&reader.schema_);
  if (!table) return failure(table.error());
  reader.table_ = std::make_unique<ImportSchema>(ImportSchema{std::move(*table)});
  return reader;
}

StreamReader::StreamReader(StreamReader&& other) noexcept
    : stream_(other.stream_), schema_(other.schema_), table_(std::move(other.table_)) {
  other.stream_.release = nullptr;
  other.schema_.release = nullptr;
}

StreamReader::~StreamReader() {
  // The schema obtained from the stream is released before the stream itself.
  release_schema(schema_);
  if (stream_.release != nullptr) stream_.release(&stream_);
}

std::string StreamReader::last_error(int code) {
  std::string text = " (error " + std::to_string(code);
  if (stream_.get_last_error != nullptr) {
    // Called right after the failing call, so the message belongs to that failure. It is cut at
    // 2000 characters to keep errors bounded.
    if (const char* message = stream_.get_last_error(&stream_); message != nullptr) {
      text += ": ";
      text += std::string_view(message).substr(0, 2000);
    }
  }
  return text + ")";
}

ImportedTable StreamReader::empty_table() const { return empty_table_of(table_->table); }

Result<std::optional<size_t>> StreamReader::read_next(ImportedTable& table) {
  // Only the column count is compared, so a table of another stream with the same width is not
  // told apart.
  if (table.columns.size() != table_->table.children.size()) {
    return failure(Error::internal("A table of another stream given to StreamReader::read_next"));
  }
  ArrowArray batch{};
  if (int code = stream_.get_next(&stream_, &batch); code != 0) {
    return failure(invalid("The Arrow stream failed to give its next batch" + last_error(code)));
  }
  // A released batch marks the end of the stream and gives an empty optional.
  if (batch.release == nullptr) return std::optional<size_t>();
  auto appended = append_batch(table_->table, batch, table);
  // The batch is released whether or not appending it succeeded.
  release_array(batch);
  if (!appended) return failure(appended.error());
  return std::optional<size_t>(*appended);
}

Result<ImportedTable> import_stream(ArrowArrayStream* stream) {
  // The reader owns the stream from here on and releases it on every return.
  auto reader = StreamReader::open(stream);
  if (!reader) return failure(reader.error());
  ImportedTable table = reader->empty_table();
  while (true) {
    auto read = reader->read_next(table);
    if (!read) return failure(read.error());
    if (!*read) return table;
  }
}

Result<ImportedTable> import_array(ArrowSchema* schema, ArrowArray* array) {
  // Take both over before anything can fail, so that both are released.
  ArrowSchema owned_schema{};
  ArrowArray owned_array{};
  if (schema != nullptr) {
    owned_schema = *schema;
    schema->release = nullptr;
  }
  if (array != nullptr) {
    owned_array = *array;
    array->release = nullptr;
  }
  // The destructor runs on every return below and releases the array, then the schema.
  struct Release {
    ArrowSchema& schema;
    ArrowArray& array;
    ~Release() {
      release_array(array);
      release_schema(schema);
    }
  } release{owned_schema, owned_array};
  // Tests the caller's pointer as well as the copy, since a null array pointer leaves owned_array
  // zeroed.
  if (array == nullptr || owned_array.release == nullptr) return failure(invalid("Invalid Arrow array: released"));
  // A null schema pointer is passed on as null and reported as released by parse_table_schema.
  auto table = parse_table_schema(schema == nullptr ? nullptr : &owned_schema);
  if (!table) return failure(table.error());
  ImportedTable result = empty_table_of(*table);
  if (auto appended = append_batch(*table, owned_array, result); !appended) return failure(appended.error());
  return result;
}

}  // namespace velmora::arrow
