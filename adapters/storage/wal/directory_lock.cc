/*
 * Takes an exclusive non-blocking flock on the directory's lock file, creating the directory and
 * the file when missing. The opened file is moved into the returned DirectoryLock, so the lock
 * lasts as long as that object keeps the file open.
 */
#include "adapters/storage/wal/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "adapters/storage/wal/log_format.h"

namespace velmora {

Result<DirectoryLock> DirectoryLock::acquire(const std::filesystem::path& directory) {
  if (Status status = create_directory_tree(directory); !status) return failure(std::move(status.error()));
  auto file = PosixFile::open(directory / log_format::kLockFileName, O_RDWR | O_CREAT);
  if (!file) return failure(std::move(file.error()));
  int result;
  do {
    result = ::flock(file->descriptor(), LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    // With LOCK_NB a lock held elsewhere fails at once with EWOULDBLOCK instead of waiting.
    if (errno == EWOULDBLOCK) {
      return failure(Error::io("Database directory " + directory.string() +
                               " is already open (in this process or another)"));
    }
    return failure(os_error("lock", directory / log_format::kLockFileName, errno));
  }
  return DirectoryLock(std::move(*file));
}

}  // namespace velmora
