// What the server announces to its faces: every log line with its severity, the device's
// state after each change, each change of the client list and of the peers of every
// protocol, and the server's start and stop.
// One fan-out per kind; a face subscribes to what it shows.
#pragma once

#include <cstdint>
#include <string>

#include "app/FanOut.h"

// The levels of syslog that the journal shows, chosen where a line is written.
enum class TSeverity : std::uint8_t {
  Error = 3,    // a failure: of the device, the port, the sockets; a start or an end on failure
  Warning = 4,  // "Warnung: ..." lines, a silent or away device, a connection the server ended,
                // a refused switch
  Notice = 5,   // the server and its bridges started or stopped, the device connected,
                // disconnected or back, passwords reread, the end on a signal
  Info = 6,     // everything else
};

struct TLogLine {
  std::string Text;
  TSeverity Severity = TSeverity::Info;
};

// How the device is attached, whatever its last answer.
enum class TDeviceLink : std::uint8_t {
  Disconnected,  // no port open, nobody waits for it
  Connected,     // the port is open
  Away,          // the line hung up after a connect: its port is closed and tried again
};

// The device as the last poll, connect or switch left it.
struct TDeviceState {
  TDeviceLink Link = TDeviceLink::Disconnected;
  bool Available = false;  // connected and answering: false while disconnected, while the line
                           // is away, and while the last poll failed (a silent device)
  std::uint8_t ValidValues = 0;  // TKestrionInterface's flags while connected, else 0
  // Valid as ValidValues says; 0 otherwise.
  std::uint8_t Inputs = 0;
  std::uint8_t Outputs = 0;
  std::uint8_t AnalogA = 0;
  std::uint8_t AnalogB = 0;

  bool Silent() const { return Link == TDeviceLink::Connected && !Available; }
  bool operator==(const TDeviceState&) const = default;
};

// One client of the TCP server came, was judged or went. The list itself is the server's
// (TKestrionServer::ClientList), current when the event is heard.
struct TClientChange {
  enum class TKind : std::uint8_t { Connected, Judged, Gone };
  TKind Kind = TKind::Connected;
  std::uint32_t Address = 0;  // IPv4, network byte order
  std::uint16_t Port = 0;
  std::uint8_t Rights = 0;  // TClient::kRights...
};

// One peer of any protocol: a TCP client, a Modbus connection, the MQTT bridge's broker
// connection. The list itself is the server's (TKestrionServer::Peers).
struct TPeer {
  std::string Protocol;  // "tcp", "modbus", "mqtt"
  std::string Address;   // dotted IPv4, or the broker's host name
  std::uint16_t Port = 0;
  bool MaySwitch = false;  // a TCP client with read/write rights, a Modbus peer allowed to write
};

// A peer came, changed (a TCP client was judged) or went.
struct TPeerChange {
  enum class TKind : std::uint8_t { Came, Changed, Went };
  TKind Kind = TKind::Came;
  TPeer Peer;
};

struct TServerEvents {
  TFanOut<TLogLine> Messages;
  TFanOut<TDeviceState> States;
  TFanOut<TClientChange> Clients;  // the TCP server's clients, as the window lists them
  TFanOut<TPeerChange> Peers;      // every protocol's peers, the TCP clients among them
  TFanOut<bool> Running;           // the TCP server started (true) or stopped (false)
};
