// Home Assistant's MQTT discovery for the bridge: one device whose entities are the input
// lines (binary sensors), the output lines (switches when writable, binary sensors when not)
// and the two analog channels (sensors), all available while BASE/status is "online"; and the
// empty retained messages that take such configs off the broker again.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bridges/mqtt/MqttMessages.h"

struct TDiscoveryDevice {
  std::string Id;    // the device id: identifiers, and (made a node id) node and unique ids
  std::string Name;  // what Home Assistant calls the device
};

// The retained configs, one per entity, under prefix/<component>/<node>/<object>/config. Each
// output line also gets an empty message on the config topic of the component it does not
// use, so that a server restarted with or without writing leaves no stale entity behind.
std::vector<TMqttMessage> DiscoveryMessages(const TMqttTopics& topics, std::string_view prefix,
                                            const TDiscoveryDevice& device, bool writable);

// An empty retained message for every config topic DiscoveryMessages can produce under node,
// writable or not: what turning discovery off leaves.
std::vector<TMqttMessage> DiscoveryClearing(std::string_view prefix, std::string_view node);

// prefix/+/node/+/config: every config of one node.
std::string DiscoveryConfigFilter(std::string_view prefix, std::string_view node);

// The id with every character outside [A-Za-z0-9_-] replaced by '_', as discovery node ids and
// unique ids need it.
std::string DiscoveryNodeId(std::string_view id);

// The ASCII start of the entities' ids: the topic base in lower case, every run of other
// characters than [a-z0-9] one '_' ("kestrion", "halle_3_kestrion"); "kestrion" when nothing
// is left.
std::string EntitySlug(std::string_view topicBase);

// The program's version, as discovery's origin and device blocks name it.
const char* DiscoveryVersion();

// text as a JSON string literal, quotes included.
std::string JsonString(std::string_view text);
