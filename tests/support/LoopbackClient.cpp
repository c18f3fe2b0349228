// The loopback client's socket calls, pumping the window's event loop while it waits.
// Touches the client's own descriptor only (and, on request, the server end's SO_SNDBUF).
// This file uses the POSIX socket names, so it must not see the WinSock stand-in's header.
#include "LoopbackClient.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/vcl/Application.h"
#include "protocol/WireProtocol.h"

namespace loopback {

namespace {

using TClock = std::chrono::steady_clock;

// Must be called directly after the failed call, before anything else can change errno.
[[noreturn]] void ThrowErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

sockaddr_in LoopbackAddress(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

std::uint16_t BoundPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) < 0) return 0;
  return ntohs(address.sin_port);
}

bool SameAddress(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_family == b.sin_family && a.sin_port == b.sin_port &&
         a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// Waits for events on fd for at most a millisecond, after delivering the window's events.
short PumpAndPoll(int fd, short events) {
  // Events come first because the server may run on this very thread: if the client only blocked
  // in poll, the server would never get to answer.
  vcl::Application->ProcessMessages();
  pollfd entry{fd, events, 0};
  if (::poll(&entry, 1, 1) <= 0) return 0;
  // May contain POLLERR or POLLHUP although the caller did not ask for them, so a failed
  // connection also ends the wait.
  return entry.revents;
}

}  // namespace

std::uint16_t FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) ThrowErrno("socket");
  // Port 0 lets the kernel choose; the number has to be read back before the socket is closed.
  sockaddr_in address = LoopbackAddress(0);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
    ::close(fd);
    ThrowErrno("bind");
  }
  const std::uint16_t port = BoundPort(fd);
  ::close(fd);
  return port;
}

bool PortIsFree(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) ThrowErrno("socket");
  sockaddr_in address = LoopbackAddress(port);
  // Binding to every local address fails if the port is in use on any one of them, so a holder on
  // another interface is noticed too.
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return free;
}

std::uint16_t FreePortBetween(std::uint16_t first, std::uint16_t last) {
  std::mt19937 random(std::random_device{}());
  // Both bounds are included. Picks may repeat within the 500 tries, so 0 means that no try
  // succeeded, not that every port was tested.
  std::uniform_int_distribution<int> pick(first, last);
  for (int attempt = 0; attempt < 500; ++attempt) {
    const auto port = static_cast<std::uint16_t>(pick(random));
    if (PortIsFree(port)) return port;
  }
  return 0;
}

std::uint16_t FreeServerPort() {
  for (int attempt = 0; attempt < 10; ++attempt) {
    const std::uint16_t port = FreePortBetween(kFirstServerPort, kLastServerPort);
    // The default port is never handed out, even when it is free; another pick is made instead.
    if (port != protocol::kDefaultPort) return port;
  }
  return 0;
}

int OpenDescriptorCount() {
  DIR* directory = ::opendir("/proc/self/fd");
  if (directory == nullptr) ThrowErrno("opendir /proc/self/fd");
  int count = 0;
  while (const dirent* entry = ::readdir(directory)) {
    // Skips the entries for the directory itself and its parent. With descriptors 0, 1 and 2 open,
    // opendir takes 3, so four entries are counted and 3 is returned.
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(directory);
  return count - 1;  // the directory's own descriptor
}

// POSIX assigns the lowest unused number to a new descriptor, so opening and closing one reveals
// it. The result is only a number, not an open descriptor.
int LowestFreeDescriptor() {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd < 0) ThrowErrno("open /dev/null");
  ::close(fd);
  return fd;
}

TDescriptorLimit::TDescriptorLimit(unsigned long soft) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  savedSoft_ = limit.rlim_cur;
  savedHard_ = limit.rlim_max;
  // Only the soft limit changes. The hard one stays, which lets the destructor raise the soft
  // limit again without special rights.
  limit.rlim_cur = soft;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

TDescriptorLimit::~TDescriptorLimit() {
  const rlimit saved{savedSoft_, savedHard_};
  ::setrlimit(RLIMIT_NOFILE, &saved);
}

TLoopbackListener::TLoopbackListener(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) ThrowErrno("socket");
  sockaddr_in address = LoopbackAddress(port);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
      ::listen(fd_, 1) < 0) {
    // close may overwrite errno, so the cause is kept for the exception. Closing by hand is needed
    // because the destructor does not run when a constructor throws.
    const int error = errno;
    ::close(fd_);
    errno = error;
    ThrowErrno("listen");
  }
  port_ = BoundPort(fd_);
}

TLoopbackListener::~TLoopbackListener() { ::close(fd_); }

TLoopbackClient::~TLoopbackClient() { Close(); }

bool TLoopbackClient::Connect(std::uint16_t port, int receiveBuffer,
                              std::chrono::milliseconds timeout) {
  // Allows the same object to connect again; an earlier connection is dropped first.
  Close();
  // Non-blocking, so that connect, send and recv return at once and the waits can pump events in
  // between.
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) ThrowErrno("socket");
  // Set before connect, because TCP agrees on the window scale during the handshake.
  if (receiveBuffer > 0 &&
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer) < 0) {
    ThrowErrno("setsockopt SO_RCVBUF");
  }
  // source_ is in host byte order and 0 means no fixed source address. The source port stays 0, so
  // the kernel picks it.
  if (source_ != 0) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(source_);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) < 0) ThrowErrno("bind");
  }
  sockaddr_in address = LoopbackAddress(port);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
  if (errno != EINPROGRESS) {
    Close();
    return false;
  }
  const auto deadline = TClock::now() + timeout;
  while (TClock::now() < deadline) {
    if (PumpAndPoll(fd_, POLLOUT) == 0) continue;
    // A socket becomes writable after a failed connect as well; only SO_ERROR tells the two apart.
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error == 0) return true;
    break;
  }
  Close();
  return false;
}

