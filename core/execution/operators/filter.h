#pragma once

#include "core/execution/execution_context.h"
#include "core/execution/expression.h"
#include "core/execution/expression_evaluator.h"
#include "core/execution/operator.h"

namespace velmora {

// What a filter keeps: the rows for which the expression yields Bool(true),
// with the query's variables resolved to input columns.
struct FilterPredicate {
  ExpressionPtr expression;
  VariableColumns variable_columns;
};

// "Filter": keeps the visible rows of each input chunk for which the predicate
// holds, by narrowing the chunk's selection; columns are never copied, and a
// chunk whose rows all pass is handed on untouched. Chunks with no passing row
// are dropped.
OperatorPtr make_filter(OperatorPtr child, FilterPredicate predicate, ExecutionContext context);

}  // namespace velmora
