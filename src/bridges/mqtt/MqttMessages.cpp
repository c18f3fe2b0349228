// Topic names, state messages and command payloads of the MQTT bridge.
// Touches nothing but its arguments.
#include "bridges/mqtt/MqttMessages.h"

#include <mosquitto.h>

#include "app/OutputForms.h"

namespace {

// Translates between device states or commands and the texts on the broker. Outgoing,
// StateMessages compares two states bit by bit and adds the StateJson summary. Incoming,
// CommandLine finds the line in a topic, and LineCommand or OutputsCommand turns the payload into
// a mask, values and a toggle flag. Input that does not fit comes back as an empty optional, not
// as an exception.
std::string Bit(std::uint8_t byte, int line) { return (byte >> line) & 1 ? "1" : "0"; }

}  // namespace

std::optional<int> TMqttTopics::CommandLine(std::string_view topic) const {
  const std::string prefix = base_ + "/output/";
  constexpr std::string_view suffix = "/set";
  // The exact length leaves room for one character between prefix and suffix, so
  // ".../output/12/set" fails here and the index below stays in range.
  if (topic.size() != prefix.size() + 1 + suffix.size() || !topic.starts_with(prefix) ||
      !topic.ends_with(suffix)) {
    return std::nullopt;
  }
  const char digit = topic[prefix.size()];
  if (digit < '0' || digit >= '0' + kLines) return std::nullopt;
  return digit - '0';
}

bool IsValidTopicBase(std::string_view text) {
  if (text.empty()) return false;
  const std::string topic = std::string(text) + "/status";
  const std::string filter = std::string(text) + "/output/+/set";
  // The base is tried in both uses, as a topic to publish and inside a filter. The search for '\0'
  // is needed because the checks taking c_str() stop at the first one.
  return mosquitto_validate_utf8(topic.data(), static_cast<int>(topic.size())) ==
             MOSQ_ERR_SUCCESS &&
         topic.find('\0') == std::string::npos &&
         mosquitto_pub_topic_check(topic.c_str()) == MOSQ_ERR_SUCCESS &&
         mosquitto_sub_topic_check(filter.c_str()) == MOSQ_ERR_SUCCESS;
}

std::string StateJson(const TDeviceState& state) {
  return "{\"inputs\":" + std::to_string(state.Inputs) +
         ",\"outputs\":" + std::to_string(state.Outputs) +
         ",\"analog_a\":" + std::to_string(state.AnalogA) +
         ",\"analog_b\":" + std::to_string(state.AnalogB) + "}";
}

std::vector<TMqttMessage> StateMessages(const TMqttTopics& topics,
                                        const std::optional<TDeviceState>& published,
                                        const TDeviceState& current) {
  std::vector<TMqttMessage> messages;
  for (int line = 0; line < TMqttTopics::kLines; ++line) {
    if (!published || Bit(published->Inputs, line) != Bit(current.Inputs, line)) {
      messages.push_back({topics.Input(line), Bit(current.Inputs, line)});
    }
  }
  for (int line = 0; line < TMqttTopics::kLines; ++line) {
    if (!published || Bit(published->Outputs, line) != Bit(current.Outputs, line)) {
      messages.push_back({topics.Output(line), Bit(current.Outputs, line)});
    }
  }
  if (!published || published->AnalogA != current.AnalogA) {
    messages.push_back({topics.AnalogA(), std::to_string(current.AnalogA)});
  }
  if (!published || published->AnalogB != current.AnalogB) {
    messages.push_back({topics.AnalogB(), std::to_string(current.AnalogB)});
  }
  messages.push_back({topics.State(), StateJson(current)});
  return messages;
}

const char* DeviceText(const TDeviceState& state) {
  // Availability is tested first, so Silent() matters only for a device that is not available.
  if (state.Available) return TMqttTopics::kDeviceOnline;
  return state.Silent() ? TMqttTopics::kDeviceSilent : TMqttTopics::kDeviceAway;
}

std::optional<TMqttCommand> LineCommand(int line, std::string_view payload) {
  const std::optional<TLineSwitch> wish = ParseLineSwitch(payload);
  if (!wish || line < 0 || line >= TMqttTopics::kLines) return std::nullopt;
  const auto bit = static_cast<std::uint8_t>(1u << line);
  return TMqttCommand{bit, *wish == TLineSwitch::On ? bit : std::uint8_t{0},
                      *wish == TLineSwitch::Toggle};
}

std::optional<TMqttCommand> OutputsCommand(std::string_view payload) {
  const std::optional<TOutputWish> wish = ParseOutputWish(payload);
  if (!wish) return std::nullopt;
  return TMqttCommand{wish->Mask, wish->Values, false};
}
