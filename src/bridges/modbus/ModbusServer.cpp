// The Modbus/TCP server's socket side: start and stop, reading each connection into its
// buffer, framing requests by their MBAP header, the request deadlines and idle time-outs.
// Touches the listener, the connections' event set, connections_ and the deadline timer.
//
// The listening socket and accept are the network faces' own (net::TListener), not
// libmodbus's: its listen takes every address that begins with '0' for "any", and its accept
// closes the listening socket on any failure, which a non-blocking accept meets whenever a
// connection is withdrawn before it is taken.
#include "bridges/modbus/ModbusServer.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "bridges/modbus/ModbusLibrary.h"
#include "bridges/modbus/ModbusTexts.h"
#include "platform/net/EventMux.h"
#include "platform/net/Listener.h"
#include "platform/vcl/EventSource.h"
#include "platform/vcl/Exception.h"
#include "platform/vcl/Timer.h"

namespace {

// The MBAP header: transaction (2), protocol (2), length (2), unit (1). The length counts the
// unit identifier and the PDU.
constexpr std::size_t kProtocolEnd = 4;
constexpr std::size_t kLengthEnd = 6;
constexpr unsigned kLengthMin = 2;
constexpr unsigned kLengthMax = 254;
static_assert(TModbusServer::kReceiveLimit >= kLengthEnd + kLengthMax,
              "a buffer must hold the largest request");

std::uint16_t BigEndian16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

}  // namespace

TModbusServer::TModbusServer(TModbusOptions options) : options_(std::move(options)) {}

TModbusServer::~TModbusServer() { Release(); }

std::string TModbusServer::ServerText() const {
  return texts::kModbusServerPrefix + options_.ListenAddress + texts::kModbusAndPort +
         std::to_string(options_.Port);
}

void TModbusServer::RaiseStartError(const std::string& reason) const {
  throw vcl::Exception(ServerText() + texts::kModbusStartFailed + reason);
}

void TModbusServer::Start(TBridgeHost& host) {
  if (IsRunning()) return;
  in_addr address{};
  if (::inet_pton(AF_INET, options_.ListenAddress.c_str(), &address) != 1) {
    RaiseStartError(texts::kModbusNoIPv4Address);
  }
  if (options_.Port == 0) RaiseStartError(texts::kModbusNoPort);

  // Whatever fails from here on is released again before the error leaves.
  try {
    library_ = TLibrary::Create(options_.ListenAddress, options_.Port);
    if (!library_) RaiseStartError(net::ErrorReason(errno));

    connectionSet_ = std::make_unique<net::TEventMux>();
    if (!connectionSet_->Open()) RaiseStartError(net::ErrorReason(errno));
    watch_ = std::make_unique<vcl::TDescriptorWatch>(connectionSet_->Descriptor(),
                                                     [this] { Dispatch(); });
    deadlineTimer_ = std::make_unique<vcl::TTimer>();
    deadlineTimer_->SetOnTimer([this](vcl::TObject*) { CloseOverdue(); });
    listener_ = std::make_unique<net::TListener>(
        [this](const net::TAccepted& accepted) { Accept(accepted); },
        [this](int error) {
          host_->AddMessage(texts::kModbusAcceptFailed + net::ErrorReason(error),
                            TSeverity::Warning);
        });
    net::TListenOptions listen;
    listen.Address = address.s_addr;
    listen.Port = options_.Port;
    listen.Backlog = kListenBacklog;
    // Replies are small and answered one by one: none waits for the previous one's ACK.
    listen.Connection.NoDelay = true;
    // A peer that vanished (power cut, link down) is found by the kernel as on the TCP port.
    listen.Connection.KeepAlive = net::TKeepAlive{};
    if (const int error = listener_->Listen(listen)) RaiseStartError(net::ErrorReason(error));
  } catch (...) {
    Release();
    throw;
  }
  running_ = true;
  host_ = &host;
  nextKey_ = 1;
  limitReported_ = false;
  peerLines_ = std::make_unique<TRepeatedLines>(
      [this](const std::string& key, int count) { PeerLinesCounted(key, count); });
  DeviceStateChanged(host.DeviceState());
  stateWatch_ = host.Events().States.Subscribe(
      [this](const TDeviceState& state) { DeviceStateChanged(state); });
  host.AddMessage(ServerText() + (options_.Writable ? texts::kModbusStartedWritable
                                                    : texts::kModbusStartedReadOnly),
                  TSeverity::Notice);
}

void TModbusServer::Stop() {
  if (!IsRunning()) return;
  peerLines_->Flush();
  Release();
  host_->AddMessage(texts::kModbusStopped, TSeverity::Notice);
}

void TModbusServer::Release() {
  // The watches and the timers go first, so that nothing calls back into a half-released
  // server.
  running_ = false;
  stateWatch_.Cancel();
  listener_.reset();
  watch_.reset();
  deadlineTimer_.reset();
  for (auto& [key, connection] : connections_) {
    if (host_ != nullptr) host_->PeerWent(connection->PeerId);
    ::close(connection->Socket);
  }
  connections_.clear();
  perAddress_.clear();
  peerLines_.reset();
  connectionSet_.reset();
  library_.reset();
}

