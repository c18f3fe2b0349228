// TModbusTest: the Modbus/TCP server on a free port of 127.0.0.1 with a host of the tests'
// own, which records what the server switches and logs, and libmodbus clients on threads of
// their own while the test's thread runs the event loop.
#pragma once

#include <gtest/gtest.h>
#include <modbus.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LoopbackClient.h"
#include "bridges/modbus/ModbusServer.h"

// Switches as the server does: the state changes, the bridge is told, a line is logged.
class TRecordingHost : public TBridgeHost {
 public:
  struct TSwitch {
    std::uint8_t Mask;
    std::uint8_t Values;
    std::string Peer;
    bool operator==(const TSwitch&) const = default;
  };
  static constexpr const char* kDeviceLost = "Das Kestrion-Interface antwortet nicht.";

  TDeviceState State{true, 0, 0, 0, 0};
  bool Reachable = true;      // false: SwitchOutputs fails as with a device that went silent
  TBridge* Bridge = nullptr;  // told of every change
  std::vector<TSwitch> Switches;
  std::vector<std::string> Log;

  TDeviceState DeviceState() const override { return State; }
  void SwitchOutputs(std::uint8_t mask, std::uint8_t values, const std::string& peer) override;
  void AddMessage(const std::string& text) override { Log.push_back(text); }
  // A poll's result reaching the bridge.
  void SetState(const TDeviceState& state);
  int Count(const std::string& line) const;
};

class TModbusTest : public ::testing::Test {
 protected:
  using TClientBody = std::function<void(modbus_t*)>;

  ~TModbusTest() override;

  // Starts the server with Options on a free port (retrying when another program takes it
  // first); fails the test when it does not run.
  void StartServer();
  // Runs body on a thread of its own with a libmodbus client connected to the server, while
  // this thread runs the event loop; returns when body did. Fails the test when the client
  // does not connect.
  void WithClient(const TClientBody& body);
  // Several clients at once, each with its own body and thread.
  void WithClients(const std::vector<TClientBody>& bodies);
  // A raw client, accepted by the server (null on failure).
  std::unique_ptr<loopback::TLoopbackClient> ConnectRaw(int receiveBuffer = 0);
  // "Der Modbus-Client mit der IP 127.0.0.1 und dem Port <its local port>"
  static std::string PeerText(std::uint16_t clientPort);
  static std::uint16_t LocalPort(modbus_t* client);
  std::string LogText() const;

  TModbusOptions Options;
  TRecordingHost Host;
  std::unique_ptr<TModbusServer> Server;
  std::uint16_t Port = 0;
};

// An MBAP frame: transaction 1, protocol 0, the length of unit and PDU, unit 1, then pdu.
loopback::TBytes Frame(const loopback::TBytes& pdu, std::uint16_t transaction = 1,
                       std::uint8_t unit = 1);
