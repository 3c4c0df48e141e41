/*
 * Computes CRC-32 through zlib, with crc32_extend continuing a running checksum over further
 * bytes.
 */
#include "adapters/storage/wal/crc32.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace velmora {

uint32_t crc32_extend(uint32_t checksum, std::string_view more) {
  uLong running = checksum;
  const auto* data = reinterpret_cast<const Bytef*>(more.data());
  size_t remaining = more.size();
  // zlib takes lengths as uInt; feed larger buffers in pieces.
  while (remaining > 0) {
    const auto piece = static_cast<uInt>(std::min<size_t>(remaining, std::numeric_limits<uInt>::max()));
    running = ::crc32(running, data, piece);
    data += piece;
    remaining -= piece;
  }
  return static_cast<uint32_t>(running);
}

// zlib returns its starting checksum when called with a null buffer; extending that over the bytes
// gives the checksum of the bytes alone.
uint32_t crc32(std::string_view bytes) { return crc32_extend(static_cast<uint32_t>(::crc32(0L, Z_NULL, 0)), bytes); }

}  // namespace velmora
