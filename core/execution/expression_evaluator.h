#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/common/value.h"
#include "core/execution/data_chunk.h"
#include "core/execution/execution_context.h"
#include "core/execution/expression.h"
#include "core/execution/operator_error.h"

namespace velmora {

// Maps each query variable to the index of the chunk column that holds it.
using VariableColumns = std::unordered_map<std::string, size_t>;

// Evaluates one expression against rows of chunks. Variables are resolved to
// columns once, at construction; property keys, labels and edge types are
// resolved on first use and remembered; each distinct regular expression is
// compiled once. Nodes and edges are read as the context's view sees them.
// Evaluation never fails: what cannot be evaluated is missing (nothing). Only
// a hosted EXISTS sub-plan can fail; its first failure is kept for the
// operator to report.
class ExpressionEvaluator {
 public:
  ExpressionEvaluator(ExpressionPtr expression, const VariableColumns& columns, ExecutionContext context);
  ~ExpressionEvaluator();
  ExpressionEvaluator(ExpressionEvaluator&&) noexcept;
  ExpressionEvaluator& operator=(ExpressionEvaluator&&) noexcept;

  // The expression's value at a physical row of `chunk`, or nothing.
  std::optional<Value> evaluate(const DataChunk& chunk, size_t row);
  // Whether the expression yields Bool(true) at the row.
  bool holds(const DataChunk& chunk, size_t row);
  // Narrows `rows`, physical rows of `chunk` in ascending order, to those at
  // which the expression yields Bool(true), keeping their order. Comparisons
  // of a property with a literal, label tests and conjunctions of them read
  // the store once for the whole batch.
  void select(const DataChunk& chunk, std::vector<uint16_t>& rows);

  // The first failure of a hosted sub-plan since the last call, if any.
  std::optional<OperatorError> take_error();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velmora
