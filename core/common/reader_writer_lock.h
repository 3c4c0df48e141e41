#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace velmora {

// A reader-writer lock for short critical sections, such as one lookup in a
// store table. Taking or releasing it in shared mode costs one atomic
// read-modify-write when no writer is about; it satisfies the standard
// SharedLockable requirements, so std::shared_lock and std::unique_lock work
// with it.
//
// Writers are preferred: once a writer asks for the lock, new readers wait
// until it is done, so a stream of readers can never keep a writer out. A
// thread that already holds the lock in shared mode must therefore not take
// it again, in either mode: a writer waiting in between would hold it up
// forever.
//
// A waiter first spins briefly, then yields, and then sleeps until a release
// wakes it; releases look for sleepers only in the lock word itself, so
// uncontended use never touches the sleeping machinery.
class ReaderWriterLock {
 public:
  ReaderWriterLock() = default;
  ReaderWriterLock(const ReaderWriterLock&) = delete;
  ReaderWriterLock& operator=(const ReaderWriterLock&) = delete;

  void lock_shared() {
    // Optimistically count this reader in; a writer that is about makes it
    // back off.
    const uint32_t previous = state_.fetch_add(kReader, std::memory_order_acquire);
    if ((previous & kWriter) != 0) [[unlikely]] lock_shared_contended();
  }

  bool try_lock_shared() {
    uint32_t state = state_.load(std::memory_order_relaxed);
    while ((state & kWriter) == 0) {
      if (state_.compare_exchange_weak(state, state + kReader, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
        return true;
      }
    }
    return false;
  }

  void unlock_shared() {
    const uint32_t previous = state_.fetch_sub(kReader, std::memory_order_release);
    if ((previous & kSleepers) != 0) [[unlikely]] wake_sleepers();
  }

  void lock() {
    uint32_t expected = 0;
    if (!state_.compare_exchange_strong(expected, kWriter, std::memory_order_acquire, std::memory_order_relaxed))
        [[unlikely]] {
      lock_contended();
    }
  }

  bool try_lock() {
    uint32_t expected = 0;
    return state_.compare_exchange_strong(expected, kWriter, std::memory_order_acquire, std::memory_order_relaxed);
  }

  void unlock() {
    const uint32_t previous = state_.fetch_and(~kWriter, std::memory_order_release);
    if ((previous & kSleepers) != 0) [[unlikely]] wake_sleepers();
  }

 private:
  // The lock word: the number of readers that hold the lock (or are about to
  // back off) in the low bits, a writer bit that is set from the moment a
  // writer claims the lock until it releases it, and a bit that tells
  // releases that some thread sleeps.
  static constexpr uint32_t kReader = 1;
  static constexpr uint32_t kReaderMask = (1u << 30) - 1;
  static constexpr uint32_t kWriter = 1u << 30;
  static constexpr uint32_t kSleepers = 1u << 31;

  void lock_shared_contended();
  void lock_contended();
  // Waits until `ready` holds for the lock word and returns the word that
  // satisfied it, read with acquire ordering.
  template <typename Ready>
  uint32_t wait_until(Ready ready);
  void wake_sleepers();

  std::atomic<uint32_t> state_{0};
  std::mutex sleep_mutex_;
  std::condition_variable sleepers_;
};

}  // namespace velmora
