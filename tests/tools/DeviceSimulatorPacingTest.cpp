// The simulator's paced line: bytes take as long as on a 19200-baud 8N2 line, in both
// directions, so that what a server writes faster than the line waits in the line.
#include <gtest/gtest.h>

#include <chrono>

#include "PseudoTerminal.h"
#include "sim/DeviceSimulator.h"

namespace {

using namespace std::chrono_literals;
using Bytes = pty::TBytes;
using TClock = std::chrono::steady_clock;

constexpr auto kCharacter = sim::TDeviceSimulator::kCharacterTime;

class DeviceSimulatorPacing : public ::testing::Test {
 protected:
  // Time from sending bytes to their reply of `replies` bytes.
  TClock::duration TimeToReply(const Bytes& bytes, std::size_t replies) {
    const auto begin = TClock::now();
    line_.Send(bytes);
    EXPECT_EQ(line_.Receive(replies, 2s).size(), replies);
    return TClock::now() - begin;
  }

  sim::TDeviceSimulator simulator_;
  pty::TLineEnd line_{simulator_.DevicePath()};
};

TEST_F(DeviceSimulatorPacing, IsOffByDefault) {
  EXPECT_FALSE(simulator_.Paced());
  simulator_.SetPaced(true);
  EXPECT_TRUE(simulator_.Paced());
}

TEST_F(DeviceSimulatorPacing, AQueryBehindAnOutputCommandWaitsForBothOfItsBytes) {
  simulator_.SetPaced(true);
  simulator_.SetInputs(0x5A);
  // 0x48, its data byte and the query arrive one character apart; the reply takes one more.
  const auto elapsed = TimeToReply({0x48, 0x03, 0x40}, 1);
  EXPECT_GE(elapsed, 4 * kCharacter);
  EXPECT_EQ(simulator_.Outputs(), 0x03);
  EXPECT_EQ(simulator_.Sent(), Bytes{0x5A});
}

TEST_F(DeviceSimulatorPacing, ABurstIsReceivedAtTheLinesRateAndInOrder) {
  simulator_.SetPaced(true);
  Bytes burst;
  for (int i = 0; i < 50; ++i) burst.insert(burst.end(), {0x48, static_cast<std::uint8_t>(i)});
  const auto begin = TClock::now();
  line_.Send(burst);
  ASSERT_TRUE(simulator_.WaitForReceived(burst.size(), 2s));
  EXPECT_GE(TClock::now() - begin, static_cast<long>(burst.size()) * kCharacter);
  EXPECT_EQ(simulator_.Received(), burst);
  EXPECT_EQ(simulator_.Outputs(), 49);
}

TEST_F(DeviceSimulatorPacing, UnpacedRepliesComeFasterThanTheLineWould) {
  // The same exchange as above, unpaced: well below the four character times (2.3 ms) most of
  // the time; the best of a few rules out a busy machine.
  auto best = TClock::duration::max();
  for (int i = 0; i < 5; ++i) best = std::min(best, TimeToReply({0x48, 0x03, 0x40}, 1));
  EXPECT_LT(best, 4 * kCharacter);
}

}  // namespace
