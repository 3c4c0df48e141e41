#pragma once

#include <span>

#include "core/common/error.h"
#include "core/graph/lpg/store.h"
#include "core/graph/tx/commit_log.h"

namespace velmora {

// Applies a change read back from a durable log to `store`, with the ids it
// names, committed at once (recovery runs before anyone reads). Creations
// keep their ids and raise the store's id counters past them, so that later
// creations never reuse an id. A change that names a node or edge the store
// does not have fails with NodeNotFound or EdgeNotFound and changes nothing.
Status replay(LpgStore& store, const CommittedChange& change);

// The changes of one committed writer, in order; stops at the first failure.
Status replay(LpgStore& store, std::span<const CommittedChange> changes);

}  // namespace velmora