void TModbusServer::Dispatch() {
  connectionSet_->Dispatch([this](std::uint64_t key, unsigned) {
    if (TConnection* connection = Find(key)) Receive(*connection);
  });
}

void TModbusServer::Receive(TConnection& connection) {
  const ssize_t received = ::recv(connection.Socket, connection.Buffer.data() + connection.Size,
                                  kReceiveLimit - connection.Size, 0);
  if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (received <= 0) {
    // The peer ended or reset; every whole request it sent was answered already.
    const bool hadDeadline = connection.Size > 0;
    Close(connection);
    if (hadDeadline) ArmDeadlineTimer();
    return;
  }
  connection.LastHeard = std::chrono::steady_clock::now();
  const bool hadPartial = connection.Size > 0;
  connection.Size += static_cast<std::size_t>(received);
  const std::size_t before = connection.Size;
  if (!AnswerBuffered(connection)) {
    ArmDeadlineTimer();
    return;
  }
  // A request's time starts with its first byte: a new one began in this read when the
  // buffer was empty before or a request was taken from it.
  const bool newRequest = connection.Size > 0 && (!hadPartial || connection.Size < before);
  if (newRequest) {
    connection.Deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.RequestTimeoutMs);
  }
  if (newRequest || (hadPartial && connection.Size == 0)) ArmDeadlineTimer();
}

bool TModbusServer::AnswerBuffered(TConnection& connection) {
  // Bytes read while a write waits for the line wait behind it.
  if (!connection.PendingWrite.empty()) return true;
  std::size_t offset = 0;
  for (;;) {
    const std::uint8_t* frame = connection.Buffer.data() + offset;
    const std::size_t available = connection.Size - offset;
    if (available >= kProtocolEnd && BigEndian16(frame + 2) != 0) {
      Close(connection, texts::kModbusBadHeader);
      return false;
    }
    if (available < kLengthEnd) break;
    const unsigned length = BigEndian16(frame + 4);
    if (length < kLengthMin || length > kLengthMax) {
      Close(connection, texts::kModbusBadHeader);
      return false;
    }
    if (available < kLengthEnd + length) break;
    // Answer closes the connection itself when it must, and says so.
    if (!Answer(connection, frame, static_cast<int>(kLengthEnd + length))) return false;
    offset += kLengthEnd + length;
    // A write waits for the line: the requests behind it wait for its answer.
    if (!connection.PendingWrite.empty()) break;
  }
  if (offset > 0) {
    std::memmove(connection.Buffer.data(), connection.Buffer.data() + offset,
                 connection.Size - offset);
    connection.Size -= offset;
  }
  return true;
}

void TModbusServer::WatchReading(TConnection& connection, bool reading) {
  connectionSet_->Watch(connection.Socket, connection.Key, connection.Interest,
                        reading ? net::TEventMux::kReadable : 0u);
}

TModbusServer::TConnection* TModbusServer::Find(std::uint64_t key) {
  const auto found = connections_.find(key);
  return found == connections_.end() ? nullptr : found->second.get();
}

void TModbusServer::ArmDeadlineTimer() {
  std::optional<std::chrono::steady_clock::time_point> earliest;
  const auto consider = [&earliest](std::chrono::steady_clock::time_point due) {
    if (!earliest || due < *earliest) earliest = due;
  };
  const std::chrono::seconds idleTimeout(options_.IdleTimeoutS);
  for (const auto& [key, connection] : connections_) {
    if (connection->Size > 0) consider(connection->Deadline);
    if (idleTimeout.count() > 0 && connection->PendingWrite.empty()) {
      consider(connection->LastHeard + idleTimeout);
    }
  }
  deadlineTimer_->SetEnabled(false);
  if (!earliest) return;
  const auto wait =
      std::chrono::ceil<std::chrono::milliseconds>(*earliest - std::chrono::steady_clock::now());
  deadlineTimer_->SetInterval(static_cast<std::uint32_t>(std::max<std::int64_t>(wait.count(), 0)));
  deadlineTimer_->SetEnabled(true);
}

void TModbusServer::CloseOverdue() {
  const auto now = std::chrono::steady_clock::now();
  const std::chrono::seconds idleTimeout(options_.IdleTimeoutS);
  std::vector<std::pair<std::uint64_t, std::string>> overdue;
  for (const auto& [key, connection] : connections_) {
    if (connection->Size > 0 && connection->Deadline <= now) {
      overdue.emplace_back(key, texts::kModbusRequestTimedOut);
    } else if (idleTimeout.count() > 0 && IdleFor(*connection, now) >= idleTimeout) {
      overdue.emplace_back(key, texts::kModbusIdleClosed + std::to_string(idleTimeout.count()) +
                                    texts::kModbusIdleClosedEnd);
    }
  }
  for (const auto& [key, reason] : overdue) Close(*Find(key), reason);
  ArmDeadlineTimer();
}
