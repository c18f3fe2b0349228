// What the bridge publishes: the whole state, retained, when it connects; the changed topics
// and the state record at every change; the status and the device while the device is away;
// offline at a clean stop and as the last will.
#include <gtest/gtest.h>

#include "MqttFixture.h"
#include "bridges/mqtt/MqttMessages.h"
#include "bridges/mqtt/MqttTexts.h"

namespace mqtt_test {
namespace {

using TPublishTest = TMqttBridgeTest;

TEST_F(TPublishTest, ConnectPublishesTheWholeStateRetainedAndLogsStartAndConnection) {
  StartBridge(Options());
  ASSERT_TRUE(WaitConnected()) << Host.LogText() << Broker.Log();
  ASSERT_TRUE(Peer.WaitFor("kestrion/status", "online"));
  EXPECT_EQ(PeerState(Peer), StateTopics(Host.State));
  EXPECT_EQ(Peer.LatestOf("kestrion/state"),
            R"({"inputs":5,"outputs":8,"analog_a":128,"analog_b":255})");
  // online comes last, after the values it vouches for.
  EXPECT_EQ(Peer.Messages().back().Topic, "kestrion/status");

  // A subscriber that comes later gets every topic from the broker, as retained messages.
  TMqttPeer late;
  ASSERT_TRUE(late.Connect(Broker.Port()));
  ASSERT_TRUE(late.Subscribe("kestrion/#"));
  ASSERT_TRUE(TMqttPeer::WaitUntil([&] { return late.Count() >= 22; }));
  EXPECT_EQ(PeerState(late), StateTopics(Host.State));
  for (const TReceived& message : late.Messages()) EXPECT_TRUE(message.Retained) << message.Topic;

  EXPECT_EQ(Host.Log.front(), std::string(texts::kMqttStartedPrefix) +
                                  "127.0.0.1:" + std::to_string(Broker.Port()) +
                                  texts::kMqttStartedMiddle + Bridge->ClientId() +
                                  texts::kMqttStartedDeviceId + Bridge->DeviceId() + ".");
}

// Each step is one announced state; the peer must see exactly these topics for it.
struct TChangeStep {
  const char* What;
  TDeviceState State;
  std::vector<std::string> Topics;
};

TEST_F(TPublishTest, AChangePublishesOnlyTheChangedTopicsAndTheStateEachTime) {
  StartBridge(Options());
  ASSERT_TRUE(Peer.WaitFor("kestrion/status", "online"));
  const std::vector<TChangeStep> steps = {
      {"input 1 on", Answering(0x07, 0x08, 128, 255), {"kestrion/input/1", "kestrion/state"}},
      {"analog B only", Answering(0x07, 0x08, 128, 0), {"kestrion/analog/b", "kestrion/state"}},
      {"a switch to the same state", Answering(0x07, 0x08, 128, 0), {"kestrion/state"}},
      {"two outputs and A",
       Answering(0x07, 0x81, 7, 0),
       {"kestrion/output/0", "kestrion/output/3", "kestrion/output/7", "kestrion/analog/a",
        "kestrion/state"}},
  };
  for (const TChangeStep& step : steps) {
    Peer.Clear();
    Host.Change(step.State);
    ASSERT_TRUE(Peer.WaitFor("kestrion/state", StateJson(step.State))) << step.What;
    std::vector<std::string> topics;
    for (const TReceived& message : Peer.Messages()) topics.push_back(message.Topic);
    EXPECT_EQ(topics, step.Topics) << step.What;
  }
  // What the broker keeps is the newest of everything.
  TMqttPeer late;
  ASSERT_TRUE(late.Connect(Broker.Port()));
  ASSERT_TRUE(late.Subscribe("kestrion/#"));
  ASSERT_TRUE(TMqttPeer::WaitUntil([&] { return late.Count() >= 22; }));
  EXPECT_EQ(PeerState(late), StateTopics(Host.State));
}

TEST_F(TPublishTest, StatusIsOfflineWhileTheDeviceIsAwayAndValuesWaitForItsReturn) {
  StartBridge(Options());
  ASSERT_TRUE(Peer.WaitFor("kestrion/status", "online"));
  Peer.Clear();
  Host.Change(kAway);
  ASSERT_TRUE(Peer.WaitFor("kestrion/status", "offline"));
  Host.Change(kAway);  // still away: nothing new
  const TDeviceState back = Answering(0x05, 0x08, 128, 17);
  Host.Change(back);
  ASSERT_TRUE(Peer.WaitFor("kestrion/status", "online"));
  std::vector<std::string> topics;
  for (const TReceived& message : Peer.Messages()) topics.push_back(message.Topic);
  EXPECT_EQ(topics,
            (std::vector<std::string>{"kestrion/device", "kestrion/status", "kestrion/analog/b",
                                      "kestrion/state", "kestrion/device", "kestrion/status"}));
  EXPECT_EQ(Peer.Payloads("kestrion/device"), (std::vector<std::string>{"away", "online"}));
  EXPECT_EQ(PeerState(Peer).at("kestrion/analog/b"), "17");
}

TEST_F(TPublishTest, ABridgeStartedWhileTheDeviceIsAwaySaysOfflineAndPublishesNoValues) {
  Host.State = kAway;
  StartBridge(Options());
  ASSERT_TRUE(Peer.WaitFor("kestrion/status", "offline"));
  std::vector<std::string> topics;
  for (const TReceived& message : Peer.Messages()) topics.push_back(message.Topic);
  EXPECT_EQ(topics,
            (std::vector<std::string>{"kestrion/client-id", "kestrion/device", "kestrion/status"}));
  Host.Change(Answering(0x01, 0x00, 1, 2));
  ASSERT_TRUE(Peer.WaitFor("kestrion/status", "online"));
  EXPECT_EQ(PeerState(Peer), StateTopics(Host.State));
}

TEST_F(TPublishTest, ACleanStopPublishesOfflineAndAStartAgainIsOnlineUnderTheSameId) {
  TMqttBridge& bridge = StartBridge(Options());
  ASSERT_TRUE(WaitConnected());
  ASSERT_TRUE(Peer.WaitFor("kestrion/status", "online"));
  bridge.Stop();
  EXPECT_EQ(Host.Log.back(), texts::kMqttStopped);
  ASSERT_TRUE(Peer.WaitFor("kestrion/status", "offline"));
  Host.Change(Answering(0x00, 0x00, 0, 0));  // stopped: not published
  bridge.Start(Host);
  ASSERT_TRUE(WaitConnected(2)) << Host.LogText();
  ASSERT_TRUE(Peer.WaitFor("kestrion/status", "online"));
  EXPECT_EQ(PeerState(Peer), StateTopics(Host.State));
  // The first session's offline came before the second one's online, never after it.
  TMqttPeer::WaitUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(Peer.LatestOf("kestrion/status"), "online");
}

TEST_F(TPublishTest, TheBrokerSaysOfflineForTheBridgeWhenItsConnectionDiesWithoutAStop) {
  TMqttOptions options = Options();
  options.ReconnectDelayMs = 5000;  // stays away long enough to see the will
  StartBridge(options);
  ASSERT_TRUE(Peer.WaitFor("kestrion/status", "online"));
  // A client with the same id takes the connection over; the broker ends the bridge's
  // connection as if it had died and sends its will.
  TMqttPeer impostor(options.ClientId);
  ASSERT_TRUE(impostor.Connect(Broker.Port()));
  EXPECT_TRUE(Peer.WaitFor("kestrion/status", "offline")) << Broker.Log();
  const std::string lost =
      std::string(texts::kMqttConnectionPrefix) + Bridge->BrokerText() + texts::kMqttLostSuffix;
  EXPECT_TRUE(TMqttPeer::WaitUntil([&] { return Host.Count(lost) == 1; })) << Host.LogText();
}

struct TAvailabilityStep {
  const char* What;
  TDeviceState State;
  const char* Device;
  const char* Status;
};

TEST_F(TPublishTest, TheDeviceTopicTellsADeadServerFromAnAwayOrSilentDevice) {
  TMqttOptions options = Options();
  options.ReconnectDelayMs = 5000;  // stays away long enough to see the will
  StartBridge(options);
  ASSERT_TRUE(Peer.WaitFor("kestrion/status", "online"));
  EXPECT_EQ(Peer.LatestOf("kestrion/device"), "online");
  const TDeviceState silent{.Link = TDeviceLink::Connected, .Available = false};
  const std::vector<TAvailabilityStep> steps = {
      {"silent", silent, "silent", "offline"},
      {"away", kAway, "away", "offline"},
      {"disconnected", TDeviceState{}, "away", "offline"},
      {"back", Answering(0x05, 0x08, 128, 255), "online", "online"},
  };
  for (const TAvailabilityStep& step : steps) {
    Host.Change(step.State);
    ASSERT_TRUE(Peer.WaitFor("kestrion/device", step.Device)) << step.What;
    EXPECT_EQ(Peer.LatestOf("kestrion/status"), step.Status) << step.What;
  }
  // The server dies: the broker's will says offline, the device stays as it was last seen.
  TMqttPeer impostor(options.ClientId);
  ASSERT_TRUE(impostor.Connect(Broker.Port()));
  ASSERT_TRUE(Peer.WaitFor("kestrion/status", "offline")) << Broker.Log();
  TMqttPeer late;
  ASSERT_TRUE(late.Connect(Broker.Port()));
  ASSERT_TRUE(late.Subscribe("kestrion/#"));
  ASSERT_TRUE(late.WaitFor("kestrion/status", "offline"));
  EXPECT_EQ(late.LatestOf("kestrion/device"), "online");
}

TEST_F(TPublishTest, DiscoveryConfigsAreRetainedUnderTheirPrefixAndComeBeforeTheValues) {
  TMqttOptions options = Options();
  options.Discovery = true;
  options.DiscoveryPrefix = "ha-test";
  options.Writable = true;
  ASSERT_TRUE(Peer.Subscribe("ha-test/#"));
  StartBridge(options);
  ASSERT_TRUE(Peer.WaitFor("kestrion/status", "online"));
  const std::vector<TReceived> messages = Peer.Messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_TRUE(messages.front().Topic.starts_with("ha-test/")) << messages.front().Topic;

  TMqttPeer late;
  ASSERT_TRUE(late.Connect(Broker.Port()));
  ASSERT_TRUE(late.Subscribe("ha-test/#"));
  ASSERT_TRUE(TMqttPeer::WaitUntil([&] { return late.Count() >= 18; }));
  TMqttPeer::WaitUntil([] { return false; }, std::chrono::milliseconds(100));
  const auto configs = late.Latest();
  EXPECT_EQ(configs.size(), 18u);  // the emptied binary_sensor configs of the outputs are gone
  const std::string node = "/" + Bridge->DeviceId() + "/";
  EXPECT_EQ(configs.count("ha-test/switch" + node + "output_3/config"), 1u);
  EXPECT_EQ(configs.count("ha-test/binary_sensor" + node + "input_0/config"), 1u);
  EXPECT_EQ(configs.count("ha-test/sensor" + node + "analog_b/config"), 1u);
  for (const TReceived& message : late.Messages()) EXPECT_TRUE(message.Retained);
}

}  // namespace
}  // namespace mqtt_test
