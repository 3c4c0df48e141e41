#pragma once

namespace velmora {

inline constexpr const char* kVersion = "0.1.1";

}  // namespace velmora
