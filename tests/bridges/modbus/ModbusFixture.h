// TModbusTest: the Modbus/TCP server on a free port of 127.0.0.1 with a host of the tests'
// own, which records what the server switches and logs, and libmodbus clients on threads of
// their own while the test's thread runs the event loop.
#pragma once

#include <gtest/gtest.h>
#include <modbus.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "LoopbackClient.h"
#include "bridges/modbus/ModbusServer.h"

// 127.0.1.1 and the addresses after it: peers that the server tells apart by address.
constexpr std::uint32_t kDistinctSources = 0x7F000101u;

// A connected device that answered with inputs and analog values valid.
TDeviceState Answering(std::uint8_t inputs, std::uint8_t outputs, std::uint8_t analogA,
                       std::uint8_t analogB);

// Switches as the server does: the state changes and is announced, a line is logged.
class TRecordingHost : public TBridgeHost {
 public:
  struct TSwitch {
    std::uint8_t Mask;
    std::uint8_t Values;
    std::string Peer;
    bool operator==(const TSwitch&) const = default;
  };
  static constexpr const char* kDeviceLost = "Das Kestrion-Interface antwortet nicht.";

  TDeviceState State = Answering(0, 0, 0, 0);
  bool Reachable = true;  // false: SwitchOutputs fails as with a device that went silent
  std::vector<TSwitch> Switches;
  std::vector<std::string> Log;

  TServerEvents& Events() override { return Announcements; }
  TDeviceState DeviceState() const override { return State; }
  TServerCounters& Counters() override { return Counted; }
  void SwitchOutputs(TSwitchRequest request) override;
  void AddMessage(const std::string& text, TSeverity) override { Log.push_back(text); }
  // The list of peers, as the core keeps it; TcpPeers stands for its TCP clients.
  std::uint64_t PeerCame(const TPeer& peer) override;
  void PeerWent(std::uint64_t id) override { Peers.erase(id); }
  std::size_t PeerCount(const std::string& protocol) const override;
  std::chrono::steady_clock::time_point LastAnswerAt() const override { return LastAnswer; }
  std::map<std::uint64_t, TPeer> Peers;
  std::size_t TcpPeers = 0;
  std::chrono::steady_clock::time_point LastAnswer{};
  // A poll's result, announced to the bridges that subscribed.
  void SetState(const TDeviceState& state);
  int Count(const std::string& line) const;

 private:
  TServerEvents Announcements;
  TServerCounters Counted;
  std::uint64_t nextPeer_ = 1;
};

using TModbusClientBody = std::function<void(modbus_t*)>;

// Runs each body on a thread of its own with a libmodbus client connected to 127.0.0.1:port,
// while this thread runs the event loop; returns when every body did. Fails the test when a
// client does not connect.
void RunModbusClients(std::uint16_t port, const std::vector<TModbusClientBody>& bodies);

class TModbusTest : public ::testing::Test {
 protected:
  using TClientBody = TModbusClientBody;

  ~TModbusTest() override;

  // Starts the server with Options on a free port (retrying when another program takes it
  // first); fails the test when it does not run.
  void StartServer();
  // One libmodbus client of the server, as RunModbusClients runs it.
  void WithClient(const TClientBody& body) { RunModbusClients(Port, {body}); }
  // A raw client, accepted by the server (null on failure).
  // source: the client's address in 127.0.0.0/8, host byte order (0: 127.0.0.1).
  std::unique_ptr<loopback::TLoopbackClient> ConnectRaw(int receiveBuffer = 0,
                                                        std::uint32_t source = 0);
  std::string LogText() const;

  TModbusOptions Options;
  TRecordingHost Host;
  std::unique_ptr<TModbusServer> Server;
  std::uint16_t Port = 0;
};

// "Der Modbus-Client mit der IP 127.0.0.1 und dem Port <clientPort>"
std::string ModbusPeerText(std::uint16_t clientPort);
std::uint16_t LocalPort(modbus_t* client);

// An MBAP frame: transaction 1, protocol 0, the length of unit and PDU, unit 1, then pdu.
loopback::TBytes Frame(const loopback::TBytes& pdu, std::uint16_t transaction = 1,
                       std::uint8_t unit = 1);
