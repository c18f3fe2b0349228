// The listening socket: bind, listen, the accept loop, the pause while descriptors run out,
// and the one table of reasons a socket call fails. Touches the socket, its watch and the
// retry timer.
#include "platform/net/Listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/vcl/EventSource.h"
#include "platform/vcl/Timer.h"

namespace net {

namespace {

constexpr const char* kPortInUse = "Der Port wird bereits von einem anderen Programm verwendet.";
constexpr const char* kPortNeedsRight =
    "Für Ports unter 1024 fehlt dem Programm das Recht (cap_net_bind_service).";
constexpr const char* kAddressNotLocal =
    "Die IP gehört zu keiner Netzwerkschnittstelle dieses Rechners.";
constexpr const char* kNoDescriptors =
    "Dem Programm stehen keine weiteren Dateideskriptoren zur Verfügung.";
constexpr const char* kSystemErrorPrefix = "Das Betriebssystem meldet den Fehler ";
constexpr const char* kSystemErrorSuffix = ".";

bool IsOutOfRoom(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

std::string ErrorReason(int error) {
  switch (error) {
    case EADDRINUSE:
      return kPortInUse;
    case EACCES:
    case EPERM:
      return kPortNeedsRight;
    case EADDRNOTAVAIL:
      return kAddressNotLocal;
    case EMFILE:
    case ENFILE:
      return kNoDescriptors;
    default: {
      const char* name = ::strerrorname_np(error);
      return std::string(kSystemErrorPrefix) + (name != nullptr ? name : std::to_string(error)) +
             kSystemErrorSuffix;
    }
  }
}

TListener::TListener(std::function<void(const TAccepted&)> accepted,
                     std::function<void(int error)> outOfRoom)
    : accepted_(std::move(accepted)), outOfRoom_(std::move(outOfRoom)) {}

TListener::~TListener() { Close(); }

int TListener::Listen(const TListenOptions& options) {
  Close();
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (socket < 0) return errno;
  const int on = 1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(options.Port);
  local.sin_addr.s_addr = options.Address;
  // SO_REUSEADDR: a stop and a start at once find the port free again, while a port that
  // another program listens on still gives EADDRINUSE.
  if (::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::listen(socket, options.Backlog) != 0) {
    const int error = errno;
    ::close(socket);
    return error;
  }
  socket_ = socket;
  connection_ = options.Connection;
  outOfRoomReported_ = false;
  try {
    watch_ = std::make_unique<vcl::TDescriptorWatch>(socket_, [this] { AcceptWaiting(); });
    retryTimer_ = std::make_unique<vcl::TTimer>();
    retryTimer_->SetInterval(kAcceptRetryMs);
    retryTimer_->SetOnTimer([this](vcl::TObject*) { Resume(); });
  } catch (...) {
    Close();
    return ENOMEM;
  }
  return 0;
}

void TListener::Close() {
  // The watch and the timer go first, so that nothing calls back into a closed listener.
  watch_.reset();
  retryTimer_.reset();
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
}

void TListener::AcceptWaiting() {
  for (int i = 0; i < kAcceptsPerWake && socket_ >= 0; ++i) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int socket = ::accept4(socket_, reinterpret_cast<sockaddr*>(&peer), &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (socket < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      if (IsOutOfRoom(errno)) return Pause(errno);
      continue;  // that connection failed on its way in (reset, aborted); take the next
    }
    outOfRoomReported_ = false;
    // A connection that cannot be watched as asked is not handed out.
    if (ApplyConnectionOptions(socket, connection_) != 0) {
      ::close(socket);
      continue;
    }
    TAccepted accepted;
    accepted.Socket = socket;
    accepted.Address = peer.sin_addr.s_addr;
    accepted.Port = ntohs(peer.sin_port);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    accepted.AddressText = text;
    accepted_(accepted);
  }
}

void TListener::Pause(int error) {
  // The waiting connection keeps the listening socket readable: without a pause, the event
  // loop would spin until a descriptor is free again.
  watch_->SetEnabled(false);
  retryTimer_->SetEnabled(true);
  if (!std::exchange(outOfRoomReported_, true)) outOfRoom_(error);
}

void TListener::Resume() {
  retryTimer_->SetEnabled(false);
  watch_->SetEnabled(true);
}

}  // namespace net
