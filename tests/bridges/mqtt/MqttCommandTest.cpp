// Commands from MQTT: with writing allowed, BASE/output/N/set switches line N through the host;
// anything else, a retained command, or any command without writing allowed is ignored.
#include <gtest/gtest.h>

#include <thread>

#include "MqttFixture.h"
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
      {"1", 3, true},  {"0", 3, false},   {"ON", 6, true}, {"off", 6, false},
      {"On", 0, true}, {"OFF", 0, false}, {"oN", 7, true}, {"0", 7, false},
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
  const std::vector<const char*> payloads = {"2", "", "yes", " 1", "1 ", "ONN", "true", "\x01"};
  for (const char* payload : payloads) {
    ASSERT_TRUE(Peer.Publish("kestrion/output/5/set", payload));
  }
  for (const char* topic : {"kestrion/output/8/set", "kestrion/output/x/set",
                            "kestrion/output/03/set", "kestrion/output/-1/set"}) {
    ASSERT_TRUE(Peer.Publish(topic, "1"));
  }
  const std::string badPayload = CommandText(5) + texts::kMqttBadPayloadSuffix;
  ASSERT_TRUE(TMqttPeer::WaitUntil([&] {
    return Host.Count(badPayload) == static_cast<int>(payloads.size()) &&
           Host.Count(texts::kMqttUnknownLine) == 4;
  })) << Host.LogText();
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

TEST_F(TCommandTest, WithoutWritingAllowedTheBridgeSubscribesToNothing) {
  StartBridge(Options());
  ASSERT_TRUE(Peer.WaitFor("kestrion/status", "online"));
  ASSERT_TRUE(Peer.Publish("kestrion/output/1/set", "1"));
  ASSERT_TRUE(Peer.Publish("kestrion/output/1/set", "nonsense"));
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
