// What the MQTT bridge says and understands: its topic names under BASE, the messages that a
// change of the device state needs, and the payloads of switch commands. No network here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/Bridge.h"

struct TMqttMessage {
  std::string Topic;
  std::string Payload;

  bool operator==(const TMqttMessage&) const = default;
};

class TMqttTopics {
 public:
  static constexpr int kLines = 8;
  static constexpr const char* kOnline = "online";
  static constexpr const char* kOffline = "offline";

  explicit TMqttTopics(std::string base) : base_(std::move(base)) {}

  const std::string& Base() const { return base_; }
  std::string Status() const { return base_ + "/status"; }
  std::string Input(int line) const { return base_ + "/input/" + std::to_string(line); }
  std::string Output(int line) const { return base_ + "/output/" + std::to_string(line); }
  std::string AnalogA() const { return base_ + "/analog/a"; }
  std::string AnalogB() const { return base_ + "/analog/b"; }
  std::string State() const { return base_ + "/state"; }
  std::string Command(int line) const { return Output(line) + "/set"; }
  std::string CommandFilter() const { return base_ + "/output/+/set"; }

  // The output line that a topic under CommandFilter names: 0 to 7, or nothing for any other
  // level there ("9", "03", "x").
  std::optional<int> CommandLine(std::string_view topic) const;

 private:
  std::string base_;
};

// True when text can stand before "/..." in a topic that is published and subscribed to: not
// empty, valid UTF-8, no wildcards.
bool IsValidTopicBase(std::string_view text);

// {"inputs":5,"outputs":8,"analog_a":128,"analog_b":255}
std::string StateJson(const TDeviceState& state);

// The messages that bring subscribers from published (nothing yet on this connection) to
// current: every line and analog topic whose value differs, or all of them, then BASE/state.
// BASE/status is not among them.
std::vector<TMqttMessage> StateMessages(const TMqttTopics& topics,
                                        const std::optional<TDeviceState>& published,
                                        const TDeviceState& current);

// "1" and "ON" switch on, "0" and "OFF" off, in any case; nothing for every other payload.
std::optional<bool> ParseSwitchPayload(std::string_view payload);
