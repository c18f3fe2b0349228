// The fan-out benchmark's plumbing between its processes: the line channel over a socketpair,
// the descriptor limit, loopback sockets, and the records the readers expect. POSIX only.
#pragma once

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "protocol/WireProtocol.h"

namespace fanout {

using TClock = std::chrono::steady_clock;
using TRecord = protocol::TStateRecord;

// The benchmarks' passwords: the server does not start with the presets every copy has.
inline constexpr char kReadPassword[] = "LKW";
inline constexpr char kReadWritePassword[] = "SRX/42";

// Round i switches output line 0 on (even i) or off (odd i), so every record differs from the
// one before.
inline std::uint8_t CommandOfRound(int round) { return protocol::SwitchCommand(0, round % 2 == 0); }

inline TRecord ExpectedRecord(TRecord base, std::uint8_t command) {
  const auto line = static_cast<std::uint8_t>(1u << protocol::CommandLine(command));
  std::uint8_t& outputs = base[protocol::kRecordOutputs];
  outputs = protocol::CommandSwitchesOn(command) ? static_cast<std::uint8_t>(outputs | line)
                                                 : static_cast<std::uint8_t>(outputs & ~line);
  return base;
}

// Soft descriptor limit raised to the hard one (and the hard one to `wanted` when this process
// may); returns the soft limit now in force.
inline long RaiseDescriptorLimit(rlim_t wanted) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_max < wanted) {
    rlimit raised{wanted, wanted};
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  ::getrlimit(RLIMIT_NOFILE, &limit);
  return static_cast<long>(limit.rlim_cur);
}

inline sockaddr_in LoopbackAddress(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

inline std::uint16_t BoundPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) < 0) return 0;
  return ntohs(address.sin_port);
}

// A non-blocking listening socket on 127.0.0.1 and port; -1 on failure.
inline int ListenOnLoopback(std::uint16_t port, int backlog) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const sockaddr_in address = LoopbackAddress(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0 ||
      ::listen(fd, backlog) < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline void SetNoDelay(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// One end of the control channel between the benchmark's processes: text lines, one message
// each ("connect 24505 1000", "ready 1.25", ...). Owns its descriptor.
class TChannel {
 public:
  explicit TChannel(int fd = -1) : fd_(fd) {}
  ~TChannel() { Close(); }
  TChannel(const TChannel&) = delete;
  TChannel& operator=(const TChannel&) = delete;

  int Fd() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  bool Send(const std::string& line) {
    const std::string text = line + '\n';
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t sent = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && errno == EAGAIN) {
        pollfd entry{fd_, POLLOUT, 0};
        ::poll(&entry, 1, 100);
        continue;
      }
      if (sent <= 0) return false;
      done += static_cast<std::size_t>(sent);
    }
    return true;
  }

  // Takes whatever is waiting without blocking; false once the other end has closed.
  bool ReadAvailable() {
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got > 0) {
        pending_.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno == EAGAIN) return true;
      closed_ = true;
      return false;
    }
  }

  bool Closed() const { return closed_; }

  // The next complete line, without its newline; false when none has arrived yet.
  bool TakeLine(std::string& line) {
    const std::size_t end = pending_.find('\n');
    if (end == std::string::npos) return false;
    line = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    return true;
  }

  // Blocks for the next line; false when the other end closed or the time-out passed.
  bool WaitLine(std::string& line, std::chrono::milliseconds timeout) {
    const auto deadline = TClock::now() + timeout;
    while (!TakeLine(line)) {
      if (closed_) return false;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
      if (left.count() <= 0) return false;
      pollfd entry{fd_, POLLIN, 0};
      ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
      ReadAvailable();
    }
    return true;
  }

 private:
  int fd_;
  std::string pending_;  // received, not yet taken as lines
  bool closed_ = false;
};

}  // namespace fanout
