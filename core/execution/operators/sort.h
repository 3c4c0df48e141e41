#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/common/logical_type.h"
#include "core/execution/operator.h"

namespace velmora {

struct PhysicalSortKey {
  size_t column = 0;
  // 0 ascending, 1 descending.
  uint8_t direction = 0;
  // 0: nulls order below every value; 1: above. Descending reverses the
  // whole key, null placement included.
  uint8_t null_order = 1;
};

// "Sort": a stable sort of all input rows by the keys, most significant
// first, with the ordering of `sort_order`: booleans, numbers (integers and
// floats together) and texts order by value; values of other kinds keep their
// input order. Emits chunks of up to 2048 rows typed by `schema`.
OperatorPtr make_sort(OperatorPtr child, std::vector<PhysicalSortKey> keys, std::vector<LogicalType> schema);

// "Top": the first `limit` rows "Sort" would emit, in the same order (rows
// with equal keys keep their input order), holding at most `limit` rows.
OperatorPtr make_top(OperatorPtr child, std::vector<PhysicalSortKey> keys, std::vector<LogicalType> schema,
                     size_t limit);

}  // namespace velmora
