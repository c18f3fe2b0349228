// The Modbus/TCP server's settings, as the command line and the configuration file give them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// An IPv4 address or a CIDR block ("192.168.1.0/24"), in host byte order.
struct TIpv4Block {
  std::uint32_t Network = 0;
  std::uint32_t Mask = 0xFFFFFFFFu;  // 32 leading ones for one address

  bool Contains(std::uint32_t address) const { return (address & Mask) == Network; }
};

struct TModbusOptions {
  std::uint16_t Port = 0;                   // 0: no Modbus server
  std::string ListenAddress = "127.0.0.1";  // IPv4, dotted; Modbus has no login
  bool Writable = false;                    // coils and the holding register may be written
  // Who may write while Writable: the peers within one of these blocks. Empty: every peer,
  // which the options allow only on a loopback address.
  std::vector<TIpv4Block> WriteAllow;
  std::uint32_t RequestTimeoutMs = 10 * 1000;  // a request must be complete this long after
                                               // its first byte
  std::uint32_t IdleTimeoutS = 60;    // a connection without a request this long is closed;
                                      // 0: never
  std::uint32_t PerAddressLimit = 8;  // connections from one address at most
};
