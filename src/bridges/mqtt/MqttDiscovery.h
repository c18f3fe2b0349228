// Home Assistant's MQTT discovery for the bridge: one device whose entities are the input
// lines (binary sensors), the output lines (switches when writable, binary sensors when not)
// and the two analog channels (sensors), all available while BASE/status is "online".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bridges/mqtt/MqttMessages.h"

// The retained configs, one per entity, under prefix/<component>/<node>/<object>/config. Each
// output line also gets an empty message on the config topic of the component it does not
// use, so that a server restarted with or without writing leaves no stale entity behind.
std::vector<TMqttMessage> DiscoveryMessages(const TMqttTopics& topics, std::string_view prefix,
                                            std::string_view clientId, bool writable);

// The client id with every character outside [A-Za-z0-9_-] replaced by '_', as discovery
// node ids and unique ids need it.
std::string DiscoveryNodeId(std::string_view clientId);

// text as a JSON string literal, quotes included.
std::string JsonString(std::string_view text);
