// MQTT 5 first: a broker that refuses it is spoken to in 3.1.1 after one line; the reason codes
// of refused publications, subscriptions and logins are logged once per topic and reason, in
// German. mosquitto 2.0 can neither refuse MQTT 5 nor refuse a subscription, so those come
// from the stand-in broker; the refused publication also from mosquitto with an ACL.
#include <gtest/gtest.h>

#include <memory>

#include "MqttFixture.h"
#include "RecordingHost.h"
#include "StandInBroker.h"
#include "bridges/mqtt/MqttBridge.h"
#include "bridges/mqtt/MqttDiscovery.h"
#include "bridges/mqtt/MqttTexts.h"

namespace mqtt_test {
namespace {

// Runs the bridge against a scripted broker on a local port. Host records the log, and the helpers
// build the expected lines from the bridge's own text constants.
class TStandInTest : public ::testing::Test {
 protected:
  // Address, id and delays are overwritten, the caller's other options stay. The broker comes
  // first because its port is known only then. The short delays let several reconnects fit into
  // one wait. A test that calls this again must reset Bridge first, or the old bridge would
  // outlive its broker.
  void Start(TStandInSettings settings, TMqttOptions options = {}) {
    StandIn = std::make_unique<TStandInBroker>(std::move(settings));
    ASSERT_TRUE(StandIn->Listening());
    options.BrokerHost = "127.0.0.1";
    options.BrokerPort = StandIn->Port();
    options.ClientId = "kestrion-stand-in-test";
    options.ReconnectDelayMs = 50;
    options.ReconnectDelayLimitMs = 200;
    Bridge = std::make_unique<TMqttBridge>(options, 24505);
    Bridge->Start(Host);
  }
  // Needs a started bridge, whose BrokerText() is part of each line.
  std::string BrokerLine(const std::string& rest) const {
    return std::string(texts::kMqttBrokerPrefix) + Bridge->BrokerText() + rest;
  }
  std::string Connected() const {
    return std::string(texts::kMqttConnectionPrefix) + Bridge->BrokerText() +
           texts::kMqttConnectedSuffix;
  }
  std::string Refusal(const char* middle, const std::string& topic, const std::string& reason) {
    return BrokerLine(middle + topic + texts::kMqttRefusedBecause + reason + ".");
  }
  int Published(const std::string& topic, const std::string& payload) const {
    int count = 0;
    // Comparisons bind tighter than && and +=, so each publication adds 1 if both topic and
    // payload match, otherwise 0.
    for (const auto& [t, p] : StandIn->Published()) count += t == topic && p == payload;
    return count;
  }
  // The connection dropped and made again: whatever was logged once stays once.
  void Reconnect(int connected) {
    StandIn->DropAll();
    ASSERT_TRUE(TMqttPeer::WaitUntil([&] { return Host.Count(Connected()) == connected; }))
        << Host.LogText();
  }

