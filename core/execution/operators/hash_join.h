#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/common/logical_type.h"
#include "core/execution/join_type.h"
#include "core/execution/operator.h"

namespace velmora {


// "HashJoin": materialises the build (right) input in a hash table keyed by
// the build key columns and streams the probe (left) input through it. Keys
// pair up by position; rows join when their key values are identical (same
// kind and payload, so 1 and 1.0 do not join). With no key columns every pair
// of rows joins. The inner, semi, anti and cross joins never match a key that
// is null or has a null part; the outer joins keep such rows, so that a null
// key of theirs matches a null key.
//
// Output rows: the probe columns then the build columns (semi and anti: the
// probe columns only), typed by `schema`; the absent side of an outer row is
// null. A probe row's matches may spread over several chunks; the unmatched
// build rows of right and full joins come after all probe rows. Fails with
// ColumnNotFound "column <i>" for a single key column outside its input and
// "output column <i>" when `schema` is too narrow for a row.
OperatorPtr make_hash_join(OperatorPtr probe, OperatorPtr build, std::vector<size_t> probe_keys,
                           std::vector<size_t> build_keys, JoinType type, std::vector<LogicalType> schema);

}  // namespace velmora
