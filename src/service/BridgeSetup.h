// The bridges that the options ask for, added to the server, in both modes.
#pragma once

#include "app/Server.h"
#include "service/PasswordFiles.h"
#include "service/ProgramOptions.h"

namespace service {

// tcpPort: the TCP server's port, part of the MQTT bridge's default client id.
void AddBridges(TKestrionServer& server, const TProgramOptions& options,
                const TPasswordFileContent& mqttPassword, int tcpPort);

}  // namespace service
