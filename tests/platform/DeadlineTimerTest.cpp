// TDeadlineTimer: one event at the moment asked for, to well below a millisecond, which
// pacing writes to the device line needs; re-armed, cancelled, or asked for a moment past.
#include <gtest/gtest.h>

#include <chrono>

#include "EventLoop.h"
#include "platform/vcl/DeadlineTimer.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

TEST(DeadlineTimer, FiresOnceAtTheMomentAskedFor) {
  int fired = 0;
  TClock::time_point at{};
  vcl::TDeadlineTimer timer([&] {
    ++fired;
    at = TClock::now();
  });
  EXPECT_FALSE(timer.Armed());
  const auto when = TClock::now() + 1500us;  // between two milliseconds
  timer.FireAt(when);
  EXPECT_TRUE(timer.Armed());
  EXPECT_EQ(timer.When(), when);
  ASSERT_TRUE(loopback::PumpUntil([&] { return fired == 1; }));
  EXPECT_GE(at, when);
  EXPECT_FALSE(timer.Armed());
  loopback::PumpFor(20ms);
  EXPECT_EQ(fired, 1);
}

TEST(DeadlineTimer, ALaterMomentReplacesTheEarlierAndCancelStopsIt) {
  int fired = 0;
  vcl::TDeadlineTimer timer([&] { ++fired; });
  timer.FireAt(TClock::now() + 5ms);
  timer.FireAt(TClock::now() + 60ms);
  loopback::PumpFor(30ms);
  EXPECT_EQ(fired, 0);
  ASSERT_TRUE(loopback::PumpUntil([&] { return fired == 1; }, 1s));

  timer.FireAt(TClock::now() + 5ms);
  timer.Cancel();
  EXPECT_FALSE(timer.Armed());
  loopback::PumpFor(30ms);
  EXPECT_EQ(fired, 1);
}

TEST(DeadlineTimer, AMomentPastFiresWithTheNextPassAndMayArmAgain) {
  int fired = 0;
  vcl::TDeadlineTimer* self = nullptr;
  vcl::TDeadlineTimer timer([&] {
    if (++fired < 3) self->FireAt(TClock::now());
  });
  self = &timer;
  timer.FireAt(TClock::time_point{});  // the clock's epoch: long past
  EXPECT_EQ(fired, 0);                 // never inside the call
  ASSERT_TRUE(loopback::PumpUntil([&] { return fired == 3; }, 1s));
}

}  // namespace
