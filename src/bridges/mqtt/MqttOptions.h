// The MQTT bridge's settings, as the command line and the configuration file give them, and
// what the program adds: the device the server is attached to.
#pragma once

#include <cstdint>
#include <string>

struct TMqttOptions {
  std::string BrokerHost;          // empty: no MQTT bridge
  std::uint16_t BrokerPort = 0;    // 0: 1883, or 8883 with TLS
  std::string Topic = "kestrion";  // BASE of every topic
  std::string ClientId;            // empty: "kestrion-server-" host name "-" TCP port
  std::string DeviceId;            // empty: computed from the device and the machine
  std::string DeviceName;          // empty: "Kestrion-Interface", "(BASE)" added to other bases
  std::string User;                // empty: no user name
  std::string Password;            // read from the password file, never from the command line
  std::string CaFile;              // non-empty: TLS, checked against this CA
  bool Writable = false;           // subscribes to BASE/output/N/set and BASE/outputs/set
  bool Discovery = false;          // Home Assistant discovery configs
  std::string DiscoveryPrefix = "homeassistant";
  // The device path or "COMn" the server is attached to, as the program was told; part of the
  // computed device id. Empty (the window, which chooses its port later): the machine alone.
  std::string DeviceSource;
  // The pause before the first new attempt after a failed or lost connection; it doubles with
  // every further failure up to the limit. Tests shorten both.
  std::uint32_t ReconnectDelayMs = 1000;
  std::uint32_t ReconnectDelayLimitMs = 30000;
  // The window of the rule for repeated lines that ignored commands follow. Tests shorten it.
  std::uint32_t RepeatedLinesWindowMs = 60000;
};
