// The bridges of the options: Modbus/TCP, MQTT and the web face, each when its options name
// it. Touches the server's bridges only.
#include "service/BridgeSetup.h"

#include <memory>
#include <string>
#include <utility>

#include "bridges/modbus/ModbusServer.h"
#include "bridges/mqtt/MqttBridge.h"
#include "bridges/web/WebFace.h"

namespace service {

void AddBridges(TKestrionServer& server, const TProgramOptions& options,
                const TPasswordFileContent& mqttPassword, int tcpPort) {
  if (mqttPassword.File.ReadableByOthers) {
    server.AddMessage(FileReadableWarning(mqttPassword.File), TSeverity::Warning);
  }
  if (options.Modbus.Port != 0) server.AddBridge(std::make_unique<TModbusServer>(options.Modbus));
  if (!options.Mqtt.BrokerHost.empty()) {
    // The device id follows the device as the options name it; the window names none.
    TMqttOptions mqtt = options.Mqtt;
    const TServiceOptions& device = options.ServiceOptions;
    if (!device.DevicePath.empty()) {
      mqtt.DeviceSource = device.DevicePath;
    } else if (device.ComNumber > 0) {
      mqtt.DeviceSource = "COM" + std::to_string(device.ComNumber);
    }
    server.AddBridge(
        std::make_unique<TMqttBridge>(std::move(mqtt), static_cast<std::uint16_t>(tcpPort)));
  }
  if (options.Web.Port != 0) {
    // The key may be a systemd credential, as the password files are.
    TWebOptions web = options.Web;
    if (!web.KeyFile.empty()) web.KeyFile = PasswordFilePath(web.KeyFile);
    server.AddBridge(std::make_unique<TWebFace>(web, &server.Events()));
  }
}

}  // namespace service
