// What the bridge keeps tidy on the broker, against mosquitto: one Home Assistant device
// across a new TCP port and client id, the configs of the former node cleared, every config
// cleared when discovery is off, the configs again when Home Assistant comes online, and a
// warning when another live bridge publishes under the same topic base.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <set>

#include "MqttFixture.h"
#include "bridges/mqtt/MqttDiscovery.h"
#include "bridges/mqtt/MqttMessages.h"
#include "bridges/mqtt/MqttTexts.h"

namespace mqtt_test {
namespace {

constexpr const char* kMarker = "homeassistant/zz-test-marker";

class THousekeepingTest : public TMqttBridgeTest {
 protected:
  void SetUp() override {
    TMqttBridgeTest::SetUp();
    ASSERT_TRUE(Peer.Subscribe("homeassistant/#"));
  }
  TMqttOptions Discovering() const {
    TMqttOptions options = Options();
    options.Discovery = true;
    options.DeviceSource = "COM1";
    return options;
  }
  // What the broker keeps under homeassistant/: all of it has come once a message published
  // after the subscription has.
  std::map<std::string, std::string> RetainedConfigs() const {
    TMqttPeer late;
    EXPECT_TRUE(late.Connect(Broker.Port()));
    EXPECT_TRUE(late.Subscribe("homeassistant/#"));
    EXPECT_TRUE(late.Publish(kMarker, "end"));
    EXPECT_TRUE(late.WaitFor(kMarker, "end"));
    std::map<std::string, std::string> configs;
    for (const TReceived& message : late.Messages()) {
      if (message.Retained) configs[message.Topic] = message.Payload;
    }
    return configs;
  }
  static std::set<std::string> Nodes(const std::map<std::string, std::string>& configs) {
    std::set<std::string> nodes;
    for (const auto& [topic, payload] : configs) {
      const std::size_t component = topic.find('/');
      const std::size_t node = topic.find('/', component + 1);
      nodes.insert(topic.substr(node + 1, topic.find('/', node + 1) - node - 1));
    }
    return nodes;
  }
  // A round trip through the bridge's own subscriptions: what the broker delivered to it
  // before has been handled.
  void RoundTrip() {
    const std::size_t before = Host.Switches.size();
    ASSERT_TRUE(Peer.Publish("kestrion/output/0/set", "OFF"));
    ASSERT_TRUE(TMqttPeer::WaitUntil([&] { return Host.Switches.size() > before; }))
        << Host.LogText();
  }
};

TEST_F(THousekeepingTest, ANewTcpPortAndClientIdKeepOneDeviceInHomeAssistant) {
  StartBridge(Discovering());
  ASSERT_TRUE(Peer.WaitFor("kestrion/status", "online"));
  const std::string deviceId = Bridge->DeviceId();
  Bridge.reset();
  ASSERT_TRUE(Peer.WaitFor("kestrion/status", "offline"));
  TMqttOptions moved = Discovering();
  moved.ClientId = "halle-3";
  Bridge = std::make_unique<TMqttBridge>(moved, 24506);
  Bridge->Start(Host);
  ASSERT_TRUE(Peer.WaitFor("kestrion/status", "online"));
  EXPECT_EQ(Bridge->DeviceId(), deviceId);
  const auto configs = RetainedConfigs();
  EXPECT_EQ(configs.size(), 18u);
  EXPECT_EQ(Nodes(configs), (std::set<std::string>{DiscoveryNodeId(deviceId)}));
  std::set<std::string> uniqueIds;
  for (const auto& [topic, payload] : configs) {
    const QJsonObject config = QJsonDocument::fromJson(QByteArray::fromStdString(payload)).object();
    uniqueIds.insert(config["unique_id"].toString().toStdString());
  }
  EXPECT_EQ(uniqueIds.size(), 18u);
}

TEST_F(THousekeepingTest, TheFirstStartWithTheDeviceIdClearsTheConfigsOfTheClientIdsNode) {
  // As the versions before the device id left them: the node and unique ids from the client id.
  const std::string clientId = "kestrion-server-werk7-24505";
  for (const TMqttMessage& message : DiscoveryMessages(TMqttTopics("kestrion"), "homeassistant",
                                                       {clientId, "Kestrion-Interface"}, true)) {
    if (!message.Payload.empty()) {
      ASSERT_TRUE(Peer.Publish(message.Topic, message.Payload, true));
    }
  }
  ASSERT_TRUE(Peer.Publish("homeassistant/sensor/another-device/x/config", "{}", true));
  ASSERT_EQ(RetainedConfigs().size(), 19u);
  TMqttOptions options = Discovering();
  options.ClientId = clientId;
  options.Writable = true;
  StartBridge(options);
  const std::string former = "/" + clientId + "/";
  const auto clearedFormer = [&] {
    int cleared = 0;
    for (const TReceived& message : Peer.Messages()) {
      cleared += message.Topic.find(former) != std::string::npos && message.Payload.empty();
    }
    return cleared;
  };
  ASSERT_TRUE(TMqttPeer::WaitUntil([&] { return clearedFormer() == 18; })) << clearedFormer();
  const auto configs = RetainedConfigs();
  EXPECT_EQ(Nodes(configs),
            (std::set<std::string>{DiscoveryNodeId(Bridge->DeviceId()), "another-device"}));
  EXPECT_EQ(configs.size(), 19u);
  // The next start finds nothing left to clear.
  RoundTrip();
  Peer.Clear();
  Bridge->Stop();
  Bridge->Start(Host);
  ASSERT_TRUE(WaitConnected(2));
  ASSERT_TRUE(Peer.WaitFor("kestrion/status", "online"));
  RoundTrip();
  EXPECT_EQ(clearedFormer(), 0);
}

TEST_F(THousekeepingTest, DiscoveryOffClearsEveryConfigOfTheDeviceOfBothKinds) {
  for (const bool writable : {true, false}) {
    TMqttOptions options = Discovering();
    options.Writable = writable;
    StartBridge(options);
    ASSERT_TRUE(Peer.WaitFor("kestrion/status", "online"));
    Bridge.reset();
  }
  ASSERT_TRUE(Peer.Publish("homeassistant/sensor/another-device/x/config", "{}", true));
  // Both kinds of the outputs were announced in turn; read-only cleared the switches.
  ASSERT_EQ(RetainedConfigs().size(), 19u);
  TMqttOptions off = Discovering();
  off.Discovery = false;
  StartBridge(off);
  ASSERT_TRUE(Peer.WaitFor("kestrion/status", "online"));
  const auto configs = RetainedConfigs();
  EXPECT_EQ(Nodes(configs), (std::set<std::string>{"another-device"}));
}

TEST_F(THousekeepingTest, HomeAssistantComingOnlineGetsTheConfigsAgainAlsoWithoutWriting) {
  StartBridge(Discovering());
  ASSERT_TRUE(Peer.WaitFor("kestrion/status", "online"));
  const std::string node = "/" + DiscoveryNodeId(Bridge->DeviceId()) + "/";
  const auto announced = [&] {
    int configs = 0;
    for (const TReceived& message : Peer.Messages()) {
      configs += message.Topic.find(node) != std::string::npos && !message.Payload.empty();
    }
    return configs;
  };
  ASSERT_TRUE(TMqttPeer::WaitUntil([&] { return announced() == 18; }));
  Peer.Clear();
  // Its last will, then its birth after a restart.
  ASSERT_TRUE(Peer.Publish("homeassistant/status", "offline"));
  ASSERT_TRUE(Peer.Publish("homeassistant/status", "online"));
  ASSERT_TRUE(TMqttPeer::WaitUntil([&] { return announced() == 18; })) << announced();
  // Nothing more: one birth, one announcement.
  Host.Change(Answering(0x05, 0x08, 1, 255));
  ASSERT_TRUE(Peer.WaitFor("kestrion/analog/a", "1"));
  EXPECT_EQ(announced(), 18);
}

struct TLeftOver {
  const char* What;
  const char* ClientId;  // retained on kestrion/client-id; nullptr: nothing
  const char* Status;    // retained on kestrion/status; nullptr: nothing
  bool Warns;
};

TEST_F(THousekeepingTest, AnotherLiveBridgeUnderTheSameBaseIsOneWarningAndALeftOverIsNone) {
  const std::string own = Options().ClientId + "-own";
  const std::vector<TLeftOver> cases = {
      {"another bridge online", "kestrion-server-halle-24505", "online", true},
      {"another bridge stopped or dead", "kestrion-server-halle-24505", "offline", false},
      {"our own online after a power loss", own.c_str(), "online", false},
      {"an older version without a client id", nullptr, "online", false},
  };
  for (const TLeftOver& c : cases) {
    Bridge.reset();
    Host.Log.clear();
    ASSERT_TRUE(Peer.Publish("kestrion/client-id", c.ClientId != nullptr ? c.ClientId : "", true));
    ASSERT_TRUE(Peer.Publish("kestrion/status", c.Status, true));
    // Everything before it, the last bridge's "offline" too, has come with the marker.
    ASSERT_TRUE(Peer.Publish(kMarker, c.What));
    ASSERT_TRUE(Peer.WaitFor(kMarker, c.What));
    Peer.Clear();
    TMqttOptions options = Options();
    options.ClientId = own;
    options.Writable = true;
    StartBridge(options);
    ASSERT_TRUE(Peer.WaitFor("kestrion/status", "online"));
    RoundTrip();
    const std::string warning =
        std::string(texts::kMqttSharedBasePrefix) + (c.ClientId != nullptr ? c.ClientId : "") +
        texts::kMqttSharedBaseMiddle + "kestrion" + texts::kMqttSharedBaseSuffix;
    EXPECT_EQ(Host.Count(warning), c.Warns ? 1 : 0) << c.What << "\n" << Host.LogText();
    EXPECT_EQ(CountLogStartingWith(texts::kMqttSharedBasePrefix), c.Warns ? 1 : 0) << c.What;
    if (c.Warns) {
      EXPECT_EQ(Host.Severities[warning], TSeverity::Warning);
    }
  }
}

TEST_F(THousekeepingTest, OfTwoBridgesOnOneBaseEachWarnsOnceWhicheverStartsFirst) {
  TMqttOptions first = Options();
  first.Writable = true;
  StartBridge(first);
  ASSERT_TRUE(Peer.WaitFor("kestrion/status", "online"));
  TRecordingHost otherHost;
  TMqttOptions second = Options();
  TMqttBridge other(second, 24506);
  other.Start(otherHost);
  ASSERT_TRUE(Peer.WaitFor("kestrion/client-id", second.ClientId));
  const auto warning = [](const std::string& clientId) {
    return std::string(texts::kMqttSharedBasePrefix) + clientId + texts::kMqttSharedBaseMiddle +
           "kestrion" + texts::kMqttSharedBaseSuffix;
  };
  // The first hears the second's id live; the second found the first's kept with "online".
  ASSERT_TRUE(TMqttPeer::WaitUntil([&] { return Host.Count(warning(second.ClientId)) == 1; }))
      << Host.LogText();
  ASSERT_TRUE(TMqttPeer::WaitUntil([&] { return otherHost.Count(warning(first.ClientId)) == 1; }))
      << otherHost.LogText();
  // The first reconnects: its id comes live to the second again, which has said it already.
  Bridge->Stop();
  Bridge->Start(Host);
  ASSERT_TRUE(WaitConnected(2));
  ASSERT_TRUE(Peer.WaitFor("kestrion/client-id", first.ClientId));
  RoundTrip();
  EXPECT_EQ(otherHost.Count(warning(first.ClientId)), 1) << otherHost.LogText();
  // What the broker kept was the first's own "offline" of its stop: nothing new for it.
  EXPECT_EQ(Host.Count(warning(second.ClientId)), 1) << Host.LogText();
}

}  // namespace
}  // namespace mqtt_test
