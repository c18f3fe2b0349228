// The Modbus/TCP server's socket side: start and stop, accepting within the connection limit,
// reading each connection into its buffer, framing requests by their MBAP header, deadlines.
// Touches the listening socket, the epoll set, connections_ and the two timers.
//
// The listening socket and accept are ours, not libmodbus's: its listen takes every address
// that begins with '0' for "any", and its accept closes the listening socket on any failure,
// which a non-blocking accept meets whenever a connection is withdrawn before it is taken.
#include "bridges/modbus/ModbusServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "bridges/modbus/ModbusTexts.h"
#include "bridges/modbus/ModbusLibrary.h"
#include "platform/vcl/EventSource.h"
#include "platform/vcl/Exception.h"
#include "platform/vcl/Timer.h"

namespace {

constexpr std::uint64_t kListenKey = 0;
constexpr int kAcceptsPerWake = 16;  // then the other sockets get their turn
constexpr int kEventsPerWake = 64;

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

// Why a socket call failed, as a user reads it: the one errno table of this server.
std::string ErrorReason(int error) {
  switch (error) {
    case EADDRINUSE:
      return texts::kModbusPortInUse;
    case EACCES:
    case EPERM:
      return texts::kModbusPortNeedsRight;
    case EADDRNOTAVAIL:
      return texts::kModbusAddressNotLocal;
    case EMFILE:
    case ENFILE:
      return texts::kModbusNoDescriptors;
    default: {
      const char* name = ::strerrorname_np(error);
      return std::string(texts::kModbusSystemErrorPrefix) +
             (name != nullptr ? name : std::to_string(error)) + texts::kModbusSystemErrorSuffix;
    }
  }
}

bool WatchSocket(int epoll, int socket, std::uint64_t key) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = key;
  return ::epoll_ctl(epoll, EPOLL_CTL_ADD, socket, &event) == 0;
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
    if (!library_) RaiseStartError(ErrorReason(errno));

    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) RaiseStartError(ErrorReason(errno));
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket < 0) RaiseStartError(ErrorReason(errno));
    listenSocket_ = socket;
    const int on = 1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(options_.Port);
    local.sin_addr = address;
    if (::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(socket, kListenBacklog) != 0 || !WatchSocket(epoll_, socket, kListenKey)) {
      RaiseStartError(ErrorReason(errno));
    }

    watch_ = std::make_unique<vcl::TDescriptorWatch>(epoll_, [this] { Dispatch(); });
    deadlineTimer_ = std::make_unique<vcl::TTimer>();
    deadlineTimer_->SetOnTimer([this](vcl::TObject*) { CloseOverdue(); });
    acceptRetryTimer_ = std::make_unique<vcl::TTimer>();
    acceptRetryTimer_->SetInterval(kAcceptRetryMs);
    acceptRetryTimer_->SetOnTimer([this](vcl::TObject*) { ResumeAccepting(); });
  } catch (...) {
    Release();
    throw;
  }
  host_ = &host;
  nextKey_ = kListenKey + 1;
  limitReported_ = false;
  acceptFailureReported_ = false;
  DeviceStateChanged(host.DeviceState());
  stateWatch_ = host.Events().States.Subscribe(
      [this](const TDeviceState& state) { DeviceStateChanged(state); });
  host.AddMessage(ServerText() + (options_.Writable ? texts::kModbusStartedWritable
                                                    : texts::kModbusStartedReadOnly),
                  TSeverity::Notice);
}

void TModbusServer::Stop() {
  if (!IsRunning()) return;
  Release();
  host_->AddMessage(texts::kModbusStopped, TSeverity::Notice);
}

void TModbusServer::Release() {
  // The watches and the timers go first, so that nothing calls back into a half-released
  // server.
  stateWatch_.Cancel();
  watch_.reset();
  deadlineTimer_.reset();
  acceptRetryTimer_.reset();
  for (auto& [key, connection] : connections_) ::close(connection->Socket);
  connections_.clear();
  if (listenSocket_ >= 0) ::close(listenSocket_);
  listenSocket_ = -1;
  if (epoll_ >= 0) ::close(epoll_);
  epoll_ = -1;
  library_.reset();
}

