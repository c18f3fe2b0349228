// What the faces over the network (Modbus/TCP, MQTT) see of the server: its events, the
// device state, the log, and the one entry point through which they switch outputs.
// Implemented by TKestrionServer; everything here is called on the event loop's thread only.
#pragma once

#include <cstdint>
#include <string>

#include "app/ServerEvents.h"

// The server as a bridge sees it.
class TBridgeHost {
 public:
  virtual ~TBridgeHost() = default;

  // The fan-out of the server's events; a bridge subscribes to what it needs while it runs.
  virtual TServerEvents& Events() = 0;
  virtual TDeviceState DeviceState() const = 0;
  // Switches the lines in mask to the bits of values in one device write, exactly as a TCP
  // client's switch command does: TCP readers get their record, the faces hear the new
  // state, and one line is logged whose subject is peer (for example "Der Modbus-Client mit
  // der IP 127.0.0.1 und dem Port 40000"). Raises vcl::Exception when the device is not
  // reachable or the write fails; the message is already logged then.
  virtual void SwitchOutputs(std::uint8_t mask, std::uint8_t values, const std::string& peer) = 0;
  // Appends one line to the program's log.
  virtual void AddMessage(const std::string& text, TSeverity severity) = 0;
};

// One open protocol beside the designed TCP server. Owned by the server; never copied.
class TBridge {
 public:
  virtual ~TBridge() = default;

  // With the server's start, after the TCP server listens. Logs its own line; raises
  // vcl::Exception with a German text when it cannot start (the server then stops again).
  virtual void Start(TBridgeHost& host) = 0;
  // With the server's stop and at exit. Logs its own line; never raises.
  virtual void Stop() = 0;
};
