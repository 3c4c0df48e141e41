#pragma once

#include <cstdint>

namespace velmora {

// How a join combines its two inputs; shared by the logical plan and the
// hash join.
enum class JoinType : uint8_t { Inner = 0, Left, Right, Full, Cross, Semi, Anti };

}  // namespace velmora
