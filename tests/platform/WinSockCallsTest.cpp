// The socket calls of the WinSock stand-in over real 127.0.0.1 connections: start-up,
// argument and state checks, error codes, handles, bind rules, accept, recv and send.
// Touches only the sockets each test makes.
#include <fcntl.h>
#include <signal.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "WinSockTest.h"
#include "platform/winsock/WinSockErrors.h"

using namespace winsock;

namespace {

constexpr WORD kVersion11 = MakeWord(1, 1);

// Every call that takes a socket, made on s; each must fail without touching anything.
struct TSocketCall {
  const char* Name;
  std::function<int(SOCKET)> Call;  // SOCKET_ERROR (or INVALID_SOCKET as int) on failure
};

std::vector<TSocketCall> EverySocketCall() {
  static char buffer[4];
  return {
      {"bind",
       [](SOCKET s) {
         sockaddr_in name{};
         name.sin_family = AF_INET;
         return bind(s, reinterpret_cast<const sockaddr*>(&name), sizeof name);
       }},
      {"listen", [](SOCKET s) { return listen(s, 5); }},
      {"accept", [](SOCKET s) { return accept(s, nullptr, nullptr) == INVALID_SOCKET ? -1 : 0; }},
      {"recv", [](SOCKET s) { return recv(s, buffer, sizeof buffer, 0); }},
      {"send", [](SOCKET s) { return send(s, buffer, sizeof buffer, 0); }},
      {"ioctlsocket",
       [](SOCKET s) {
         winsock::u_long waiting = 0;
         return ioctlsocket(s, FIONREAD, &waiting);
       }},
      {"shutdown", [](SOCKET s) { return shutdown(s, SD_SEND); }},
      {"WSAAsyncSelect", [](SOCKET s) { return WSAAsyncSelect(s, 1, vcl::WM_USER, FD_READ); }},
      {"closesocket", [](SOCKET s) { return closesocket(s); }},
  };
}

}  // namespace

TEST(WinSockStartup, AcceptsVersionOneOneAndAboveAndRefusesBelow) {
  const struct {
    WORD requested;
    int result;
  } cases[] = {
      {MakeWord(1, 1), 0},
      {MakeWord(2, 2), 0},  // answered with the highest version there is: 1.1
      {MakeWord(1, 0), WSAVERNOTSUPPORTED},
      {MakeWord(0, 9), WSAVERNOTSUPPORTED},
  };
  for (const auto& c : cases) {
    WSADATA data{};
    EXPECT_EQ(WSAStartup(c.requested, &data), c.result) << std::hex << c.requested;
    if (c.result != 0) {
      EXPECT_EQ(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP), INVALID_SOCKET);
      EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
      continue;
    }
    EXPECT_EQ(data.wVersion, kVersion11);
    EXPECT_EQ(data.wHighVersion, kVersion11);
    EXPECT_GT(std::strlen(data.szDescription), 0u);
    EXPECT_EQ(WSACleanup(), 0);
  }
}

TEST(WinSockStartup, FailNextStartupFailsOnceWithoutInitialising) {
  FailNextStartup(WSAVERNOTSUPPORTED);
  WSADATA data{};
  EXPECT_EQ(WSAStartup(kVersion11, &data), WSAVERNOTSUPPORTED);
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  ASSERT_EQ(WSAStartup(kVersion11, &data), 0);
  EXPECT_EQ(WSACleanup(), 0);
}

TEST(WinSockStartup, EveryCallWithoutStartupFailsWithNotInitialised) {
  WSADATA data{};
  ASSERT_EQ(WSAStartup(kVersion11, &data), 0);
  const SOCKET before = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(before, INVALID_SOCKET);
  ASSERT_EQ(WSACleanup(), 0);
  // A handle from before the clean-up is as dead as one never made.
  for (const auto& call : EverySocketCall()) {
    for (const SOCKET s : {before, SOCKET{12345}}) {
      WSASetLastError(0);
      EXPECT_EQ(call.Call(s), SOCKET_ERROR) << call.Name;
      EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED) << call.Name;
    }
  }
  EXPECT_EQ(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

TEST(WinSockErrors, TranslatesErrnoToTheWSACodes) {
  using detail::WSAErrorFromErrno;
  const struct {
    int posix;
    int wsa;
  } cases[] = {
      {EAGAIN, WSAEWOULDBLOCK},
      {EWOULDBLOCK, WSAEWOULDBLOCK},
      {EADDRINUSE, WSAEADDRINUSE},
      {EMFILE, WSAEMFILE},
      {ENFILE, WSAEMFILE},
      {ECONNRESET, WSAECONNRESET},
      {EPIPE, WSAECONNRESET},
      {ENOTCONN, WSAENOTCONN},
      {ECONNABORTED, WSAECONNABORTED},
      {EINVAL, WSAEINVAL},
      {EACCES, WSAEACCES},
      {ENOBUFS, WSAENOBUFS},
      {ENOMEM, WSAENOBUFS},
      {EBADF, WSAENOTSOCK},
      {ETIMEDOUT, WSAETIMEDOUT},
      {EOPNOTSUPP, WSAEOPNOTSUPP},
      {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
      {0, WSAENETDOWN},
      {EDOM, WSAENETDOWN},  // no counterpart: never 0
  };
  for (const auto& c : cases) EXPECT_EQ(WSAErrorFromErrno(c.posix), c.wsa) << c.posix;
}

class WinSockCalls : public TWinSockTest {};

TEST_F(WinSockCalls, UnknownHandlesGiveNotASocket) {
  const SOCKET closed = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_EQ(closesocket(closed), 0);
  for (const auto& call : EverySocketCall()) {
    for (const SOCKET s : {SOCKET{0}, INVALID_SOCKET, closed}) {
      WSASetLastError(0);
      EXPECT_EQ(call.Call(s), SOCKET_ERROR) << call.Name << " " << s;
      EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK) << call.Name << " " << s;
    }
  }
}

TEST_F(WinSockCalls, SocketRefusesWhatIsNotTcpOverIPv4) {
  const struct {
    int af, type, protocol, error;
  } cases[] = {
      {23, SOCK_STREAM, IPPROTO_TCP, WSAEAFNOSUPPORT},
      {AF_INET, 2, IPPROTO_TCP, WSAESOCKTNOSUPPORT},
      {AF_INET, SOCK_STREAM, 17, WSAEPROTONOSUPPORT},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(socket(c.af, c.type, c.protocol), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), c.error);
  }
  EXPECT_EQ(OpenSocketCount(), 0u);
}

