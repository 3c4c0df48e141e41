#pragma once

#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/common/logical_type.h"
#include "core/common/value.h"
#include "core/execution/operator.h"

namespace velmora {

// A planned query: the root operator, its output column names and their
// declared types (Any where the planner could not tell).
struct PhysicalPlan {
  OperatorPtr root;
  std::vector<std::string> column_names;
  std::vector<LogicalType> column_types;
};

// The rows a query produced. Node and edge columns hold identifiers as Int64.
struct QueryResult {
  std::vector<std::string> columns;
  std::vector<LogicalType> column_types;
  std::vector<std::vector<Value>> rows;
};

// Pulls the plan's root until it is exhausted and gathers every visible row.
// The first operator failure ends collection and is returned as an Error; the
// rows gathered so far are dropped. With a `cancellation`, every operator
// checks it before each chunk; once it says stop, collection ends with the
// cancellation's error (Interrupted or TimedOut).
Result<QueryResult> collect(PhysicalPlan& plan, Cancellation* cancellation = nullptr);

}  // namespace velmora
