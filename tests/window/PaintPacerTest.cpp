// TPaintPacer: the first change after a quiet frame refreshes with the next pass of the event
// loop; the changes that follow within the frame, together once, at its end.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "EventLoop.h"
#include "platform/vcl/widgets/PaintPacer.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;
constexpr auto kFrame = vcl::TPaintPacer::kFrame;

TEST(PaintPacer, TheFirstChangeRefreshesWithTheNextPassAndABurstOnceAFrame) {
  std::vector<TClock::time_point> refreshes;
  vcl::TPaintPacer pacer([&] { refreshes.push_back(TClock::now()); });
  const auto begin = TClock::now();
  pacer.Changed();
  EXPECT_TRUE(pacer.Pending());
  EXPECT_TRUE(refreshes.empty());  // not inside the change
  ASSERT_TRUE(loopback::PumpUntil([&] { return refreshes.size() == 1; }));
  EXPECT_LT(refreshes[0] - begin, kFrame);

  // A burst: a change every millisecond for four frames.
  const auto burst = TClock::now();
  while (TClock::now() - burst < 4 * kFrame) {
    pacer.Changed();
    loopback::Pump();
  }
  ASSERT_TRUE(loopback::PumpUntil([&] { return !pacer.Pending(); }));
  const std::size_t count = refreshes.size() - 1;
  EXPECT_GE(count, 3u);
  EXPECT_LE(count, 5u);
  for (std::size_t i = 1; i < refreshes.size(); ++i) {
    EXPECT_GE(refreshes[i] - refreshes[i - 1], kFrame - 1ms) << "refresh " << i;
  }
}

TEST(PaintPacer, NothingChangedNothingRefreshed) {
  int refreshes = 0;
  vcl::TPaintPacer pacer([&] { ++refreshes; });
  loopback::PumpFor(2 * kFrame);
  EXPECT_EQ(refreshes, 0);
  EXPECT_FALSE(pacer.Pending());
}

}  // namespace
