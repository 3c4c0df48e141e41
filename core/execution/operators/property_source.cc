/*
 * Helpers that mutation operators share for computing assigned property values and reading rows. A
 * MapEntryReader built from an expression answers only for `variable.key` over a column that holds
 * a map. PropertyValues keeps, for each Expression write, such a reader and a general evaluator at
 * the same index, tries the reader first, and falls back to the evaluator. Its constructor also
 * decides whether values are computable ahead. The free functions read identifiers and nulls from
 * chunks and build the single count row.
 */
#include "core/execution/operators/property_source.h"

#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

namespace velmora {

// Any other shape (no expression, not a Property node, a variable without a column) leaves column_
// empty, so read() then always returns nothing.
MapEntryReader::MapEntryReader(const ExpressionPtr& expression, const VariableColumns& variables) {
  if (!expression) return;
  const auto* property = std::get_if<FilterExpression::Property>(&expression->node);
  if (property == nullptr) return;
  auto column = variables.find(property->variable);
  if (column == variables.end()) return;
  column_ = column->second;
  key_ = property->property;
}

std::optional<Value> MapEntryReader::read(const DataChunk& chunk, size_t row) {
  if (!column_ || *column_ >= chunk.column_count()) return std::nullopt;
  const ValueVector& column = chunk.column(*column_);
  // Only Generic storage can hold a map value; typed columns, short rows and nulls return nothing
  // and leave the row to the evaluator.
  if (column.storage_kind() != StorageKind::Generic || row >= column.size() || column.is_null(row)) {
    return std::nullopt;
  }
  const Value& map = column.value_at(row);
  if (!map.is(ValueTag::Map)) return std::nullopt;
  const Value* found = map.find_in_map(key_, hint_);
  // A missing key is an answer (Null); only a row that holds no map at all returns nothing.
  return found == nullptr ? Value::null() : *found;
}

namespace {

// Walks the whole expression tree depth-first with an explicit stack; true as soon as any node,
// however deep, is an EXISTS sub-query.
bool has_sub_query(const ExpressionPtr& root) {
  std::vector<const FilterExpression*> pending;
  if (root) pending.push_back(root.get());
  while (!pending.empty()) {
    const FilterExpression* expression = pending.back();
    pending.pop_back();
    if (std::holds_alternative<FilterExpression::ExistsSubquery>(expression->node)) return true;
    for_each_child(*expression, [&](const FilterExpression& child) { pending.push_back(&child); });
  }
  return false;
}

}  // namespace

PropertyValues::PropertyValues(std::vector<PropertyWrite> writes, const ExecutionContext& context,
                               const VariableColumns& variables)
    : writes_(std::move(writes)) {
  // evaluators_ and readers_ get one entry per write, empty for Constant and Column sources, so
  // that index i in each always matches writes_[i].
  for (const PropertyWrite& write : writes_) {
    auto& evaluator = evaluators_.emplace_back();
    auto& reader = readers_.emplace_back();
    if (auto* expression = std::get_if<PropertySource::Expression>(&write.source.source)) {
      evaluator.emplace(expression->expression, variables, context);
      reader.emplace(expression->expression, variables);
      if (has_sub_query(expression->expression)) computable_ahead_ = false;
    }
  }
  // The string_views point into writes_, which is not changed after this point. For example, two
  // writes both named "age" make the second insert fail, and values are then not computable ahead.
  std::unordered_set<std::string_view> names;
  for (const PropertyWrite& write : writes_) {
    if (!names.insert(write.name).second) computable_ahead_ = false;
  }
}

Value PropertyValues::value(size_t index, const DataChunk& chunk, size_t row) {
  const PropertySource& source = writes_[index].source;
  if (auto* constant = std::get_if<PropertySource::Constant>(&source.source)) return constant->value;
  if (auto* column = std::get_if<PropertySource::Column>(&source.source)) {
    if (column->index >= chunk.column_count()) return Value::null();
    auto value = chunk.column(column->index).get(row);
    return value ? std::move(*value) : Value::null();
  }
  // Constant and Column sources have already returned, so an Expression source reaches this point
  // and its reader and evaluator are both engaged.
  if (auto entry = readers_[index]->read(chunk, row)) return std::move(*entry);
  auto value = evaluators_[index]->evaluate(chunk, row);
  return value ? std::move(*value) : Value::null();
}

std::optional<OperatorError> PropertyValues::take_error() {
  // Evaluators are checked in write order, and only the first error found is returned.
  for (auto& evaluator : evaluators_) {
    if (!evaluator) continue;
    if (auto error = evaluator->take_error()) return error;
  }
  return std::nullopt;
}

std::expected<uint64_t, OperatorError> read_identifier(const DataChunk& chunk, size_t column, size_t row,
                                                       std::string_view role, std::string_view expected) {
  if (column < chunk.column_count()) {
    // Identifier columns, as created and matched entities come, are read
    // without a value in between.
    const ValueVector& vector = chunk.column(column);
    // Id columns give the identifier directly. If the row has none, the code below reads it as a
    // generic value.
    if (vector.storage_kind() == StorageKind::NodeId) {
      if (auto id = vector.get_node_id(row)) return id->value;
    } else if (vector.storage_kind() == StorageKind::EdgeId) {
      if (auto id = vector.get_edge_id(row)) return id->value;
    }
  }
  std::optional<Value> value;
  if (column < chunk.column_count()) value = chunk.column(column).get(row);
  if (!value) {
    return std::unexpected(OperatorError::column_not_found(std::string(role) + " column " + std::to_string(column)));
  }
  // A row holding, say, a String fails here, with the expected text taken from the caller (such as
  // kExpectedNodeId) and the string's printed form.
  if (!value->is(ValueTag::Int64)) {
    return std::unexpected(OperatorError::type_mismatch(std::string(expected), value->debug_text()));
  }
  return static_cast<uint64_t>(value->as_int64());
}

bool is_null_at(const DataChunk& chunk, size_t column, size_t row) {
  // A column outside the chunk, or a row that get() cannot read, counts as not null.
  if (column >= chunk.column_count()) return false;
  auto value = chunk.column(column).get(row);
  return value && value->is_null();
}

DataChunk count_chunk(const std::vector<LogicalType>& schema, int64_t count) {
  DataChunk output = DataChunk::with_capacity(schema, 1);
  for (size_t index = 0; index < output.column_count(); ++index) {
    // The count goes into column 0 and every other column gets Null. A schema with no columns
    // still yields a chunk with a count of 1.
    if (index == 0) {
      output.column(index).push(Value::int64(count));
    } else {
      output.column(index).push_null();
    }
  }
  output.set_count(1);
  return output;
}

}  // namespace velmora
