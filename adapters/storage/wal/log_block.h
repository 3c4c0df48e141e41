#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "adapters/storage/wal/wal_record.h"
#include "core/common/error.h"

namespace velmora {

// Appends one frame around `payload`: its length, the payload and its CRC-32.
// Fails, leaving `out` as it was, for a payload of 4 GiB or more, which the
// length field cannot describe.
Status append_frame(std::string_view payload, std::string& out);

// The frames of a run of records, encoded before the log is locked and then
// appended to it as one piece, so that the records of one writer are never
// interleaved with another's.
class LogBlock {
 public:
  // Encodes the record as the next frame. On failure (a value nested too
  // deeply, a record of 4 GiB or more) the block is left as it was.
  Status add(const WalRecord& record);
  // The same for a payload that encode(out) appends to `out` (the bytes of a
  // record's encoding, made without building the record).
  template <typename Encode>
  Status add_encoded(Encode&& encode) {
    const size_t start = begin_frame();
    if (Status status = encode(bytes_); !status) {
      bytes_.resize(start);
      return status;
    }
    return end_frame(start);
  }

  size_t record_count() const { return record_count_; }
  bool empty() const { return record_count_ == 0; }
  std::string_view bytes() const { return bytes_; }
  void clear() {
    bytes_.clear();
    record_count_ = 0;
  }

 private:
  // Room for a frame's length; the payload follows it.
  size_t begin_frame();
  // Fills in the length of the frame begun at `start` and adds its checksum.
  Status end_frame(size_t start);

  std::string bytes_;
  size_t record_count_ = 0;
};

}  // namespace velmora
