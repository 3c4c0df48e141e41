#include "adapters/storage/wal/crc32.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace velmora {

uint32_t crc32(std::string_view bytes) {
  uLong checksum = ::crc32(0L, Z_NULL, 0);
  const auto* data = reinterpret_cast<const Bytef*>(bytes.data());
  size_t remaining = bytes.size();
  // zlib takes lengths as uInt; feed larger buffers in pieces.
  while (remaining > 0) {
    const auto piece = static_cast<uInt>(std::min<size_t>(remaining, std::numeric_limits<uInt>::max()));
    checksum = ::crc32(checksum, data, piece);
    data += piece;
    remaining -= piece;
  }
  return static_cast<uint32_t>(checksum);
}

}  // namespace velmora
