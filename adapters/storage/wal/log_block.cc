/*
 * Frames record payloads as a length, the payload and its CRC-32. It works either around a payload
 * already made, or in place inside a LogBlock: begin_frame reserves the length, the encoder
 * appends the payload, and end_frame patches the length and appends the checksum.
 */
#include "adapters/storage/wal/log_block.h"

#include <cstdint>
#include <limits>

#include "adapters/storage/wal/crc32.h"
#include "adapters/storage/wal/log_format.h"

namespace velmora {
namespace {

// Lowest byte first, the same order that patch_u32 writes.
void put_u32(std::string& out, uint32_t value) {
  const char bytes[4] = {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
                         static_cast<char>((value >> 16) & 0xFF), static_cast<char>((value >> 24) & 0xFF)};
  out.append(bytes, 4);
}

void patch_u32(std::string& out, size_t at, uint32_t value) {
  for (size_t index = 0; index < 4; ++index) out[at + index] = static_cast<char>((value >> (8 * index)) & 0xFF);
}

Error too_large(size_t size) {
  return Error::serialization("WAL record of " + std::to_string(size) + " bytes is too large for one frame");
}

}  // namespace

Status append_frame(std::string_view payload, std::string& out) {
  // The size check comes before anything is appended, so a failure leaves out unchanged.
  if (payload.size() > std::numeric_limits<uint32_t>::max()) return failure(too_large(payload.size()));
  put_u32(out, static_cast<uint32_t>(payload.size()));
  out.append(payload);
  put_u32(out, crc32(payload));
  return {};
}

Status LogBlock::add(const WalRecord& record) {
  return add_encoded([&](std::string& out) { return encode_record(record, out); });
}

size_t LogBlock::begin_frame() {
  // The payload is encoded in place, behind room for its length.
  const size_t start = bytes_.size();
  bytes_.append(log_format::kFrameLengthSize, '\0');
  return start;
}

Status LogBlock::end_frame(size_t start) {
  // Everything appended after the reserved length is the payload.
  const size_t payload_size = bytes_.size() - start - log_format::kFrameLengthSize;
  if (payload_size > std::numeric_limits<uint32_t>::max()) {
    // Cutting back to start removes both the reserved length and the payload, and the record count
    // is not touched, so the block is as it was.
    bytes_.resize(start);
    return failure(too_large(payload_size));
  }
  patch_u32(bytes_, start, static_cast<uint32_t>(payload_size));
  // The checksum covers only the payload, not its length field.
  put_u32(bytes_, crc32(std::string_view(bytes_).substr(start + log_format::kFrameLengthSize, payload_size)));
  ++record_count_;
  return {};
}

}  // namespace velmora
