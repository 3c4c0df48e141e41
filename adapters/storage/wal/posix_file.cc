/*
 * Wraps a POSIX file descriptor and the path it was opened from, and turns each failing system
 * call into an Io error through os_error. Open, close, ftruncate and write retry on EINTR.
 * write_file_atomically composes the helpers in a fixed order: write a temporary file, sync it,
 * close it, rename it over the target, then sync the directory. The file and directory helpers
 * below the class share only os_error.
 */
#include "adapters/storage/wal/posix_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "adapters/storage/wal/log_format.h"

namespace velmora {

// The source is left with descriptor -1, so its destructor closes nothing.
PosixFile::PosixFile(PosixFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), path_(std::move(other.path_)) {}

PosixFile& PosixFile::operator=(PosixFile&& other) noexcept {
  if (this != &other) {
    // The descriptor this handle owns is closed before the other's is taken.
    close();
    descriptor_ = std::exchange(other.descriptor_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

// The reason text comes from std::generic_category, which maps errno values to their standard
// messages.
Error os_error(std::string_view action, const std::filesystem::path& path, int errno_value) {
  return Error::io("Cannot " + std::string(action) + " " + path.string() + ": " +
                   std::generic_category().message(errno_value));
}

Result<PosixFile> PosixFile::open(const std::filesystem::path& path, int flags, unsigned mode) {
  int descriptor;
  do {
    // O_CLOEXEC keeps the descriptor out of programs started with exec. open(2) reads `mode` only
    // when a file is created.
    descriptor = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return failure(os_error("open", path, errno));
  return PosixFile(descriptor, path);
}

Result<std::optional<PosixFile>> PosixFile::open_if_exists(const std::filesystem::path& path, int flags) {
  int descriptor;
  do {
    descriptor = ::open(path.c_str(), flags | O_CLOEXEC);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) {
    // ENOENT alone becomes an empty optional; every other errno is a failure.
    if (errno == ENOENT) return std::optional<PosixFile>();
    return failure(os_error("open", path, errno));
  }
  return std::optional<PosixFile>(PosixFile(descriptor, path));
}

Status PosixFile::write_all(std::string_view data) {
  while (!data.empty()) {
    // write(2) advances the file position, so each pass continues where the last one stopped.
    const ssize_t written = ::write(descriptor_, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return failure(os_error("write", path_, errno));
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

Result<size_t> PosixFile::read_some(char* into, size_t size) {
  while (true) {
    // One read(2), retried only when interrupted; a short count is returned as it is.
    const ssize_t read_count = ::read(descriptor_, into, size);
    if (read_count >= 0) return static_cast<size_t>(read_count);
    if (errno != EINTR) return failure(os_error("read", path_, errno));
  }
}

Status PosixFile::sync() {
  // fdatasync is called once, with no retry on EINTR.
  if (::fdatasync(descriptor_) != 0) return failure(os_error("sync", path_, errno));
  return {};
}

Status PosixFile::truncate(uint64_t size) {
  int result;
  do {
    result = ::ftruncate(descriptor_, static_cast<off_t>(size));
  } while (result != 0 && errno == EINTR);
  if (result != 0) return failure(os_error("truncate", path_, errno));
  return {};
}

Result<uint64_t> PosixFile::size() const {
  struct stat status;
  if (::fstat(descriptor_, &status) != 0) return failure(os_error("stat", path_, errno));
  return static_cast<uint64_t>(status.st_size);
}

void PosixFile::close() {
  // The descriptor is gone after close(2) even when it reports an error, so
  // there is nothing to retry.
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = -1;
}

Status sync_directory(const std::filesystem::path& directory) {
  // A directory is opened read-only so that it can be passed to fsync. The handle is closed when
  // the function returns.
  auto handle = PosixFile::open(directory, O_RDONLY | O_DIRECTORY);
  if (!handle) return failure(std::move(handle.error()));
  if (::fsync(handle->descriptor()) != 0) return failure(os_error("sync directory", directory, errno));
  return {};
}

Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return failure(os_error("rename", from, errno));
  return {};
}

Status remove_file(const std::filesystem::path& path) {
  // unlink's ENOENT counts as success.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return failure(os_error("remove", path, errno));
  return {};
}

Status create_directory_tree(const std::filesystem::path& directory) {
  std::error_code code;
  // The error_code overload reports failure instead of throwing, and its value is passed on as the
  // errno.
  std::filesystem::create_directories(directory, code);
  if (code) return failure(os_error("create directory", directory, code.value()));
  return {};
}

Status write_file_atomically(const std::filesystem::path& path, std::string_view contents) {
  std::filesystem::path temporary = path;
  temporary += log_format::kTemporarySuffix;
  {
    auto file = PosixFile::open(temporary, O_WRONLY | O_CREAT | O_TRUNC);
    if (!file) return failure(std::move(file.error()));
    Status status = file->write_all(contents);
    if (status) status = file->sync();
    if (!status) {
      // The descriptor is closed before the temporary file is removed.
      file->close();
      (void)remove_file(temporary);
      return status;
    }
  }
  if (Status status = rename_file(temporary, path); !status) {
    (void)remove_file(temporary);
    return status;
  }
  // A bare file name has an empty parent path and lives in the current directory, so "." is synced
  // instead.
  return sync_directory(path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path());
}

}  // namespace velmora
