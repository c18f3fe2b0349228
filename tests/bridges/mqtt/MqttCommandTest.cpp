// Commands from MQTT: with writing allowed, BASE/output/N/set switches line N and
// BASE/outputs/set several lines at once through the host; anything else or a retained command
// is ignored, with lines by the rule for repeated lines; an empty payload (a stored command
// cleared) is no command at all; without writing allowed every command is ignored.
#include <gtest/gtest.h>

#include <thread>

#include "MqttFixture.h"
#include "bridges/mqtt/MqttMessages.h"
#include "bridges/mqtt/MqttTexts.h"

namespace mqtt_test {
namespace {

class TCommandTest : public TMqttBridgeTest {
 protected:
  void StartWritable() {
    TMqttOptions options = Options();
    options.Writable = true;
    StartBridge(options);
    ASSERT_TRUE(Peer.WaitFor("kestrion/status", "online")) << Host.LogText();
    // The subscription is on its way with the first publications; a round trip through the
    // broker after them shows it stands.
    ASSERT_TRUE(Peer.Publish("kestrion/output/0/set", "OFF"));
    ASSERT_TRUE(TMqttPeer::WaitUntil([&] { return Host.Switches.size() == 1; }));
    Host.Switches.clear();
  }
  static std::string CommandText(int line) {
    return std::string(texts::kMqttCommandPrefix) + "kestrion/output/" + std::to_string(line) +
           "/set";
  }
};

struct TCommandCase {
  const char* Payload;
  int Line;
  bool On;
};

TEST_F(TCommandTest, EachAcceptedPayloadSwitchesItsLineThroughTheHostAndComesBackAsState) {
  StartWritable();
  const std::vector<TCommandCase> cases = {
      {"1", 3, true},      {"0", 3, false},      {"ON", 6, true},     {"off", 6, false},
      {"On", 0, true},     {"OFF", 0, false},    {"oN", 7, true},     {"0", 7, false},
      {"true", 2, true},   {"FALSE", 2, false},  {" 1", 4, true},     {"ON\n", 1, true},
      {"0\r\n", 1, false}, {"\toff ", 4, false}, {"TOGGLE", 5, true}, {"toggle\n", 5, false},
  };
  for (const TCommandCase& c : cases) {
    const std::size_t before = Host.Switches.size();
    ASSERT_TRUE(Peer.Publish("kestrion/output/" + std::to_string(c.Line) + "/set", c.Payload));
    ASSERT_TRUE(TMqttPeer::WaitUntil([&] { return Host.Switches.size() == before + 1; }))
        << c.Payload << "\n"
        << Host.LogText();
    const TSwitchCall& call = Host.Switches.back();
    EXPECT_EQ(call.Mask, 1u << c.Line) << c.Payload;
    EXPECT_EQ(call.Values, c.On ? 1u << c.Line : 0u) << c.Payload;
    EXPECT_EQ(call.Peer, CommandText(c.Line));
    // The host told the bridge; the new output is on MQTT.
    EXPECT_TRUE(Peer.WaitFor("kestrion/output/" + std::to_string(c.Line), c.On ? "1" : "0"))
        << c.Payload;
  }
}

TEST_F(TCommandTest, ABurstOfCommandsArrivesWholeAndInOrder) {
  StartWritable();
  for (int line = 0; line < 8; ++line) {
    ASSERT_TRUE(Peer.Publish("kestrion/output/" + std::to_string(line) + "/set", "1"));
  }
  ASSERT_TRUE(TMqttPeer::WaitUntil([&] { return Host.Switches.size() == 8; }));
  for (int line = 0; line < 8; ++line) EXPECT_EQ(Host.Switches[line].Mask, 1u << line);
  EXPECT_TRUE(Peer.WaitFor("kestrion/state",
                           R"({"inputs":5,"outputs":255,"analog_a":128,"analog_b":255})"));
}

TEST_F(TCommandTest, AFloodWhileTheEventLoopIsBusyWaitsAtTheBrokerAndArrivesWholeInOrder) {
  StartWritable();
  // More than the bridge holds for the event loop; the rest waits in the broker's queue.
  constexpr int kCommands = 700;
  for (int i = 0; i < kCommands; ++i) {
    ASSERT_TRUE(Peer.Publish("kestrion/output/1/set", i % 2 == 0 ? "1" : "0"));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the event loop is busy
  ASSERT_TRUE(TMqttPeer::WaitUntil([&] { return Host.Switches.size() == kCommands; }))
      << Host.Switches.size();
  for (int i = 0; i < kCommands; ++i) {
    ASSERT_EQ(Host.Switches[i].Values, i % 2 == 0 ? 0x02 : 0x00) << i;
  }
}

TEST_F(TCommandTest, OtherPayloadsAndLinesAreIgnoredWithALogLine) {
  StartWritable();
  const std::size_t lines = Host.Log.size();
  const std::vector<const char*> payloads = {"2", "yes", "ONN", "1 1", "1\n\n", "\x01", "{}"};
  for (const char* payload : payloads) {
    ASSERT_TRUE(Peer.Publish("kestrion/output/5/set", payload));
  }
  for (const char* payload :
       {"256", "-1", "0x81", R"({"outputs": 1.5})", R"({"8": true})", R"({"0": 1})", "[1]", "ON"}) {
    ASSERT_TRUE(Peer.Publish("kestrion/outputs/set", payload));
  }
  for (const char* topic : {"kestrion/output/8/set", "kestrion/output/x/set",
                            "kestrion/output/03/set", "kestrion/output/-1/set"}) {
    ASSERT_TRUE(Peer.Publish(topic, "1"));
  }
  // The first of each topic is written; the others wait for the end of the minute.
  const std::string badPayload = CommandText(5) + texts::kMqttBadPayloadSuffix;
  const std::string badOutputs = std::string(texts::kMqttCommandPrefix) + "kestrion/outputs/set" +
                                 texts::kMqttBadOutputsSuffix;
  ASSERT_TRUE(TMqttPeer::WaitUntil([&] {
    return Host.Count(badPayload) == 1 && Host.Count(badOutputs) == 1 &&
           Host.Count(texts::kMqttUnknownLine) == 4;
  })) << Host.LogText();
  EXPECT_EQ(Host.Severities[badPayload], TSeverity::Warning);
  // A change after the commands, through the broker and back: the bridge had them all.
  Host.Change(Answering(0x00, 0x08, 1, 1));
  ASSERT_TRUE(Peer.WaitFor("kestrion/analog/a", "1"));
  EXPECT_TRUE(Host.Switches.empty());
  EXPECT_EQ(Host.Log.size(), lines + 6) << Host.LogText();
}

TEST_F(TCommandTest, RepeatedRejectionsAreCountedPerTopicAndWrittenWithTheirCount) {
  TMqttOptions options = Options();
  options.Writable = true;
  options.RepeatedLinesWindowMs = 300;
  StartBridge(options);
  ASSERT_TRUE(Peer.WaitFor("kestrion/status", "online"));
  constexpr int kBad = 2000;
  for (int i = 0; i < kBad; ++i) ASSERT_TRUE(Peer.Publish("kestrion/output/6/set", "nein"));
  ASSERT_TRUE(Peer.Publish("kestrion/outputs/set", "nein"));
  const std::string first = CommandText(6) + texts::kMqttBadPayloadSuffix;
  const std::string againPrefix = std::string(texts::kMqttIgnoredAgainPrefix) +
                                  "kestrion/output/6/set" + texts::kMqttIgnoredAgainMiddle;
  const std::string one = std::string(texts::kMqttIgnoredAgainPrefix) + "kestrion/output/6/set" +
                          texts::kMqttIgnoredAgainOne;
  // Every rejection is told: the first at once, the rest in the counts of the windows.
  const auto told = [&] {
    int count = Host.Count(first) + Host.Count(one);
    for (const std::string& line : Host.Log) {
      if (line.starts_with(againPrefix)) count += std::stoi(line.substr(againPrefix.size()));
    }
    return count;
  };
  ASSERT_TRUE(TMqttPeer::WaitUntil([&] { return told() == kBad; }, std::chrono::seconds(20)))
      << told() << "\n"
      << Host.LogText();
  EXPECT_EQ(Host.Count(first), 1);
  EXPECT_LT(CountLogStartingWith(againPrefix) + Host.Count(one), kBad / 20) << Host.LogText();
  EXPECT_EQ(CountLogStartingWith(std::string(texts::kMqttCommandPrefix) + "kestrion/outputs/set"),
            1);
  EXPECT_TRUE(Host.Switches.empty());
  // One more after a quiet window is written at once again; a single one counted is
  // written as one.
  TMqttPeer::WaitUntil([] { return false; }, std::chrono::milliseconds(700));
  const int ones = Host.Count(one);
  ASSERT_TRUE(Peer.Publish("kestrion/output/6/set", "nein"));
  ASSERT_TRUE(Peer.Publish("kestrion/output/6/set", "nein"));
  ASSERT_TRUE(TMqttPeer::WaitUntil([&] { return Host.Count(one) == ones + 1; })) << Host.LogText();
  EXPECT_EQ(Host.Count(first), 2);
}

TEST_F(TCommandTest, SeveralLinesAtOnceAreOneSwitchEach) {
  StartWritable();
  struct TWish {
    const char* Payload;
    std::uint8_t Mask, Values, Outputs;  // Outputs: the state it leaves, from 0x08 before
  };
  const std::vector<TWish> wishes = {
      {"129", 0xFF, 0x81, 0x81},
      {R"({"outputs": 6})", 0xFF, 0x06, 0x06},
      {R"({"0": true, "7": false, "2": false})", 0x85, 0x01, 0x03},
      {" 0\n", 0xFF, 0x00, 0x00},
      {R"( {"3" : true} )", 0x08, 0x08, 0x08},
  };
  for (const TWish& wish : wishes) {
    const std::size_t before = Host.Switches.size();
    ASSERT_TRUE(Peer.Publish("kestrion/outputs/set", wish.Payload));
    ASSERT_TRUE(TMqttPeer::WaitUntil([&] { return Host.Switches.size() == before + 1; }))
        << wish.Payload << "\n"
        << Host.LogText();
    EXPECT_EQ(Host.Switches.back().Mask, wish.Mask) << wish.Payload;
    EXPECT_EQ(Host.Switches.back().Values, wish.Values) << wish.Payload;
    EXPECT_EQ(Host.Switches.back().Peer,
              std::string(texts::kMqttCommandPrefix) + "kestrion/outputs/set");
    EXPECT_EQ(Host.State.Outputs, wish.Outputs) << wish.Payload;
    EXPECT_TRUE(Peer.WaitFor("kestrion/state", StateJson(Host.State))) << wish.Payload;
  }
  EXPECT_EQ(Host.Counters().Commands["mqtt"], 1u + wishes.size());
}

TEST_F(TCommandTest, AToggleAfterAnotherStillOnItsWayTogglesAgain) {
  StartWritable();
  Host.Waiting = true;  // the line is busy: no switch has reached the device yet
  for (const char* payload : {"TOGGLE", "toggle", "TOGGLE"}) {
    ASSERT_TRUE(Peer.Publish("kestrion/output/1/set", payload));
  }
  ASSERT_TRUE(Peer.Publish("kestrion/output/3/set", "TOGGLE"));  // 0x08 before: off
  ASSERT_TRUE(TMqttPeer::WaitUntil([&] { return Host.Switches.size() == 4; }));
  EXPECT_EQ(Host.Switches[0].Values, 0x02);
  EXPECT_EQ(Host.Switches[1].Values, 0x00);
  EXPECT_EQ(Host.Switches[2].Values, 0x02);
  EXPECT_EQ(Host.Switches[3].Values, 0x00);
  Host.Waiting = false;
  Host.WriteWaiting();
  EXPECT_EQ(Host.State.Outputs, 0x02);
  // Written: the next toggle starts from the device's outputs again.
  ASSERT_TRUE(Peer.Publish("kestrion/output/1/set", "TOGGLE"));
  ASSERT_TRUE(TMqttPeer::WaitUntil([&] { return Host.Switches.size() == 5; }));
  EXPECT_EQ(Host.Switches[4].Values, 0x00);
}

TEST_F(TCommandTest, AnEmptyPayloadClearsAStoredCommandWithoutALine) {
  ASSERT_TRUE(Peer.Publish("kestrion/output/2/set", "1", true));
  TMqttOptions options = Options();
  options.Writable = true;
  TMqttBridge& bridge = StartBridge(options);
  const std::string retained = CommandText(2) + texts::kMqttRetainedSuffix;
  ASSERT_TRUE(TMqttPeer::WaitUntil([&] { return Host.Count(retained) == 1; })) << Host.LogText();
  // The clearing reaches the bridge as an empty command, live; so does a stray empty one.
  ASSERT_TRUE(Peer.Publish("kestrion/output/2/set", "", true));
  ASSERT_TRUE(Peer.Publish("kestrion/output/9/set", ""));
  ASSERT_TRUE(Peer.Publish("kestrion/outputs/set", ""));
  Host.Change(Answering(0x00, 0x08, 1, 1));
  ASSERT_TRUE(Peer.WaitFor("kestrion/analog/a", "1"));
  const std::size_t lines = Host.Log.size();
  bridge.Stop();
  bridge.Start(Host);
  ASSERT_TRUE(WaitConnected(2)) << Host.LogText();
  Host.Change(Answering(0x00, 0x08, 2, 2));
  ASSERT_TRUE(Peer.WaitFor("kestrion/analog/a", "2"));
  EXPECT_EQ(Host.Count(retained), 1) << Host.LogText();
  EXPECT_EQ(Host.Log.size(), lines + 3) << Host.LogText();  // stopped, started, connected
  EXPECT_TRUE(Host.Switches.empty());
}

TEST_F(TCommandTest, ARetainedCommandIsIgnoredAndDoesNotSwitchAtTheNextConnection) {
  ASSERT_TRUE(Peer.Publish("kestrion/output/2/set", "1", true));
  TMqttOptions options = Options();
  options.Writable = true;
  TMqttBridge& bridge = StartBridge(options);
  const std::string retained = CommandText(2) + texts::kMqttRetainedSuffix;
  ASSERT_TRUE(TMqttPeer::WaitUntil([&] { return Host.Count(retained) == 1; })) << Host.LogText();
  bridge.Stop();
  bridge.Start(Host);
  ASSERT_TRUE(TMqttPeer::WaitUntil([&] { return Host.Count(retained) == 2; })) << Host.LogText();
  EXPECT_TRUE(Host.Switches.empty());
}

TEST_F(TCommandTest, WithoutWritingAllowedTheBridgeSubscribesToNoCommand) {
  StartBridge(Options());
  ASSERT_TRUE(Peer.WaitFor("kestrion/status", "online"));
  ASSERT_TRUE(Peer.Publish("kestrion/output/1/set", "1"));
  ASSERT_TRUE(Peer.Publish("kestrion/output/1/set", "nonsense"));
  ASSERT_TRUE(Peer.Publish("kestrion/outputs/set", "255"));
  // A change after the commands, through the broker and back: the bridge had its chance.
  Host.Change(Answering(0x00, 0x08, 1, 1));
  ASSERT_TRUE(Peer.WaitFor("kestrion/analog/a", "1"));
  TMqttPeer::WaitUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_TRUE(Host.Switches.empty());
  EXPECT_EQ(CountLogStartingWith(texts::kMqttCommandPrefix), 0) << Host.LogText();
  EXPECT_EQ(Host.Count(texts::kMqttUnknownLine), 0);
}

TEST_F(TCommandTest, ACommandWhileTheDeviceIsAwayIsDroppedAndTheBridgeGoesOn) {
  StartWritable();
  Host.DeviceAway = true;
  ASSERT_TRUE(Peer.Publish("kestrion/output/4/set", "1"));
  ASSERT_TRUE(TMqttPeer::WaitUntil([&] { return Host.Switches.size() == 1; }));
  EXPECT_EQ(Host.Count(TRecordingHost::kDeviceAway), 1);  // the host's line, and only that
  Host.DeviceAway = false;
  ASSERT_TRUE(Peer.Publish("kestrion/output/4/set", "1"));
  EXPECT_TRUE(Peer.WaitFor("kestrion/output/4", "1"));
}

}  // namespace
}  // namespace mqtt_test
