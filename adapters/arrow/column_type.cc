/*
 * Infers an Arrow column type for each column of a query result in one pass over its rows. One
 * TypeInference per column watches every cell and keeps a child TypeInference for the elements of
 * lists and the values of maps; finish() then turns what each saw into a ColumnType tree. Most
 * cells take the inlined observe_quickly(); the first non-null cell, any cell whose tag is not the
 * column's one tag so far, and every list or map fall through to observe(). Columns with no
 * non-null cell then take the planner's declared type, and Int64 columns learn from it whether
 * they hold node or edge ids.
 */
#include "adapters/arrow/column_type.h"

#include <memory>

namespace velmora::arrow {
namespace {

// Folds a value tag into the column kind that stores it; a tag not named below becomes Printed, so
// its cells are exported as printed text.
ColumnKind kind_of(ValueTag tag) {
  switch (tag) {
    case ValueTag::Null: return ColumnKind::Null;
    case ValueTag::Bool: return ColumnKind::Bool;
    case ValueTag::Int64: return ColumnKind::Int64;
    case ValueTag::Float64: return ColumnKind::Float64;
    case ValueTag::String: return ColumnKind::String;
    case ValueTag::Bytes: return ColumnKind::Bytes;
    case ValueTag::Timestamp: return ColumnKind::Timestamp;
    case ValueTag::List: return ColumnKind::List;
    case ValueTag::Map: return ColumnKind::Map;
  }
  return ColumnKind::Printed;
}

// Gathers what the values of one column (or of one level of its lists and
// maps) have in common.
class TypeInference {
 public:
  // The common case, inlined into the loop over the rows: a null, or a
  // scalar of the kind seen before. False when observe() must look.
  bool observe_quickly(const Value& value) {
    // tag_ is Null until observe() records a first value, and again once kinds have mixed, so in
    // both states every non-null cell reaches observe().
    const ValueTag tag = value.tag();
    if (tag == ValueTag::Null) return true;
    if (tag != tag_) return false;
    // Text lengths are summed here as well as in observe(), so finish() sees the bytes of every
    // String or Bytes cell whichever path it took.
    if (tag == ValueTag::String || tag == ValueTag::Bytes) text_bytes_ += value.as_string().size();
    // A list or map of the known tag still returns false: its elements must be visited by
    // observe(), which recurses.
    return tag != ValueTag::List && tag != ValueTag::Map;
  }

  // Merges one non-null value into the column's kind; `depth` is this level's distance from the
  // row, 0 for a column cell.
  Status observe(const Value& value, int depth) {
    // Once Printed, nothing can change the kind, so later values are ignored.
    if (value.is_null() || kind_ == ColumnKind::Printed) return {};
    const ColumnKind kind = kind_of(value.tag());
    if (kind_ == ColumnKind::Null) {
      kind_ = kind;
      tag_ = value.tag();
    } else if (kind_ != kind) {
      // A second kind ends inference for this level: the child is dropped because Printed cells
      // have no element type.
      kind_ = ColumnKind::Printed;
      tag_ = ValueTag::Null;
      child_.reset();
      return {};
    }
    switch (kind) {
      case ColumnKind::String:
      case ColumnKind::Bytes: text_bytes_ += value.as_string().size(); break;
      case ColumnKind::List: {
        // Depth counts list levels, not cells: a 513-level list reaches depth 512 at its innermost
        // list and fails, while 512 levels stop at 511.
        if (depth >= kMaxExportNesting) return nesting_error();
        TypeInference& child = this->child();
        for (const Value& element : value.as_list()) {
          if (auto observed = child.observe(element, depth + 1); !observed) return observed;
        }
        break;
      }
      case ColumnKind::Map: {
        if (depth >= kMaxExportNesting) return nesting_error();
        TypeInference& child = this->child();
        for (const MapEntry& entry : value.as_map()) {
          if (auto observed = child.observe(entry.second, depth + 1); !observed) return observed;
        }
        break;
      }
      default: break;
    }
    return {};
  }

  ColumnKind kind() const { return kind_; }

  // A List or Map with no child (every list empty or every map empty) gets a Null child, which
  // to_string() shows as "list<null>".
  ColumnType finish() const {
    ColumnType type;
    type.kind = kind_;
    // More than kMaxSmallOffset bytes of text in one column switches it to 64-bit offsets.
    type.large = text_bytes_ > kMaxSmallOffset;
    if (kind_ == ColumnKind::List || kind_ == ColumnKind::Map) {
      type.children.push_back(child_ ? child_->finish() : ColumnType{});
    }
    return type;
  }

