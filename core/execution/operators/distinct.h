#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "core/execution/operator.h"

namespace velmora {

// "Distinct": hands on only the first occurrence, across the whole input, of
// each key: the values of `key_columns`, or of every column when absent. Keys
// are equal when their values are identical (same kind and payload: 1 and 1.0
// differ). Chunks keep their columns; the selection is narrowed.
OperatorPtr make_distinct(OperatorPtr child, std::optional<std::vector<size_t>> key_columns = std::nullopt);

}  // namespace velmora
