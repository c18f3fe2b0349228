// The notifications of WSAAsyncSelect over real 127.0.0.1 connections: one outstanding per
// event kind, re-enabled only by the call that consumes it, FD_CLOSE after the data and once,
// stale messages dropped, and no wake-ups for sockets with nothing to report.
// Touches only the sockets each test makes.
#include <string>
#include <string_view>
#include <vector>

#include "WinSockTest.h"

using namespace winsock;

namespace {

// Position of the first notification of event for s in notes; notes.size() when none.
std::size_t FirstOf(const std::vector<TNote>& notes, SOCKET s, long event) {
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (notes[i].Socket == s && notes[i].Event == event) return i;
  }
  return notes.size();
}

}  // namespace

class WinSockNotify : public TWinSockTest {};

TEST_F(WinSockNotify, FdAcceptComesOnceUntilAcceptIsCalled) {
  const SOCKET listener = Listen();
  loopback::TLoopbackClient first, second;
  ASSERT_TRUE(first.Connect(Port));
  ASSERT_TRUE(second.Connect(Port));
  ASSERT_TRUE(WaitFor(listener, FD_ACCEPT));
  loopback::PumpFor(kQuietTime);
  EXPECT_EQ(Count(listener, FD_ACCEPT), 1);  // two wait, one notification

  ASSERT_NE(accept(listener, nullptr, nullptr), INVALID_SOCKET);
  ASSERT_TRUE(WaitFor(listener, FD_ACCEPT, 2));  // the second one is still waiting
  ASSERT_NE(accept(listener, nullptr, nullptr), INVALID_SOCKET);
  loopback::PumpFor(kQuietTime);
  EXPECT_EQ(Count(listener, FD_ACCEPT), 2);
}

TEST_F(WinSockNotify, AcceptedSocketsInheritNoSelection) {
  const SOCKET listener = Listen();
  loopback::TLoopbackClient client;
  ASSERT_TRUE(client.Connect(Port));
  ASSERT_TRUE(WaitFor(listener, FD_ACCEPT));
  const SOCKET s = accept(listener, nullptr, nullptr);
  ASSERT_TRUE(client.Send(std::string_view("data")));
  loopback::PumpFor(kQuietTime);
  EXPECT_EQ(CountFor(s), 0);
  ASSERT_EQ(WSAAsyncSelect(s, Window, kSocketMessage, kClientEvents), 0);
  EXPECT_TRUE(WaitFor(s, FD_READ));
}

TEST_F(WinSockNotify, FdWriteComesOnceAfterTheSelectionOfAnAcceptedSocket) {
  const SOCKET listener = Listen();
  loopback::TLoopbackClient client;
  const SOCKET s = AcceptClient(listener, client);
  ASSERT_TRUE(WaitFor(s, FD_WRITE));
  ASSERT_EQ(send(s, "abc", 3, 0), 3);  // a send that takes everything enables nothing
  EXPECT_EQ(client.Read(3).size(), 3u);
  loopback::PumpFor(kQuietTime);
  EXPECT_EQ(Count(s, FD_WRITE), 1);
}