std::uint16_t TLoopbackClient::LocalPort() const { return BoundPort(fd_); }

bool TLoopbackClient::Send(const TBytes& bytes, std::chrono::milliseconds timeout) {
  return Send(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), timeout);
}

bool TLoopbackClient::Send(std::string_view bytes, std::chrono::milliseconds timeout) {
  const auto deadline = TClock::now() + timeout;
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // would end the test program.
    const ssize_t result = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (result > 0) {
      sent += static_cast<std::size_t>(result);
      continue;
    }
    // A full send buffer is no failure: the pump below gives the server a chance to read and make
    // room. Other errors end the call with part of the bytes possibly sent.
    if (result < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    if (TClock::now() >= deadline) return false;
    PumpAndPoll(fd_, POLLOUT);
  }
  // Let the server see the bytes before the caller goes on.
  vcl::Application->ProcessMessages();
  return true;
}

bool TLoopbackClient::SendNow(std::string_view bytes) {
  // Pumps no events, so a server on this thread has not run when the call returns. Bytes taken
  // only in part count as failure.
  const ssize_t result = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  return result == static_cast<ssize_t>(bytes.size());
}

bool TLoopbackClient::SendThenClose(std::string_view bytes) {
  const bool sent = SendNow(bytes);
  // No events are delivered between sending and closing, so a server on this thread finds the data
  // and the end of the stream together.
  Close();
  return sent;
}

TBytes TLoopbackClient::Read(std::size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = TClock::now() + timeout;
  TBytes bytes;
  while (bytes.size() < count) {
    std::uint8_t buffer[4096];
    // Never asks for more than is missing, so later bytes stay in the socket for the next call.
    // For a count of 5000 the first request is for 4096 bytes and, if they all come, the second
    // for 904.
    const std::size_t wanted = std::min(sizeof buffer, count - bytes.size());
    const ssize_t result = ::recv(fd_, buffer, wanted, 0);
    if (result > 0) {
      bytes.insert(bytes.end(), buffer, buffer + result);
      continue;
    }
    if (result == 0) break;  // the peer ended its data
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
    if (TClock::now() >= deadline) break;
    PumpAndPoll(fd_, POLLIN);
  }
  return bytes;
}

TBytes TLoopbackClient::ReadFor(std::chrono::milliseconds duration) {
  const auto deadline = TClock::now() + duration;
  TBytes bytes;
  // Collects for the whole duration however much arrives; only the end of the stream or an error
  // returns earlier.
  while (TClock::now() < deadline) {
    std::uint8_t buffer[4096];
    const ssize_t result = ::recv(fd_, buffer, sizeof buffer, 0);
    if (result > 0) {
      bytes.insert(bytes.end(), buffer, buffer + result);
      continue;
    }
    if (result == 0) break;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
    PumpAndPoll(fd_, POLLIN);
  }
  return bytes;
}

bool TLoopbackClient::WaitForEnd(std::chrono::milliseconds timeout) {
  const auto deadline = TClock::now() + timeout;
  for (;;) {
    std::uint8_t buffer[4096];
    const ssize_t result = ::recv(fd_, buffer, sizeof buffer, 0);
    if (result == 0) return true;
    // A reset counts as an end like an orderly close. Data still arriving before it is thrown
    // away.
    if (result < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return true;
    if (result > 0) continue;
    if (TClock::now() >= deadline) return false;
    PumpAndPoll(fd_, POLLIN);
  }
}

bool TLoopbackClient::PeerEnded() const {
  std::uint8_t byte = 0;
  // MSG_PEEK leaves the byte for a later Read. While unread data is waiting the answer is false,
  // even if the peer has closed behind it.
  const ssize_t result = ::recv(fd_, &byte, 1, MSG_PEEK);
  return result == 0 || (result < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Ends only the sending direction: the peer sees the end of the data, and its answers can still be
// read.
void TLoopbackClient::ShutdownSend() { ::shutdown(fd_, SHUT_WR); }

void TLoopbackClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second Close harmless, such as the destructor's after an explicit call.
  fd_ = -1;
}

void TLoopbackClient::CloseWithReset() {
  if (fd_ < 0) return;
  // Lingering switched on with zero seconds makes close drop unsent data and send a reset instead
  // of an orderly end.
  linger abort{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  Close();
}

// Works only if the server runs in this process, because it searches the process's own descriptors
// for the other end of this connection.
bool TLoopbackClient::ShrinkServerSendBuffer(int bytes) const {
  sockaddr_in local{}, peer{};
  socklen_t length = sizeof local;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) < 0) return false;
  length = sizeof peer;
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &length) < 0) return false;
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  // The limit can be huge or unlimited, so the search stops at 65536 at the latest.
  const int last = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 65536));
  for (int fd = 0; fd < last; ++fd) {
    if (fd == fd_) continue;
    sockaddr_in theirLocal{}, theirPeer{};
    length = sizeof theirLocal;
    // Fails for files and pipes, which are skipped; a listening socket passes here but has no peer
    // and drops out below.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&theirLocal), &length) < 0) continue;
    length = sizeof theirPeer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&theirPeer), &length) < 0) continue;
    // The server end has the same two addresses swapped: if the client goes from port 40000 to
    // 5000, its counterpart is local on 5000 with peer 40000.
    if (SameAddress(theirLocal, peer) && SameAddress(theirPeer, local)) {
      return ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
    }
  }
  return false;
}

}  // namespace loopback