TEST_F(WinSockCalls, SocketsAreNonBlockingAndCloseOnExec) {
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  const int fd = DescriptorOf(s);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);

  const SOCKET listener = Listen();
  loopback::TLoopbackClient client;
  const SOCKET accepted = AcceptClient(listener, client);
  const int acceptedFd = DescriptorOf(accepted);
  ASSERT_GE(acceptedFd, 0);
  EXPECT_TRUE(::fcntl(acceptedFd, F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(::fcntl(acceptedFd, F_GETFD) & FD_CLOEXEC);
}

TEST_F(WinSockCalls, HandlesCountUpAndAreNeverReused) {
  std::vector<SOCKET> handles;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 3; ++i) {
      const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
      ASSERT_NE(s, INVALID_SOCKET);
      handles.push_back(s);
      if (i != 1) closesocket(s);  // descriptor numbers come back, handles must not
    }
    // Not across a clean-up either: a message still queued for an old handle must not fit.
    ASSERT_EQ(WSACleanup(), 0);
    WSADATA data{};
    ASSERT_EQ(WSAStartup(kVersion11, &data), 0);
  }
  for (std::size_t i = 1; i < handles.size(); ++i) EXPECT_GT(handles[i], handles[i - 1]);
  EXPECT_NE(handles.front(), 0u);
}

