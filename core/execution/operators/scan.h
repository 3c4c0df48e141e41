#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/execution/data_chunk.h"
#include "core/execution/execution_context.h"
#include "core/execution/operator.h"

namespace velmora {

// "Scan": the ids of the nodes visible to the context's view, or of those that
// carry every one of `labels`, as chunks of one Node column of up to
// `chunk_size` rows. The ids are listed once, at the first `next` after
// construction or reset, so changes made while the scan runs do not affect it.
OperatorPtr make_scan(ExecutionContext context, std::vector<std::string> labels = {},
                      size_t chunk_size = kChunkCapacity);

}  // namespace velmora
