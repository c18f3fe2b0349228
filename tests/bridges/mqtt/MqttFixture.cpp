// The MQTT fixture's helpers. Touches its broker, host, peer and bridge.
#include "MqttFixture.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "bridges/mqtt/MqttMessages.h"
#include "bridges/mqtt/MqttTexts.h"

namespace mqtt_test {

// The peer subscribes before a test starts its bridge, so it sees the bridge's messages from the
// first one on. A failed ASSERT here keeps the test body from running.
void TMqttBridgeTest::SetUp() {
  ASSERT_TRUE(Broker.Running()) << Broker.Log();
  ASSERT_TRUE(Peer.Connect(Broker.Port())) << Broker.Log();
  ASSERT_TRUE(Peer.Subscribe("kestrion/#"));
}

// Every call gives a new client id, process id plus counter, because a broker drops the older of
// two connections with the same id. A test that needs the same id twice has to keep the options or
// set ClientId itself.
TMqttOptions TMqttBridgeTest::Options() const {
  static std::atomic<int> counter{0};
  TMqttOptions options;
  options.BrokerHost = "127.0.0.1";
  options.BrokerPort = Broker.Port();
  options.ClientId =
      "kestrion-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  options.ReconnectDelayMs = 50;
  options.ReconnectDelayLimitMs = 400;
  return options;
}

// Replaces a bridge from an earlier call: the new one is constructed before the old one is
// destroyed, and started after that.
TMqttBridge& TMqttBridgeTest::StartBridge(const TMqttOptions& options) {
  Bridge = std::make_unique<TMqttBridge>(options, 24505);
  Bridge->Start(Host);
  return *Bridge;
}

// Needs a bridge, so StartBridge comes first.
std::string TMqttBridgeTest::ConnectedLine() const {
  return std::string(texts::kMqttConnectionPrefix) + Bridge->BrokerText() +
         texts::kMqttConnectedSuffix;
}

// The count is a running total, not one from the moment of the call: after a reconnect, ask for 2.
bool TMqttBridgeTest::WaitConnected(int count) {
  const std::string line = ConnectedLine();
  return TMqttPeer::WaitUntil([&] { return Host.Count(line) >= count; });
}

int TMqttBridgeTest::CountLogStartingWith(const std::string& prefix) const {
  return static_cast<int>(std::count_if(Host.Log.begin(), Host.Log.end(), [&](const auto& line) {
    return line.rfind(prefix, 0) == 0;
  }));
}

// Bit n belongs to line n: with outputs 0x04 only "kestrion/output/2" is "1". The topics are
// written out for the base "kestrion".
std::map<std::string, std::string> TMqttBridgeTest::StateTopics(const TDeviceState& state,
                                                                const char* status) {
  std::map<std::string, std::string> topics;
  for (int line = 0; line < 8; ++line) {
    topics["kestrion/input/" + std::to_string(line)] = std::to_string((state.Inputs >> line) & 1);
    topics["kestrion/output/" + std::to_string(line)] = std::to_string((state.Outputs >> line) & 1);
  }
  topics["kestrion/analog/a"] = std::to_string(state.AnalogA);
  topics["kestrion/analog/b"] = std::to_string(state.AnalogB);
  topics["kestrion/state"] = StateJson(state);
  topics["kestrion/device"] = DeviceText(state);
  topics["kestrion/status"] = status;
  return topics;
}

// Commands are left out because the peer also receives what it publishes itself, and the client id
// because it changes with each Options() call; the rest can be compared whole with StateTopics.
std::map<std::string, std::string> TMqttBridgeTest::PeerState(const TMqttPeer& peer) const {
  std::map<std::string, std::string> state = peer.Latest();
  std::erase_if(state, [](const auto& entry) {
    return entry.first.ends_with("/set") || entry.first == "kestrion/client-id";
  });
  return state;
}

}  // namespace mqtt_test
