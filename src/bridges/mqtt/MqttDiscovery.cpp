// The Home Assistant discovery configs of the bridge, built as JSON text.
// Touches nothing but its arguments.
#include "bridges/mqtt/MqttDiscovery.h"

#include <cstdio>

#include "bridges/mqtt/MqttTexts.h"

namespace {

// Builds Home Assistant configs as pairs of topic and JSON text by plain string appending, with no
// state kept between calls. DiscoveryMessages describes each line or channel as a TEntity;
// ConfigTopic turns that into the address and ConfigPayload into the body, with the device and
// origin blocks nested inside. DiscoveryClearing walks the same object names with empty payloads.
// The two must change together: an object added to the first alone would stay on the broker after
// clearing.
constexpr const char* kOrigin = "kestrion-server";

// Component does double duty: it is a level of the config topic and it selects the branch in
// ConfigPayload.
struct TEntity {
  const char* Component;  // "binary_sensor", "switch", "sensor"
  std::string Object;     // "input_3"
  std::string Name;
  std::string StateTopic;
  std::string CommandTopic;  // switches only
};

// Quotes and escapes the value, so it suits string members only; numbers, booleans, arrays and
// nested objects go to TJsonObject::Add as finished text, like "qos":1.
std::string Field(const char* key, std::string_view value) {
  return JsonString(key) + ":" + JsonString(value);
}

// The node goes in as it is, so it must already be in DiscoveryNodeId's form: a '/' in it would
// add a topic level, and DiscoveryConfigFilter would no longer match the topic.
std::string ConfigTopic(std::string_view prefix, const char* component, std::string_view node,
                        const std::string& object) {
  return std::string(prefix) + "/" + component + "/" + std::string(node) + "/" + object + "/config";
}

// Appended piece by piece: GCC 12 takes `"," + std::string&&` for an overlapping copy.
class TJsonObject {
 public:
  void Add(const std::string& member) {
    // A size of 1 means that json_ holds just the opening brace, so the first member gets no
    // comma.
    if (json_.size() > 1) json_ += ',';
    json_ += member;
  }
  void Add(const char* key, std::string_view value) { Add(Field(key, value)); }
  // The closing brace goes on a copy; json_ itself stays open for further members.
  std::string Text() const { return json_ + "}"; }

 private:
  std::string json_ = "{";
};

std::string DeviceBlock(const TDiscoveryDevice& device) {
  TJsonObject block;
  block.Add("\"identifiers\":[" + JsonString(device.Id) + "]");
  block.Add("name", device.Name);
  block.Add("manufacturer", texts::kMqttDiscoveryManufacturer);
  block.Add("model", texts::kMqttDiscoveryModel);
  block.Add("sw_version", DiscoveryVersion());
  return block.Text();
}

std::string OriginBlock() {
  TJsonObject block;
  block.Add("name", kOrigin);
  block.Add("sw_version", DiscoveryVersion());
  return block.Text();
}

std::string ConfigPayload(const TMqttTopics& topics, const TDiscoveryDevice& device,
                          const TEntity& entity) {
  const std::string component = entity.Component;
  // The entity id follows the topic base while unique_id follows the device id. Base "halle/3" and
  // object "input_3" give "halle_3_input_3" here, and "binary_sensor.halle_3_input_3" as
  // default_entity_id.
  const std::string entityId = EntitySlug(topics.Base()) + "_" + entity.Object;
  TJsonObject json;
  json.Add("name", entity.Name);
  json.Add("unique_id", DiscoveryNodeId(device.Id) + "_" + entity.Object);
  json.Add("default_entity_id", component + "." + entityId);
  json.Add("object_id", entityId);  // Home Assistant before 2025.10 knows only this one
  json.Add("state_topic", entity.StateTopic);
  json.Add("availability_topic", topics.Status());
  json.Add("payload_available", TMqttTopics::kOnline);
  json.Add("payload_not_available", TMqttTopics::kOffline);
  json.Add("\"qos\":1");
  if (component == "binary_sensor") {
    // These must stay the texts that StateMessages publishes for a line, "1" and "0".
    json.Add("payload_on", "1");
    json.Add("payload_off", "0");
  } else if (component == "switch") {
    json.Add("command_topic", entity.CommandTopic);
    // The payload_ pair is what Home Assistant sends to the command topic, the state_ pair what it
    // expects back on the state topic.
    json.Add("payload_on", "1");
    json.Add("payload_off", "0");
    json.Add("state_on", "1");
    json.Add("state_off", "0");
    // A command kept by the broker would come again with a later subscription, where HandleCommand
    // reports it as RetainedCommand instead of switching.
    json.Add("\"retain\":false");
  } else {
    json.Add("state_class", "measurement");
  }
  json.Add("\"device\":" + DeviceBlock(device));
  json.Add("\"origin\":" + OriginBlock());
  return json.Text();
}

std::string LineObject(const char* kind, int line) { return kind + std::to_string(line); }

}  // namespace

