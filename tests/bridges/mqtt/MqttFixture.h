// TMqttBridgeTest: a broker of the test's own, a peer subscribed to everything under kestrion/,
// and a bridge on a recording host, with the expected topics of a state for comparisons.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "MosquittoBroker.h"
#include "MqttPeer.h"
#include "RecordingHost.h"
#include "bridges/mqtt/MqttBridge.h"
#include "bridges/mqtt/MqttOptions.h"

namespace mqtt_test {

class TMqttBridgeTest : public ::testing::Test {
 protected:
  explicit TMqttBridgeTest(TBrokerSettings settings = {}) : Broker(std::move(settings)) {}

  void SetUp() override;

  // Plain TCP to the test broker, short pauses between attempts, a client id of its own.
  TMqttOptions Options() const;
  TMqttBridge& StartBridge(const TMqttOptions& options);
  // Waits for the bridge's count-th "connected" line.
  bool WaitConnected(int count = 1);
  int CountLogStartingWith(const std::string& prefix) const;
  std::string ConnectedLine() const;

  // Every topic and payload of the state topics: lines, analog values, state, device, status.
  static std::map<std::string, std::string> StateTopics(const TDeviceState& state,
                                                        const char* status = "online");
  // The peer's newest payloads under kestrion/ but not .../set and not the client id.
  std::map<std::string, std::string> PeerState(const TMqttPeer& peer) const;

  TMosquittoBroker Broker;
  TRecordingHost Host;
  TMqttPeer Peer;
  std::unique_ptr<TMqttBridge> Bridge;
};

}  // namespace mqtt_test
