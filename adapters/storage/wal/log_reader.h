#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "adapters/storage/wal/posix_file.h"
#include "adapters/storage/wal/wal_record.h"
#include "core/common/error.h"

namespace velmora {

// Where the bytes of a log come from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `size` bytes; 0 only at the end.
  virtual Result<size_t> read(char* into, size_t size) = 0;
  // The bytes left, when the source knows them: a frame whose length runs
  // past them is refused without reading towards it.
  virtual std::optional<uint64_t> remaining() const { return std::nullopt; }
};

// The bytes of a string, which must outlive the source.
class StringSource final : public ByteSource {
 public:
  explicit StringSource(std::string_view bytes) : bytes_(bytes) {}
  Result<size_t> read(char* into, size_t size) override;
  std::optional<uint64_t> remaining() const override { return bytes_.size() - position_; }

 private:
  std::string_view bytes_;
  size_t position_ = 0;
};

// A file read from its start. Its length is taken once, at open: the reader
// sees the file as it was then.
class FileSource final : public ByteSource {
 public:
  static Result<FileSource> open(const std::filesystem::path& path);
  // Reads a file opened for reading, from its current position.
  static Result<FileSource> adopt(PosixFile file);
  Result<size_t> read(char* into, size_t size) override;
  std::optional<uint64_t> remaining() const override { return size_ - position_; }
  uint64_t size() const { return size_; }

 private:
  FileSource(PosixFile file, uint64_t size) : file_(std::move(file)), size_(size) {}

  PosixFile file_;
  uint64_t size_;
  uint64_t position_ = 0;
};

// Reads frames (log_format.h) from a source, one record at a time, with three
// outcomes: a record; the end of the log, when the source ends at a frame
// boundary, inside the 4-byte length of the next frame, or in zeros from a
// frame boundary on (reserved room, log_format.h); or an error that
// ends reading: Io for a frame cut short inside its payload or checksum (or a
// failed read), Storage corruption "WAL checksum mismatch" for a payload whose
// CRC-32 differs, and Serialization for a checksummed payload that does not
// decode. No length is trusted: payload bytes are only buffered as they
// arrive, and never beyond what the source says remains.
class LogReader {
 public:
  // "*source" must outlive the reader.
  explicit LogReader(ByteSource& source) : source_(source) {}

  Result<std::optional<WalRecord>> read_record();
  // The same without decoding: the payload of the next frame whose checksum
  // holds. The view lives until the next call.
  Result<std::optional<std::string_view>> read_payload();

  // The offset just past the last frame whose checksum held.
  uint64_t valid_end() const { return valid_end_; }
  // Whether the log ended in zeros: room reserved by a writer that stopped
  // before filling it (the end of a log, not damage).
  bool ended_in_reserved_room() const { return ended_in_reserved_room_; }

 private:
  // Whether every byte from buffer_[begin_] to the end of the source is zero.
  // Consumes what it reads.
  Result<bool> rest_is_zero();
  // Makes `size` bytes available from buffer_[begin_]; false when the source
  // ends first.
  Result<bool> fill(size_t size);

  ByteSource& source_;
  std::vector<char> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  uint64_t valid_end_ = 0;
  bool ended_in_reserved_room_ = false;
};

}  // namespace velmora