  TRecordingHost Host;
  std::unique_ptr<TStandInBroker> StandIn;
  std::unique_ptr<TMqttBridge> Bridge;  // declared last: stopped before the broker goes
};

TEST_F(TStandInTest, ABrokerThatRefusesMqtt5IsSpokenToIn311AfterOneLine) {
  Start({});
  ASSERT_TRUE(TMqttPeer::WaitUntil([&] { return Host.Count(Connected()) == 1; })) << Host.LogText();
  const std::string fallback = BrokerLine(texts::kMqttProtocolFallbackSuffix);
  EXPECT_EQ(Host.Count(fallback), 1) << Host.LogText();
  EXPECT_EQ(Host.Severities[fallback], TSeverity::Notice);
  // Protocol level 5 is MQTT 5 and level 4 is 3.1.1: one refused attempt, then the accepted one.
  EXPECT_EQ(StandIn->ProtocolLevels(), (std::vector<int>{5, 4}));
  ASSERT_TRUE(TMqttPeer::WaitUntil([&] { return Published("kestrion/status", "online"); }));
  // No pause and no failure line for the refusal: it was an answer, not an outage.
  EXPECT_EQ(Host.Log.size(), 3u) << Host.LogText();  // started, fallback, connected
  Reconnect(2);
  // The reconnect adds a single 4: the bridge remembers the refusal and does not try MQTT 5 again.
  EXPECT_EQ(StandIn->ProtocolLevels(), (std::vector<int>{5, 4, 4}));
  EXPECT_EQ(Host.Count(fallback), 1);
}

// Code is the broker's SUBACK answer to Filter, Reason the text expected in the log for it.
struct TSubackCase {
  bool Mqtt5;
  const char* Filter;
  int Code;
  const char* Reason;
};

TEST_F(TStandInTest, ARefusedSubscriptionIsLoggedOncePerFilterAndReason) {
  // A code without a text of its own appears as a decimal number: 0x9E gives "Code 158". 0x80 is
  // the one failure code 3.1.1 knows, so it can say no more than unspecified.
  const std::vector<TSubackCase> cases = {
      {true, "kestrion/output/+/set", 0x87, texts::kMqttReasonNotAuthorised},
      {true, "kestrion/outputs/set", 0x8F, texts::kMqttReasonBadFilter},
      {true, "kestrion/client-id", 0x97, texts::kMqttReasonQuota},
      {true, "kestrion/output/+/set", 0xA2, texts::kMqttReasonNoWildcards},
      {true, "kestrion/status", 0x9E, "Code 158"},
      {false, "kestrion/output/+/set", 0x80, texts::kMqttReasonUnspecified},
  };
  for (const TSubackCase& c : cases) {
    // The old bridge goes before Start() replaces its broker, and the log is emptied so that each
    // case counts from zero.
    Bridge.reset();
    Host.Log.clear();
    TStandInSettings settings;
    settings.SpeaksMqtt5 = c.Mqtt5;
    settings.SubackCodes[c.Filter] = c.Code;
    TMqttOptions options;
    options.Writable = true;
    Start(settings, options);
    const std::string line = Refusal(texts::kMqttSubscribeRefused, c.Filter, c.Reason);
    ASSERT_TRUE(TMqttPeer::WaitUntil([&] { return Host.Count(line) == 1; }))
        << c.Filter << " " << c.Code << "\n"
        << Host.LogText();
    EXPECT_EQ(Host.Severities[line], TSeverity::Warning);
    // A refused subscription must not keep the bridge from publishing. After the reconnect the
    // same message is counted a second time, which shows that the new session got as far as the
    // first.
    ASSERT_TRUE(TMqttPeer::WaitUntil([&] { return Published("kestrion/status", "online"); }));
    Reconnect(2);
    ASSERT_TRUE(TMqttPeer::WaitUntil([&] { return Published("kestrion/status", "online") == 2; }));
    EXPECT_EQ(Host.Count(line), 1) << c.Filter;
    // Started, connected, refused, lost and connected again make 5; in 3.1.1 the fallback line is
    // the sixth.
    EXPECT_EQ(Host.Log.size(), (c.Mqtt5 ? 5u : 6u)) << Host.LogText();
  }
}

TEST_F(TStandInTest, ARefusedPublicationIsLoggedOncePerTopicAndReasonAndTheBridgeGoesOn) {
  TStandInSettings settings;
  settings.SpeaksMqtt5 = true;
  // PubackCodes is keyed by whole topics, so the node id has to be computed the way the bridge
  // does it.
  const std::string node = DiscoveryNodeId(ComputedDeviceId(""));
  // Four refused topics, but three lines: the switch and the sensor config share one reason and
  // count as one topic in the log.
  settings.PubackCodes = {{"kestrion/state", 0x97},
                          {"kestrion/analog/a", 0x9F},
                          {"homeassistant/switch/" + node + "/output_1/config", 0x87},
                          {"homeassistant/sensor/" + node + "/analog_b/config", 0x87}};
  TMqttOptions options;
  options.Discovery = true;
  options.Writable = true;
  Start(settings, options);
  const std::vector<std::string> lines = {
      Refusal(texts::kMqttPublishRefused, "kestrion/state", texts::kMqttReasonQuota),
      Refusal(texts::kMqttPublishRefused, "kestrion/analog/a", "Code 159"),
      // The configs of one device are one topic for the log.
      Refusal(texts::kMqttPublishRefused, DiscoveryConfigFilter("homeassistant", node),
              texts::kMqttReasonNotAuthorised),
  };
  ASSERT_TRUE(TMqttPeer::WaitUntil([&] {
    for (const std::string& line : lines) {
      if (Host.Count(line) != 1) return false;
    }
    return true;
  })) << Host.LogText();
  // Analog A takes the values 1 to 5, so every round publishes its topic and the state record
  // again, and both are refused again without a new line.
  for (int round = 1; round <= 5; ++round) {
    Host.Change(Answering(0x05, 0x08, static_cast<std::uint8_t>(round), 255));
  }
  ASSERT_TRUE(TMqttPeer::WaitUntil([&] { return Published("kestrion/analog/a", "5"); }));
  Reconnect(2);
  ASSERT_TRUE(TMqttPeer::WaitUntil([&] { return Published("kestrion/status", "online") == 2; }));
  for (const std::string& line : lines) EXPECT_EQ(Host.Count(line), 1) << line;
  // Started and connected, the three refusals, then the two lines of the reconnect.
  EXPECT_EQ(Host.Log.size(), 2u + 3u + 2u) << Host.LogText();  // + lost, connected again
}

// Line is only the ending; BrokerLine() puts the prefix and the broker's text before it once the
// bridge runs.
struct TConnackCase {
  int Code;
  std::string Line;  // after the broker's text
};

TEST_F(TStandInTest, Mqtt5sLoginRefusalsGiveTheLinesOf311AndOtherCodesTheirNumber) {
  // 0x86 (bad user name or password) and 0x87 (not authorised) share one line; 0x88 has none of
  // its own and is given as 136.
  const std::vector<TConnackCase> cases = {
      {0x86, texts::kMqttNotAuthorisedSuffix},
      {0x87, texts::kMqttNotAuthorisedSuffix},
      {0x88, std::string(texts::kMqttRefusedMiddle) + "136" + texts::kMqttRefusedSuffix},
  };
  for (const TConnackCase& c : cases) {
    Bridge.reset();
    Host.Log.clear();
    TStandInSettings settings;
    settings.SpeaksMqtt5 = true;
    settings.ConnackCode = c.Code;
    Start(settings);
    const std::string line = BrokerLine(c.Line);
    // Three recorded levels mean at least three attempts to log in, so a count of 1 shows that the
    // repeated refusal is logged once.
    ASSERT_TRUE(TMqttPeer::WaitUntil([&] { return StandIn->ProtocolLevels().size() >= 3; }));
    EXPECT_EQ(Host.Count(line), 1) << c.Code << "\n" << Host.LogText();
    EXPECT_EQ(Host.Count(Connected()), 0);
  }
}

// mosquitto with an ACL that lets the bridge's user write its status, device and client id,
// but none of the values.
class TAclTest : public TMqttBridgeTest {
 protected:
  TAclTest() : TMqttBridgeTest(Settings()) {}
  // Static, because it is called for the base class's constructor argument, before any part of
  // this object exists.
  static TBrokerSettings Settings() {
    TBrokerSettings settings;
    // In mosquitto's ACL files, topic lines ahead of the first user line apply to clients without
    // a user name. The lines after "user bridge" apply to that user alone, who may read everything
    // under kestrion/ but write just three topics.
    settings.Acl =
        "topic readwrite #\n"
        "\n"
        "user bridge\n"
        "topic read kestrion/#\n"
        "topic write kestrion/status\n"
        "topic write kestrion/device\n"
        "topic write kestrion/client-id\n";
    return settings;
  }
};

TEST_F(TAclTest, APublicationTheBrokersAclDeniesIsLoggedOncePerTopic) {
  TMqttOptions options = Options();
  // Puts the bridge under the restricted section of the ACL.
  options.User = "bridge";
  StartBridge(options);
  ASSERT_TRUE(Peer.WaitFor("kestrion/status", "online")) << Host.LogText() << Broker.Log();
  // Counts the refusal lines for one topic; used both for the first refusals and to show that no
  // second one follows.
  const auto denied = [&](const std::string& topic) {
    return Host.Count(std::string(texts::kMqttBrokerPrefix) + Bridge->BrokerText() +
                      texts::kMqttPublishRefused + topic + texts::kMqttRefusedBecause +
                      texts::kMqttReasonNotAuthorised + ".");
  };
  // Eight inputs, eight outputs, two analog values and the state record: 19 topics, each due
  // exactly one line.
  std::vector<std::string> values;
  for (int line = 0; line < 8; ++line) {
    values.push_back("kestrion/input/" + std::to_string(line));
    values.push_back("kestrion/output/" + std::to_string(line));
  }
  values.insert(values.end(), {"kestrion/analog/a", "kestrion/analog/b", "kestrion/state"});
  ASSERT_TRUE(TMqttPeer::WaitUntil([&] {
    for (const std::string& topic : values) {
      if (denied(topic) != 1) return false;
    }
    return true;
  })) << Host.LogText();
  EXPECT_EQ(Peer.LatestOf("kestrion/input/0"), std::nullopt);  // thrown away indeed
  EXPECT_EQ(Peer.LatestOf("kestrion/device"), "online");
  // Input 1 goes on and off again, so its topic and the state record are refused twice more. The
  // device topic is allowed and published after them, so its arrival at the peer marks the point
  // at which to count again.
  Host.Change(Answering(0x07, 0x08, 128, 255));
  Host.Change(Answering(0x05, 0x08, 128, 255));
  Host.Change(kAway);
  ASSERT_TRUE(Peer.WaitFor("kestrion/device", "away"));
  for (const std::string& topic : values) EXPECT_EQ(denied(topic), 1) << topic;
  // A topic the ACL allows must not be reported.
  EXPECT_EQ(denied("kestrion/status"), 0);
}

}  // namespace
}  // namespace mqtt_test
