#include "adapters/storage/wal/log_reader.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>

#include "adapters/storage/wal/crc32.h"
#include "adapters/storage/wal/log_format.h"

namespace velmora {
namespace {

constexpr size_t kReadSize = 64 * 1024;

uint32_t read_u32(const char* bytes) {
  uint32_t value = 0;
  for (size_t index = 0; index < 4; ++index) {
    value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[index])) << (8 * index);
  }
  return value;
}

Error truncated_frame(uint64_t needed, uint64_t available) {
  return Error::io("Truncated WAL frame: " + std::to_string(needed) + " bytes of payload and checksum expected, " +
                   std::to_string(available) + " present");
}

}  // namespace

Result<size_t> StringSource::read(char* into, size_t size) {
  const size_t count = std::min(size, bytes_.size() - position_);
  std::memcpy(into, bytes_.data() + position_, count);
  position_ += count;
  return count;
}

Result<FileSource> FileSource::open(const std::filesystem::path& path) {
  auto file = PosixFile::open(path, O_RDONLY);
  if (!file) return failure(std::move(file.error()));
  return adopt(std::move(*file));
}

Result<FileSource> FileSource::adopt(PosixFile file) {
  auto size = file.size();
  if (!size) return failure(std::move(size.error()));
  return FileSource(std::move(file), *size);
}

Result<size_t> FileSource::read(char* into, size_t size) {
  // Never past the length seen at open, so a file that grows meanwhile reads
  // as it was.
  const size_t wanted = static_cast<size_t>(std::min<uint64_t>(size, size_ - position_));
  if (wanted == 0) return 0;
  auto count = file_.read_some(into, wanted);
  if (count) position_ += *count;
  return count;
}

Result<bool> LogReader::fill(size_t size) {
  while (end_ - begin_ < size) {
    if (end_ == buffer_.size()) {
      // No room to read into: reuse the space of consumed bytes, or grow, by
      // no more than doubling, so that memory follows the bytes that actually
      // arrived rather than a length field.
      if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
      } else {
        buffer_.resize(std::min(std::max(kReadSize, 2 * buffer_.size()), std::max(kReadSize, size)));
      }
    }
    auto count = source_.read(buffer_.data() + end_, buffer_.size() - end_);
    if (!count) return failure(std::move(count.error()));
    if (*count == 0) return false;
    end_ += *count;
  }
  return true;
}

Result<bool> LogReader::rest_is_zero() {
  while (true) {
    const char* begin = buffer_.data() + begin_;
    if (std::any_of(begin, begin + (end_ - begin_), [](char byte) { return byte != 0; })) return false;
    begin_ = end_;
    auto more = fill(1);
    if (!more) return failure(std::move(more.error()));
    if (!*more) return true;
  }
}

Result<std::optional<std::string_view>> LogReader::read_payload() {
  auto has_length = fill(log_format::kFrameLengthSize);
  if (!has_length) return failure(std::move(has_length.error()));
  // A log that ends inside a length field ends there: a write that was cut
  // short before it got going, or the last few bytes of reserved room.
  if (!*has_length) {
    const char* rest = buffer_.data() + begin_;
    ended_in_reserved_room_ =
        end_ > begin_ && std::all_of(rest, rest + (end_ - begin_), [](char byte) { return byte == 0; });
    return std::optional<std::string_view>();
  }
  const uint64_t payload_size = read_u32(buffer_.data() + begin_);
  // No record is empty, so a zero length that only zeros follow is room a
  // writer reserved ahead and never filled: the end of the log.
  if (payload_size == 0) {
    auto zero = rest_is_zero();
    if (!zero) return failure(std::move(zero.error()));
    if (!*zero) return failure(Error::serialization("Empty WAL frame before the end of the log"));
    ended_in_reserved_room_ = true;
    return std::optional<std::string_view>();
  }
  const uint64_t rest = payload_size + log_format::kFrameChecksumSize;
  const uint64_t buffered_rest = end_ - begin_ - log_format::kFrameLengthSize;
  if (auto remaining = source_.remaining(); remaining && buffered_rest + *remaining < rest) {
    return failure(truncated_frame(rest, buffered_rest + *remaining));
  }
  auto has_frame = fill(static_cast<size_t>(log_format::kFrameLengthSize + rest));
  if (!has_frame) return failure(std::move(has_frame.error()));
  if (!*has_frame) return failure(truncated_frame(rest, end_ - begin_ - log_format::kFrameLengthSize));
  const char* payload = buffer_.data() + begin_ + log_format::kFrameLengthSize;
  const uint32_t stored_checksum = read_u32(payload + payload_size);
  const std::string_view view(payload, static_cast<size_t>(payload_size));
  if (crc32(view) != stored_checksum) {
    return failure(Error::storage(StorageError::corruption("WAL checksum mismatch")));
  }
  begin_ += static_cast<size_t>(log_format::kFrameLengthSize + rest);
  valid_end_ += log_format::kFrameLengthSize + rest;
  return std::optional<std::string_view>(view);
}

Result<std::optional<WalRecord>> LogReader::read_record() {
  auto payload = read_payload();
  if (!payload) return failure(std::move(payload.error()));
  if (!*payload) return std::optional<WalRecord>();
  auto record = decode_record(**payload);
  if (!record) return failure(std::move(record.error()));
  return std::optional<WalRecord>(std::move(*record));
}

}  // namespace velmora
