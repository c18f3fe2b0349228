// TRecordingHost: a TBridgeHost that stands in for the server where the server is not needed:
// it keeps a device state, records the log and every SwitchOutputs, and announces each change
// to the bridges that subscribed, as the server does; on request it keeps the switches waiting,
// as the server does while the line is busy.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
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

// A connected device that answered with inputs and analog values valid.
inline TDeviceState Answering(std::uint8_t inputs, std::uint8_t outputs, std::uint8_t analogA,
                              std::uint8_t analogB) {
  return {.Link = TDeviceLink::Connected,
          .Available = true,
          .ValidValues = 3,  // TKestrionInterface::kInputsValid | kAnalogValid
          .Inputs = inputs,
          .Outputs = outputs,
          .AnalogA = analogA,
          .AnalogB = analogB};
}

// The line hung up: the server knows no values.
inline constexpr TDeviceState kAway{.Link = TDeviceLink::Away};

class TRecordingHost : public TBridgeHost {
 public:
  static constexpr const char* kDeviceAway = "Das Kestrion-Interface antwortet nicht.";

  TDeviceState State = Answering(0x05, 0x08, 128, 255);
  bool DeviceAway = false;  // SwitchOutputs fails, after logging, as the server does
  bool Waiting = false;     // SwitchOutputs keeps the request until WriteWaiting
  std::vector<std::string> Log;
  std::vector<TSwitchCall> Switches;
  std::map<std::string, TSeverity> Severities;  // of each line's text, as last written

  TServerEvents& Events() override { return Announcements; }
  TDeviceState DeviceState() const override { return State; }
  TServerCounters& Counters() override { return Counted; }

  void SwitchOutputs(TSwitchRequest request) override {
    Switches.push_back({request.Mask, request.Values, request.Peer});
    if (Waiting) {
      waiting_.push_back(std::move(request));
      return;
    }
    Write(std::move(request));
  }

  // The kept switches, in order, as one write each.
  void WriteWaiting() {
    std::vector<TSwitchRequest> waiting;
    waiting.swap(waiting_);
    for (TSwitchRequest& request : waiting) Write(std::move(request));
  }

  void AddMessage(const std::string& text, TSeverity severity) override {
    Log.push_back(text);
    Severities[text] = severity;
  }

  // Changes the state as a poll would and announces it.
  void Change(const TDeviceState& state) {
    State = state;
    Announcements.States.Announce(State);
  }

  int Count(const std::string& line) const {
    return static_cast<int>(std::count(Log.begin(), Log.end(), line));
  }
  std::string LogText() const {
    std::string text;
    for (const std::string& line : Log) text += line + "\n";
    return text;
  }

 private:
  void Write(TSwitchRequest request) {
    if (DeviceAway) {
      Log.push_back(kDeviceAway);
      if (request.Done) request.Done(false);
      return;
    }
    State.Outputs = static_cast<std::uint8_t>((State.Outputs & ~request.Mask) |
                                              (request.Values & request.Mask));
    Log.push_back(request.Peer + " hat geschaltet.");
    Announcements.States.Announce(State);
    if (request.Done) request.Done(true);
  }

  TServerEvents Announcements;
  TServerCounters Counted;
  std::vector<TSwitchRequest> waiting_;
};

}  // namespace mqtt_test
