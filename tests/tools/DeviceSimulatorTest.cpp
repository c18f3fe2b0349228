// Tests of the device simulator, spoken to over its own pseudo-terminal as a server would:
// replies, outputs, silence, delays, shutdown while a reply is pending, and reopening.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "PseudoTerminal.h"
#include "sim/DeviceSimulator.h"

namespace {

using namespace std::chrono_literals;
using Bytes = pty::TBytes;

class DeviceSimulatorTest : public ::testing::Test {
 protected:
  sim::TDeviceSimulator simulator_;
  // Must stay declared after simulator_: its initializer needs the device path, and on destruction
  // the line closes before the simulator ends.
  pty::TLineEnd line_{simulator_.DevicePath()};
};

struct TQueryCase {
  std::uint8_t command;
  std::uint8_t expected;
};

TEST_F(DeviceSimulatorTest, AnswersEachQueryWithItsValue) {
  simulator_.SetInputs(0xA5);
  simulator_.SetAnalog(0, 17);
  simulator_.SetAnalog(1, 250);
  // The four values differ, so a reply taken from the wrong source is noticed. The version has not
  // been set yet and is 1 by default.
  const TQueryCase cases[] = {{0x01, 1}, {0x40, 0xA5}, {0x3C, 17}, {0x3A, 250}};
  for (const TQueryCase& c : cases) {
    line_.Send({c.command});
    EXPECT_EQ(line_.Receive(1, 2s), Bytes{c.expected}) << "command " << int(c.command);
  }
  simulator_.SetVersion(7);
  line_.Send({0x01});
  EXPECT_EQ(line_.Receive(1, 2s), Bytes{7});
  // Both logs run over the whole test in order, including the second version query.
  EXPECT_EQ(simulator_.Received(), (Bytes{0x01, 0x40, 0x3C, 0x3A, 0x01}));
  EXPECT_EQ(simulator_.Sent(), (Bytes{1, 0xA5, 17, 250, 7}));
}

TEST_F(DeviceSimulatorTest, OutputCommandTakesItsDataByteFromALaterReadAndAnswersNothing) {
  line_.Send({0x48});
  // Waiting here makes the simulator take 0x48 alone, so it has to remember across reads that a
  // data byte is due.
  ASSERT_TRUE(simulator_.WaitForReceived(1, 2s));
  line_.Send({0x40});  // data byte, not a query
  ASSERT_TRUE(simulator_.WaitForReceived(2, 2s));
  EXPECT_EQ(simulator_.Outputs(), 0x40);
  // 0x55 is unknown and answered by nothing; the version query shows that nothing came before.
  line_.Send({0x55, 0x01});
  // Two bytes are requested although one is due: any reply to 0x48, its data byte or 0x55 would
  // arrive first and show up here. The call therefore waits out its full 300 ms.
  EXPECT_EQ(line_.Receive(2, 300ms), Bytes{1});
  EXPECT_EQ(simulator_.Received(), (Bytes{0x48, 0x40, 0x55, 0x01}));
}

TEST_F(DeviceSimulatorTest, SilentDeviceAnswersNothingUntilSwitchedBack) {
  simulator_.SetSilent(true);
  line_.Send({0x40});
  EXPECT_TRUE(line_.Receive(1, 200ms).empty());
  // Silence holds back the reply only; the byte is still received and logged.
  EXPECT_TRUE(simulator_.WaitForReceived(1, 2s));
  simulator_.SetSilent(false);
  // The inputs were 0 during the silence, so a belated answer to the first query could not pass
  // for this one.
  simulator_.SetInputs(0x3C);
  line_.Send({0x40});
  EXPECT_EQ(line_.Receive(1, 2s), Bytes{0x3C});
}

TEST_F(DeviceSimulatorTest, OneOffLateReplyThenRegularOnes) {
  // The first reply is due after 600 ms: nothing may come in the first 200 ms, then it arrives
  // about 400 ms later. The last wait of 400 ms is shorter than the delay, so a second delayed
  // reply would miss it.
  simulator_.DelayNextReplies(1, 600ms);
  line_.Send({0x01, 0x40});
  EXPECT_TRUE(line_.Receive(1, 200ms).empty()) << "the first reply came early";
  EXPECT_EQ(line_.Receive(1, 2s), Bytes{1});
  // The second command waited behind the first, but itself is not delayed.
  EXPECT_EQ(line_.Receive(1, 400ms), Bytes{0});
}

TEST_F(DeviceSimulatorTest, RegularReplyDelayAppliesToEveryReply) {
  simulator_.SetReplyDelay(300ms);
  // The second round tells a lasting delay from one that is used up by the first reply.
  for (int i = 0; i < 2; ++i) {
    line_.Send({0x01});
    EXPECT_TRUE(line_.Receive(1, 100ms).empty()) << "reply " << i << " came early";
    EXPECT_EQ(line_.Receive(1, 2s), Bytes{1});
  }
}

TEST_F(DeviceSimulatorTest, WaitForReceivedTimesOutWhenTooFewBytesCame) {
  // An unknown command counts as received too. The wait compares the total number of bytes, so
  // with one byte in the log a wait for two ends with false.
  line_.Send({0x55});
  EXPECT_TRUE(simulator_.WaitForReceived(1, 2s));
  EXPECT_FALSE(simulator_.WaitForReceived(2, 50ms));
  simulator_.ClearReceived();
  EXPECT_TRUE(simulator_.Received().empty());
}

TEST_F(DeviceSimulatorTest, ServerClosingAndReopeningThePortKeepsTheDeviceAnswering) {
  // The fixture's line_ stays open while these ends come and go, and must still get its answer
  // afterwards.
  for (int round = 0; round < 3; ++round) {
    pty::TLineEnd again(simulator_.DevicePath());
    again.Send({0x01});
    EXPECT_EQ(again.Receive(1, 2s), Bytes{1}) << "round " << round;
  }
  line_.Send({0x01});
  EXPECT_EQ(line_.Receive(1, 2s), Bytes{1});
}

TEST_F(DeviceSimulatorTest, ReportsReceivedBytesAndOutputChanges) {
  std::mutex mutex;
  std::vector<std::string> events;
  simulator_.SetOnEvent([&](const std::string& event) {
    std::lock_guard lock(mutex);
    events.push_back(event);
  });
  line_.Send({0x48, 0x08, 0x48, 0x08});
  ASSERT_TRUE(simulator_.WaitForReceived(4, 2s));
  line_.Send({0x01});  // its reply comes after the events of the bytes before it
  ASSERT_EQ(line_.Receive(1, 2s), Bytes{1});
  std::lock_guard lock(mutex);
  // The order is 48, 08, the output change, 48, 08, 01. The change is therefore at index 2 and the
  // version query at index 5.
  ASSERT_EQ(events.size(), 6u);  // four bytes, one output change (the second sets the same), 01
  EXPECT_NE(events[0].find("48"), std::string::npos) << events[0];
  EXPECT_NE(events[2].find("00001000"), std::string::npos) << events[2];
  EXPECT_NE(events[5].find("01"), std::string::npos) << events[5];
}

TEST(DeviceSimulatorLifetimeTest, DestructorEndsPromptlyWhileAReplyIsPending) {
  auto start = std::chrono::steady_clock::now();
  {
    // The inner block ends the simulator before the time is checked. The limit of 10 s leaves room
    // for a slow machine but is well below the 30 s that waiting for the reply would take.
    sim::TDeviceSimulator simulator;
    simulator.SetReplyDelay(30s);
    pty::TLineEnd line(simulator.DevicePath());
    line.Send({0x40});
    // Makes sure the query has arrived, so that a reply really is pending when the destructor
    // runs.
    ASSERT_TRUE(simulator.WaitForReceived(1, 2s));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(DeviceSimulatorLifetimeTest, EachSimulatorHasItsOwnDevice) {
  sim::TDeviceSimulator first, second;
  EXPECT_NE(first.DevicePath(), second.DevicePath());
  // Different inputs show which simulator answered: 2 can only come from the second, and the first
  // must not have seen the query at all.
  first.SetInputs(1);
  second.SetInputs(2);
  pty::TLineEnd line(second.DevicePath());
  line.Send({0x40});
  EXPECT_EQ(line.Receive(1, 2s), Bytes{2});
  EXPECT_TRUE(first.Received().empty());
}

}  // namespace
