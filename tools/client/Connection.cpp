// The TCP connection of kestrion-client: connect with a time-out, send, receive, orderly end.
// Owns the socket descriptor fd_.
#include "client/Connection.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "client/ClientErrors.h"

namespace client {

namespace {

constexpr const char* kUnknownHost = "Der Servername kann nicht aufgelöst werden: ";
constexpr const char* kCannotConnect = "Keine Verbindung zu ";
constexpr const char* kConnectTimedOut = " kam nicht rechtzeitig zustande.";
constexpr const char* kSendFailed = "Senden an den Server fehlgeschlagen: ";
constexpr const char* kSendTimedOut = "Der Server nimmt keine Daten an.";
constexpr const char* kConnectionBroken = "Die Verbindung zum Server ist abgebrochen: ";

std::string ErrorText(int error) { return std::strerror(error); }

struct TAddressListDeleter {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

// Waits for the non-blocking connect on fd; 0 when connected, else the errno (ETIMEDOUT when
// deadline passed).
int AwaitConnect(int fd, TClock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, POLLOUT, 0};
    const int ready = ::poll(&entry, 1, PollTimeout(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return errno;
    if (ready == 0) return ETIMEDOUT;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
  }
}

}  // namespace

int PollTimeout(TClock::time_point deadline) {
  if (deadline == TClock::time_point::max()) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count();
  if (left <= 0) return 0;
  return left > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left);
}

TConnection::TConnection(const std::string& host, std::uint16_t port,
                         std::chrono::milliseconds timeout)
    : where_(host + ":" + std::to_string(port)) {
  const auto deadline = TClock::now() + timeout;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int resolved = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (resolved != 0) {
    throw EConnectionError(kUnknownHost + host + ": " + ::gai_strerror(resolved));
  }
  std::unique_ptr<addrinfo, TAddressListDeleter> addresses(found);

  int lastError = 0;
  for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
    const int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            address->ai_protocol);
    if (fd < 0) {
      lastError = errno;
      continue;
    }
    int error = 0;
    if (::connect(fd, address->ai_addr, address->ai_addrlen) != 0) {
      error = errno == EINPROGRESS ? AwaitConnect(fd, deadline) : errno;
    }
    if (error == 0) {
      fd_ = fd;
      return;
    }
    ::close(fd);
    lastError = error;
    if (error == ETIMEDOUT) break;
  }
  if (lastError == ETIMEDOUT) {
    throw EConnectionError(kCannotConnect + where_ + ": die Verbindung" + kConnectTimedOut);
  }
  throw EConnectionError(kCannotConnect + where_ + ": " + ErrorText(lastError));
}

TConnection::~TConnection() {
  if (fd_ >= 0) ::close(fd_);
}

void TConnection::Send(std::string_view bytes, TClock::time_point deadline) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      throw EConnectionError(kSendFailed + ErrorText(errno));
    }
    pollfd entry{fd_, POLLOUT, 0};
    const int ready = ::poll(&entry, 1, PollTimeout(deadline));
    if (ready < 0 && errno != EINTR) throw EConnectionError(kSendFailed + ErrorText(errno));
    if (ready == 0) throw EConnectionError(kSendTimedOut);
  }
}

bool TConnection::Receive(std::string& buffer) {
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got > 0) {
      buffer.append(chunk, static_cast<std::size_t>(got));
      continue;
    }
    if (got == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    throw EConnectionError(kConnectionBroken + ErrorText(errno));
  }
}

bool TConnection::WaitReadable(TClock::time_point deadline) const {
  for (;;) {
    pollfd entry{fd_, POLLIN, 0};
    const int ready = ::poll(&entry, 1, PollTimeout(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) throw EConnectionError(kConnectionBroken + ErrorText(errno));
    return ready > 0;
  }
}

void TConnection::Finish(std::chrono::milliseconds timeout) {
  const auto deadline = TClock::now() + timeout;
  if (::shutdown(fd_, SHUT_WR) != 0) return;
  std::string dropped;
  try {
    while (WaitReadable(deadline)) {
      dropped.clear();
      if (!Receive(dropped)) return;
    }
  } catch (const EConnectionError&) {
    // A reset at the very end changes nothing: everything was sent before it.
  }
}

}  // namespace client
