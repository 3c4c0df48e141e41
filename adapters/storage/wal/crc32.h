#pragma once

#include <cstdint>
#include <string_view>

namespace velmora {

// CRC-32 as used by zlib and IEEE 802.3 (reflected polynomial 0xEDB88320,
// initial register all ones, final complement). "123456789" gives 0xCBF43926.
uint32_t crc32(std::string_view bytes);

// The CRC-32 of the bytes whose CRC-32 is `checksum` followed by `more`:
// crc32_extend(crc32(a), b) == crc32(a + b).
uint32_t crc32_extend(uint32_t checksum, std::string_view more);

}  // namespace velmora