void TModbusServer::Dispatch() {
  std::array<epoll_event, kEventsPerWake> events{};
  const int count = ::epoll_wait(epoll_, events.data(), kEventsPerWake, 0);
  for (int i = 0; i < count; ++i) {
    const std::uint64_t key = events[i].data.u64;
    if (key == kListenKey) {
      AcceptConnections();
    } else if (TConnection* connection = Find(key)) {
      Receive(*connection);
    }
  }
}

void TModbusServer::AcceptConnections() {
  for (int i = 0; i < kAcceptsPerWake; ++i) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int socket = ::accept4(listenSocket_, reinterpret_cast<sockaddr*>(&peer), &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (socket < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        PauseAccepting(errno);
        return;
      }
      continue;  // that connection failed on its way in (reset, aborted); take the next
    }
    acceptFailureReported_ = false;
    if (connections_.size() >= kConnectionLimit) {
      ::close(socket);
      if (!std::exchange(limitReported_, true)) {
        host_->AddMessage(texts::kModbusConnectionLimitPrefix + std::to_string(kConnectionLimit) +
                              texts::kModbusConnectionLimitSuffix,
                          TSeverity::Warning);
      }
      continue;
    }
    limitReported_ = false;
    AddConnection(socket, peer.sin_addr.s_addr, ntohs(peer.sin_port));
  }
}

void TModbusServer::PauseAccepting(int error) {
  // The waiting connection keeps the listening socket readable: without a pause, the event
  // loop would spin until a descriptor is free again.
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, listenSocket_, nullptr);
  acceptRetryTimer_->SetEnabled(true);
  if (!std::exchange(acceptFailureReported_, true)) {
    host_->AddMessage(texts::kModbusAcceptFailed + ErrorReason(error), TSeverity::Warning);
  }
}

void TModbusServer::ResumeAccepting() {
  acceptRetryTimer_->SetEnabled(false);
  WatchSocket(epoll_, listenSocket_, kListenKey);
}

void TModbusServer::AddConnection(int socket, std::uint32_t address, std::uint16_t port) {
  // Replies are small and answered one by one: none waits for the previous one's ACK.
  const int on = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  auto connection = std::make_unique<TConnection>();
  connection->Key = nextKey_++;
  connection->Socket = socket;
  char text[INET_ADDRSTRLEN] = {};
  in_addr peerAddress{};
  peerAddress.s_addr = address;
  ::inet_ntop(AF_INET, &peerAddress, text, sizeof text);
  connection->Peer =
      texts::kModbusPeerPrefix + std::string(text) + texts::kModbusAndPort + std::to_string(port);
  if (!WatchSocket(epoll_, socket, connection->Key)) {
    ::close(socket);
    return;
  }
  connections_.emplace(connection->Key, std::move(connection));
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
  }
  if (offset > 0) {
    std::memmove(connection.Buffer.data(), connection.Buffer.data() + offset,
                 connection.Size - offset);
    connection.Size -= offset;
  }
  return true;
}

void TModbusServer::Close(TConnection& connection, const char* reason) {
  if (reason != nullptr) host_->AddMessage(connection.Peer + reason, TSeverity::Warning);
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, connection.Socket, nullptr);
  ::close(connection.Socket);
  connections_.erase(connection.Key);
}

TModbusServer::TConnection* TModbusServer::Find(std::uint64_t key) {
  const auto found = connections_.find(key);
  return found == connections_.end() ? nullptr : found->second.get();
}

void TModbusServer::ArmDeadlineTimer() {
  std::optional<std::chrono::steady_clock::time_point> earliest;
  for (const auto& [key, connection] : connections_) {
    if (connection->Size > 0 && (!earliest || connection->Deadline < *earliest)) {
      earliest = connection->Deadline;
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
  std::vector<std::uint64_t> overdue;
  for (const auto& [key, connection] : connections_) {
    if (connection->Size > 0 && connection->Deadline <= now) overdue.push_back(key);
  }
  for (const std::uint64_t key : overdue) Close(*Find(key), texts::kModbusRequestTimedOut);
  ArmDeadlineTimer();
}
