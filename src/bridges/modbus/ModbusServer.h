// TModbusServer: the device as a Modbus/TCP server beside the designed TCP server. It frames
// each connection's requests itself, without blocking, and lets libmodbus build every reply:
//   ModbusServer.cpp    start and stop, the listening socket, connections, request deadlines
//   ModbusRequests.cpp  which requests reach libmodbus, the register map, writes
// It never polls the device: it answers from the state its host reports.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/Bridge.h"
#include "bridges/modbus/ModbusOptions.h"

namespace net {
class TEventMux;
class TListener;
struct TAccepted;
}  // namespace net
namespace vcl {
class TDescriptorWatch;
class TTimer;
}  // namespace vcl

class TModbusServer : public TBridge {
 public:
  static constexpr std::size_t kConnectionLimit = 64;  // more are accepted and closed at once
  static constexpr std::size_t kReceiveLimit = 1024;   // bytes buffered per connection at most
  static constexpr int kListenBacklog = 16;

  explicit TModbusServer(TModbusOptions options);
  ~TModbusServer() override;  // releases everything without logging
  TModbusServer(const TModbusServer&) = delete;
  TModbusServer& operator=(const TModbusServer&) = delete;

  // Raises vcl::Exception naming the address, the port and the reason when it cannot listen.
  void Start(TBridgeHost& host) override;
  void Stop() override;

  bool IsRunning() const { return running_; }
  std::size_t ConnectionCount() const { return connections_.size(); }

 private:
  struct TLibrary;  // the libmodbus context and register map, alive while running

  struct TConnection {
    std::uint64_t Key = 0;  // never reused during a run, so a stale readiness finds nothing
    int Socket = -1;        // owned
    unsigned Interest = 0;  // what the connections' event set watches of Socket
    std::string Peer;       // "Der Modbus-Client mit der IP ... und dem Port ..."
    std::array<std::uint8_t, kReceiveLimit> Buffer{};
    std::size_t Size = 0;  // bytes of Buffer in use: at most one incomplete request
    std::chrono::steady_clock::time_point Deadline;  // for the incomplete request, if any
    // A write whose device write has not left the line yet: its request, answered then. The
    // connection's later requests wait meanwhile, so that the answers keep their order, and
    // it is not read from, so that a writer is paced by the line.
    std::vector<std::uint8_t> PendingWrite;
  };

  // --- ModbusServer.cpp
  std::string ServerText() const;  // "Der Modbus/TCP-Server mit der IP ... und dem Port ..."
  [[noreturn]] void RaiseStartError(const std::string& reason) const;
  void Release();
  void Dispatch();
  void Accept(const net::TAccepted& accepted);
  void AddConnection(const net::TAccepted& accepted);
  void Receive(TConnection& connection);
  // Answers every complete request in the buffer; false when the connection was closed.
  bool AnswerBuffered(TConnection& connection);
  void Close(TConnection& connection, const char* reason = nullptr);
  TConnection* Find(std::uint64_t key);
  void ArmDeadlineTimer();
  void CloseOverdue();

  // --- ModbusRequests.cpp
  // Every state the host announces while running: the register map follows it.
  void DeviceStateChanged(const TDeviceState& state);
  // Answers one whole request (MBAP header included); false when the connection was closed.
  bool Answer(TConnection& connection, const std::uint8_t* request, int length);
  bool Reply(std::uint64_t key, const std::uint8_t* request, int length);
  bool ReplyException(std::uint64_t key, const std::uint8_t* request, unsigned code);
  bool Write(TConnection& connection, const std::uint8_t* request, int length);
  // After a reply failed to go out at once: a peer that leaves its replies unread is closed.
  bool Sent(std::uint64_t key, int result);
  // The host's word on a pending write: the answer, then the connection's waiting requests.
  void WriteDone(std::uint64_t key, bool sent);
  void WatchReading(TConnection& connection, bool reading);
  void UpdateMap();

  TModbusOptions options_;
  TBridgeHost* host_ = nullptr;  // set by Start, not owned
  TDeviceState state_;
  TFanOut<TDeviceState>::TSubscription stateWatch_;  // while running
  std::unique_ptr<TLibrary> library_;
  bool running_ = false;
  std::unique_ptr<net::TListener> listener_;
  std::unique_ptr<net::TEventMux> connectionSet_;  // every connection, for reading
  std::unique_ptr<vcl::TDescriptorWatch> watch_;   // of connectionSet_
  std::unique_ptr<vcl::TTimer> deadlineTimer_;     // due at the earliest request deadline
  std::unordered_map<std::uint64_t, std::unique_ptr<TConnection>> connections_;
  std::uint64_t nextKey_ = 1;
  bool limitReported_ = false;  // the connection limit is logged once per spell
};
