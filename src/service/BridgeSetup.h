// The bridges that the options ask for, added to the server, in both modes.
#pragma once

#include "app/Server.h"
#include "service/PasswordFiles.h"
#include "service/ProgramOptions.h"

namespace service {

// tcpPort: the TCP server's port, part of the MQTT bridge's default client id. With a web
// port, where the web face's module cannot be loaded, throws EStartError (kExitEnvironment)
// before any bridge is added.
void AddBridges(TKestrionServer& server, const TProgramOptions& options,
                const TPasswordFileContent& mqttPassword, int tcpPort);

}  // namespace service