// A full send buffer: the bytes a send does not take wait for the next FD_WRITE, whether the
// caller went on until a send would block or stopped at the partial count (as the server's
// one send per flush does).
TEST_F(WinSockNotify, FdWriteComesAgainOnceTheFullBufferDrains) {
  for (const bool untilWouldBlock : {true, false}) {
    SCOPED_TRACE(untilWouldBlock ? "until would-block" : "after a partial send");
    const SOCKET listener = Listen();
    loopback::TLoopbackClient client;
    const SOCKET s = AcceptClient(listener, client, 4096);
    ASSERT_TRUE(client.ShrinkServerSendBuffer(4096));
    ASSERT_TRUE(WaitFor(s, FD_WRITE));

    const std::string big(1 << 20, 'x');
    int total = send(s, big.data(), static_cast<int>(big.size()), 0);
    ASSERT_GT(total, 0);
    ASSERT_LT(total, static_cast<int>(big.size()));  // the buffer took only part
    if (untilWouldBlock) {
      int sent = 0;
      for (int i = 0; i < 1000 && sent != SOCKET_ERROR; ++i) {
        sent = send(s, big.data(), static_cast<int>(big.size()) - total, 0);
        if (sent > 0) total += sent;
      }
      ASSERT_EQ(sent, SOCKET_ERROR);
      ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    }
    if (untilWouldBlock) {
      loopback::PumpFor(kQuietTime);
      EXPECT_EQ(Count(s, FD_WRITE), 1);  // nothing while the peer does not read
    }
    // (After a partial send alone the system may still move bytes on to the peer's receive
    // buffer, so FD_WRITE may come before the peer reads; it comes once either way.)

    EXPECT_EQ(client.Read(static_cast<std::size_t>(total)).size(), static_cast<std::size_t>(total));
    EXPECT_TRUE(WaitFor(s, FD_WRITE, 2));
    loopback::PumpFor(kQuietTime);
    EXPECT_EQ(Count(s, FD_WRITE), 2);
    closesocket(s);
    closesocket(listener);
  }
}

TEST_F(WinSockNotify, FdReadIsEnabledAgainOnlyByRecv) {
  const SOCKET listener = Listen();
  loopback::TLoopbackClient client;
  const SOCKET s = AcceptClient(listener, client);
  char buffer[8];

  ASSERT_TRUE(client.Send(std::string_view("a")));
  ASSERT_TRUE(WaitFor(s, FD_READ));
  ASSERT_TRUE(client.Send(std::string_view("b")));  // more data, but no recv yet
  loopback::PumpFor(kQuietTime);
  EXPECT_EQ(Count(s, FD_READ), 1);

  ASSERT_EQ(recv(s, buffer, 1, 0), 1);  // "b" still waits: posted again
  EXPECT_TRUE(WaitFor(s, FD_READ, 2));
  ASSERT_EQ(recv(s, buffer, sizeof buffer, 0), 1);  // nothing left: nothing posted
  loopback::PumpFor(kQuietTime);
  EXPECT_EQ(Count(s, FD_READ), 2);

  ASSERT_TRUE(client.Send(std::string_view("c")));
  EXPECT_TRUE(WaitFor(s, FD_READ, 3));
}

// A handler that reads takes the next bytes with a notification of their own, whether it
// runs straight from the wake-up (a lone notification) or from the queue; idle afterwards.
TEST_F(WinSockNotify, AHandlerThatReadsOneByteGetsOneNotificationPerByte) {
  const SOCKET listener = Listen();
  loopback::TLoopbackClient client;
  const SOCKET s = AcceptClient(listener, client);
  std::string received;
  OnNote = [&](const TNote& note) {
    if (note.Socket != s || note.Event != FD_READ) return;
    char byte = 0;
    if (recv(s, &byte, 1, 0) == 1) received += byte;
  };
  ASSERT_TRUE(client.Send(std::string_view("a")));
  ASSERT_TRUE(WaitFor(s, FD_READ));
  ASSERT_TRUE(client.Send(std::string_view("bcd")));
  ASSERT_TRUE(WaitFor(s, FD_READ, 4));
  EXPECT_EQ(received, "abcd");

  const std::uint64_t before = NotificationWakeUps();
  loopback::PumpFor(kQuietTime);
  EXPECT_EQ(Count(s, FD_READ), 4);
  EXPECT_LE(NotificationWakeUps() - before, 1u);
}

// The socket layer may be shut down and started again from inside a notification's handler,
// which runs from the wake-up of the very watch that goes with it.
TEST_F(WinSockNotify, AHandlerMayRestartTheSocketLayer) {
  const SOCKET listener = Listen();
  loopback::TLoopbackClient client;
  const SOCKET s = AcceptClient(listener, client);
  bool restarted = false;
  OnNote = [&](const TNote& note) {
    if (restarted || note.Socket != s || note.Event != FD_READ) return;
    restarted = true;
    EXPECT_EQ(WSACleanup(), 0);
    WSADATA data{};
    EXPECT_EQ(WSAStartup(MakeWord(1, 1), &data), 0);
  };
  ASSERT_TRUE(client.Send(std::string_view("x")));
  ASSERT_TRUE(WaitFor(s, FD_READ));
  ASSERT_TRUE(restarted);

  // The restarted layer notifies as before.
  const SOCKET again = Listen();
  loopback::TLoopbackClient second;
  const SOCKET next = AcceptClient(again, second);
  EXPECT_TRUE(WaitFor(next, FD_WRITE));
  ASSERT_TRUE(second.Send(std::string_view("y")));
  EXPECT_TRUE(WaitFor(next, FD_READ));
}

