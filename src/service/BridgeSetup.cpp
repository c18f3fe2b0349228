// The bridges of the options: Modbus/TCP, MQTT and the web face, each when its options name
// it; the web face from its module, loaded on first use and never unloaded. Touches the
// server's bridges only.
#include "service/BridgeSetup.h"

#include <dlfcn.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "app/ComPortInterface.h"
#include "bridges/modbus/ModbusServer.h"
#include "bridges/mqtt/MqttBridge.h"
#include "bridges/web/WebModule.h"
#include "service/ServiceTexts.h"
#include "service/StartError.h"

namespace service {

namespace {

namespace fs = std::filesystem;

// The module beside the running program (a build tree), else in its installed folder as
// seen from the program's own: from bin for kestrion-server, from libexec for the window's
// program. Where none is there, the one to name is the installed one whose folder is there,
// else the one beside.
fs::path WebModulePath() {
  std::error_code error;
  fs::path folder = fs::read_symlink("/proc/self/exe", error).parent_path();
  if (folder.empty()) folder = ".";  // a path all the same, which dlopen does not search for
  const fs::path candidates[] = {
      folder / web::kModuleFile,
      (folder / KESTRION_WEB_MODULE_FROM_BIN / web::kModuleFile).lexically_normal(),
      (folder / KESTRION_WEB_MODULE_FROM_WINDOW / web::kModuleFile).lexically_normal()};
  for (const fs::path& candidate : candidates) {
    if (fs::exists(candidate, error)) return candidate;
  }
  for (const fs::path& candidate : candidates) {
    if (candidate != candidates[0] && fs::is_directory(candidate.parent_path(), error)) {
      return candidate;
    }
  }
  return candidates[0];
}

// The module's entry; nothing, with the loader's reason, when it cannot be loaded.
web::TModuleEntry LoadWebModule(std::string& failure) {
  // Every symbol is bound now, so that a module that does not fit fails here and not on
  // its first call.
  void* module = ::dlopen(WebModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
  void* symbol = module != nullptr ? ::dlsym(module, web::kModuleEntry) : nullptr;
  if (symbol == nullptr) {
    failure = ::dlerror();
    return nullptr;
  }
  return reinterpret_cast<web::TModuleEntry>(symbol);
}

}  // namespace

void AddBridges(TKestrionServer& server, const TProgramOptions& options,
                const TPasswordFileContent& mqttPassword, int tcpPort) {
  web::TModuleEntry makeWebFace = nullptr;
  if (options.Web.Port != 0) {
    std::string failure;
    makeWebFace = LoadWebModule(failure);
    if (makeWebFace == nullptr) {
      throw EStartError(kExitEnvironment, texts::kWebNotInstalled + failure);
    }
  }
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
      mqtt.DeviceSource = TComPortInterface::ComPortName(device.ComNumber);
    }
    server.AddBridge(
        std::make_unique<TMqttBridge>(std::move(mqtt), static_cast<std::uint16_t>(tcpPort)));
  }
  if (makeWebFace != nullptr) {
    // The key may be a systemd credential, as the password files are.
    TWebOptions web = options.Web;
    if (!web.KeyFile.empty()) web.KeyFile = PasswordFilePath(web.KeyFile);
    server.AddBridge(std::unique_ptr<TBridge>(makeWebFace(web, &server.Events())));
  }
}

}  // namespace service
