#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "adapters/storage/wal/posix_file.h"
#include "core/common/error.h"

namespace velmora {

// The log file the writer appends to. Room is reserved ahead of the writer
// (posix_fallocate, so a full disk fails the append that needs the room, not
// a later write-back), and appends are copied into a shared memory mapping
// of it: an append costs a copy instead of a system call, and once the copy
// is done its bytes are in the operating system's page cache, which keeps
// them when the process dies. Forcing them to disk is fdatasync, as for a
// written file (Linux keeps one page cache for the mapping and the
// descriptor).
//
// The reserved room past the appended bytes reads as zeros, which the log
// reader takes as the end of the log; closing cuts the file back to its
// appended bytes. Only a window at the end of the file is mapped, so memory
// does not grow with the file. Where the file cannot be mapped, appends fall
// back to pwrite(2) into the reserved room.
//
// Not thread-safe: the log writer serialises its calls.
class MappedLogFile {
 public:
  MappedLogFile() = default;
  MappedLogFile(MappedLogFile&& other) noexcept;
  MappedLogFile& operator=(MappedLogFile&& other) noexcept;
  MappedLogFile(const MappedLogFile&) = delete;
  MappedLogFile& operator=(const MappedLogFile&) = delete;
  ~MappedLogFile() { (void)close(); }

  // Creates `path`, which must not exist yet. Room grows in steps of at
  // least `reserve_step` bytes.
  static Result<MappedLogFile> create(const std::filesystem::path& path, uint64_t reserve_step);
  // Opens an existing file to append after its last byte.
  static Result<MappedLogFile> open_existing(const std::filesystem::path& path, uint64_t reserve_step);

  bool is_open() const { return file_.is_open(); }
  int descriptor() const { return file_.descriptor(); }
  const std::filesystem::path& path() const { return file_.path(); }
  // The bytes appended, without the reserved room.
  uint64_t size() const { return size_; }

  // Appends all of `bytes` or, on failure (no room on the disk, a file size
  // limit), nothing.
  Status append(std::string_view bytes);
  // Takes back the bytes from `size` on (which must not exceed size()),
  // leaving zeros in their place.
  Status cut(uint64_t size);
  // Forces the appended bytes (and the file's length) to disk.
  Status sync();
  // Unmaps the file, cuts it back to its appended bytes and closes it.
  // Closing a closed file does nothing.
  Status close();

 private:
  MappedLogFile(PosixFile file, uint64_t size, uint64_t reserve_step)
      : file_(std::move(file)), size_(size), reserved_(size), reserve_step_(reserve_step) {}

  // Makes room for `needed` bytes in all and maps the window that holds the
  // end of the file.
  Status reserve(uint64_t needed);
  void unmap();
  Status write_at(uint64_t offset, std::string_view bytes);

  PosixFile file_;
  uint64_t size_ = 0;
  // The file's length: the appended bytes and the room after them.
  uint64_t reserved_ = 0;
  uint64_t reserve_step_ = 0;
  // The mapped window [window_start_, window_start_ + window_size_) of the
  // file, or nothing.
  char* window_ = nullptr;
  uint64_t window_start_ = 0;
  uint64_t window_size_ = 0;
  // mmap(2) refused this file: appends are written instead.
  bool unmappable_ = false;
};

}  // namespace velmora
