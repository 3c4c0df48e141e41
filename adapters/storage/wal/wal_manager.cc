/*
 * Writes the database's log into files numbered by sequence in one directory, under a single mutex
 * taken by every append, sync and file switch. open builds the manager, starts the background
 * syncer when batched mode asks for it and picks the file to continue in. commit and log both lead
 * into append_locked, which switches files when one is full or broken, appends a block whole, and
 * then syncs inline or leaves the sync to background_sync_loop. A failed sync sets failed_, which
 * every later append returns. checkpoint appends a marker, moves to a new file, writes and
 * verifies a snapshot and metadata, and then deletes what the snapshot covers.
 */
#include "adapters/storage/wal/wal_manager.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "adapters/storage/wal/checkpoint_meta.h"
#include "adapters/storage/wal/log_files.h"
#include "adapters/storage/wal/log_format.h"
#include "core/common/log.h"

namespace velmora {
namespace {

constexpr std::string_view kLogTarget = "velmora_adapters::storage::wal";

// The marker that opens every file the writer starts. It belongs to no
// transaction.
constexpr TxId kNoTransaction{0};

// Wall-clock milliseconds since the Unix epoch, stored in snapshot and checkpoint metadata; sync
// timing uses steady_clock instead.
uint64_t unix_time_ms() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

}  // namespace

WalManager::WalManager(std::filesystem::path directory, WalOptions options)
    : directory_(std::move(directory)), options_(std::move(options)) {
  last_sync_ = now();
}

// Closing joins the syncer thread, which holds a raw pointer to this object, before any member is
// destroyed; the status has nowhere to go and is dropped.
WalManager::~WalManager() { (void)close(); }

std::chrono::steady_clock::time_point WalManager::now() const {
  // The injected clock serves the batched test in append_locked; background_sync_loop times itself
  // with steady_clock directly.
  return options_.clock ? options_.clock() : std::chrono::steady_clock::now();
}

Result<std::unique_ptr<WalManager>> WalManager::open(const std::filesystem::path& log_directory, WalOptions options,
                                                     const WalResume& resume) {
  // A zero batch_size or max_unsynced_batches would make the limit in append_locked's background
  // wait 0, which no unsigned count is below. A zero max_file_size would start a new file before
  // every append.
  if (options.batch_size == 0 || options.max_file_size == 0 || options.max_unsynced_batches == 0) {
    return failure(Error::invalid_value("WAL batch size, file size and unsynced batches must be positive"));
  }
  if (Status status = create_directory_tree(log_directory); !status) return failure(std::move(status.error()));
  std::unique_ptr<WalManager> manager(new WalManager(log_directory, std::move(options)));
  if (manager->syncs_in_background()) manager->syncer_ = std::thread([raw = manager.get()] { raw->background_sync_loop(); });
  std::unique_lock lock(manager->mutex_);
  // Recovery left the file ending in bytes it could not read or in unfilled room, so writing
  // continues in the next sequence's file.
  if (resume.start_new_file) {
    if (Status status = manager->start_file_locked(resume.sequence + 1); !status) {
      return failure(std::move(status.error()));
    }
    return manager;
  }
  const std::filesystem::path path = log_directory / log_file_name(resume.sequence);
  std::error_code code;
  const bool exists = std::filesystem::exists(path, code);
  if (!exists) {
    if (Status status = manager->start_file_locked(resume.sequence); !status) return failure(std::move(status.error()));
    return manager;
  }
  auto file = MappedLogFile::open_existing(path, manager->options_.reserve_step);
  if (!file) return failure(std::move(file.error()));
  manager->file_ = std::move(*file);
  manager->sequence_ = resume.sequence;
  manager->file_size_ = manager->file_.size();
  if (resume.abort_pending) {
    LogBlock abort;
    if (Status status = abort.add(WalRecord::TxAbort{kNoTransaction}); !status) return failure(std::move(status.error()));
    if (Status status = manager->append_locked(lock, abort.bytes(), 1, false); !status) {
      return failure(std::move(status.error()));
    }
  }
  return manager;
}

Status WalManager::usable_locked() const {
  if (failed_) return failure(*failed_);
  if (closed_ || !file_.is_open()) return failure(Error::internal("WAL writer not available"));
  return {};
}

Status WalManager::start_file_locked(uint64_t sequence) {
  // What the old file holds must be on disk before anything in the new one
  // can be: recovery reads the files in order and would otherwise replay
  // later commits without earlier ones.
  if (file_.is_open()) {
    if (Status status = sync_locked(); !status) return status;
  }
  // Never append to a file someone else left at that sequence: take the next
  // free one.
  MappedLogFile file;
  // Each sequence whose file cannot be created but already exists is skipped: if 5 exists, 6 is
  // tried, and so on. A failure with no file in the way is returned.
  while (true) {
    const std::filesystem::path path = directory_ / log_file_name(sequence);
    auto opened = MappedLogFile::create(path, options_.reserve_step);
    if (opened) {
      file = std::move(*opened);
      break;
    }
    std::error_code code;
    if (!std::filesystem::exists(path, code)) return failure(std::move(opened.error()));
    ++sequence;
  }
  if (Status status = sync_directory(directory_); !status) return status;
  file_ = std::move(file);
  sequence_ = sequence;
  file_size_ = 0;
  needs_new_file_ = false;
  // The opening marker is the file's own: it counts towards neither the
  // records written nor the batch.
  LogBlock abort;
  if (Status status = abort.add(WalRecord::TxAbort{kNoTransaction}); !status) return status;
  // The marker is written straight to the file, bypassing append_locked, so no sync policy runs
  // for it; a failed write marks the file for replacement at the next append.
  if (Status status = file_.append(abort.bytes()); !status) {
    needs_new_file_ = true;
    return status;
  }
  file_size_ = abort.bytes().size();
  bytes_logged_ += file_size_;
  return {};
}

Status WalManager::append_locked(std::unique_lock<std::mutex>& lock, std::string_view bytes, uint64_t records,
                                 bool is_commit) {
  if (Status status = usable_locked(); !status) return status;
  // The size test runs before appending, so a block that follows a file of max_file_size - 1 bytes
  // still goes into that file.
  if (needs_new_file_ || file_size_ >= options_.max_file_size) {
    if (Status status = start_file_locked(sequence_ + 1); !status) return status;
  }
  const uint64_t before = file_size_;
  if (Status status = file_.append(bytes); !status) {
    // An append is all or nothing; should a torn block remain all the same,
    // the file is done.
    if (file_.size() != before) needs_new_file_ = true;
    return status;
  }
  file_size_ += bytes.size();
  bytes_logged_ += bytes.size();
  records_written_ += records;
  records_since_sync_ += records;
  if (syncs_in_background()) {
    // The two are equal only when nothing was waiting before this append: the first unsynced
    // record starts the interval and wakes the syncer.
    if (records_since_sync_ == records) {
      first_unsynced_ = std::chrono::steady_clock::now();
      sync_wanted_.notify_one();
    } else if (records_since_sync_ >= options_.batch_size && records_since_sync_ - records < options_.batch_size) {
      sync_wanted_.notify_one();
    }
    // The disk has fallen behind: wait for it rather than let the window a
    // power failure can take grow without bound. These records are written
    // and acknowledged either way.
    sync_done_.wait(lock, [&] {
      return failed_ || closed_ || records_since_sync_ < options_.max_unsynced_batches * options_.batch_size;
    });
    return {};
  }
  bool sync_now = false;
  switch (options_.sync_mode) {
    case WalSyncMode::SyncOnCommit: sync_now = is_commit; break;
    case WalSyncMode::Batched:
      // With the default 100 ms interval, an append made 150 ms after the last sync triggers a
      // sync even if only a few records wait.
      sync_now = records_since_sync_ >= options_.batch_size || now() - last_sync_ >= options_.sync_interval;
      break;
    case WalSyncMode::FlushOnly: break;
  }
  if (!sync_now) return {};
  if (Status status = sync_locked(); !status) {
    // The block was not acknowledged: take it back so that it is not
    // replayed. Whether the blocks before it reached the disk is unknown.
    (void)file_.cut(before);
    file_size_ = before;
    return status;
  }
  return {};
}

void WalManager::background_sync_loop() {
  std::unique_lock lock(mutex_);
  while (true) {
    sync_wanted_.wait(lock, [&] { return stopping_ || records_since_sync_ > 0; });
    if (stopping_) return;
    sync_wanted_.wait_until(lock, first_unsynced_ + options_.sync_interval,
                            [&] { return stopping_ || records_since_sync_ >= options_.batch_size; });
    if (stopping_ || failed_ || !file_.is_open()) return;
    if (records_since_sync_ == 0) continue;  // a new file's sync took them meanwhile
    // Records appended while the file syncs unlocked stay counted for the next round; only these
    // are subtracted.
    const uint64_t covered = records_since_sync_;
    const auto started = std::chrono::steady_clock::now();
    // A descriptor of our own, so that the file may be switched meanwhile.
    const int descriptor = ::dup(file_.descriptor());
    int result;
    int error_number = 0;
    // If dup fails, the sync runs on the shared descriptor with the lock held, so the file cannot
    // be switched under it.
    if (descriptor >= 0) {
      lock.unlock();
      result = ::fdatasync(descriptor);
      if (result != 0) error_number = errno;
      ::close(descriptor);
      lock.lock();
    } else {
      result = ::fdatasync(file_.descriptor());
      if (result != 0) error_number = errno;
    }
    if (result != 0) {
      failed_ = Error::io("The log cannot be written after a failed sync: " +
                          os_error("sync", directory_ / log_file_name(sequence_), error_number).to_text());
      sync_done_.notify_all();
      return;
    }
    ++sync_count_;
    // min keeps the counter from wrapping below zero when an inline sync reset it to 0 and fewer
    // than covered records have come since.
    records_since_sync_ -= std::min(covered, records_since_sync_);
    last_sync_ = started;
    if (records_since_sync_ > 0) first_unsynced_ = started;
    sync_done_.notify_all();
  }
}

Status WalManager::sync_locked() {
  if (Status status = file_.sync(); !status) {
    failed_ = Error::io("The log cannot be written after a failed sync: " + status.error().to_text());
    return status;
  }
  ++sync_count_;
  // The whole file is on disk, so nothing is waiting any longer; waking sync_done_ releases
  // appenders held back in append_locked.
  records_since_sync_ = 0;
  last_sync_ = now();
  sync_done_.notify_all();
  return {};
}

Status WalManager::commit(LogBlock& block, TxId writer) {
  if (Status status = block.add(WalRecord::TxCommit{writer}); !status) return status;
  std::unique_lock lock(mutex_);
  return append_locked(lock, block.bytes(), block.record_count(), true);
}

Status WalManager::log(const WalRecord& record) {
  LogBlock block;
  if (Status status = block.add(record); !status) return status;
  std::unique_lock lock(mutex_);
  return append_locked(lock, block.bytes(), 1, record.type() == log_format::RecordType::TxCommit);
}

Status WalManager::sync() {
  std::lock_guard lock(mutex_);
  if (failed_) return failure(*failed_);
  if (!file_.is_open()) {
    records_since_sync_ = 0;
    last_sync_ = now();
    return {};
  }
  return sync_locked();
}

Status WalManager::rotate() {
  std::lock_guard lock(mutex_);
  if (Status status = usable_locked(); !status) return status;
  return start_file_locked(sequence_ + 1);
}

bool WalManager::checkpoint_due() const {
  std::lock_guard lock(mutex_);
  // With the default threshold this turns true once 64 << 20 bytes, opening markers included, have
  // been appended since the last checkpoint's rotation or since open.
  return bytes_logged_ - bytes_logged_at_checkpoint_ >= options_.checkpoint_threshold;
}

Status WalManager::checkpoint(TxId tx, EpochId epoch, SnapshotSource& source) {
  // checkpoint_mutex_ is held throughout, but mutex_ only around the rotation and the final
  // update, so commits go on while the snapshot is written.
  std::lock_guard checkpoint_lock(checkpoint_mutex_);
  uint64_t covered;
  uint64_t logged_at_rotation;
  {
    std::unique_lock lock(mutex_);
    LogBlock marker;
    if (Status status = marker.add(WalRecord::Checkpoint{tx}); !status) return status;
    if (Status status = append_locked(lock, marker.bytes(), 1, false); !status) return status;
    // The sync inside start_file_locked puts the marker and everything before it on disk; covered
    // becomes the new file's sequence S.
    if (Status status = start_file_locked(sequence_ + 1); !status) return status;
    covered = sequence_;
    // Bytes appended during the snapshot count towards the next checkpoint, because the baseline
    // is taken here.
    logged_at_rotation = bytes_logged_;
  }
  const uint64_t time_ms = unix_time_ms();
  const std::filesystem::path snapshot_path = directory_ / snapshot_file_name(covered);
  // The snapshot info records S, the epoch, tx and the wall time; a failed write returns before
  // any older file is touched.
  if (auto written = write_snapshot(snapshot_path, SnapshotInfo{covered, epoch, tx, time_ms}, source); !written) {
    return failure(std::move(written.error()));
  }
  // Read it back before anything it replaces is deleted.
  if (auto verified = verify_snapshot(snapshot_path); !verified) {
    (void)remove_file(snapshot_path);
    return failure(std::move(verified.error()));
  }
  // The metadata is written only after the snapshot verifies, so it never names an unreadable
  // snapshot.
  if (Status status = write_checkpoint(directory_, CheckpointMeta{epoch, covered, time_ms, tx}); !status) {
    return status;
  }
  {
    std::lock_guard lock(mutex_);
    last_checkpoint_epoch_ = epoch;
    bytes_logged_at_checkpoint_ = logged_at_rotation;
  }
  remove_covered_files(covered);
  return {};
}

void WalManager::remove_covered_files(uint64_t covered_sequence) {
  // Failing to delete a covered file loses nothing: recovery skips it, and
  // the next checkpoint tries again. It is reported, not returned.
  auto report = [](const Error& error) {
    emit_log(LogLevel::Warn, kLogTarget, "Could not remove a file the snapshot covers: " + error.to_text());
  };
  if (auto logs = list_log_files(directory_); logs) {
    for (const LogFile& file : *logs) {
      // Skips files not named by a sequence and those at or above S: with S = 12, files 1 to 11
      // are removed.
      if (!file.named_by_sequence || file.sequence >= covered_sequence) continue;
      if (Status status = remove_file(file.path); !status) report(status.error());
    }
  } else {
    report(logs.error());
  }
  if (auto snapshots = list_snapshot_files(directory_); snapshots) {
    for (const SnapshotFile& file : *snapshots) {
      if (file.sequence >= covered_sequence) continue;
      if (Status status = remove_file(file.path); !status) report(status.error());
    }
  } else {
    report(snapshots.error());
  }
  // Temporary snapshots of checkpoints that a crash interrupted.
  std::error_code code;
  for (std::filesystem::directory_iterator entries(directory_, code), end; !code && entries != end;
       entries.increment(code)) {
    const std::string name = entries->path().filename().string();
    if (name.starts_with(log_format::kSnapshotFilePrefix) && name.ends_with(log_format::kTemporarySuffix)) {
      if (Status status = remove_file(entries->path()); !status) report(status.error());
    }
  }
  if (Status status = sync_directory(directory_); !status) report(status.error());
}

Status WalManager::close() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return {};
    // stopping_ is set under the lock, which is then released so the syncer can take it, see the
    // flag and exit.
    stopping_ = true;
  }
  sync_wanted_.notify_all();
  if (syncer_.joinable()) syncer_.join();
  std::lock_guard lock(mutex_);
  // Checked again, because another close may have finished while this one waited for the join.
  if (closed_) return {};
  closed_ = true;
  sync_done_.notify_all();
  Status status;
  // Skips the sync after a failed one, whose outcome is final; the first error from sync or close
  // is returned.
  if (file_.is_open() && !failed_) status = file_.sync();
  if (Status closed = file_.close(); !closed && status) status = std::move(closed);
  return status;
}

uint64_t WalManager::current_sequence() const {
  std::lock_guard lock(mutex_);
  return sequence_;
}

uint64_t WalManager::current_file_size() const {
  std::lock_guard lock(mutex_);
  return file_size_;
}

uint64_t WalManager::records_written() const {
  std::lock_guard lock(mutex_);
  return records_written_;
}

uint64_t WalManager::sync_count() const {
  std::lock_guard lock(mutex_);
  return sync_count_;
}

uint64_t WalManager::bytes_since_checkpoint() const {
  std::lock_guard lock(mutex_);
  return bytes_logged_ - bytes_logged_at_checkpoint_;
}

std::optional<EpochId> WalManager::last_checkpoint_epoch() const {
  std::lock_guard lock(mutex_);
  return last_checkpoint_epoch_;
}

}  // namespace velmora
