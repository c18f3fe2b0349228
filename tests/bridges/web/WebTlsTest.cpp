// HTTPS: with a certificate and key the test makes (RSA and EC), the face serves over TLS
// only, marks its cookie Secure, carries a live view and ends a handshake that never comes; a
// key it cannot use stops the start with the reason.
#include <gtest/gtest.h>

#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QWebSocket>

#include <cstdlib>
#include <fstream>

#include "TempDirectory.h"
#include "WebFixture.h"

namespace webtest {
namespace {

// Makes a fresh key and certificate with the openssl program, hands their paths to the face as
// options and reaches it by TLS or, on purpose, by plain TCP. MakeCertificate has to run before
// the face starts, since the options carry file paths, not contents. The test with a parameter
// runs once for each kind of key; the others use RSA. Origins are written out with https here,
// because the fixture's Origin() gives http.
class TWebTlsTest : public TWebTest {
 protected:
  // A self-signed certificate for 127.0.0.1 with a key of the kind given to openssl.
  TWebOptions MakeCertificate(const std::string& keyKind) {
    const std::string key = (Files / "key.pem").string();
    const std::string certificate = (Files / "cert.pem").string();
    // The key kind stands unquoted, so the shell splits it: "ec -pkeyopt
    // ec_paramgen_curve:prime256v1" becomes the value of -newkey and a further option. With -nodes
    // the key is written without a passphrase; the face takes only an unencrypted one.
    const std::string command = "openssl req -x509 -nodes -newkey " + keyKind + " -keyout " + key +
                                " -out " + certificate +
                                " -days 2 -subj /CN=127.0.0.1 >/dev/null 2>&1";
    // A failure is recorded but does not end the test here, so later failures may only follow from
    // this one.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    TWebOptions options;
    options.CertificateFile = certificate;
    options.KeyFile = key;
    return options;
  }

  // Each test has a fixture object of its own and so its own folder; a second call within one test
  // overwrites the first pair.
  TTempDirectory Files{"kestrion-web-tls"};
};

// The parameter is the text that follows -newkey on openssl's command line.
class TWebTlsKeyTest : public TWebTlsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(TWebTlsKeyTest, ServesOverTlsWithASecureCookie) {
  {
    StartWeb(TestLimits(), MakeCertificate(GetParam()));
    EXPECT_EQ(
        CountLog("Die Web-Seite mit der IP 127.0.0.1 und dem Port " + std::to_string(WebPort) +
                 " wurde gestartet: https://127.0.0.1:" + std::to_string(WebPort) + "/."),
        1)
        << LogText();
    const THttpReply health = Request(Get("/healthz"), true);
    EXPECT_EQ(health.Status, 200);
    const THttpReply login = Request(Post("/login", std::string("password=") + kReadPassword,
                                          {"Host: 127.0.0.1:" + std::to_string(WebPort),
                                           "Origin: https://127.0.0.1:" + std::to_string(WebPort)}),
                                     true);
    EXPECT_EQ(login.Status, 303) << login.Body;
    EXPECT_NE(login.Header("set-cookie").find("; Secure"), std::string::npos);
    // Plain HTTP on the HTTPS port gets no page.
    const THttpReply plain = Request(Get("/healthz"), false);
    // Status 0 means that no whole HTTP response came, not even an error page.
    EXPECT_EQ(plain.Status, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(RsaAndEc, TWebTlsKeyTest,
                         ::testing::Values("rsa:2048", "ec -pkeyopt ec_paramgen_curve:prime256v1"));

// The view's socket is a TLS socket, whose emptied read buffer the face gives back as well.
TEST_F(TWebTlsTest, ALiveViewOverTlsHearsItsHelloAndAnswersItsPing) {
  StartWeb(TestLimits(), MakeCertificate("rsa:2048"));
  const std::string origin = "https://127.0.0.1:" + std::to_string(WebPort);
  const THttpReply login =
      Request(Post("/login", std::string("password=") + kReadPassword,
                   {"Host: 127.0.0.1:" + std::to_string(WebPort), "Origin: " + origin}),
              true);
  const std::string cookie = login.Header("set-cookie");
  ASSERT_EQ(login.Status, 303) << login.Body;
  QWebSocket view(QString::fromStdString(origin));
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  // The certificate is self-signed, so the default check would fail the handshake. The setting has
  // to be in place before open().
  tls.setPeerVerifyMode(QSslSocket::VerifyNone);
  view.setSslConfiguration(tls);
  bool hello = false;
  bool pong = false;
  // Once true, hello stays true: the messages that follow it must not clear it before the wait
  // looks.
  QObject::connect(&view, &QWebSocket::textMessageReceived, [&](const QString& text) {
    hello = hello || text.contains("\"type\":\"hello\"");
  });
  // A pong carries the payload of its ping, so "Hallo" coming back proves the answer belongs to
  // the ping sent below.
  QObject::connect(&view, &QWebSocket::pong,
                   [&](quint64, const QByteArray& payload) { pong = payload == "Hallo"; });
  QNetworkRequest request(
      QUrl(QString::fromStdString("wss://127.0.0.1:" + std::to_string(WebPort) + "/ws")));
  request.setRawHeader("Cookie", QByteArray::fromStdString(cookie.substr(0, cookie.find(';'))));
  view.open(request);
  // The hello also shows that the socket is open, which the ping needs.
  ASSERT_TRUE(loopback::PumpUntil([&] { return hello; })) << LogText();
  view.ping("Hallo");
  EXPECT_TRUE(loopback::PumpUntil([&] { return pong; }));
}

TEST_F(TWebTlsTest, AHandshakeThatNeverComesIsEnded) {
  TWebLimits limits = TestLimits();
  limits.HandshakeDeadline = std::chrono::milliseconds(500);
  StartWeb(limits, MakeCertificate("rsa:2048"));
  THttpPeer silent;
  // Without TLS, Connect is content with the TCP connection. Nothing is sent after it, so the
  // server waits for a handshake until its 500 ms are over.
  ASSERT_TRUE(silent.Connect(WebPort, false));
  EXPECT_TRUE(silent.WaitClosed(std::chrono::seconds(3)));
  // The peer seeing the end is not enough: the face must also have dropped the connection from its
  // own count.
  EXPECT_TRUE(loopback::PumpUntil([&] { return Face->ConnectionCount() == 0; }));
}

TEST_F(TWebTlsTest, AKeyThatIsNoKeyStopsTheStartWithItsReason) {
  TWebOptions options = MakeCertificate("rsa:2048");
  // Opening the file empties it, so only the key is spoiled; the certificate beside it stays valid
  // and the reason logged must name the key file.
  std::ofstream(options.KeyFile) << "kein Schlüssel\n";
  // StartWeb is not used here, so the port is set by hand, and before the options go to the face.
  // Nothing in this test sets Face, so it must not be used below.
  WebPort = loopback::FreeServerPort();
  options.Port = WebPort;
  Server->AddBridge(std::make_unique<TWebFace>(options));
  Run([this] { Server->Start(StartOn(loopback::FreeServerPort())); });
  // The face's failure ends the whole start, not just the web page.
  EXPECT_FALSE(Server->IsServerRunning());
  EXPECT_NE(
      LogText().find("Die Web-Seite mit der IP 127.0.0.1 und dem Port " + std::to_string(WebPort) +
                     " konnte nicht gestartet werden: Die Datei enthält keinen "
                     "unverschlüsselten privaten Schlüssel im PEM-Format: " +
                     options.KeyFile),
      std::string::npos)
      << LogText();
}

}  // namespace
}  // namespace webtest
