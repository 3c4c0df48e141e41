#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/execution/data_chunk.h"
#include "core/execution/execution_context.h"
#include "core/execution/operator.h"
#include "core/common/value.h"
#include "core/graph/lpg/property_index.h"

namespace velmora {

// "Scan": the ids of the nodes visible to the context's view, or of those that
// carry every one of `labels`, as chunks of one Node column of up to
// `chunk_size` rows. The ids are listed once, at the first `next` after
// construction or reset, so changes made while the scan runs do not affect it.
OperatorPtr make_scan(ExecutionContext context, std::vector<std::string> labels = {},
                      size_t chunk_size = kChunkCapacity);

// Nodes whose property `key` equals one of `values`, or, with `range`, lies
// in that range.
struct IndexProbe {
  std::string key;
  std::vector<Value> values;
  std::optional<IndexRange> range;
};

// The same scan for a caller that keeps only nodes matching `probe` (it tests
// the value itself): where a property index on one of `labels` and the key can
// answer for the context's view, the scan lists only the index's candidates,
// still ascending by id; otherwise every node of the labels, as make_scan.
OperatorPtr make_index_scan(ExecutionContext context, std::vector<std::string> labels, IndexProbe probe);

}  // namespace velmora
