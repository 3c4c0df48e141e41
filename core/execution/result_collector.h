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

// What a statement changed: every creation, deletion, property written
// (set or removed) and label added or removed, as made.
struct WriteSummary {
  int64_t nodes_created = 0;
  int64_t edges_created = 0;
  int64_t properties_set = 0;
  int64_t labels_added = 0;
  int64_t labels_removed = 0;
  int64_t nodes_deleted = 0;
  int64_t edges_deleted = 0;

  // The names of the counts, in the order above.
  static constexpr const char* kNames[] = {"nodes_created",  "edges_created", "properties_set", "labels_added",
                                           "labels_removed", "nodes_deleted", "edges_deleted"};
  std::vector<int64_t> counts() const {
    return {nodes_created, edges_created, properties_set, labels_added, labels_removed, nodes_deleted, edges_deleted};
  }
  friend bool operator==(const WriteSummary&, const WriteSummary&) = default;
};

// The rows a query produced. Node and edge columns hold identifiers as Int64.
struct QueryResult {
  std::vector<std::string> columns;
  std::vector<LogicalType> column_types;
  std::vector<std::vector<Value>> rows;
  WriteSummary summary;
};

// Pulls the plan's root until it is exhausted and gathers every visible row.
// The first operator failure ends collection and is returned as an Error; the
// rows gathered so far are dropped. With a `cancellation`, every operator
// checks it before each chunk; once it says stop, collection ends with the
// cancellation's error (Interrupted or TimedOut). Without `keep_rows` the
// plan runs all the same, for what it writes, but its rows are not gathered.
Result<QueryResult> collect(PhysicalPlan& plan, Cancellation* cancellation = nullptr, bool keep_rows = true);

}  // namespace velmora
