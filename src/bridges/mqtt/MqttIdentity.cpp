// The bridge's ids: the machine's id for this program, hashed with the device source.
// Touches nothing but the machine id it reads through libsystemd.
#include "bridges/mqtt/MqttIdentity.h"

#include <systemd/sd-id128.h>

#include <QByteArray>
#include <QCryptographicHash>

#include "bridges/mqtt/MqttAddress.h"
#include "bridges/mqtt/MqttDiscovery.h"
#include "bridges/mqtt/MqttTexts.h"

namespace {

// This program's application id: the machine id is only ever seen through it, so that the
// device id tells nothing about the machine id or another program's view of it.
constexpr sd_id128_t kApplicationId =
    SD_ID128_MAKE(03, cc, 2a, c0, 84, 9a, 4f, e2, 8e, a0, f2, ec, 13, 80, c9, 07);

constexpr int kIdBytes = 8;  // 64 bits: no two devices a user owns will meet

std::string MachineKey() {
  sd_id128_t machine{};
  if (sd_id128_get_machine_app_specific(kApplicationId, &machine) < 0) {
    return "host:" + LocalHostName();
  }
  return std::string(reinterpret_cast<const char*>(machine.bytes), sizeof machine.bytes);
}

}  // namespace

std::string DeviceIdOf(std::string_view machineKey, std::string_view deviceSource) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(QByteArrayView(machineKey.data(), static_cast<qsizetype>(machineKey.size())));
  hash.addData(QByteArrayView("\0", 1));  // no key and source run into each other
  hash.addData(QByteArrayView(deviceSource.data(), static_cast<qsizetype>(deviceSource.size())));
  return "kestrion-" + hash.result().left(kIdBytes).toHex().toStdString();
}

std::string ComputedDeviceId(std::string_view deviceSource) {
  return DeviceIdOf(MachineKey(), deviceSource);
}

std::string DefaultDeviceName(std::string_view topicBase) {
  if (topicBase == "kestrion") return texts::kMqttDiscoveryDevice;
  return std::string(texts::kMqttDiscoveryDevice) + " (" + std::string(topicBase) + ")";
}

TMqttIdentity MqttIdentityOf(const TMqttOptions& options, std::uint16_t tcpPort) {
  TMqttIdentity identity;
  identity.ClientId =
      options.ClientId.empty() ? DefaultMqttClientId(LocalHostName(), tcpPort) : options.ClientId;
  identity.DeviceId =
      options.DeviceId.empty() ? ComputedDeviceId(options.DeviceSource) : options.DeviceId;
  identity.DeviceName =
      options.DeviceName.empty() ? DefaultDeviceName(options.Topic) : options.DeviceName;
  identity.FormerNode = DiscoveryNodeId(identity.ClientId);
  return identity;
}
