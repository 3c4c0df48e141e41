#pragma once

#include <filesystem>

#include "adapters/storage/wal/posix_file.h"
#include "core/common/error.h"

namespace velmora {

// Keeps one database directory to one open database at a time: an advisory
// lock (flock) on the file "LOCK" in the directory, held until the lock is
// released or destroyed, or the process ends. A second acquire fails whether
// it comes from another process or from this one, since every acquire opens
// the file anew and flock locks belong to the open file.
class DirectoryLock {
 public:
  DirectoryLock() = default;
  DirectoryLock(DirectoryLock&&) noexcept = default;
  DirectoryLock& operator=(DirectoryLock&&) noexcept = default;

  // Creates the directory when it is missing. Fails with an Io error naming
  // the directory when another holder has it.
  static Result<DirectoryLock> acquire(const std::filesystem::path& directory);

  bool held() const { return file_.is_open(); }
  void release() { file_.close(); }

 private:
  explicit DirectoryLock(PosixFile file) : file_(std::move(file)) {}

  PosixFile file_;
};

}  // namespace velmora
