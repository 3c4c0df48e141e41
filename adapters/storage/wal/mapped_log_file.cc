/*
 * Keeps an append-only log file with room reserved ahead of its end. Appends are copied into a
 * shared mapping of that room, or written with pwrite when mmap refuses the file. reserve() grows
 * the file with posix_fallocate and remaps a window that starts at the page holding size_.
 * append() and cut() move size_ inside that room and keep every byte past it zero. close() unmaps
 * and truncates back to size_. Moves hand over the descriptor, the window and the sizes, leaving
 * the source with nothing to unmap or truncate.
 */
#include "adapters/storage/wal/mapped_log_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace velmora {
namespace {

uint64_t page_size() {
  // The page size is asked for once; when sysconf reports no positive value, 4096 is used.
  static const uint64_t size = [] {
    const long reported = ::sysconf(_SC_PAGESIZE);
    return reported > 0 ? static_cast<uint64_t>(reported) : uint64_t{4096};
  }();
  return size;
}

// mmap needs a page-aligned file offset: with 4096-byte pages, offset 5000 rounds down to 4096.
uint64_t round_down_to_page(uint64_t offset) { return offset - offset % page_size(); }

}  // namespace

// The source keeps no window and zero sizes, and its moved-from file is not open, so its
// destructor's close() does nothing.
MappedLogFile::MappedLogFile(MappedLogFile&& other) noexcept
    : file_(std::move(other.file_)),
      size_(std::exchange(other.size_, 0)),
      reserved_(std::exchange(other.reserved_, 0)),
      reserve_step_(other.reserve_step_),
      window_(std::exchange(other.window_, nullptr)),
      window_start_(std::exchange(other.window_start_, 0)),
      window_size_(std::exchange(other.window_size_, 0)),
      unmappable_(std::exchange(other.unmappable_, false)) {}

MappedLogFile& MappedLogFile::operator=(MappedLogFile&& other) noexcept {
  if (this != &other) {
    (void)close();
    file_ = std::move(other.file_);
    size_ = std::exchange(other.size_, 0);
    reserved_ = std::exchange(other.reserved_, 0);
    reserve_step_ = other.reserve_step_;
    window_ = std::exchange(other.window_, nullptr);
    window_start_ = std::exchange(other.window_start_, 0);
    window_size_ = std::exchange(other.window_size_, 0);
    unmappable_ = std::exchange(other.unmappable_, false);
  }
  return *this;
}

Result<MappedLogFile> MappedLogFile::create(const std::filesystem::path& path, uint64_t reserve_step) {
  // O_EXCL makes creation fail when the path already exists.
  auto file = PosixFile::open(path, O_RDWR | O_CREAT | O_EXCL);
  if (!file) return failure(std::move(file.error()));
  return MappedLogFile(std::move(*file), 0, std::max<uint64_t>(reserve_step, 1));
}

Result<MappedLogFile> MappedLogFile::open_existing(const std::filesystem::path& path, uint64_t reserve_step) {
  auto file = PosixFile::open(path, O_RDWR);
  if (!file) return failure(std::move(file.error()));
  // reserved_ starts at the file's length, and window_ starts empty. The first append therefore
  // reserves room and maps it.
  auto size = file->size();
  if (!size) return failure(std::move(size.error()));
  return MappedLogFile(std::move(*file), *size, std::max<uint64_t>(reserve_step, 1));
}

void MappedLogFile::unmap() {
  if (window_ == nullptr) return;
  ::munmap(window_, static_cast<size_t>(window_size_));
  window_ = nullptr;
  window_start_ = 0;
  window_size_ = 0;
}

