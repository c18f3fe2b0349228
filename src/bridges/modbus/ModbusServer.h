// TModbusServer: the device as a Modbus/TCP server beside the designed TCP server. It frames
// each connection's requests itself, without blocking, and lets libmodbus build the replies
// of the reads and writes it serves:
//   ModbusServer.cpp    start and stop, the listening socket, reading and framing, deadlines
//   ModbusPeers.cpp     who may connect and for how long: the limits, idle connections, the
//                       peers' lines and their place in the host's list of peers
//   ModbusRequests.cpp  which requests reach libmodbus, the register map, writes
//   ModbusReplies.cpp   the replies built here: exceptions, the device's identification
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
#include "app/RepeatedLines.h"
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
  // More are accepted and closed at once, unless one idle long enough makes room.
  static constexpr std::size_t kConnectionLimit = 64;
  static constexpr std::size_t kReceiveLimit = 1024;  // bytes buffered per connection at most
  // Connections the kernel completes while the thread is busy, as on the TCP port.
  static constexpr int kListenBacklog = 4096;
  // A connection makes room for a new one only after this long without a request (and half
  // the idle time-out).
  static constexpr std::chrono::seconds kIdleBeforeReplaced{10};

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
    std::uint64_t Key = 0;      // never reused during a run, so a stale readiness finds nothing
    int Socket = -1;            // owned
    unsigned Interest = 0;      // what the connections' event set watches of Socket
    std::uint32_t Address = 0;  // IPv4, host byte order
    std::string AddressText;    // dotted
    std::string Port;
    std::string Peer;          // "Der Modbus-Client mit der IP ... und dem Port ..."
    bool MayWrite = false;     // the server is writable and the peer's address allowed
    std::uint64_t PeerId = 0;  // in the host's list of peers
    std::chrono::steady_clock::time_point LastHeard;  // its connect, or its last bytes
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
  void Receive(TConnection& connection);
  // Answers every complete request in the buffer; false when the connection was closed.
  bool AnswerBuffered(TConnection& connection);
  TConnection* Find(std::uint64_t key);
  // Due at the earliest request deadline or idle time-out; an idle time-out moved on by a
  // request since is found so when the timer comes, and the timer is armed again.
  void ArmDeadlineTimer();
  void CloseOverdue();

  // --- ModbusPeers.cpp
  void Accept(const net::TAccepted& accepted);
  void AddConnection(const net::TAccepted& accepted);
  // Every connection is taken: the one idle longest goes for the new one, if it has been idle
  // long enough. False when none has.
  bool MakeRoom(const net::TAccepted& accepted);
  // The peer ended the connection (reason empty) or the server ends it for reason, a text
  // after the peer's; logged by the rule for repeated lines, per address.
  void Close(TConnection& connection, const std::string& reason = {});
  // Closes it without a line, and takes it out of every count.
  void Forget(TConnection& connection);
  // How long the connection has been waiting for its peer's next request; zero while the
  // peer's request is incomplete or the connection waits for the device.
  std::chrono::steady_clock::duration IdleFor(const TConnection& connection,
                                              std::chrono::steady_clock::time_point now) const;
  static constexpr const char* kProtocol = "modbus";  // for the host's counters and peers
  static constexpr int kHeaderLength = 7;  // the MBAP header; the PDU follows, function code first
  // The kinds of a peer's lines, each counted apart per address.
  static constexpr const char* kConnectedKind = "connected";
  static constexpr const char* kEndedKind = "ended";      // by the peer
  static constexpr const char* kClosedKind = "closed";    // by the server: a limit, a time-out
  static constexpr const char* kRefusedKind = "refused";  // a write it may not make
  // A peer's line by the rule for repeated lines: written when its kind has not come for the
  // peer's address within the last minute, else counted.
  void PeerLine(const char* kind, const std::string& address, const std::string& line,
                TSeverity severity);
  void PeerLinesCounted(const std::string& key, int count);

  // --- ModbusRequests.cpp
  // Every state the host announces while running: the register map follows it.
  void DeviceStateChanged(const TDeviceState& state);
  // Answers one whole request (MBAP header included); false when the connection was closed.
  bool Answer(TConnection& connection, const std::uint8_t* request, int length);
  bool Reply(std::uint64_t key, const std::uint8_t* request, int length);
  bool Write(TConnection& connection, const std::uint8_t* request, int length);
  // After a reply failed to go out at once: a peer that leaves its replies unread is closed.
  bool Sent(std::uint64_t key, int result);
  // The host's word on a pending write: the answer, then the connection's waiting requests.
  void WriteDone(std::uint64_t key, bool sent);
  void WatchReading(TConnection& connection, bool reading);
  void UpdateMap();
  // Input registers 4 to 7: the device available, seconds since its last answer, reconnects,
  // connected clients; current at every read.
  void UpdateStatusBlock();

  // --- ModbusReplies.cpp
  // An exception reply for any function code, 0x80-0xFF among them.
  bool ReplyException(std::uint64_t key, const std::uint8_t* request, unsigned code);
  // Function 0x2B/0x0E, read device identification: vendor, product, version.
  bool ReplyIdentification(std::uint64_t key, const std::uint8_t* request, int length);
  // The MBAP header of request (its transaction and unit) before pdu; false when the
  // connection was closed.
  bool SendFrame(std::uint64_t key, const std::uint8_t* request,
                 const std::vector<std::uint8_t>& pdu);
  // A reply that did not go out whole: unread (a full buffer, a partial send) closes the
  // connection for not reading, anything else as gone.
  void SendFailed(std::uint64_t key, bool unread);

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
  std::unordered_map<std::uint32_t, std::size_t> perAddress_;  // connections by address
  std::unique_ptr<TRepeatedLines> peerLines_;                  // while running
};
