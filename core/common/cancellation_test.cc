/*
 * Checks `Cancellation`: with no request, deadline or poller it never stops; the first reason
 * given wins even across threads; an elapsed deadline reports TimedOut with its text; and the
 * poller is asked at most once per interval.
 */
#include "core/common/cancellation.h"

#include <gtest/gtest.h>

#include <thread>

namespace velmora {
namespace {

TEST(CancellationTest, RunsToTheEndUnlessAsked) {
  Cancellation cancellation;
  for (int check = 0; check < 1000; ++check) ASSERT_FALSE(cancellation.should_stop());
  EXPECT_EQ(cancellation.reason(), Cancellation::Reason::None);
}

TEST(CancellationTest, CancelFromAnotherThreadKeepsTheFirstReason) {
  Cancellation cancellation;
  std::thread([&] { cancellation.cancel(); }).join();
  cancellation.cancel(Cancellation::Reason::TimedOut);
  EXPECT_TRUE(cancellation.should_stop());
  EXPECT_EQ(cancellation.reason(), Cancellation::Reason::Interrupted);
  EXPECT_EQ(cancellation.error().kind(), ErrorKind::Interrupted);
  EXPECT_EQ(cancellation.error().to_text(), "Interrupted");
}

TEST(CancellationTest, DeadlineStopsWithATimeout) {
  Cancellation cancellation;
  // A zero timeout has already passed by the first check, and `format_double(0)` makes the text "0
  // s".
  cancellation.set_timeout(std::chrono::milliseconds(0));
  EXPECT_TRUE(cancellation.should_stop());
  EXPECT_EQ(cancellation.reason(), Cancellation::Reason::TimedOut);
  EXPECT_EQ(cancellation.error().to_text(), "Timed out after 0 s");
}

TEST(CancellationTest, PollerIsAskedAtMostOncePerInterval) {
  Cancellation cancellation;
  int polls = 0;
  // The first call polls because `next_poll_` starts at the clock's epoch. The second falls inside
  // the hour and is skipped, so the count stays at 1.
  cancellation.set_poller([&] { return ++polls == 2; }, std::chrono::hours(1));
  EXPECT_FALSE(cancellation.should_stop());
  EXPECT_FALSE(cancellation.should_stop());
  EXPECT_EQ(polls, 1);

  Cancellation eager;
  int eager_polls = 0;
  // A zero interval polls on every call, so the second poll returns true and stops the work as
  // Interrupted.
  eager.set_poller([&] { return ++eager_polls == 2; }, std::chrono::nanoseconds(0));
  EXPECT_FALSE(eager.should_stop());
  EXPECT_TRUE(eager.should_stop());
  EXPECT_EQ(eager.reason(), Cancellation::Reason::Interrupted);
}

}  // namespace
}  // namespace velmora
