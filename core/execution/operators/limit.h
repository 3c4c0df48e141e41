#pragma once

#include <cstddef>

#include "core/execution/operator.h"

namespace velmora {

// "Skip": drops the first `count` visible rows of the stream. "Limit": ends
// the stream after `count` visible rows, without pulling its child again once
// the limit is reached. Both hand chunks on with their columns untouched,
// narrowing the selection of the chunk in which the cut falls.
OperatorPtr make_skip(OperatorPtr child, size_t count);
OperatorPtr make_limit(OperatorPtr child, size_t count);

}  // namespace velmora
