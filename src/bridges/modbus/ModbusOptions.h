// The Modbus/TCP server's settings, as the command line and the configuration file give them.
#pragma once

#include <cstdint>
#include <string>

struct TModbusOptions {
  std::uint16_t Port = 0;                      // 0: no Modbus server
  std::string ListenAddress = "127.0.0.1";     // IPv4, dotted; Modbus has no login
  bool Writable = false;                       // coils and the holding register may be written
  std::uint32_t RequestTimeoutMs = 10 * 1000;  // a request must be complete this long after
                                               // its first byte
};
