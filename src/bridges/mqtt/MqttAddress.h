// Where the MQTT bridge connects and under which name: the broker address as the command line
// gives it, the port that applies, and the default client id.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bridges/mqtt/MqttOptions.h"

struct TMqttBrokerAddress {
  std::string Host;
  std::uint16_t Port = 0;  // 0: not given, the default applies (MqttBrokerPort)
};

// "HOST", "HOST:PORT", "[IPv6]" or "[IPv6]:PORT"; a bare IPv6 address (two colons or more)
// carries no port. Raises vcl::Exception with a German text for anything else.
TMqttBrokerAddress ParseMqttBroker(std::string_view text);

// The port the options name, or 1883 (8883 with TLS) when they name none.
std::uint16_t MqttBrokerPort(const TMqttOptions& options);

// "host:port", with an IPv6 address in brackets: how the log names the broker.
std::string MqttBrokerText(const std::string& host, std::uint16_t port);

// "kestrion-server-HOST-PORT": stable across restarts, distinct per instance on a machine and
// across machines.
std::string DefaultMqttClientId(const std::string& hostName, std::uint16_t tcpPort);
// This machine's host name ("localhost" when it has none).
std::string LocalHostName();
