#include "core/common/reader_writer_lock.h"

#include <thread>

namespace velmora {
namespace {

// Spinning pays while the holder is running on another core and is about to
// release; yielding lets a holder that shares our core run; beyond that the
// waiter sleeps.
constexpr int kSpins = 100;
constexpr int kYields = 10;

void relax_cpu() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

template <typename Ready>
uint32_t ReaderWriterLock::wait_until(Ready ready) {
  for (int spin = 0; spin < kSpins; ++spin) {
    const uint32_t state = state_.load(std::memory_order_acquire);
    if (ready(state)) return state;
    relax_cpu();
  }
  for (int yield = 0; yield < kYields; ++yield) {
    const uint32_t state = state_.load(std::memory_order_acquire);
    if (ready(state)) return state;
    std::this_thread::yield();
  }
  // Setting the sleepers bit and testing the word is one atomic step taken
  // under the sleep mutex. A release that comes after it sees the bit and
  // must take the mutex to wake us, which it can only do once we wait; a
  // release that comes before it is seen by the test.
  std::unique_lock guard(sleep_mutex_);
  while (true) {
    const uint32_t state = state_.fetch_or(kSleepers, std::memory_order_acquire);
    if (ready(state)) return state;
    sleepers_.wait(guard);
  }
}

void ReaderWriterLock::wake_sleepers() {
  {
    std::lock_guard guard(sleep_mutex_);
    // Every sleeper wakes up and sets the bit again if it has to sleep on.
    state_.fetch_and(~kSleepers, std::memory_order_relaxed);
  }
  sleepers_.notify_all();
}

void ReaderWriterLock::lock_shared_contended() {
  while (true) {
    // Take back the optimistic count, which a writer may be waiting on to
    // drain, and wait for the writer to finish.
    const uint32_t previous = state_.fetch_sub(kReader, std::memory_order_relaxed);
    if ((previous & kSleepers) != 0) wake_sleepers();
    wait_until([](uint32_t state) { return (state & kWriter) == 0; });
    if ((state_.fetch_add(kReader, std::memory_order_acquire) & kWriter) == 0) return;
  }
}

void ReaderWriterLock::lock_contended() {
  // First claim the writer bit, which keeps other writers and new readers
  // out, then wait for the readers inside to leave.
  uint32_t state = state_.load(std::memory_order_relaxed);
  while (true) {
    if ((state & kWriter) == 0) {
      if (state_.compare_exchange_weak(state, state | kWriter, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
        break;
      }
      continue;
    }
    state = wait_until([](uint32_t word) { return (word & kWriter) == 0; });
  }
  wait_until([](uint32_t word) { return (word & kReaderMask) == 0; });
}

}  // namespace velmora
