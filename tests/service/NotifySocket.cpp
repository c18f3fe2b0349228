// The notify socket of the tests: an AF_UNIX datagram socket at a path of the test's own.
// A file of its own, since the system's socket headers may not meet the socket stand-in's.
#include "NotifySocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <stdexcept>

namespace servicetest {

TNotifySocket::TNotifySocket(const std::string& path) : path_(path) {
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) throw std::runtime_error("notify path too long");
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot bind the notify socket");
  }
}

TNotifySocket::~TNotifySocket() {
  ::close(fd_);
  ::unlink(path_.c_str());
}

std::string TNotifySocket::Next(std::chrono::milliseconds timeout) {
  pollfd entry{fd_, POLLIN, 0};
  if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) return {};
  char buffer[4096];
  const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
  return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

std::string TNotifySocket::NextWith(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string datagram = Next(std::chrono::milliseconds(100));
    if (datagram.find(text) != std::string::npos) return datagram;
  }
  return {};
}

}  // namespace servicetest
