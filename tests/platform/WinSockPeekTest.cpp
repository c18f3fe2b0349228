// recv with MSG_PEEK over a real 127.0.0.1 connection: it shows the bytes and leaves them
// waiting, re-enables FD_READ like any recv, and is the one flag the stand-in takes.
#include <string>
#include <string_view>

#include "WinSockTest.h"

using namespace winsock;

class WinSockPeek : public TWinSockTest {};

TEST_F(WinSockPeek, ShowsTheBytesAndLeavesThemForTheNextReceive) {
  const SOCKET listener = Listen();
  loopback::TLoopbackClient client;
  const SOCKET s = AcceptClient(listener, client);
  ASSERT_TRUE(client.Send(std::string_view("abc")));
  ASSERT_TRUE(WaitFor(s, FD_READ));

  char peeked[2] = {};
  ASSERT_EQ(recv(s, peeked, 2, MSG_PEEK), 2);
  EXPECT_EQ(std::string(peeked, 2), "ab");
  winsock::u_long waiting = 0;
  ASSERT_EQ(ioctlsocket(s, FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 3u);
  // The peek re-enabled FD_READ, and the bytes still wait: the next notification comes.
  EXPECT_TRUE(WaitFor(s, FD_READ, 2));

  char taken[8] = {};
  ASSERT_EQ(recv(s, taken, sizeof taken, 0), 3);
  EXPECT_EQ(std::string(taken, 3), "abc");
  closesocket(s);
  closesocket(listener);
}

TEST_F(WinSockPeek, OtherFlagsAreRefusedAndSendTakesNone) {
  const SOCKET listener = Listen();
  loopback::TLoopbackClient client;
  const SOCKET s = AcceptClient(listener, client);
  char byte = 0;
  // The error a call failed with; 0 when it did not fail.
  const auto error = [](int result) { return result == SOCKET_ERROR ? WSAGetLastError() : 0; };
  constexpr int kOutOfBand = 0x1;  // MSG_OOB
  EXPECT_EQ(error(recv(s, &byte, 1, kOutOfBand)), WSAEOPNOTSUPP);
  EXPECT_EQ(error(recv(s, &byte, 1, MSG_PEEK | kOutOfBand)), WSAEOPNOTSUPP);
  EXPECT_EQ(error(send(s, &byte, 1, MSG_PEEK)), WSAEOPNOTSUPP);
  closesocket(s);
  closesocket(listener);
}
