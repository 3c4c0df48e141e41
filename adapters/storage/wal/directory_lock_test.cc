/*
 * Checks that a held lock refuses a second acquire from the same process and from a forked child,
 * and that release or destruction lets the next acquire succeed.
 */
#include "adapters/storage/wal/directory_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "adapters/storage/wal/test_support.h"

namespace velmora {
namespace {

TEST(DirectoryLockTest, ASecondHolderInThisProcessIsRefusedUntilRelease) {
  testing::ScratchDirectory scratch;
  const auto directory = scratch / "db";
  auto first = DirectoryLock::acquire(directory);
  ASSERT_TRUE(first.has_value()) << first.error().to_text();
  EXPECT_TRUE(first->held());

  auto second = DirectoryLock::acquire(directory);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().to_text(),
            "I/O error: Database directory " + directory.string() + " is already open (in this process or another)");

  first->release();
  EXPECT_FALSE(first->held());
  auto third = DirectoryLock::acquire(directory);
  EXPECT_TRUE(third.has_value());
}

TEST(DirectoryLockTest, AnotherProcessIsRefusedWhileTheLockIsHeld) {
  testing::ScratchDirectory scratch;
  const auto directory = scratch / "db";
  // Asks a child process whether it can take the lock: exit status 0 when it could.
  auto child_acquires = [&] {
    const pid_t child = ::fork();
    // _exit ends the child without running the test framework's exit handlers or flushing buffers
    // copied from the parent. The child's acquire opens the lock file anew, so the parent's lock
    // blocks it.
    if (child == 0) _exit(DirectoryLock::acquire(directory).has_value() ? 0 : 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  {
    auto held = DirectoryLock::acquire(directory);
    ASSERT_TRUE(held.has_value());
    EXPECT_FALSE(child_acquires());
  }
  EXPECT_TRUE(child_acquires());
}

}  // namespace
}  // namespace velmora
