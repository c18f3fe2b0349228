// The bounds the web face keeps on its peers, since Qt HttpServer has none: a request too
// big, too slow or malformed is answered with an error or closed, an idle connection ends,
// one address gets so many connections and no more; and none of them keeps the TCP server
// from its clients meanwhile.
#include <gtest/gtest.h>

#include "WebFixture.h"
#include "protocol/WireProtocol.h"

namespace webtest {
namespace {

class TWebLimitsTest : public TWebTest {
 protected:
  static TWebLimits Short() {
    TWebLimits limits = TestLimits();
    limits.RequestDeadline = std::chrono::milliseconds(1500);
    limits.IdleTimeout = std::chrono::milliseconds(1000);
    limits.ConnectionsPerAddress = 4;
    return limits;
  }

  // The TCP server takes a new reader and answers it while the web face is busy.
  void ExpectTcpServerServes() {
    auto reader = LoginClient(kReadPassword, protocol::kRightsRead);
    ASSERT_TRUE(reader) << LogText();
    EXPECT_EQ(FirstRecord.size(), protocol::kRecordSize);
  }

  // Answered with status (and closed), or closed without an answer.
  void ExpectRefusedOrClosed(THttpPeer& peer, int status) {
    EXPECT_TRUE(peer.WaitClosed(std::chrono::seconds(4)));
    const QByteArray received = peer.Received();
    if (!received.isEmpty()) {
      EXPECT_TRUE(received.startsWith("HTTP/1.1 " + QByteArray::number(status) + " "))
          << received.left(80).toStdString();
    }
  }
};

TEST_F(TWebLimitsTest, AMegabyteOfHeadersIsRefusedWithoutBlockingTheTcpServer) {
  StartWeb(Short());
  THttpPeer peer;
  ASSERT_TRUE(peer.Connect(WebPort));
  QByteArray huge = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Fill: ";
  huge += QByteArray(1 << 20, 'x');
  // Sent without waiting for it to go out: the server may close while it comes.
  (void)peer.Send(huge);
  ExpectTcpServerServes();
  ExpectRefusedOrClosed(peer, 431);
  EXPECT_EQ(Request(Get("/healthz")).Status, 200);
}

TEST_F(TWebLimitsTest, ABodyOverItsBoundIsRefused) {
  StartWeb(Short());
  THttpPeer peer;
  ASSERT_TRUE(peer.Connect(WebPort));
  (void)peer.Send(Post("/login", std::string(64 * 1024, 'p'),
                       {"Content-Type: application/x-www-form-urlencoded"}));
  ExpectRefusedOrClosed(peer, 413);
}

TEST_F(TWebLimitsTest, ASlowClientIsClosedAtItsDeadlineWhileTheTcpServerServes) {
  StartWeb(Short());
  THttpPeer peer;
  ASSERT_TRUE(peer.Connect(WebPort));
  const QByteArray request = Get("/", {"X-Long: " + std::string(200, 'a')});
  const auto start = std::chrono::steady_clock::now();
  int sent = 0;
  // A byte every 100 ms would take 25 s for the request; the deadline is 1.5 s.
  while (peer.IsOpen() && sent < request.size()) {
    if (!peer.Send(request.mid(sent, 1))) break;
    ++sent;
    if (sent == 3) ExpectTcpServerServes();
    loopback::PumpFor(std::chrono::milliseconds(100));
    ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
  }
  ExpectRefusedOrClosed(peer, 408);
  EXPECT_LT(sent, request.size());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
}

TEST_F(TWebLimitsTest, AnIdleConnectionEndsAndABusyOneStays) {
  StartWeb(Short());
  THttpPeer idle;
  THttpPeer busy;
  ASSERT_TRUE(idle.Connect(WebPort));
  ASSERT_TRUE(busy.Connect(WebPort));
  EXPECT_EQ(idle.Exchange(Get("/healthz")).Status, 200);
  // Keep-alive: the busy one asks more often than the idle time.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(busy.Exchange(Get("/healthz")).Status, 200) << i;
    loopback::PumpFor(std::chrono::milliseconds(400));
  }
  EXPECT_FALSE(idle.IsOpen());
  EXPECT_TRUE(busy.IsOpen());
  EXPECT_TRUE(idle.Received().isEmpty()) << "an idle end says nothing";
}

TEST_F(TWebLimitsTest, OneAddressGetsItsBoundOfConnectionsAndThenAgainWhenOneEnds) {
  StartWeb(Short());
  std::vector<std::unique_ptr<THttpPeer>> peers;
  for (int i = 0; i < 4; ++i) {
    peers.push_back(std::make_unique<THttpPeer>());
    ASSERT_TRUE(peers.back()->Connect(WebPort));
    EXPECT_EQ(peers.back()->Exchange(Get("/healthz")).Status, 200);
  }
  THttpPeer over;
  ASSERT_TRUE(over.Connect(WebPort));
  EXPECT_TRUE(over.WaitClosed());
  EXPECT_TRUE(over.Received().startsWith("HTTP/1.1 503 ")) << over.Received().toStdString();
  EXPECT_EQ(CountLogStartingWith("Eine Verbindung zur Web-Seite von der IP 127.0.0.1 wurde "
                                 "abgewiesen"),
            1)
      << LogText();
  peers.pop_back();
  EXPECT_TRUE(loopback::PumpUntil([&] { return Face->ConnectionCount() == 3; }));
  EXPECT_EQ(Request(Get("/healthz")).Status, 200);
}

TEST_F(TWebLimitsTest, MalformedRequestsAreAnsweredOrClosed) {
  StartWeb(Short());
  const char* requests[] = {
      "GARBAGE\r\n\r\n",
      "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n",  // TLS on plain HTTP
      "GET /\r\nHost: x\r\n\r\n",
      "POST /login HTTP/1.1\r\nContent-Length: zehn\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
  };
  for (const char* request : requests) {
    SCOPED_TRACE(request);
    THttpPeer peer;
    ASSERT_TRUE(peer.Connect(WebPort));
    (void)peer.Send(request);
    // Closed, with an error or without an answer, within the request's deadline at most.
    EXPECT_TRUE(peer.WaitClosed(std::chrono::seconds(4)));
    const QByteArray received = peer.Received();
    if (!received.isEmpty()) {
      EXPECT_TRUE(received.startsWith("HTTP/1.1 4")) << received.left(60).toStdString();
    }
  }
  EXPECT_TRUE(loopback::PumpUntil([&] { return Face->ConnectionCount() == 0; }));
  ExpectTcpServerServes();
}

}  // namespace
}  // namespace webtest