// For example, with 4096-byte pages, size_ 5000, reserved_ 5000, step 7000 and needed 5010, the
// target is max(5010, 12000) = 12000. The window then maps from 4096 and is 7904 bytes long. A
// failed posix_fallocate returns before unmap(), so the old window and size_ stay as they were.
Status MappedLogFile::reserve(uint64_t needed) {
  if (needed > reserved_) {
    // Not rounded to pages: the mapping may reach past the end of the file
    // within its last page, but nothing is copied beyond reserved_.
    const uint64_t target = std::max(needed, reserved_ + reserve_step_);
    // posix_fallocate returns its error number instead of setting errno, so that number is passed
    // on.
    const int error = ::posix_fallocate(file_.descriptor(), static_cast<off_t>(reserved_),
                                        static_cast<off_t>(target - reserved_));
    if (error != 0) return failure(os_error("reserve room in", file_.path(), error));
    reserved_ = target;
  }
  // Once mmap has failed, mapping is not tried again. The room is still reserved, and append
  // writes into it.
  if (unmappable_) return {};
  // Map from the page that holds the end of the appended bytes to the end of
  // the room; what lies before it is written and needs no mapping.
  unmap();
  const uint64_t start = round_down_to_page(size_);
  void* window = ::mmap(nullptr, static_cast<size_t>(reserved_ - start), PROT_READ | PROT_WRITE, MAP_SHARED,
                        file_.descriptor(), static_cast<off_t>(start));
  if (window == MAP_FAILED) {
    // A refused mapping is not an error: appends fall back to write_at for the rest of this file's
    // life.
    unmappable_ = true;
    return {};
  }
  window_ = static_cast<char*>(window);
  window_start_ = start;
  window_size_ = reserved_ - start;
  return {};
}

// Uses pwrite, so the descriptor's file position is neither used nor moved. The loop retries short
// writes and EINTR, advancing the offset by what each call wrote.
Status MappedLogFile::write_at(uint64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::pwrite(file_.descriptor(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return failure(os_error("write", file_.path(), errno));
    }
    bytes.remove_prefix(static_cast<size_t>(written));
    offset += static_cast<uint64_t>(written);
  }
  return {};
}

Status MappedLogFile::append(std::string_view bytes) {
  if (!is_open()) return failure(Error::io("Cannot write " + file_.path().string() + ": the file is closed"));
  if (bytes.empty()) return {};
  const uint64_t end = size_ + bytes.size();
  // Room is reserved when the append would pass reserved_, and also when no window exists yet and
  // mapping has not been ruled out.
  if (end > reserved_ || (window_ == nullptr && !unmappable_)) {
    if (Status status = reserve(end); !status) return status;
  }
  if (window_ != nullptr) {
    std::memcpy(window_ + (size_ - window_start_), bytes.data(), bytes.size());
  } else if (Status status = write_at(size_, bytes); !status) {
    // Part of it may be written: put the zeros of the room back.
    (void)write_at(size_, std::string(bytes.size(), '\0'));
    return status;
  }
  // size_ moves only once every byte is in place, so a failed append leaves size() as it was.
  size_ = end;
  return {};
}

Status MappedLogFile::cut(uint64_t size) {
  // A size at or past size_ takes nothing back.
  if (size >= size_) return {};
  // Inside the window the bytes are cleared with memset; otherwise zeros are written with pwrite.
  // With window_start_ 4096, cutting to 5000 clears in memory, while cutting to 3000 writes.
  if (window_ != nullptr && size >= window_start_) {
    std::memset(window_ + (size - window_start_), 0, static_cast<size_t>(size_ - size));
  } else if (Status status = write_at(size, std::string(static_cast<size_t>(size_ - size), '\0')); !status) {
    return status;
  }
  size_ = size;
  return {};
}

Status MappedLogFile::sync() { return file_.sync(); }

Status MappedLogFile::close() {
  if (!is_open()) return {};
  unmap();
  Status status;
  // Truncation happens only when room was reserved past the appended bytes: size_ 5000 with
  // reserved_ 12000 cuts the file to 5000. The descriptor is closed even when truncation fails,
  // and that failure is what is returned.
  if (reserved_ > size_) status = file_.truncate(size_);
  file_.close();
  size_ = 0;
  reserved_ = 0;
  unmappable_ = false;
  return status;
}

}  // namespace velmora
