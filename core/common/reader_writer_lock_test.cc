#include "core/common/reader_writer_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace velmora {
namespace {

TEST(ReaderWriterLockTest, ReadersShareAndWritersExclude) {
  ReaderWriterLock lock;
  lock.lock_shared();
  EXPECT_TRUE(lock.try_lock_shared());
  EXPECT_FALSE(lock.try_lock());
  lock.unlock_shared();
  EXPECT_FALSE(lock.try_lock());
  lock.unlock_shared();

  ASSERT_TRUE(lock.try_lock());
  EXPECT_FALSE(lock.try_lock_shared());
  EXPECT_FALSE(lock.try_lock());
  lock.unlock();
  EXPECT_TRUE(lock.try_lock_shared());
  lock.unlock_shared();
}

TEST(ReaderWriterLockTest, AWaitingWriterHoldsBackNewReaders) {
  ReaderWriterLock lock;
  lock.lock_shared();
  std::atomic<bool> writer_inside{false};
  std::thread writer([&] {
    lock.lock();
    writer_inside = true;
    lock.unlock();
  });
  // Once the writer has asked for the lock, new readers are turned away even
  // though a reader is still inside.
  while (lock.try_lock_shared()) {
    lock.unlock_shared();
    std::this_thread::yield();
  }
  EXPECT_FALSE(writer_inside.load());
  // Long enough for the writer to go to sleep: the release must wake it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  lock.unlock_shared();
  writer.join();
  EXPECT_TRUE(writer_inside.load());
  EXPECT_TRUE(lock.try_lock_shared());
  lock.unlock_shared();
}

// Readers that overlap without pause would keep a reader-preferring lock
// from ever going free; the writers must still get through, and no reader may
// see a write half done. Writers now and then hold the lock long enough for
// the waiters to sleep.
TEST(ReaderWriterLockTest, StressKeepsWritesWholeAndLetsWritersThrough) {
  ReaderWriterLock lock;
  int64_t first = 0;
  int64_t second = 0;
  constexpr int kWriters = 2;
  constexpr int kReaders = 3;
  constexpr int kWritesPerWriter = 2000;
  std::atomic<int> writers_left{kWriters};
  std::atomic<int64_t> torn_reads{0};

  std::vector<std::thread> threads;
  for (int reader = 0; reader < kReaders; ++reader) {
    threads.emplace_back([&] {
      while (writers_left.load() > 0) {
        std::shared_lock guard(lock);
        const int64_t seen = first;
        std::this_thread::yield();
        if (seen != second || first != second) ++torn_reads;
      }
    });
  }
  for (int writer = 0; writer < kWriters; ++writer) {
    threads.emplace_back([&] {
      for (int write = 0; write < kWritesPerWriter; ++write) {
        std::unique_lock guard(lock);
        ++first;
        if (write % 500 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ++second;
      }
      --writers_left;
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(first, kWriters * kWritesPerWriter);
  EXPECT_EQ(second, kWriters * kWritesPerWriter);
  EXPECT_EQ(torn_reads.load(), 0);
}

}  // namespace
}  // namespace velmora
