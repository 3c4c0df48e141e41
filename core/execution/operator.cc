#include "core/execution/operator.h"

namespace velmora {

OperatorResult Operator::next() {
  while (!exhausted_) {
    OperatorResult result = next_chunk();
    if (!result) return result;
    if (!result->has_value()) {
      exhausted_ = true;
      break;
    }
    if ((*result)->visible_count() > 0) return result;
  }
  return std::optional<DataChunk>();
}

void Operator::reset() {
  exhausted_ = false;
  reset_state();
}

}  // namespace velmora