// Works byte by byte, so the length stays the same and a two-byte UTF-8 letter becomes "__".
// Different ids can meet: "a.b" and "a b" both give "a_b".
std::string DiscoveryNodeId(std::string_view id) {
  std::string node(id);
  for (char& c : node) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!allowed) c = '_';
  }
  return node;
}

std::string EntitySlug(std::string_view topicBase) {
  std::string slug;
  // A gap is only remembered here and written just before the next kept character, so leading and
  // trailing separators leave no '_'. "/Halle 3//" gives "halle_3"; bytes outside ASCII count as
  // gap too, so "Büro" gives "b_ro".
  bool gap = false;
  for (const char c : topicBase) {
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9')) {
      if (gap && !slug.empty()) slug += '_';
      slug += lower;
      gap = false;
    } else {
      gap = true;
    }
  }
  return slug.empty() ? "kestrion" : slug;
}

const char* DiscoveryVersion() { return KESTRION_VERSION; }

std::string JsonString(std::string_view text) {
  std::string json = "\"";
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for control characters
    // below; the cast lets UTF-8 through unchanged.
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
                                            const TDiscoveryDevice& device, bool writable) {
  const std::string node = DiscoveryNodeId(device.Id);
  std::vector<TMqttMessage> messages;
  auto add = [&](const TEntity& entity) {
    messages.push_back({ConfigTopic(prefix, entity.Component, node, entity.Object),
                        ConfigPayload(topics, device, entity)});
  };
  for (int line = 0; line < TMqttTopics::kLines; ++line) {
    add({"binary_sensor",
         LineObject("input_", line),
         texts::kMqttDiscoveryInput + std::to_string(line),
         topics.Input(line),
         {}});
  }
  for (int line = 0; line < TMqttTopics::kLines; ++line) {
    const std::string object = LineObject("output_", line);
    // The empty command topic of a read-only output goes unused: ConfigPayload reads it for
    // switches alone.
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

// Not knowing whether the outputs were writable, it empties both of their possible topics.
std::vector<TMqttMessage> DiscoveryClearing(std::string_view prefix, std::string_view node) {
  std::vector<TMqttMessage> messages;
  for (int line = 0; line < TMqttTopics::kLines; ++line) {
    messages.push_back(
        {ConfigTopic(prefix, "binary_sensor", node, LineObject("input_", line)), ""});
  }
  for (int line = 0; line < TMqttTopics::kLines; ++line) {
    const std::string object = LineObject("output_", line);
    messages.push_back({ConfigTopic(prefix, "binary_sensor", node, object), ""});
    messages.push_back({ConfigTopic(prefix, "switch", node, object), ""});
  }
  messages.push_back({ConfigTopic(prefix, "sensor", node, "analog_a"), ""});
  messages.push_back({ConfigTopic(prefix, "sensor", node, "analog_b"), ""});
  return messages;
}

std::string DiscoveryConfigFilter(std::string_view prefix, std::string_view node) {
  return std::string(prefix) + "/+/" + std::string(node) + "/+/config";
}
