// What the open-protocol bridges (Modbus/TCP, MQTT) see of the server: the device state after
// each change, and the one entry point through which they switch outputs. Implemented by
// TMainForm; everything here is called on the event loop's thread only.
#pragma once

#include <cstdint>
#include <string>

// The device as the last poll left it.
struct TDeviceState {
  bool Available = false;  // false while disconnected, while the line is away, and while the
                           // last poll failed (a silent device)
  std::uint8_t Inputs = 0;
  std::uint8_t Outputs = 0;
  std::uint8_t AnalogA = 0;
  std::uint8_t AnalogB = 0;

  bool operator==(const TDeviceState&) const = default;
};

// The server as a bridge sees it.
class TBridgeHost {
 public:
  virtual ~TBridgeHost() = default;

  virtual TDeviceState DeviceState() const = 0;
  // Switches the lines in mask to the bits of values in one device write, exactly as a TCP
  // client's switch command does: TCP readers get their record, the other bridges are told,
  // and one line is logged whose subject is peer (for example "Der Modbus-Client mit der IP
  // 127.0.0.1 und dem Port 40000"). Raises vcl::Exception when the device is not reachable or
  // the write fails; the message is already logged then.
  virtual void SwitchOutputs(std::uint8_t mask, std::uint8_t values, const std::string& peer) = 0;
  // Appends one line to the program's log.
  virtual void AddMessage(const std::string& text) = 0;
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
  // After every change that gives TCP readers a record, and whenever Available changes.
  virtual void DeviceStateChanged(const TDeviceState& state) = 0;
};