TEST_F(WinSockCalls, BindChecksTheAddressStructure) {
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in name{};
  name.sin_family = AF_INET;
  EXPECT_EQ(bind(s, reinterpret_cast<const sockaddr*>(&name), sizeof name - 1), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
  EXPECT_EQ(bind(s, nullptr, sizeof name), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
  name.sin_family = 23;
  EXPECT_EQ(bind(s, reinterpret_cast<const sockaddr*>(&name), sizeof name), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
  // listen needs a bound socket
  EXPECT_EQ(listen(s, 5), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}

TEST_F(WinSockCalls, PortThatAnotherProgramListensOnIsInUse) {
  loopback::TLoopbackListener other;
  // On every local address (as the server binds) and on the very address the other one has.
  for (const std::uint32_t address : {INADDR_ANY, std::uint32_t{0x7F000001}}) {
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_EQ(Bind(s, other.Port(), address), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
    closesocket(s);
  }
}

TEST_F(WinSockCalls, PortCanBeBoundAgainRightAfterAStopWithAConnectedClient) {
  const SOCKET listener = Listen();
  loopback::TLoopbackClient client;
  const SOCKET accepted = AcceptClient(listener, client);
  // The server closes first, so its end of the connection lingers in TIME_WAIT on the port.
  ASSERT_EQ(closesocket(listener), 0);
  ASSERT_EQ(closesocket(accepted), 0);
  ASSERT_TRUE(client.WaitForEnd());
  client.Close();
  const SOCKET again = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  EXPECT_EQ(Bind(again, Port, INADDR_ANY), 0) << WSAGetLastError();
  EXPECT_EQ(listen(again, 5), 0);
  loopback::TLoopbackClient next;
  EXPECT_TRUE(next.Connect(Port));
}

TEST_F(WinSockCalls, AcceptFillsThePeerAddressAndRefusesAShortBuffer) {
  const SOCKET listener = Listen();
  loopback::TLoopbackClient client;
  ASSERT_TRUE(client.Connect(Port));
  ASSERT_TRUE(WaitFor(listener, FD_ACCEPT));

  sockaddr_in peer{};
  int length = sizeof peer - 1;
  EXPECT_EQ(accept(listener, reinterpret_cast<sockaddr*>(&peer), &length), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);

  length = sizeof peer + 8;  // more room is fine; the length comes back as 16
  const SOCKET s = accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
  ASSERT_NE(s, INVALID_SOCKET) << WSAGetLastError();
  EXPECT_EQ(length, 16);
  EXPECT_EQ(peer.sin_family, AF_INET);
  EXPECT_EQ(ntohs(peer.sin_port), client.LocalPort());
  EXPECT_STREQ(inet_ntoa(peer.sin_addr), "127.0.0.1");

  // Nothing else waits.
  EXPECT_EQ(accept(listener, nullptr, nullptr), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  // A connected socket does not listen.
  EXPECT_EQ(accept(s, nullptr, nullptr), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}

TEST_F(WinSockCalls, RecvTakesWhatWaitsAndNeverBlocks) {
  const SOCKET listener = Listen();
  loopback::TLoopbackClient client;
  const SOCKET s = AcceptClient(listener, client);
  char buffer[16] = {};
  winsock::u_long waiting = 99;

  EXPECT_EQ(ioctlsocket(s, FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 0u);
  EXPECT_EQ(recv(s, buffer, 0, 0), 0);  // as the server asks when FIONREAD said 0
  EXPECT_EQ(recv(s, buffer, sizeof buffer, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

  ASSERT_TRUE(client.Send(std::string_view("hello")));
  ASSERT_TRUE(WaitFor(s, FD_READ));
  EXPECT_EQ(ioctlsocket(s, FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 5u);
  EXPECT_EQ(recv(s, buffer, 0, 0), 0);
  EXPECT_EQ(recv(s, buffer, 3, 0), 3);
  EXPECT_EQ(std::string(buffer, 3), "hel");
  EXPECT_EQ(recv(s, buffer, sizeof buffer, 0), 2);
  EXPECT_EQ(std::string(buffer, 2), "lo");

  client.ShutdownSend();
  ASSERT_TRUE(WaitFor(s, FD_CLOSE));
  EXPECT_EQ(recv(s, buffer, sizeof buffer, 0), 0);  // the orderly end

  EXPECT_EQ(ioctlsocket(s, 0x12345, &waiting), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  EXPECT_EQ(ioctlsocket(s, FIONREAD, nullptr), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
}

TEST_F(WinSockCalls, SendAfterOwnShutdownIsRefusedAsShutdown) {
  const SOCKET listener = Listen();
  loopback::TLoopbackClient client;
  const SOCKET s = AcceptClient(listener, client);
  ASSERT_EQ(send(s, "ab", 2, 0), 2);
  ASSERT_EQ(shutdown(s, SD_SEND), 0);
  EXPECT_EQ(send(s, "cd", 2, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAESHUTDOWN);
  // The peer gets what went before, then the end; it can still talk to us.
  EXPECT_EQ(client.Read(3), (loopback::TBytes{'a', 'b'}));
  EXPECT_TRUE(client.PeerEnded());
  ASSERT_TRUE(client.Send(std::string_view("x")));
  ASSERT_TRUE(WaitFor(s, FD_READ));
  char byte = 0;
  EXPECT_EQ(recv(s, &byte, 1, 0), 1);

  EXPECT_EQ(shutdown(s, 7), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  EXPECT_EQ(shutdown(listener, SD_SEND), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTCONN);
}

TEST_F(WinSockCalls, SendToAResetPeerFailsWithoutSigpipe) {
  // The default action of SIGPIPE ends the process: the test only survives if no send
  // raises it.
  struct sigaction previous {};
  struct sigaction fatal {};
  fatal.sa_handler = SIG_DFL;
  ASSERT_EQ(::sigaction(SIGPIPE, &fatal, &previous), 0);

  const SOCKET listener = Listen();
  loopback::TLoopbackClient client;
  const SOCKET s = AcceptClient(listener, client);
  client.CloseWithReset();
  ASSERT_TRUE(WaitFor(s, FD_CLOSE));
  int result = 0;
  for (int i = 0; i < 100 && result != SOCKET_ERROR; ++i) result = send(s, "data", 4, 0);
  EXPECT_EQ(result, SOCKET_ERROR);
  const int error = WSAGetLastError();
  EXPECT_TRUE(error == WSAECONNRESET || error == WSAECONNABORTED) << error;

  ::sigaction(SIGPIPE, &previous, nullptr);
}

TEST_F(WinSockCalls, ByteOrderAndAddressText) {
  const std::uint16_t port = htons(0x1234);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(&port)[0], 0x12);
  EXPECT_EQ(ntohs(port), 0x1234);
  const struct {
    std::uint32_t host;
    const char* text;
  } cases[] = {
      {0x7F000001, "127.0.0.1"},
      {0xC0A8FF0A, "192.168.255.10"},
      {0xFFFFFFFF, "255.255.255.255"},
      {0, "0.0.0.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ntohl(htonl(c.host)), c.host);
    EXPECT_STREQ(inet_ntoa(in_addr{htonl(c.host)}), c.text);
  }
}
