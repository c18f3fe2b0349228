// A broker that stops acknowledging (mosquitto frozen with SIGSTOP): the bridge sends at most
// its bound of messages, says so once, and publishes the whole current state once the broker
// takes them again.
#include <gtest/gtest.h>

#include "MqttFixture.h"
#include "bridges/mqtt/MqttMessages.h"
#include "bridges/mqtt/MqttSession.h"
#include "bridges/mqtt/MqttTexts.h"

namespace mqtt_test {
namespace {

using TSlowBrokerTest = TMqttBridgeTest;

TEST_F(TSlowBrokerTest, AFrozenBrokerGetsAtMostTheBoundAndThenTheWholeStateOnceItThaws) {
  StartBridge(Options());
  ASSERT_TRUE(Peer.WaitFor("kestrion/status", "online"));
  Peer.Clear();
  Broker.Freeze();
  // Each change touches most topics: unbounded, this would be thousands of messages.
  constexpr int kChanges = 600;
  TDeviceState last;
  for (int i = 1; i <= kChanges; ++i) {
    const auto byte = static_cast<std::uint8_t>(i * 37);
    last = Answering(byte, static_cast<std::uint8_t>(~byte), byte, static_cast<std::uint8_t>(i));
    Host.Change(last);
  }
  const std::string behind =
      std::string(texts::kMqttBrokerPrefix) + Bridge->BrokerText() + texts::kMqttBehindSuffix;
  const std::string caughtUp =
      std::string(texts::kMqttBrokerPrefix) + Bridge->BrokerText() + texts::kMqttCaughtUpSuffix;
  ASSERT_TRUE(TMqttPeer::WaitUntil([&] { return Host.Count(behind) == 1; })) << Host.LogText();
  EXPECT_EQ(Host.Severities[behind], TSeverity::Warning);
  EXPECT_EQ(Host.Count(caughtUp), 0);
  Broker.Thaw();
  ASSERT_TRUE(TMqttPeer::WaitUntil([&] { return Host.Count(caughtUp) == 1; })) << Host.LogText();
  EXPECT_EQ(Host.Severities[caughtUp], TSeverity::Notice);
  ASSERT_TRUE(Peer.WaitFor("kestrion/state", StateJson(last))) << Peer.Count();
  // Held back since the freeze, the status comes only with the whole state, last of it.
  ASSERT_TRUE(Peer.WaitFor("kestrion/status", "online"));
  EXPECT_EQ(PeerState(Peer), StateTopics(last));
  // The bound, the whole state, and at most one change taken after the catching up.
  const std::size_t whole = StateTopics(last).size();
  EXPECT_LE(Peer.Count(), TMqttSession::kInFlightLimit + 2 * whole) << Peer.Count();
  EXPECT_EQ(Host.Count(behind), 1);
  // Acknowledged again, the bridge publishes changes as ever.
  Peer.Clear();
  const TDeviceState after = Answering(last.Inputs, last.Outputs, last.AnalogA, 7);
  Host.Change(after);
  ASSERT_TRUE(Peer.WaitFor("kestrion/state", StateJson(after)));
  EXPECT_EQ(Peer.Payloads("kestrion/analog/b"), (std::vector<std::string>{"7"}));
}

}  // namespace
}  // namespace mqtt_test
