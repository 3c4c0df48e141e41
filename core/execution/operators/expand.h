#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/execution/data_chunk.h"
#include "core/execution/execution_context.h"
#include "core/execution/operator.h"
#include "core/graph/lpg/store.h"

namespace velmora {

struct ExpandOptions {
  // The input column holding the node to expand from.
  size_t source_column = 0;
  Direction direction = Direction::Outgoing;
  // The edge types to follow; empty follows every type.
  std::vector<std::string> edge_types{};
  size_t chunk_size = kChunkCapacity;
  // Whether the neighbour lists of many input rows may be read at once, ahead
  // of the rows being reached. Only for queries that change nothing: the
  // operators above may otherwise change the graph between the time a list is
  // read and the time its row is reached.
  bool read_ahead = false;
  // Whether a row needs the node at the other end visible. A caller that
  // drops rows whose other end is not visible itself, before anything else
  // sees them (a label test of that node right above), leaves it off.
  bool check_target = true;
};

// "Expand": one hop. For each visible input row, one output row per edge of
// the source node (in adjacency order, outgoing before incoming for Both) that
// is visible to the context's view, has one of the edge types, and leads to a
// visible node (unless `check_target` is off): the input row's columns, then an Edge column and a Node column
// for the other end. One input row's edges may spread over several output
// chunks. Fails with ColumnNotFound "Column <i> not found" for a source column
// outside the input, and with Execution "Expected node ID in source column"
// when the source is null or not a node column.
OperatorPtr make_expand(OperatorPtr child, ExecutionContext context, ExpandOptions options);

}  // namespace velmora
