#pragma once

#include <cstddef>

#include "core/common/logical_type.h"
#include "core/execution/operator.h"

namespace velmora {

// "Unwind": one output row per element of the list in `list_column` of each
// visible input row: the input row's columns (the list column left out with
// `drop_list`), then the element in a column of `element_type`. Rows whose
// value is not a list, or an empty one, give no row; so does every row when
// the column is outside the input. Output chunks hold up to 2048 rows.
OperatorPtr make_unwind(OperatorPtr child, size_t list_column, LogicalType element_type = LogicalTypeId::Any,
                        bool drop_list = false);

}  // namespace velmora
