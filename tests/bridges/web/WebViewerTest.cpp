// The live view over /ws: only a logged-in page of this very site opens one; it starts with
// the rights, the state, the clients, the log and the samples, then hears every change as it
// happens; a logout closes it.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QWebSocket>

// First: the fixture brings the socket stand-in, which must come before the system's headers.
#include "WebFixture.h"
#include "protocol/WireProtocol.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace webtest {
namespace {

class TViewer {
 public:
  explicit TViewer(const std::string& origin) : socket_(QString::fromStdString(origin)) {
    QObject::connect(&socket_, &QWebSocket::textMessageReceived, [this](const QString& text) {
      messages_.push_back(QJsonDocument::fromJson(text.toUtf8()).object());
    });
  }
  // True once open.
  bool Open(std::uint16_t port, const std::string& cookie) {
    QNetworkRequest request(QUrl("ws://127.0.0.1:" + QString::number(port) + "/ws"));
    if (!cookie.empty()) request.setRawHeader("Cookie", QByteArray::fromStdString(cookie));
    socket_.open(request);
    loopback::PumpUntil([this] {
      return socket_.state() == QAbstractSocket::ConnectedState ||
             socket_.state() == QAbstractSocket::UnconnectedState;
    });
    return socket_.state() == QAbstractSocket::ConnectedState;
  }
  // The first message of type after the ones already taken that matches.
  QJsonObject WaitFor(const QString& type,
                      const std::function<bool(const QJsonObject&)>& matches = {}) {
    QJsonObject found;
    loopback::PumpUntil([&] {
      for (; taken_ < messages_.size(); ++taken_) {
        const QJsonObject& message = messages_[taken_];
        if (message.value("type").toString() == type && (!matches || matches(message))) {
          found = message;
          ++taken_;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  bool WaitClosed() {
    return loopback::PumpUntil(
        [this] { return socket_.state() == QAbstractSocket::UnconnectedState; });
  }

 private:
  QWebSocket socket_;
  std::vector<QJsonObject> messages_;
  std::size_t taken_ = 0;
};

class TWebViewerTest : public TWebTest {
 protected:
  void SetUp() override {
    TWebTest::SetUp();
    StartWeb();
  }
};

TEST_F(TWebViewerTest, AViewStartsWithEverythingAndHearsEachChange) {
  const std::string cookie = LoginCookie(kReadPassword);
  TViewer viewer(Origin());
  ASSERT_TRUE(viewer.Open(WebPort, cookie)) << LogText();
  const QJsonObject hello = viewer.WaitFor("hello");
  ASSERT_FALSE(hello.isEmpty());
  EXPECT_EQ(hello.value("rights").toString(), "read");
  EXPECT_EQ(hello.value("state").toObject().value("link").toString(), "connected");
  EXPECT_TRUE(hello.value("state").toObject().value("available").toBool());
  const QJsonArray log = hello.value("log").toArray();
  ASSERT_FALSE(log.isEmpty());
  EXPECT_EQ(log.last().toObject().value("text").toString().toStdString(), LastLogLine());
  EXPECT_GE(hello.value("samples").toObject().value("t").toArray().size(), 1);
  // The view itself is among the clients, as "web".
  EXPECT_TRUE(
      Request(Get("/api/clients", {"Cookie: " + cookie})).Body.find("\"protocol\":\"web\"") !=
      std::string::npos);

  auto writer = LoginClient(kReadWritePassword, protocol::kRightsReadWrite);
  ASSERT_TRUE(writer);
  EXPECT_FALSE(
      viewer
          .WaitFor("client",
                   [&](const QJsonObject& message) {
                     return message.value("change").toString() == "judged" &&
                            message.value("client").toObject().value("rights").toString() ==
                                "readwrite";
                   })
          .isEmpty());
  ASSERT_TRUE(writer->Send(loopback::TBytes{0x0B}));  // line 3 on
  const QJsonObject state = viewer.WaitFor("state", [](const QJsonObject& message) {
    return message.value("state").toObject().value("outputs").toInt() == 8;
  });
  EXPECT_FALSE(state.isEmpty()) << LogText();
  EXPECT_FALSE(
      viewer
          .WaitFor("log",
                   [](const QJsonObject& message) {
                     return message.value("line").toObject().value("text").toString().contains(
                         "hat das Einschalten der Ausgabeleitung 3 veranlasst.");
                   })
          .isEmpty());
  Device->SetAnalog(0, 77);
  EXPECT_FALSE(viewer
                   .WaitFor("sample",
                            [](const QJsonObject& message) {
                              return message.value("sample").toObject().value("a").toInt() == 77;
                            })
                   .isEmpty());
}

TEST_F(TWebViewerTest, OnlyALoggedInPageOfThisSiteOpensAView) {
  const std::string cookie = LoginCookie(kReadPassword);
  struct TCase {
    const char* Name;
    std::string Origin;
    std::string Cookie;
  };
  const TCase cases[] = {
      {"no session", Origin(), ""},
      {"an unknown session", Origin(), "kestrion_session=erfunden"},
      {"a foreign Origin", "http://andere-seite.example", cookie},
      {"no Origin", "", cookie},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    TViewer viewer(test.Origin);
    EXPECT_FALSE(viewer.Open(WebPort, test.Cookie));
  }
  EXPECT_EQ(Face->ViewerCount(), 0u);
  TViewer allowed(Origin());
  EXPECT_TRUE(allowed.Open(WebPort, cookie));
}

TEST_F(TWebViewerTest, ALogoutClosesTheViewsOfItsSession) {
  const std::string cookie = LoginCookie(kReadWritePassword);
  const std::string other = LoginCookie(kReadPassword);
  TViewer mine(Origin());
  TViewer theirs(Origin());
  ASSERT_TRUE(mine.Open(WebPort, cookie));
  ASSERT_TRUE(theirs.Open(WebPort, other));
  EXPECT_TRUE(loopback::PumpUntil([&] { return Face->ViewerCount() == 2; }));
  EXPECT_EQ(
      Request(Post("/logout", "", {"Cookie: " + cookie, Host(), "Origin: " + Origin()})).Status,
      303);
  EXPECT_TRUE(mine.WaitClosed());
  EXPECT_TRUE(loopback::PumpUntil([&] { return Face->ViewerCount() == 1; }));
  EXPECT_FALSE(theirs
                   .WaitFor("client",
                            [](const QJsonObject& message) {
                              return message.value("change").toString() == "gone";
                            })
                   .isEmpty());
}

// A view on a raw socket, so that it can vanish with a reset, as a page does whose machine
// goes while the server still has frames for it. -1 when it did not open.
int OpenResettableView(std::uint16_t port, const std::string& cookie, const std::string& origin) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  const std::string request = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: "
                              "dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: " +
                              origin + "\r\nCookie: " + cookie + "\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::string reply;
  loopback::PumpUntil([&] {
    char buffer[4096];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got > 0) reply.append(buffer, static_cast<std::size_t>(got));
    return reply.find("\r\n\r\n") != std::string::npos || got == 0;
  });
  if (reply.rfind("HTTP/1.1 101", 0) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Many views that vanish at once, each with frames unread: the server hears of one end while
// it tells the others of the last, and goes on serving.
TEST_F(TWebViewerTest, ViewsThatVanishTogetherAreAllDroppedAndTheServerGoesOn) {
  constexpr int kViews = 40;
  const std::string cookie = LoginCookie(kReadPassword);
  std::vector<int> views;
  for (int i = 0; i < kViews; ++i) {
    const int fd = OpenResettableView(WebPort, cookie, Origin());
    ASSERT_GE(fd, 0) << "view " << i;
    views.push_back(fd);
  }
  ASSERT_TRUE(loopback::PumpUntil([&] { return Face->ViewerCount() == kViews; }));
  // Frames the views never read: each "connected" went to all of them, and a state on top.
  Device->SetInputs(0x21);
  Poll();
  const linger reset{1, 0};
  for (const int fd : views) {
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
  }
  EXPECT_TRUE(loopback::PumpUntil([&] { return Face->ViewerCount() == 0; }));
  EXPECT_EQ(Request(Get("/healthz")).Status, 200);
  TViewer late(Origin());
  EXPECT_TRUE(late.Open(WebPort, cookie));
}

}  // namespace
}  // namespace webtest
