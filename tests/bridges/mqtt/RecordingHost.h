// TRecordingHost: a TBridgeHost that stands in for the server where the window is not needed:
// it keeps a device state, records the log and every SwitchOutputs, and tells the bridge of
// each switch as the server does.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "app/Bridge.h"
#include "platform/vcl/Exception.h"

namespace mqtt_test {

struct TSwitchCall {
  std::uint8_t Mask = 0;
  std::uint8_t Values = 0;
  std::string Peer;
};

class TRecordingHost : public TBridgeHost {
 public:
  static constexpr const char* kDeviceAway = "Das Kestrion-Interface antwortet nicht.";

  TDeviceState State{true, 0x05, 0x08, 128, 255};
  bool DeviceAway = false;  // SwitchOutputs raises, after logging, as the server does
  TBridge* Bridge = nullptr;
  std::vector<std::string> Log;
  std::vector<TSwitchCall> Switches;

  TDeviceState DeviceState() const override { return State; }

  void SwitchOutputs(std::uint8_t mask, std::uint8_t values, const std::string& peer) override {
    Switches.push_back({mask, values, peer});
    if (DeviceAway) {
      Log.push_back(kDeviceAway);
      throw vcl::Exception(kDeviceAway);
    }
    State.Outputs = static_cast<std::uint8_t>((State.Outputs & ~mask) | (values & mask));
    Log.push_back(peer + " hat geschaltet.");
    if (Bridge != nullptr) Bridge->DeviceStateChanged(State);
  }

  void AddMessage(const std::string& text) override { Log.push_back(text); }

  // Changes the state as a poll would and tells the bridge.
  void Change(const TDeviceState& state) {
    State = state;
    if (Bridge != nullptr) Bridge->DeviceStateChanged(State);
  }

  int Count(const std::string& line) const {
    return static_cast<int>(std::count(Log.begin(), Log.end(), line));
  }
  std::string LogText() const {
    std::string text;
    for (const std::string& line : Log) text += line + "\n";
    return text;
  }
};

}  // namespace mqtt_test
