#pragma once

#include <cstdint>
#include <string_view>

namespace velmora {

// CRC-32 as used by zlib and IEEE 802.3 (reflected polynomial 0xEDB88320,
// initial register all ones, final complement). "123456789" gives 0xCBF43926.
uint32_t crc32(std::string_view bytes);

}  // namespace velmora
