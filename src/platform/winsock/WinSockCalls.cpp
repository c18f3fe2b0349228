// The socket calls over POSIX sockets, each built the same way: check, translate the
// arguments field by field, make the system call, translate errno. Touches the socket table
// and, through the engine's hooks, the entries' notification flags.
//
// After the system headers, AF_INET and FIONREAD name the C library's values; the Windows
// values are the kWin* constants of SocketTable.h.
#include "platform/winsock/SocketTable.h"

#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/winsock/AsyncSelect.h"
#include "platform/winsock/KeepAlive.h"
#include "platform/winsock/WinSockErrors.h"

namespace winsock {

using namespace detail;

namespace {

SOCKET FailSocket(int code) {
  Fail(code);
  return INVALID_SOCKET;
}

SOCKET FailSocketWithErrno(int error) {
  FailWithErrno(error);
  return INVALID_SOCKET;
}

bool IsOutOfDescriptors(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// What every accepted connection carries; 0 or the errno of the option that was refused.
// Keep-alive probes and the user time-out find a vanished peer. TCP_NODELAY sends each state
// record at once: without it a record that follows another unacknowledged one waits for the
// peer's delayed acknowledgement, up to 40 ms. The bytes on the wire are the same.
int ApplyAcceptedOptions(int fd) {
  return net::ApplyConnectionOptions(fd, {AcceptedKeepAlive(), true});
}

// The send side would block for (the rest of) the bytes: FD_WRITE once writable again.
void SendWouldBlock(SOCKET s, TSocketEntry& entry) {
  entry.WriteDue = true;
  UpdateInterest(s, entry);
}

// The checks recv and send share: a connected socket of ours, a buffer for length bytes, no
// flags but the allowed ones. Null, with the error set, when one fails.
TSocketEntry* EntryForTransfer(SOCKET s, const char* buffer, int length, int flags,
                               int allowedFlags) {
  TSocketEntry* entry = EntryForCall(s);
  if (entry == nullptr) return nullptr;
  int error = 0;
  if (length < 0) {
    error = WSAEINVAL;
  } else if (length > 0 && buffer == nullptr) {
    error = WSAEFAULT;
  } else if ((flags & ~allowedFlags) != 0) {
    error = WSAEOPNOTSUPP;
  } else if (entry->State != TSocketState::kConnected) {
    error = WSAENOTCONN;
  }
  if (error == 0) return entry;
  Fail(error);
  return nullptr;
}

}  // namespace

SOCKET socket(int af, int type, int protocol) {
  if (Sockets().Startups() == 0) return FailSocket(WSANOTINITIALISED);
  if (af != kWinAfInet) return FailSocket(WSAEAFNOSUPPORT);
  if (type != kWinSockStream) return FailSocket(WSAESOCKTNOSUPPORT);
  if (protocol != kWinIpProtoTcp && protocol != 0) return FailSocket(WSAEPROTONOSUPPORT);
  const int fd = ::socket(AF_INET, ::SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, ::IPPROTO_TCP);
  if (fd < 0) return FailSocketWithErrno(errno);
  // A stopped server can listen on its port again at once, despite connections in TIME_WAIT;
  // a port that another socket listens on still refuses the bind.
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
    const int error = errno;
    ::close(fd);
    return FailSocketWithErrno(error);
  }
  return Sockets().Add(fd, TSocketState::kUnconnected);
}

int bind(SOCKET s, const sockaddr* name, int nameLength) {
  TSocketEntry* entry = EntryForCall(s);
  if (entry == nullptr) return SOCKET_ERROR;
  if (name == nullptr || nameLength < kSockAddrInLength) return Fail(WSAEFAULT);
  sockaddr_in ours;
  std::memcpy(&ours, name, sizeof ours);
  if (ours.sin_family != kWinAfInet) return Fail(WSAEAFNOSUPPORT);
  ::sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ours.sin_port;                // both in network order
  address.sin_addr.s_addr = ours.sin_addr.s_addr;  // both in network order
  if (::bind(entry->Fd, reinterpret_cast<const ::sockaddr*>(&address), sizeof address) < 0) {
    return FailWithErrno(errno);
  }
  entry->Bound = true;
  return 0;
}

int listen(SOCKET s, int backlog) {
  TSocketEntry* entry = EntryForCall(s);
  if (entry == nullptr) return SOCKET_ERROR;
  if (!entry->Bound || entry->State == TSocketState::kConnected) return Fail(WSAEINVAL);
  if (::listen(entry->Fd, backlog) < 0) return FailWithErrno(errno);
  entry->State = TSocketState::kListening;
  if (!UpdateInterest(s, *entry)) return FailWithErrno(errno);
  return 0;
}

SOCKET accept(SOCKET s, sockaddr* address, int* addressLength) {
  TSocketEntry* entry = EntryForCall(s);
  if (entry == nullptr) return INVALID_SOCKET;
  if (address != nullptr && (addressLength == nullptr || *addressLength < kSockAddrInLength)) {
    return FailSocket(WSAEFAULT);
  }
  if (entry->State != TSocketState::kListening) return FailSocket(WSAEINVAL);
  ::sockaddr_in peer{};
  socklen_t peerLength = sizeof peer;
  const int fd = ::accept4(entry->Fd, reinterpret_cast<::sockaddr*>(&peer), &peerLength,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
  // accept re-enables FD_ACCEPT: one more waiting connection is posted again at once,
  // unless there was no descriptor for this one.
  entry->AcceptEnabled = true;
  if (fd < 0) {
    const int error = errno;
    if (IsOutOfDescriptors(error)) {
      DeferAccept(s, *entry);
    } else {
      UpdateInterest(s, *entry);
    }
    return FailSocketWithErrno(error);
  }
  entry->AcceptDeferred = false;
  UpdateInterest(s, *entry);
  // A connection that cannot be watched for a vanished peer is not handed out.
  if (const int error = ApplyAcceptedOptions(fd); error != 0) {
    ::close(fd);
    return FailSocketWithErrno(error);
  }
  if (address != nullptr) {
    sockaddr_in ours{};
    ours.sin_family = static_cast<std::int16_t>(kWinAfInet);
    ours.sin_port = peer.sin_port;                // both in network order
    ours.sin_addr.s_addr = peer.sin_addr.s_addr;  // both in network order
    std::memcpy(address, &ours, sizeof ours);
    *addressLength = kSockAddrInLength;
  }
  return Sockets().Add(fd, TSocketState::kConnected);
}

int recv(SOCKET s, char* buffer, int length, int flags) {
  TSocketEntry* entry = EntryForTransfer(s, buffer, length, flags, kWinMsgPeek);
  if (entry == nullptr) return SOCKET_ERROR;
  if (entry->ReceiveShut) return Fail(WSAESHUTDOWN);
  // recv re-enables FD_READ whatever it finds; data still waiting is posted again.
  entry->ReadEnabled = true;
  UpdateInterest(s, *entry);
  // Asked for nothing (FIONREAD said 0): nothing to take, nothing to wait for.
  if (length == 0) return 0;
  const int posixFlags = (flags & kWinMsgPeek) != 0 ? ::MSG_PEEK : 0;
  const ssize_t received = ::recv(entry->Fd, buffer, static_cast<std::size_t>(length), posixFlags);
  if (received < 0) return FailWithErrno(errno);
  return static_cast<int>(received);
}

int send(SOCKET s, const char* buffer, int length, int flags) {
  TSocketEntry* entry = EntryForTransfer(s, buffer, length, flags, 0);
  if (entry == nullptr) return SOCKET_ERROR;
  if (entry->SendShut) return Fail(WSAESHUTDOWN);
  // MSG_NOSIGNAL: a reset peer gives an error, never SIGPIPE.
  const ssize_t sent = ::send(entry->Fd, buffer, static_cast<std::size_t>(length), MSG_NOSIGNAL);
  if (sent < 0) {
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK) SendWouldBlock(s, *entry);
    return FailWithErrno(error);
  }
  // A send that took only part of the bytes found the buffer full, as one that would block
  // does: the caller keeps the rest for the next FD_WRITE, so that one must come.
  if (sent < length) SendWouldBlock(s, *entry);
  return static_cast<int>(sent);
}

int ioctlsocket(SOCKET s, long command, u_long* argument) {
  TSocketEntry* entry = EntryForCall(s);
  if (entry == nullptr) return SOCKET_ERROR;
  if (command != kWinFionRead) return Fail(WSAEINVAL);
  if (argument == nullptr) return Fail(WSAEFAULT);
  int waiting = 0;
  if (::ioctl(entry->Fd, FIONREAD, &waiting) < 0) return FailWithErrno(errno);
  *argument = static_cast<u_long>(waiting);
  return 0;
}

int shutdown(SOCKET s, int how) {
  TSocketEntry* entry = EntryForCall(s);
  if (entry == nullptr) return SOCKET_ERROR;
  int posixHow = 0;
  switch (how) {
    case SD_RECEIVE:
      posixHow = SHUT_RD;
      break;
    case SD_SEND:
      posixHow = SHUT_WR;
      break;
    case SD_BOTH:
      posixHow = SHUT_RDWR;
      break;
    default:
      return Fail(WSAEINVAL);
  }
  if (entry->State != TSocketState::kConnected) return Fail(WSAENOTCONN);
  if (::shutdown(entry->Fd, posixHow) < 0) return FailWithErrno(errno);
  if (how != SD_SEND) entry->ReceiveShut = true;
  if (how != SD_RECEIVE) {
    entry->SendShut = true;
    entry->WriteDue = false;  // sends fail from now on: no FD_WRITE to wait for
    UpdateInterest(s, *entry);
  }
  return 0;
}

int closesocket(SOCKET s) {
  TSocketEntry* entry = EntryForCall(s);
  if (entry == nullptr) return SOCKET_ERROR;
  ForgetSocket(*entry);
  // The descriptor is gone whatever close reports (Linux frees it even on EINTR or EIO).
  const int result = ::close(entry->Fd);
  const int error = errno;
  Sockets().Remove(s);
  DescriptorFreed();
  if (result < 0 && error != EINTR) return FailWithErrno(error);
  return 0;
}

}  // namespace winsock
