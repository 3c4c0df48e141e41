#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/error.h"

namespace velmora {

// An open file descriptor, closed when the handle goes. Every failure of the
// calls below is an Io error that names the action, the path and the
// operating system's reason.
class PosixFile {
 public:
  PosixFile() = default;
  PosixFile(int descriptor, std::filesystem::path path) : descriptor_(descriptor), path_(std::move(path)) {}
  PosixFile(PosixFile&& other) noexcept;
  PosixFile& operator=(PosixFile&& other) noexcept;
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;
  ~PosixFile() { close(); }

  // Opens with open(2) flags; close-on-exec is always added.
  static Result<PosixFile> open(const std::filesystem::path& path, int flags, unsigned mode = 0644);
  // The same, with nothing for a file that does not exist.
  static Result<std::optional<PosixFile>> open_if_exists(const std::filesystem::path& path, int flags);

  bool is_open() const { return descriptor_ >= 0; }
  int descriptor() const { return descriptor_; }
  const std::filesystem::path& path() const { return path_; }

  // Writes all of `data`, retrying short writes and interruptions. On failure
  // part of it may have been written.
  Status write_all(std::string_view data);
  // Reads up to `size` bytes; 0 only at end of file.
  Result<size_t> read_some(char* into, size_t size);
  // Forces written data (and the file's length) to disk.
  Status sync();
  Status truncate(uint64_t size);
  Result<uint64_t> size() const;
  void close();

 private:
  int descriptor_ = -1;
  std::filesystem::path path_;
};

// "Cannot <action> <path>: <reason for errno_value>".
Error os_error(std::string_view action, const std::filesystem::path& path, int errno_value);

// Forces a directory's entries (files created, renamed or removed in it) to disk.
Status sync_directory(const std::filesystem::path& directory);
// rename(2): replaces `to` atomically.
Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to);
// Removing a file that is already gone succeeds.
Status remove_file(const std::filesystem::path& path);
// Creates the directory and its missing parents.
Status create_directory_tree(const std::filesystem::path& directory);

// Writes `contents` to `path` so that a crash leaves either the old file or
// the new one: a temporary file beside it, forced to disk, renamed over the
// path, and the directory forced to disk.
Status write_file_atomically(const std::filesystem::path& path, std::string_view contents);

}  // namespace velmora
