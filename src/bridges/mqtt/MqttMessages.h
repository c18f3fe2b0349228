// What the MQTT bridge says and understands: its topic names under BASE, the messages that a
// change of the device state needs, and the payloads of switch commands. No network here.
#pragma once

#include <cstdint>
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
  // BASE/device: the device alone, whether the bridge lives or not.
  static constexpr const char* kDeviceOnline = "online";
  static constexpr const char* kDeviceAway = "away";
  static constexpr const char* kDeviceSilent = "silent";

  explicit TMqttTopics(std::string base) : base_(std::move(base)) {}

  const std::string& Base() const { return base_; }
  std::string Status() const { return base_ + "/status"; }
  std::string Device() const { return base_ + "/device"; }
  std::string ClientId() const { return base_ + "/client-id"; }
  std::string Input(int line) const { return base_ + "/input/" + std::to_string(line); }
  std::string Output(int line) const { return base_ + "/output/" + std::to_string(line); }
  std::string AnalogA() const { return base_ + "/analog/a"; }
  std::string AnalogB() const { return base_ + "/analog/b"; }
  std::string State() const { return base_ + "/state"; }
  std::string Command(int line) const { return Output(line) + "/set"; }
  std::string CommandFilter() const { return base_ + "/output/+/set"; }
  std::string OutputsCommand() const { return base_ + "/outputs/set"; }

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

// BASE/device's payload for a state: online, silent (connected, not answering) or away.
const char* DeviceText(const TDeviceState& state);

// What a command asks for: the lines of Mask take the bits of Values, or with Toggle the
// opposite of what they have.
struct TMqttCommand {
  std::uint8_t Mask = 0;
  std::uint8_t Values = 0;
  bool Toggle = false;

  bool operator==(const TMqttCommand&) const = default;
};

// BASE/output/N/set: 1, 0, ON, OFF, true, false or TOGGLE in any case, blanks around it and a
// final line break ignored; nothing for every other payload.
std::optional<TMqttCommand> LineCommand(int line, std::string_view payload);
// BASE/outputs/set: a byte (0-255), {"outputs": 129} or {"0": true, "7": false}.
std::optional<TMqttCommand> OutputsCommand(std::string_view payload);