// How the peer (or we, then the peer) end the connection after sending data.
enum class TEnding { kPeerShutsDownSending, kPeerCloses, kWeShutDownThenPeerCloses };

class WinSockClose : public TWinSockTest, public ::testing::WithParamInterface<TEnding> {};

TEST_P(WinSockClose, FdCloseComesOnceAfterTheDataWasOffered) {
  const SOCKET listener = Listen();
  loopback::TLoopbackClient client;
  const SOCKET s = AcceptClient(listener, client);
  ASSERT_TRUE(WaitFor(s, FD_WRITE));
  ASSERT_TRUE(client.Send(std::string_view("xyz")));
  switch (GetParam()) {
    case TEnding::kPeerShutsDownSending:
      client.ShutdownSend();
      break;
    case TEnding::kPeerCloses:
      client.Close();
      break;
    case TEnding::kWeShutDownThenPeerCloses:
      ASSERT_EQ(shutdown(s, SD_SEND), 0);
      ASSERT_TRUE(client.WaitForEnd());
      client.Close();
      break;
  }
  ASSERT_TRUE(WaitFor(s, FD_READ));
  loopback::PumpFor(kQuietTime);
  EXPECT_EQ(Count(s, FD_CLOSE), 0);  // held back while the data is unread

  char buffer[8];
  ASSERT_EQ(recv(s, buffer, 1, 0), 1);  // data still waits: FD_READ again, not yet FD_CLOSE
  ASSERT_TRUE(WaitFor(s, FD_READ, 2));
  EXPECT_EQ(Count(s, FD_CLOSE), 0);
  ASSERT_EQ(recv(s, buffer, sizeof buffer, 0), 2);
  ASSERT_TRUE(WaitFor(s, FD_CLOSE));
  EXPECT_LT(FirstOf(Notes, s, FD_READ), FirstOf(Notes, s, FD_CLOSE));

  EXPECT_EQ(recv(s, buffer, sizeof buffer, 0), 0);  // the end, as often as asked
  EXPECT_EQ(recv(s, buffer, sizeof buffer, 0), 0);
  loopback::PumpFor(kQuietTime);
  EXPECT_EQ(Count(s, FD_CLOSE), 1);
  EXPECT_EQ(Count(s, FD_READ), 2);
  EXPECT_EQ(Notes[FirstOf(Notes, s, FD_CLOSE)].Error, 0);  // an orderly end
}

INSTANTIATE_TEST_SUITE_P(Endings, WinSockClose,
                         ::testing::Values(TEnding::kPeerShutsDownSending, TEnding::kPeerCloses,
                                           TEnding::kWeShutDownThenPeerCloses));

TEST_F(WinSockNotify, AResetGivesOneFdCloseWithTheResetCode) {
  const SOCKET listener = Listen();
  loopback::TLoopbackClient client;
  const SOCKET s = AcceptClient(listener, client);
  client.CloseWithReset();
  ASSERT_TRUE(WaitFor(s, FD_CLOSE));
  char buffer[8];
  EXPECT_LE(recv(s, buffer, sizeof buffer, 0), 0);  // the reset, or the end after it
  loopback::PumpFor(kQuietTime);
  EXPECT_EQ(Count(s, FD_CLOSE), 1);
  EXPECT_EQ(Notes[FirstOf(Notes, s, FD_CLOSE)].Error, WSAECONNRESET);
}

