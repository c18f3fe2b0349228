// The Home Assistant discovery configs of the bridge, built as JSON text.
// Touches nothing but its arguments.
#include "bridges/mqtt/MqttDiscovery.h"

#include <cstdio>

#include "bridges/mqtt/MqttTexts.h"

namespace {

struct TEntity {
  const char* Component;  // "binary_sensor", "switch", "sensor"
  std::string Object;     // "input_3"
  std::string Name;
  std::string StateTopic;
  std::string CommandTopic;  // switches only
};

std::string Field(const char* key, std::string_view value) {
  return JsonString(key) + ":" + JsonString(value);
}

std::string ConfigTopic(std::string_view prefix, const char* component, const std::string& node,
                        const std::string& object) {
  return std::string(prefix) + "/" + component + "/" + node + "/" + object + "/config";
}

std::string ConfigPayload(const TMqttTopics& topics, const std::string& node,
                          const std::string& clientId, const TEntity& entity) {
  // Appended piece by piece: GCC 12 takes `"," + std::string&&` for an overlapping copy.
  std::string json = "{";
  const auto add = [&json](const std::string& member) {
    if (json.size() > 1) json += ',';
    json += member;
  };
  const std::string component = entity.Component;
  add(Field("name", entity.Name));
  add(Field("unique_id", node + "_" + entity.Object));
  add(Field("state_topic", entity.StateTopic));
  add(Field("availability_topic", topics.Status()));
  add(Field("payload_available", TMqttTopics::kOnline));
  add(Field("payload_not_available", TMqttTopics::kOffline));
  add("\"qos\":1");
  if (component == "binary_sensor") {
    add(Field("payload_on", "1"));
    add(Field("payload_off", "0"));
  } else if (component == "switch") {
    add(Field("command_topic", entity.CommandTopic));
    add(Field("payload_on", "1"));
    add(Field("payload_off", "0"));
    add(Field("state_on", "1"));
    add(Field("state_off", "0"));
    add("\"retain\":false");
  } else {
    add(Field("state_class", "measurement"));
  }
  std::string device = "\"device\":{\"identifiers\":[";
  device += JsonString(clientId);
  device += "],";
  device += Field("name", texts::kMqttDiscoveryDevice);
  device += ',';
  device += Field("model", texts::kMqttDiscoveryDevice);
  device += '}';
  add(device);
  json += '}';
  return json;
}

}  // namespace

std::string DiscoveryNodeId(std::string_view clientId) {
  std::string node(clientId);
  for (char& c : node) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!allowed) c = '_';
  }
  return node;
}

std::string JsonString(std::string_view text) {
  std::string json = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      json += escaped;
    } else {
      json += c;
    }
  }
  return json + "\"";
}

std::vector<TMqttMessage> DiscoveryMessages(const TMqttTopics& topics, std::string_view prefix,
                                            std::string_view clientId, bool writable) {
  const std::string node = DiscoveryNodeId(clientId);
  const std::string id(clientId);
  std::vector<TMqttMessage> messages;
  auto add = [&](const TEntity& entity) {
    messages.push_back({ConfigTopic(prefix, entity.Component, node, entity.Object),
                        ConfigPayload(topics, node, id, entity)});
  };
  for (int line = 0; line < TMqttTopics::kLines; ++line) {
    add({"binary_sensor",
         "input_" + std::to_string(line),
         texts::kMqttDiscoveryInput + std::to_string(line),
         topics.Input(line),
         {}});
  }
  for (int line = 0; line < TMqttTopics::kLines; ++line) {
    const std::string object = "output_" + std::to_string(line);
    add({writable ? "switch" : "binary_sensor", object,
         texts::kMqttDiscoveryOutput + std::to_string(line), topics.Output(line),
         writable ? topics.Command(line) : std::string()});
    messages.push_back(
        {ConfigTopic(prefix, writable ? "binary_sensor" : "switch", node, object), ""});
  }
  add({"sensor", "analog_a", std::string(texts::kMqttDiscoveryAnalog) + "A", topics.AnalogA(), {}});
  add({"sensor", "analog_b", std::string(texts::kMqttDiscoveryAnalog) + "B", topics.AnalogB(), {}});
  return messages;
}
