#pragma once

#include <vector>

#include "core/execution/operator.h"

namespace velmora {

// "Union": the chunks of each input in turn, unchanged (selections included).
OperatorPtr make_union(std::vector<OperatorPtr> inputs);

}  // namespace velmora
