#pragma once

#include <string>
#include <unordered_map>

#include "core/common/error.h"
#include "core/common/value.h"
#include "core/planning/logical_plan.h"

namespace velmora {

// Query parameters by name (without the leading "$").
using Parameters = std::unordered_map<std::string, Value>;

// Replaces every parameter reference in the plan (in every expression of every
// operator, subqueries included) by a literal holding the parameter's value,
// and resolves SKIP and LIMIT counts given as parameters. Fails with the
// semantic error "Missing parameter: $name" for the first parameter the query
// mentions that `parameters` lacks, and with
// a query error when a SKIP or LIMIT parameter is not a non-negative integer.
// Names the plan never uses are ignored.
Status substitute_parameters(LogicalOperator& plan, const Parameters& parameters);

// The SKIP or LIMIT count that `value` stands for, or the query error for a
// value that is not a non-negative integer. `clause` is "SKIP" or "LIMIT".
Result<size_t> row_count_from(const Value& value, std::string_view clause);

}  // namespace velmora
