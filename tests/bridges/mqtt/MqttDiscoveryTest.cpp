// What the bridge tells Home Assistant, without a broker: the configs use only the keys Home
// Assistant documents for their component, with ASCII entity ids, the device and the origin;
// the clearing covers every config topic; the device id and name are stable and say nothing
// of the machine id.
#include <gtest/gtest.h>

#include <systemd/sd-id128.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <map>
#include <regex>
#include <set>

#include "bridges/mqtt/MqttDiscovery.h"
#include "bridges/mqtt/MqttIdentity.h"
#include "bridges/mqtt/MqttTexts.h"

namespace mqtt_test {
namespace {

using TKeys = std::set<std::string>;

// The configuration variables of Home Assistant's MQTT documentation (binary_sensor.mqtt,
// switch.mqtt, sensor.mqtt; the device and origin blocks of the MQTT discovery page), without
// their abbreviations.
const TKeys kEntityKeys = {"availability",
                           "availability_mode",
                           "availability_template",
                           "availability_topic",
                           "default_entity_id",
                           "device",
                           "device_class",
                           "enabled_by_default",
                           "encoding",
                           "entity_category",
                           "entity_picture",
                           "icon",
                           "json_attributes_template",
                           "json_attributes_topic",
                           "name",
                           "object_id",
                           "origin",
                           "payload_available",
                           "payload_not_available",
                           "platform",
                           "qos",
                           "unique_id",
                           "value_template"};
// Each component's own keys, added to kEntityKeys before a config is checked. state_topic stands
// here and not among the shared keys because each component is judged by its own list. A config
// for a component that has no entry here ends the test, so a new component needs an entry in this
// map first.
const std::map<std::string, TKeys> kComponentKeys = {
    {"binary_sensor",
     {"expire_after", "force_update", "off_delay", "payload_off", "payload_on", "state_topic"}},
    {"switch",
     {"command_template", "command_topic", "optimistic", "payload_off", "payload_on", "retain",
      "state_off", "state_on", "state_topic"}},
    {"sensor",
     {"expire_after", "force_update", "last_reset_value_template", "options", "state_class",
      "state_topic", "suggested_display_precision", "unit_of_measurement"}},
};
// Has to name the same components as kComponentKeys: the test looks a component up there with an
// ASSERT and then calls at() here, which throws for a missing one. A switch needs only its command
// topic, while the two read-only components need a state topic.
const std::map<std::string, TKeys> kRequiredKeys = {
    {"binary_sensor", {"state_topic"}},
    {"switch", {"command_topic"}},
    {"sensor", {"state_topic"}},
};
const TKeys kDeviceKeys = {"configuration_url", "connections",    "hw_version", "identifiers",
                           "manufacturer",      "model",          "model_id",   "name",
                           "serial_number",     "suggested_area", "sw_version", "via_device"};
const TKeys kOriginKeys = {"name", "sw_version", "support_url"};

// A payload that doesn't parse is a non-fatal failure and yields an empty object, so the caller
// carries on and its lookups give empty values, not a crash.
QJsonObject Json(const std::string& payload) {
  QJsonParseError error;
  const QJsonDocument document =
      QJsonDocument::fromJson(QByteArray::fromStdString(payload), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << payload;
  return document.object();
}

// Works in one direction only: a key outside the list fails, but a missing one does not, and an
// empty object passes. Whatever must be present needs a check of its own, as with kRequiredKeys
// and the origin's name.
void ExpectOnlyKeys(const QJsonObject& object, const TKeys& allowed, const std::string& what) {
  for (const QString& key : object.keys()) {
    EXPECT_EQ(allowed.count(key.toStdString()), 1u)
        << what << ": undocumented key " << key.toStdString();
  }
}

// prefix/component/node/object/config
std::vector<std::string> Levels(const std::string& topic) {
  // Empty levels are kept, so "a//b" gives three entries and a trailing slash gives an empty last
  // one. The size check on a config topic therefore notices a stray slash.
  std::vector<std::string> levels;
  std::size_t start = 0;
  for (std::size_t slash; (slash = topic.find('/', start)) != std::string::npos;
       start = slash + 1) {
    levels.push_back(topic.substr(start, slash - start));
  }
  // The rest after the last slash, or the whole topic when it has none; the result is never empty.
  levels.push_back(topic.substr(start));
  return levels;
}

TEST(TMqttDiscoveryKeys, EveryConfigUsesOnlyTheKeysHomeAssistantDocumentsForItsComponent) {
  for (const bool writable : {false, true}) {
    const std::vector<TMqttMessage> messages =
        DiscoveryMessages(TMqttTopics("kestrion"), "homeassistant",
                          {"kestrion-0123456789abcdef", "Anlage"}, writable);
    int configs = 0;
    for (const TMqttMessage& message : messages) {
      // An empty payload removes a retained config and holds no JSON, so it is neither parsed nor
      // counted.
      if (message.Payload.empty()) continue;
      ++configs;
      const std::vector<std::string> levels = Levels(message.Topic);
      // Must stay an ASSERT, since levels[1] is read right after it. The next one protects the
      // at() calls in the same way.
      ASSERT_EQ(levels.size(), 5u) << message.Topic;
      const std::string& component = levels[1];
      ASSERT_EQ(kComponentKeys.count(component), 1u) << message.Topic;
      // A fresh copy for each message; otherwise the keys of one component would be accepted for
      // the next.
      TKeys allowed = kEntityKeys;
      allowed.insert(kComponentKeys.at(component).begin(), kComponentKeys.at(component).end());
      const QJsonObject config = Json(message.Payload);
      ExpectOnlyKeys(config, allowed, message.Topic);
      for (const std::string& key : kRequiredKeys.at(component)) {
        EXPECT_TRUE(config.contains(QString::fromStdString(key))) << message.Topic << ": " << key;
      }
      const QJsonObject device = config["device"].toObject();
      ExpectOnlyKeys(device, kDeviceKeys, message.Topic + " device");
      const QJsonObject origin = config["origin"].toObject();
      ExpectOnlyKeys(origin, kOriginKeys, message.Topic + " origin");
      // A config without an origin gives an empty object here, which ExpectOnlyKeys accepts; this
      // line is what makes the origin and its name compulsory.
      EXPECT_FALSE(origin["name"].toString().isEmpty());
    }
    // The same number whether writable or not, and proof that the loop did check something and
    // didn't skip every message.
    EXPECT_EQ(configs, 18);
  }
}

TEST(TMqttDiscoveryKeys, EntityIdsAreAsciiWithTheirDomainAndTheDeviceNamesItsMaker) {
  // The base has capitals, a space, a slash and an umlaut, so the slug is put to work: "Halle
  // 3/Prüfstand" becomes "halle_3_pr_fstand", with one underscore for the umlaut although it is
  // two bytes in UTF-8. The device name keeps its umlaut, as only the entity ids have to be ASCII.
  const std::vector<TMqttMessage> messages = DiscoveryMessages(
      TMqttTopics("Halle 3/Prüfstand"), "ha", {"kestrion-0123456789abcdef", "Prüfstand"}, true);
  std::set<std::string> objectIds;
  const std::regex ascii("[a-z0-9_]+");
  for (const TMqttMessage& message : messages) {
    if (message.Payload.empty()) continue;
    const QJsonObject config = Json(message.Payload);
    const std::string component = Levels(message.Topic)[1];
    const std::string object = Levels(message.Topic)[3];
    const std::string objectId = config["object_id"].toString().toStdString();
    EXPECT_TRUE(std::regex_match(objectId, ascii)) << objectId;
    // The object level of the topic is the tail of the id: "input_0" gives
    // "halle_3_pr_fstand_input_0", and as a binary_sensor the default entity id
    // "binary_sensor.halle_3_pr_fstand_input_0".
    EXPECT_EQ(objectId, "halle_3_pr_fstand_" + object);
    EXPECT_EQ(config["default_entity_id"].toString().toStdString(), component + "." + objectId);
    objectIds.insert(objectId);
    const QJsonObject device = config["device"].toObject();
    EXPECT_EQ(device["identifiers"].toArray()[0].toString(), "kestrion-0123456789abcdef");
    EXPECT_EQ(device["name"].toString(), "Prüfstand");
    EXPECT_EQ(device["model"].toString(), texts::kMqttDiscoveryModel);
    EXPECT_EQ(device["manufacturer"].toString(), texts::kMqttDiscoveryManufacturer);
    EXPECT_EQ(device["sw_version"].toString().toStdString(), DiscoveryVersion());
    EXPECT_EQ(config["origin"].toObject()["sw_version"].toString().toStdString(),
              DiscoveryVersion());
  }
  // Equal ids would collapse in the set, so 18 entries mean that no two configs share one.
  EXPECT_EQ(objectIds.size(), 18u);
  EXPECT_TRUE(
      std::regex_match(std::string(DiscoveryVersion()), std::regex("[0-9]+\\.[0-9]+\\.[0-9]+")));
  // The documented example of the default base.
  const std::vector<TMqttMessage> plain =
      DiscoveryMessages(TMqttTopics("kestrion"), "homeassistant", {"id", "n"}, false);
  // Relies on the order of the messages: the config of input 0 comes first.
  EXPECT_EQ(Json(plain.front().Payload)["default_entity_id"].toString(),
            "binary_sensor.kestrion_input_0");
  EXPECT_EQ(Json(plain.front().Payload)["object_id"].toString(), "kestrion_input_0");
}

TEST(TMqttDiscoveryKeys, TheClearingCoversEveryConfigTopicOfBothKinds) {
  // Topics with an empty payload are collected as well, so this is every topic that either mode
  // touches, whether to announce or to clear.
  std::set<std::string> produced;
  for (const bool writable : {false, true}) {
    for (const TMqttMessage& message :
         DiscoveryMessages(TMqttTopics("kestrion"), "ha", {"dev.1", "n"}, writable)) {
      produced.insert(message.Topic);
    }
  }
  std::set<std::string> cleared;
  // The messages above were given the raw device id, the clearing gets the node id. The sets can
  // only be equal if DiscoveryMessages puts the result of DiscoveryNodeId into its topics.
  for (const TMqttMessage& message : DiscoveryClearing("ha", DiscoveryNodeId("dev.1"))) {
    EXPECT_TRUE(message.Payload.empty()) << message.Topic;
    cleared.insert(message.Topic);
  }
  // Equality checks both directions: a forgotten topic would leave a stale entity behind, and an
  // extra one would clear something that was never announced.
  EXPECT_EQ(cleared, produced);
  EXPECT_EQ(cleared.size(), 26u);
  // Each + stands for exactly one level, here the component and the object, so the filter matches
  // this node under every component but no other device's configs.
  EXPECT_EQ(DiscoveryConfigFilter("ha", "dev_1"), "ha/+/dev_1/+/config");
}

struct TSlugCase {
  const char* Base;
  const char* Slug;
};

// Runs of other characters become one underscore and none is left at the ends: "Halle//3/" gives
// "halle_3". When nothing remains, as with "/ä/", the slug falls back to "kestrion", so an entity
// id never starts with a bare underscore.
TEST(TMqttDiscoveryKeys, TheEntitySlugIsTheTopicBaseInLowerCaseAscii) {
  for (const TSlugCase& c :
       {TSlugCase{"kestrion", "kestrion"}, TSlugCase{"kestrion/anlage1", "kestrion_anlage1"},
        TSlugCase{"Halle//3/", "halle_3"}, TSlugCase{"/ä/", "kestrion"},
        TSlugCase{"a b-c", "a_b_c"}}) {
    EXPECT_EQ(EntitySlug(c.Base), c.Slug) << c.Base;
  }
}

// The text is 32 hex digits and a terminating zero. The function returns a pointer into the local
// buffer, which the returned string copies in time.
std::string Hex(const sd_id128_t& id) {
  char text[SD_ID128_STRING_MAX];
  return sd_id128_to_string(id, text);
}

TEST(TMqttIdentity, TheDeviceIdComesFromTheMachineAndTheDeviceNeverFromThePortOrClientId) {
  const std::string id = ComputedDeviceId("/dev/serial/by-id/usb-FTDI_A1234567-if00-port0");
  EXPECT_TRUE(std::regex_match(id, std::regex("kestrion-[0-9a-f]{16}"))) << id;
  EXPECT_EQ(ComputedDeviceId("/dev/serial/by-id/usb-FTDI_A1234567-if00-port0"), id);
  EXPECT_NE(ComputedDeviceId("COM3"), id);
  // An empty source still counts as a source of its own and doesn't end up with the id of a port.
  EXPECT_NE(ComputedDeviceId(""), ComputedDeviceId("COM1"));
  // Only this program's view of the machine id goes into it, never the id itself.
  sd_id128_t machine{};
  // The call returns a negative value where the system has no readable machine id; the two
  // comparisons are then left out and the test still passes.
  if (sd_id128_get_machine(&machine) >= 0) {
    // The length is given because the raw id may contain zero bytes, at which a plain C string
    // would end.
    EXPECT_NE(id, DeviceIdOf(std::string(reinterpret_cast<const char*>(machine.bytes), 16),
                             "/dev/serial/by-id/usb-FTDI_A1234567-if00-port0"));
    // The device id carries 16 hex digits, so it is searched for the first 16 of the machine id's
    // 32.
    EXPECT_EQ(id.find(Hex(machine).substr(0, 16)), std::string::npos);
  }
  // The hash separates key and source.
  EXPECT_NE(DeviceIdOf("ab", "c"), DeviceIdOf("a", "bc"));
  EXPECT_EQ(DeviceIdOf("key", "COM1"), DeviceIdOf("key", "COM1"));

  // One options object is changed step by step. Between first and second both the port and the
  // client id differ while the source stays "COM3", so an equal device id shows that neither goes
  // into it.
  TMqttOptions options;
  options.DeviceSource = "COM3";
  const TMqttIdentity first = MqttIdentityOf(options, 24505);
  options.ClientId = "halle-3";
  const TMqttIdentity second = MqttIdentityOf(options, 24506);
  EXPECT_EQ(first.DeviceId, second.DeviceId);
  EXPECT_EQ(first.DeviceId, ComputedDeviceId("COM3"));
  EXPECT_NE(first.ClientId, second.ClientId);
  // The node the client id gave before the device id: cleared once.
  EXPECT_EQ(second.FormerNode, "halle-3");
  // A configured id wins over the computed one and is kept as written, with its capital and its
  // dot.
  options.DeviceId = "Anlage.1";
  EXPECT_EQ(MqttIdentityOf(options, 24505).DeviceId, "Anlage.1");
}

// The options accumulate: the topic is still "kestrion/anlage1" when the name is set to "Tor 2",
// which shows that a configured name is used alone, without the base in parentheses.
TEST(TMqttIdentity, TheDeviceNameNamesTheTopicBaseUnlessItIsTheDefault) {
  TMqttOptions options;
  EXPECT_EQ(MqttIdentityOf(options, 24505).DeviceName, "Kestrion-Interface");
  options.Topic = "kestrion/anlage1";
  EXPECT_EQ(MqttIdentityOf(options, 24505).DeviceName, "Kestrion-Interface (kestrion/anlage1)");
  options.DeviceName = "Tor 2";
  EXPECT_EQ(MqttIdentityOf(options, 24505).DeviceName, "Tor 2");
}

}  // namespace
}  // namespace mqtt_test
