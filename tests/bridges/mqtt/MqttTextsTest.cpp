// The bridge's own vocabulary, without a broker: the broker address, command topics and
// payloads, the state messages of a change, the discovery configs, and settings that cannot
// work refused at the start.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <set>

#include "RecordingHost.h"
#include "bridges/mqtt/MqttAddress.h"
#include "bridges/mqtt/MqttBridge.h"
#include "bridges/mqtt/MqttDiscovery.h"
#include "bridges/mqtt/MqttMessages.h"
#include "bridges/mqtt/MqttTexts.h"

namespace mqtt_test {
namespace {

// Checks the bridge's parsing and message building by direct calls, mostly as tables of input and
// expected result walked in a loop, with the input or case name added to a failure. No broker
// takes part: the tests call free functions, build a TMqttTopics, or construct a TMqttBridge only
// to ask its client id or to see Start throw. The tests stand alone and share just the Json
// helper, with which the discovery tests read payloads back through Qt's parser instead of
// comparing whole strings.
struct TBrokerCase {
  const char* Text;
  const char* Host;  // nullptr: refused
  // 0 where the text names no port. Refused rows carry 0 too, but there it is not compared.
  std::uint16_t Port;
};

TEST(TMqttBrokerAddress, ParsesHostAndPortAndRefusesEverythingElseInGerman) {
  // The port rows sit on the edges: 65535 passes, 0 and 65536 do not, and "+1883" and "000001883"
  // are refused although a lenient number parser would read 1883 from both. A bare "::1" is all
  // host, so an IPv6 address with a port needs brackets, which the parsed host no longer has.
  const std::vector<TBrokerCase> cases = {
      {"broker", "broker", 0},
      {"broker.example.org:1884", "broker.example.org", 1884},
      {"10.0.0.5:65535", "10.0.0.5", 65535},
      {"[::1]:8883", "::1", 8883},
      {"[fe80::1%eth0]", "fe80::1%eth0", 0},
      {"::1", "::1", 0},
      {"", nullptr, 0},
      {":1883", nullptr, 0},
      {"broker:", nullptr, 0},
      {"broker:0", nullptr, 0},
      {"broker:65536", nullptr, 0},
      {"broker:18x3", nullptr, 0},
      {"broker:+1883", nullptr, 0},
      {"broker:000001883", nullptr, 0},
      {"bro ker", nullptr, 0},
      {"[::1", nullptr, 0},
      {"[::1]1883", nullptr, 0},
      {"[]:1883", nullptr, 0},
      {"mqtt://broker", nullptr, 0},
  };
  for (const TBrokerCase& c : cases) {
    if (c.Host == nullptr) {
      try {
        ParseMqttBroker(c.Text);
        // Reached only if the call returned. ADD_FAILURE records the failure without leaving the
        // test, so the remaining rows still run.
        ADD_FAILURE() << "accepted: " << c.Text;
      } catch (const vcl::Exception& e) {
        EXPECT_EQ(e.Message(), texts::kMqttBadBroker) << c.Text;
      }
      // A refused text must not reach the second parse below, where nothing catches the exception.
      continue;
    }
    const TMqttBrokerAddress address = ParseMqttBroker(c.Text);
    EXPECT_EQ(address.Host, c.Host) << c.Text;
    EXPECT_EQ(address.Port, c.Port) << c.Text;
  }
}

TEST(TMqttBrokerAddress, TheDefaultPortDependsOnTlsAndTheLogShowsIPv6InBrackets) {
  // One options object is changed step by step: with neither port nor CA file the answer is 1883,
  // a CA file alone moves it to 8883, and an explicit 1884 wins although the CA file is still set.
  TMqttOptions options;
  EXPECT_EQ(MqttBrokerPort(options), 1883);
  options.CaFile = "/etc/ssl/ca.pem";
  EXPECT_EQ(MqttBrokerPort(options), 8883);
  options.BrokerPort = 1884;
  EXPECT_EQ(MqttBrokerPort(options), 1884);
  EXPECT_EQ(MqttBrokerText("::1", 8883), "[::1]:8883");
  EXPECT_EQ(MqttBrokerText("broker", 1883), "broker:1883");
}

TEST(TMqttClientId, TheDefaultNamesHostAndTcpPortAndAGivenIdWins) {
  EXPECT_EQ(DefaultMqttClientId("werk7", 24505), "kestrion-server-werk7-24505");
  TMqttOptions options;
  options.BrokerHost = "broker";
  // Constructed but not started: the id is known before any connection. The second argument
  // becomes the last part of the default id, and the expectation calls LocalHostName() itself so
  // that it holds on any machine.
  EXPECT_EQ(TMqttBridge(options, 24506).ClientId(),
            "kestrion-server-" + LocalHostName() + "-24506");
  options.ClientId = "halle-3";
  EXPECT_EQ(TMqttBridge(options, 24506).ClientId(), "halle-3");
}

TEST(TMqttCommands, PayloadsAndTopicsThatSwitch) {
  const TMqttCommand on{0x08, 0x08, false}, off{0x08, 0x00, false}, toggle{0x08, 0x00, true};
  // Letter case is ignored and a line end or blank around the word is dropped, but "1\n\n" with
  // two line ends is refused, as are a shortened "OF" and a lengthened "ONE". nullopt means that
  // nothing is switched.
  const std::vector<std::pair<const char*, std::optional<TMqttCommand>>> payloads = {
      {"1", on},
      {"ON", on},
      {"on", on},
      {"oN", on},
      {"true", on},
      {"TRUE", on},
      {" 1", on},
      {"1\n", on},
      {"ON\n", on},
      {"\ttrue ", on},
      {"0", off},
      {"OFF", off},
      {"Off", off},
      {"false", off},
      {"0\r\n", off},
      {"TOGGLE", toggle},
      {"toggle\n", toggle},
      {"", std::nullopt},
      {"2", std::nullopt},
      {"1\n\n", std::nullopt},
      {"ONE", std::nullopt},
      {"OF", std::nullopt},
      {"yes", std::nullopt},
      {"1 1", std::nullopt},
  };
  for (const auto& [payload, expected] : payloads) {
    EXPECT_EQ(LineCommand(3, payload), expected) << payload;
  }
  const TMqttTopics topics("halle/kestrion");
  // Only the exact form counts: one digit from 0 to 7 below the whole base. "07" is refused, which
  // leaves each line a single spelling, and "kestrion/output/1/set" fails because the base here is
  // "halle/kestrion".
  const std::vector<std::pair<const char*, std::optional<int>>> lines = {
      {"halle/kestrion/output/0/set", 0},
      {"halle/kestrion/output/7/set", 7},
      {"halle/kestrion/output/8/set", std::nullopt},
      {"halle/kestrion/output/07/set", std::nullopt},
      {"halle/kestrion/output//set", std::nullopt},
      {"kestrion/output/1/set", std::nullopt},
      {"halle/kestrion/output/1", std::nullopt},
  };
  for (const auto& [topic, expected] : lines) {
    EXPECT_EQ(topics.CommandLine(topic), expected) << topic;
  }
}

TEST(TMqttTopicBase, OnlyTopicsWithoutWildcardsAndWithValidText) {
  for (const char* good : {"kestrion", "halle/3/kestrion", "Prüfstand", "a b"}) {
    EXPECT_TRUE(IsValidTopicBase(good)) << good;
  }
  // MQTT reserves + and # for subscription filters, so a base containing one could not be
  // published to. The last entry is not valid UTF-8.
  for (const char* bad : {"", "kestrion/#", "+", "a/+/b", "#", "\xff\xfe"}) {
    EXPECT_FALSE(IsValidTopicBase(bad)) << bad;
  }
  // The length is given because a string made from the plain literal would end at the NUL and hold
  // just "a", leaving the NUL untested.
  EXPECT_FALSE(IsValidTopicBase(std::string("a\0b", 3)));
}

TEST(TMqttStateMessages, FirstEverythingThenOnlyTheChangesAndAlwaysTheState) {
  const TMqttTopics topics("k");
  const TDeviceState first = Answering(0x05, 0x08, 128, 255);
  const std::vector<TMqttMessage> all = StateMessages(topics, std::nullopt, first);
  // 8 inputs, 8 outputs, 2 analog values and the state make 19, in that order: inputs at 0 to 7,
  // outputs at 8 to 15. Output 3, set by 0x08, is therefore at 8 + 3 = 11.
  ASSERT_EQ(all.size(), 19u);
  EXPECT_EQ(all[0], (TMqttMessage{"k/input/0", "1"}));
  EXPECT_EQ(all[1], (TMqttMessage{"k/input/1", "0"}));
  EXPECT_EQ(all[11], (TMqttMessage{"k/output/3", "1"}));
  EXPECT_EQ(all[16], (TMqttMessage{"k/analog/a", "128"}));
  EXPECT_EQ(all[17], (TMqttMessage{"k/analog/b", "255"}));
  EXPECT_EQ(all[18],
            (TMqttMessage{"k/state", R"({"inputs":5,"outputs":8,"analog_a":128,"analog_b":255})"}));

  // From 0x05 to 0x85 only bit 7 differs, from 0x08 to 0x00 only bit 3, and analog a stays 128.
  // That leaves three single messages and the state, whose inputs read 0x85 = 133.
  const TDeviceState second = Answering(0x85, 0x00, 128, 0);
  EXPECT_EQ(StateMessages(topics, first, second),
            (std::vector<TMqttMessage>{
                {"k/input/7", "1"},
                {"k/output/3", "0"},
                {"k/analog/b", "0"},
                {"k/state", R"({"inputs":133,"outputs":0,"analog_a":128,"analog_b":0})"}}));
  EXPECT_EQ(StateMessages(topics, second, second).size(), 1u);
}

// Bad JSON fails the test but still returns, with an empty object, so later lookups give empty
// strings instead of crashing.
QJsonObject Json(const std::string& payload) {
  QJsonParseError error;
  const QJsonDocument document =
      QJsonDocument::fromJson(QByteArray::fromStdString(payload), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << payload;
  return document.object();
}

TEST(TMqttDiscovery, OneDeviceWithEighteenEntitiesThatNameTheirTopicsAndPayloads) {
  const TMqttTopics topics("kestrion");
  for (const bool writable : {false, true}) {
    const std::vector<TMqttMessage> messages = DiscoveryMessages(
        topics, "homeassistant", {"kestrion-server-werk.7-24505", "Kestrion-Interface"}, writable);
    // A set, so two entities sharing a unique_id would leave fewer than the 18 expected below.
    std::set<std::string> uniqueIds;
    std::map<std::string, int> components;
    // Counts configs with an empty payload, by which Home Assistant removes an entity. The outputs
    // are cleared as the kind they are not, so changing writable leaves no stale second entity
    // behind.
    int cleared = 0;
    for (const TMqttMessage& message : messages) {
      ASSERT_TRUE(message.Topic.starts_with("homeassistant/")) << message.Topic;
      ASSERT_TRUE(message.Topic.ends_with("/config")) << message.Topic;
      // The host name's dot is no character of a discovery node id.
      ASSERT_NE(message.Topic.find("/kestrion-server-werk_7-24505/"), std::string::npos);
      // "homeassistant/" has 14 characters, so the component runs from there to the next slash.
      // The prefix assertion above is what makes the fixed offset valid.
      const std::string component = message.Topic.substr(14, message.Topic.find('/', 14) - 14);
      if (message.Payload.empty()) {
        ++cleared;
        EXPECT_EQ(component, writable ? "binary_sensor" : "switch") << message.Topic;
        EXPECT_NE(message.Topic.find("/output_"), std::string::npos);
        continue;
      }
      ++components[component];
      const QJsonObject config = Json(message.Payload);
      uniqueIds.insert(config["unique_id"].toString().toStdString());
      EXPECT_TRUE(config["unique_id"].toString().startsWith("kestrion-server-werk_7-24505_"));
      EXPECT_EQ(config["availability_topic"].toString(), "kestrion/status");
      EXPECT_EQ(config["payload_available"].toString(), "online");
      EXPECT_EQ(config["payload_not_available"].toString(), "offline");
      // The device identifier keeps the dot as it was given; only the topic and the unique_id
      // carry the underscore.
      EXPECT_EQ(config["device"].toObject()["identifiers"].toArray()[0].toString(),
                "kestrion-server-werk.7-24505");
      const std::string state = config["state_topic"].toString().toStdString();
      EXPECT_TRUE(state.starts_with("kestrion/")) << state;
      if (component != "sensor") {
        EXPECT_EQ(config["payload_on"].toString(), "1") << message.Topic;
        EXPECT_EQ(config["payload_off"].toString(), "0") << message.Topic;
      }
      if (component == "switch") {
        EXPECT_EQ(config["command_topic"].toString().toStdString(), state + "/set");
        EXPECT_EQ(config["state_on"].toString(), "1");
        EXPECT_EQ(config["state_off"].toString(), "0");
        EXPECT_FALSE(config["retain"].toBool());  // a retained command would be ignored
      }
    }
    EXPECT_EQ(uniqueIds.size(), 18u);
    EXPECT_EQ(cleared, 8);
    // Read-only, 8 inputs and 8 outputs are all binary sensors; writable, the outputs become
    // switches. With the 2 analog sensors both cases come to 18.
    EXPECT_EQ(components["binary_sensor"], writable ? 8 : 16);
    EXPECT_EQ(components["switch"], writable ? 8 : 0);
    EXPECT_EQ(components["sensor"], 2);
  }
}

TEST(TMqttDiscovery, TextsGoIntoJsonEscaped) {
  EXPECT_EQ(JsonString("a\"b\\c\n\x01"), R"("a\"b\\c\u000a\u0001")");
  const std::vector<TMqttMessage> messages =
      DiscoveryMessages(TMqttTopics("k\"\\"), "ha", {"id\"", "Name \"\\"}, false);
  for (const TMqttMessage& message : messages) {
    // A cleared config is empty and would not parse as JSON.
    if (message.Payload.empty()) continue;
    EXPECT_EQ(Json(message.Payload)["availability_topic"].toString(), "k\"\\/status");
    EXPECT_EQ(Json(message.Payload)["device"].toObject()["name"].toString(), "Name \"\\");
  }
}

// One spoiled setting: Change is applied to otherwise equal options, and Message is the exact text
// that Start must throw.
struct TSettingsCase {
  const char* What;
  std::function<void(TMqttOptions&)> Change;
  std::string Message;
};

TEST(TMqttSettings, SettingsThatCannotWorkAreRefusedAtTheStartAndNothingIsStarted) {
  const std::vector<TSettingsCase> cases = {
      {"no broker", [](TMqttOptions& o) { o.BrokerHost.clear(); }, texts::kMqttBadBroker},
      {"wildcard topic", [](TMqttOptions& o) { o.Topic = "k/#"; }, texts::kMqttBadTopic},
      {"empty topic", [](TMqttOptions& o) { o.Topic.clear(); }, texts::kMqttBadTopic},
      {"discovery prefix",
       [](TMqttOptions& o) {
         o.Discovery = true;
         o.DiscoveryPrefix = "ha/+";
       },
       texts::kMqttBadDiscoveryPrefix},
      {"client id", [](TMqttOptions& o) { o.ClientId = "\xc3\x28"; }, texts::kMqttBadClientId},
      {"device id", [](TMqttOptions& o) { o.DeviceId = "\xff"; }, texts::kMqttBadDeviceId},
      {"user", [](TMqttOptions& o) { o.User = "\xff"; }, texts::kMqttBadUser},
      {"password without user", [](TMqttOptions& o) { o.Password = "geheim"; },
       texts::kMqttPasswordWithoutUser},
      {"missing CA file", [](TMqttOptions& o) { o.CaFile = "/nonexistent/ca.pem"; },
       std::string(texts::kMqttCaFileUnreadable) + "/nonexistent/ca.pem"},
  };
  for (const TSettingsCase& c : cases) {
    // Fresh options for each case, so that a refusal cannot come from the row before.
    TMqttOptions options;
    options.BrokerHost = "127.0.0.1";
    c.Change(options);
    // Stands outside the try: the constructor has to accept bad settings, and the refusal is
    // expected from Start alone.
    TMqttBridge bridge(options, 24505);
    TRecordingHost host;
    try {
      bridge.Start(host);
      ADD_FAILURE() << "started: " << c.What;
    } catch (const vcl::Exception& e) {
      EXPECT_EQ(e.Message(), c.Message) << c.What;
    }
    EXPECT_FALSE(bridge.IsRunning()) << c.What;
    EXPECT_TRUE(host.Log.empty()) << c.What;
  }
}

}  // namespace
}  // namespace mqtt_test
