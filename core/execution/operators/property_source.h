#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/common/value.h"
#include "core/execution/data_chunk.h"
#include "core/execution/execution_context.h"
#include "core/execution/expression.h"
#include "core/execution/expression_evaluator.h"
#include "core/execution/operator_error.h"

namespace velmora {

// Where the value of one property assignment comes from.
struct PropertySource {
  struct Constant {
    Value value;
  };
  // The input column at the current row; Null when the column or row is absent.
  struct Column {
    size_t index = 0;
  };
  // An expression over the input's variables; Null where it is missing.
  struct Expression {
    ExpressionPtr expression;
  };

  std::variant<Constant, Column, Expression> source;

  static PropertySource constant(Value value) { return {Constant{std::move(value)}}; }
  static PropertySource column(size_t index) { return {Column{index}}; }
  static PropertySource expression(ExpressionPtr expression) { return {Expression{std::move(expression)}}; }
};

// One property assignment: the property's name and the source of its value.
struct PropertyWrite {
  std::string name;
  PropertySource source;
};

// Reads `variable.key` straight from the map a row holds in the variable's
// column (as the rows of UNWIND $rows AS r are), without copying the map as a
// general evaluation of the expression does. Answers only where the column
// holds a map at the row; everywhere else the general evaluation decides.
class MapEntryReader {
 public:
  // A reader that never answers unless `expression` is a property of a
  // variable with a column.
  MapEntryReader(const ExpressionPtr& expression, const VariableColumns& variables);

  // The map's entry (Null when it has none), or nothing when the row holds
  // no map in the column.
  std::optional<Value> read(const DataChunk& chunk, size_t row);

 private:
  std::optional<size_t> column_;
  std::string key_;
  // Where the last map held the key: rows of one shape hold it alike.
  size_t hint_ = 0;
};

// Computes the values of a list of property assignments row by row.
class PropertyValues {
 public:
  PropertyValues(std::vector<PropertyWrite> writes, const ExecutionContext& context, const VariableColumns& variables);

  const std::vector<PropertyWrite>& writes() const { return writes_; }
  // Whether the values of many rows can be computed before any of their
  // entities is created, and then written one property at a time: no value
  // depends on what earlier rows wrote (as an EXISTS test or a sub-query,
  // which read the graph beyond the row's own entities, may), and no name
  // is assigned twice.
  bool computable_ahead() const { return computable_ahead_; }
  bool is_column(size_t index) const { return std::holds_alternative<PropertySource::Column>(writes_[index].source.source); }
  // The value of assignment `index` at the chunk's physical row.
  Value value(size_t index, const DataChunk& chunk, size_t row);
  // The first failure of an expression's hosted sub-plan, if any.
  std::optional<OperatorError> take_error();

 private:
  std::vector<PropertyWrite> writes_;
  std::vector<std::optional<ExpressionEvaluator>> evaluators_;
  std::vector<std::optional<MapEntryReader>> readers_;
  bool computable_ahead_ = true;
};

// Reads the identifier of the entity in `column` at the row. A column or row
// that is absent fails with ColumnNotFound `role` + " column " + index; a value
// that is not an Int64 fails with TypeMismatch, expected `expected` and found
// the value's printed form.
std::expected<uint64_t, OperatorError> read_identifier(const DataChunk& chunk, size_t column, size_t row,
                                                       std::string_view role, std::string_view expected);

// Whether the value in `column` at the row is null (or absent).
bool is_null_at(const DataChunk& chunk, size_t column, size_t row);

inline constexpr std::string_view kExpectedNodeId = "Int64 (node ID)";
inline constexpr std::string_view kExpectedEdgeId = "Int64 (edge ID)";
inline constexpr std::string_view kExpectedEntityId = "Int64 (entity ID)";

// The one row of a mutation that reports how many entities it changed:
// `count` in the first column of `schema`, null in the others.
DataChunk count_chunk(const std::vector<LogicalType>& schema, int64_t count);

}  // namespace velmora
