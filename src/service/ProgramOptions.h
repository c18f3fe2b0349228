// The options of kestrion-server, for the window and the service alike: one table that the
// command line, the configuration file and the help text all follow. Fills TProgramOptions;
// reads no file but the configuration file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bridges/modbus/ModbusOptions.h"
#include "bridges/mqtt/MqttOptions.h"
#include "bridges/web/WebOptions.h"
#include "protocol/WireProtocol.h"

namespace service {

// What the service runs with; the window takes none of it.
struct TServiceOptions {
  int ComNumber = 0;           // 1-255: COMn of the port namespace; 0 when DevicePath is given
  std::string DevicePath;      // the device file itself
  std::string PortsDirectory;  // holds the links com<n>; empty: the window's own
  std::string ReadPasswordFile;
  std::string ReadWritePasswordFile;
  int TcpPort = protocol::kDefaultPort;
  std::uint32_t ListenAddress = 0;  // IPv4, network byte order; 0: every local address
  std::string ListenText = "0.0.0.0";
  std::string ConfigFile;  // empty: none
};

struct TProgramOptions {
  bool Help = false;
  bool Version = false;
  bool Service = false;
  TServiceOptions ServiceOptions;
  std::uint32_t PollIntervalMs = 0;  // 0: the server's own (1000 ms, the window's design)
  TModbusOptions Modbus;
  TMqttOptions Mqtt;
  TWebOptions Web;
  std::string MqttPasswordFile;  // its first line becomes Mqtt.Password at start
};

// arguments: the command line without the program name. Reads the configuration file that
// --config names. Throws EStartError with kExitUsage.
TProgramOptions ParseProgramOptions(const std::vector<std::string>& arguments);

std::string HelpText();
std::vector<std::string> OptionNames();  // every long option of the table, without "--"
std::string VersionText();               // "kestrion-server 1.0.0"

}  // namespace service
