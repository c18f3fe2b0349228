// Who the bridge is on the broker and to Home Assistant: the client id (one per connection,
// changes with the TCP port), and the device id and name (one per device on a machine, kept
// when the port or the client id changes). The device id names the discovery node, the
// entities' unique ids and the device's identifiers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bridges/mqtt/MqttOptions.h"

struct TMqttIdentity {
  std::string ClientId;
  std::string DeviceId;
  std::string DeviceName;
  // The discovery node that versions before the device id derived from the client id; its
  // retained configs are cleared, so that Home Assistant keeps one device.
  std::string FormerNode;
};

// The options' ids and name, or the defaults: the client id from the host name and the TCP
// port, the device id from the device and the machine, the name from the topic base.
TMqttIdentity MqttIdentityOf(const TMqttOptions& options, std::uint16_t tcpPort);

// "kestrion-" and 16 hex digits: a hash of this machine's id as this program sees it
// (sd_id128_get_machine_app_specific, never the machine id itself) and the device source. A
// machine without an id (a container without /etc/machine-id) uses its host name instead.
std::string ComputedDeviceId(std::string_view deviceSource);
// The same from an explicit machine key, for the tests: what ComputedDeviceId hashes.
std::string DeviceIdOf(std::string_view machineKey, std::string_view deviceSource);

// "Kestrion-Interface", or "Kestrion-Interface (BASE)" for any topic base but "kestrion", so
// that two instances' devices differ in Home Assistant.
std::string DefaultDeviceName(std::string_view topicBase);
