// The service's start check of its TCP port: can the server listen there right now? The
// server itself binds later, once the device is connected, as the window does.
#pragma once

#include <cstdint>
#include <string>

namespace service {

// address: IPv4 in network byte order (0: every local address); addressText names it and
// portName the port (texts::kTcpPortName, kModbusPortName, kWebPortName) in the message. Throws
// EStartError (kExitEnvironment) when the port is taken or cannot be bound.
void CheckCanListen(std::uint32_t address, const std::string& addressText, int port,
                    const char* portName);

}  // namespace service
