#pragma once

#include <cstddef>
#include <vector>

#include "core/common/logical_type.h"
#include "core/execution/execution_context.h"
#include "core/execution/expression_evaluator.h"
#include "core/execution/operator.h"
#include "core/execution/operators/property_source.h"

namespace velmora {

enum class PropertyTarget : uint8_t { Node, Edge };

// "SetProperty": for each visible input row, sets every property in order on
// the node (or edge) whose id is in `entity_column`, through the context's
// writer, and emits the row unchanged, typed by `schema`. A null value
// removes the property; a write with an empty name sets every entry of its
// value, which must be a map (or null, which sets nothing). With `replace`,
// every property of the entity is removed first. With `query_nulls`, as a
// query's SET: a null entity is skipped and a null value removes the
// property (otherwise a null entity fails and a null value is stored).
// Errors: ColumnNotFound "entity column <i>", TypeMismatch expected
// "Int64 (entity ID)", InvalidValue for a value that is not a map.
OperatorPtr make_set_property(ExecutionContext context, OperatorPtr child, size_t entity_column,
                              std::vector<PropertyWrite> properties, PropertyTarget target,
                              std::vector<LogicalType> schema, VariableColumns variables = {}, bool replace = false,
                              bool query_nulls = false);

}  // namespace velmora