// WSAAsyncSelect on an accepted socket queues its FD_WRITE at once, so the message is
// certainly waiting when the socket goes away.
TEST_F(WinSockNotify, AQueuedNotificationForAClosedOrDeselectedSocketIsDropped) {
  const SOCKET listener = Listen();
  loopback::TLoopbackClient a, b, c;
  ASSERT_TRUE(a.Connect(Port));
  ASSERT_TRUE(b.Connect(Port));
  ASSERT_TRUE(c.Connect(Port));
  std::vector<SOCKET> accepted;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(WaitFor(listener, FD_ACCEPT, i + 1));
    accepted.push_back(accept(listener, nullptr, nullptr));
    ASSERT_NE(accepted.back(), INVALID_SOCKET);
  }
  const SOCKET closed = accepted[0], deselected = accepted[1], kept = accepted[2];

  ASSERT_EQ(WSAAsyncSelect(closed, Window, kSocketMessage, kClientEvents), 0);
  ASSERT_EQ(closesocket(closed), 0);
  ASSERT_EQ(WSAAsyncSelect(deselected, Window, kSocketMessage, kClientEvents), 0);
  ASSERT_EQ(WSAAsyncSelect(deselected, Window, kSocketMessage, 0), 0);
  ASSERT_EQ(WSAAsyncSelect(kept, Window, kSocketMessage, kClientEvents), 0);

  // A socket made now must not be taken for the closed one.
  const SOCKET later = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  EXPECT_NE(later, closed);
  ASSERT_TRUE(WaitFor(kept, FD_WRITE));
  loopback::PumpFor(kQuietTime);
  EXPECT_EQ(CountFor(closed), 0);
  EXPECT_EQ(CountFor(deselected), 0);
  EXPECT_EQ(CountFor(later), 0);
}

TEST_F(WinSockNotify, ANotificationQueuedBeforeACleanupIsDropped) {
  const SOCKET listener = Listen();
  loopback::TLoopbackClient client;
  ASSERT_TRUE(client.Connect(Port));
  ASSERT_TRUE(WaitFor(listener, FD_ACCEPT));
  const SOCKET s = accept(listener, nullptr, nullptr);
  ASSERT_EQ(WSAAsyncSelect(s, Window, kSocketMessage, kClientEvents), 0);
  ASSERT_EQ(WSACleanup(), 0);
  WSADATA data{};
  ASSERT_EQ(WSAStartup(MakeWord(1, 1), &data), 0);
  loopback::PumpFor(kQuietTime);
  EXPECT_EQ(CountFor(s), 0);
}

// Whatever state a socket is left in, a notification it cannot give yet must not wake the
// event loop: level-triggered readiness that stays reported would spin.
TEST_F(WinSockNotify, SocketsWithNothingToReportCostNoWakeUps) {
  const SOCKET listener = Listen();
  loopback::TLoopbackClient unread, resetWhileUnread, closedNotHandled, idle, waiting;
  const SOCKET unreadSocket = AcceptClient(listener, unread);
  const SOCKET resetSocket = AcceptClient(listener, resetWhileUnread);
  const SOCKET closedSocket = AcceptClient(listener, closedNotHandled);
  AcceptClient(listener, idle);

  ASSERT_TRUE(unread.Send(std::string_view("data")));  // FD_READ outstanding, data waits
  ASSERT_TRUE(WaitFor(unreadSocket, FD_READ));
  ASSERT_TRUE(resetWhileUnread.Send(std::string_view("data")));  // the same, then a reset
  ASSERT_TRUE(WaitFor(resetSocket, FD_READ));
  resetWhileUnread.CloseWithReset();
  closedNotHandled.Close();  // FD_CLOSE given, the socket left open
  ASSERT_TRUE(WaitFor(closedSocket, FD_CLOSE));
  ASSERT_TRUE(waiting.Connect(Port));  // FD_ACCEPT outstanding, the connection waits
  ASSERT_TRUE(WaitFor(listener, FD_ACCEPT, 5));
  loopback::PumpFor(std::chrono::milliseconds(20));

  const std::uint64_t before = NotificationWakeUps();
  loopback::PumpFor(kQuietTime);
  EXPECT_LE(NotificationWakeUps() - before, 2u);
}