 private:
  static Status nesting_error() {
    return failure(Error::serialization("Lists and maps nested deeper than " + std::to_string(kMaxExportNesting) +
                                        " levels cannot be exported to Arrow"));
  }

  TypeInference& child() {
    if (!child_) child_ = std::make_unique<TypeInference>();
    return *child_;
  }

  // The kind settled on so far; Null until the first non-null value.
  ColumnKind kind_ = ColumnKind::Null;
  // The tag of every value seen so far; Null while there is none, or once
  // they differ.
  ValueTag tag_ = ValueTag::Null;
  // Total bytes of the String or Bytes values counted, used only to set ColumnType::large.
  uint64_t text_bytes_ = 0;
  // Created on the first list or map, so a level that never meets one allocates nothing.
  std::unique_ptr<TypeInference> child_;
};

// The type of an empty (or all-null) column whose planner knew its type.
ColumnKind declared_kind(LogicalTypeId type) {
  // Node and Edge ids are stored as Int64; any declared type not listed, such as a list or Any,
  // leaves the column Null.
  switch (type) {
    case LogicalTypeId::Bool: return ColumnKind::Bool;
    case LogicalTypeId::Int8:
    case LogicalTypeId::Int16:
    case LogicalTypeId::Int32:
    case LogicalTypeId::Int64:
    case LogicalTypeId::Node:
    case LogicalTypeId::Edge: return ColumnKind::Int64;
    case LogicalTypeId::Float32:
    case LogicalTypeId::Float64: return ColumnKind::Float64;
    case LogicalTypeId::String: return ColumnKind::String;
    default: return ColumnKind::Null;
  }
}

EntityKind entity_of(LogicalTypeId type) {
  if (type == LogicalTypeId::Node) return EntityKind::Node;
  if (type == LogicalTypeId::Edge) return EntityKind::Edge;
  return EntityKind::None;
}

}  // namespace

std::string ColumnType::to_string() const {
  switch (kind) {
    case ColumnKind::Null: return "null";
    case ColumnKind::Bool: return "bool";
    case ColumnKind::Int64:
      if (entity == EntityKind::Node) return "node";
      if (entity == EntityKind::Edge) return "edge";
      return "int64";
    case ColumnKind::Float64: return "double";
    case ColumnKind::String: return large ? "large_string" : "string";
    case ColumnKind::Bytes: return large ? "large_binary" : "binary";
    case ColumnKind::Timestamp: return "timestamp[us, UTC]";
    case ColumnKind::List: return "list<" + children.front().to_string() + ">";
    case ColumnKind::Map: return "map<string, " + children.front().to_string() + ">";
    case ColumnKind::Printed: return "mixed";
  }
  return "mixed";
}

Result<std::vector<ColumnType>> infer_column_types(const QueryResult& result) {
  const size_t width = result.columns.size();
  std::vector<TypeInference> inferences(width);
  for (const std::vector<Value>& row : result.rows) {
    // Cells past the end of a short row are skipped, which counts them as nulls; cells past the
    // column count are ignored.
    const size_t cells = std::min(width, row.size());
    for (size_t column = 0; column < cells; ++column) {
      TypeInference& inference = inferences[column];
      // The fast path is tried first; only on false does the value go through the full observe()
      // at depth 0.
      if (inference.observe_quickly(row[column])) continue;
      if (auto observed = inference.observe(row[column], 0); !observed) return failure(observed.error());
    }
  }
  std::vector<ColumnType> types;
  types.reserve(width);
  for (size_t column = 0; column < width; ++column) {
    ColumnType type = inferences[column].finish();
    const LogicalTypeId declared =
        column < result.column_types.size() ? result.column_types[column].id() : LogicalTypeId::Any;
    // Values outrank the declaration: the declared type is consulted only when no non-null cell
    // decided the kind.
    if (type.kind == ColumnKind::Null) type.kind = declared_kind(declared);
    // The entity is taken from the declaration only when the values ended up Int64, so a declared
    // Node column holding strings is plain "string".
    if (type.kind == ColumnKind::Int64) type.entity = entity_of(declared);
    types.push_back(std::move(type));
  }
  return types;
}

}  // namespace velmora::arrow
