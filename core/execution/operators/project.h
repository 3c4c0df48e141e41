#pragma once

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "core/common/logical_type.h"
#include "core/common/value.h"
#include "core/execution/execution_context.h"
#include "core/execution/expression.h"
#include "core/execution/expression_evaluator.h"
#include "core/execution/operator.h"

namespace velmora {

// How one output column of a projection is computed.
struct ProjectExpr {
  // A copy of an input column.
  struct Column {
    size_t index = 0;
  };
  // The same value on every row.
  struct Constant {
    Value value;
  };
  // The named property of the node or edge whose id is in the input column;
  // Null when it lacks the property, is not visible, or the column holds
  // neither nodes nor edges.
  struct Property {
    std::string name;
    size_t column = 0;
  };
  // Any expression over the input's variables; Null where it is missing.
  struct Expression {
    ExpressionPtr expression;
  };

  std::variant<Column, Constant, Property, Expression> source;

  static ProjectExpr column(size_t index) { return {Column{index}}; }
  static ProjectExpr constant(Value value) { return {Constant{std::move(value)}}; }
  static ProjectExpr property(std::string name, size_t column) { return {Property{std::move(name), column}}; }
  static ProjectExpr expression(ExpressionPtr expression) { return {Expression{std::move(expression)}}; }
};

// "Project": one output chunk per input chunk with one column per projection,
// typed by `schema`, holding the visible input rows in order (and no
// selection). Fails with ColumnNotFound "Column <i>" for an input column
// outside the input, and with Execution "Store required for property access"
// for a property projection in a context without a store. `variables` resolves
// the variables of expression projections.
OperatorPtr make_project(OperatorPtr child, std::vector<ProjectExpr> projections, std::vector<LogicalType> schema,
                         ExecutionContext context, VariableColumns variables = {});

}  // namespace velmora
