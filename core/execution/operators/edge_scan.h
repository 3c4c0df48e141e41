#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/execution/data_chunk.h"
#include "core/execution/execution_context.h"
#include "core/execution/operator.h"

namespace velmora {

struct EdgeTypeScanOptions {
  std::string edge_type;
  // Whether the first node column holds the edge's target (a pattern read
  // against the edge's direction) rather than its source.
  bool from_target = false;
  // Whether a row needs the node of the first (last) column visible. A
  // caller that drops rows whose node is not visible itself, before anything
  // else sees them (a label test of that node above), leaves it off.
  bool check_from = true;
  bool check_to = true;
  // Edges whose property `key` holds an Int64 outside [low, high] are left
  // out: for a caller that tests a comparison of that property with an
  // integer itself, on the edges that are left (values of other types, or
  // none, are left for it to test).
  struct IntegerTest {
    std::string key;
    int64_t low = 0;
    int64_t high = 0;
  };
  std::optional<IntegerTest> integer_test{};
  size_t chunk_size = kChunkCapacity;
};

// "EdgeTypeScan": every edge of the type visible to the context's view, in
// id order rather than grouped by node: a Node column, an Edge column and a
// Node column per edge, as an expansion from a scan of every node would give
// them (the first node is the one the pattern starts from). For consumers
// that do not depend on the order of rows. An edge type that does not exist
// gives no rows.
OperatorPtr make_edge_type_scan(ExecutionContext context, EdgeTypeScanOptions options);

}  // namespace velmora
