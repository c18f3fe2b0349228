// The HTTP(S) peer and the web face's fixture. Touches the peer's own socket and the server
// of TServerTest.
#include "WebFixture.h"

#include <QSslConfiguration>

#include "EventLoop.h"
#include "LoopbackClient.h"

namespace webtest {

// Drives the web face from outside as an HTTP client and starts it inside the test server. A peer
// connects, sends a request's bytes and collects the answer in a buffer that outlives each read,
// so several replies can follow one another on one connection. Waiting is done by pumping the
// event loop until a condition holds, which lets server and client share it. StartWeb must run
// before the fixture's requests, since it picks the port they use.
std::string THttpReply::Header(const std::string& name) const {
  const auto found = Headers.find(name);
  return found == Headers.end() ? std::string() : found->second;
}

THttpPeer::~THttpPeer() {
  if (socket_) socket_->abort();
}

bool THttpPeer::Connect(std::uint16_t port, bool tls) {
  socket_ = std::make_unique<QSslSocket>();
  // The certificate is not checked, so the server under test may use any.
  socket_->setPeerVerifyMode(QSslSocket::VerifyNone);
  if (tls) {
    socket_->connectToHostEncrypted("127.0.0.1", port);
    // The wait also ends when the connection fails, so a refusal is reported at once; the second
    // check tells the two outcomes apart.
    return loopback::PumpUntil([this] {
             return socket_->isEncrypted() || socket_->state() == QAbstractSocket::UnconnectedState;
           }) &&
           socket_->isEncrypted();
  }
  socket_->connectToHost("127.0.0.1", port);
  return loopback::PumpUntil([this] {
           return socket_->state() == QAbstractSocket::ConnectedState ||
                  socket_->state() == QAbstractSocket::UnconnectedState;
         }) &&
         socket_->state() == QAbstractSocket::ConnectedState;
}

bool THttpPeer::IsOpen() const {
  return socket_ && socket_->state() == QAbstractSocket::ConnectedState;
}

bool THttpPeer::Send(const QByteArray& bytes) {
  if (!IsOpen()) return false;
  socket_->write(bytes);
  // A connection closed while sending ends the wait too, and then counts as a failure even if
  // nothing is left to write.
  return loopback::PumpUntil([this] { return socket_->bytesToWrite() == 0 || !IsOpen(); }) &&
         IsOpen();
}

THttpReply THttpPeer::Read(std::chrono::milliseconds timeout) {
  THttpReply reply;
  qsizetype bodyStart = -1;
  qsizetype length = 0;
  // The condition runs again as bytes arrive, and bodyStart below 0 marks that the headers are
  // still to be parsed, which happens once. With the blank line at 40, the body starts at 44, and
  // a Content-Length of 3 makes the reply whole at 47 bytes.
  const bool whole = loopback::PumpUntil(
      [&] {
        if (socket_) received_ += socket_->readAll();
        if (bodyStart < 0) {
          const qsizetype end = received_.indexOf("\r\n\r\n");
          if (end < 0) return !IsOpen() && socket_->bytesAvailable() == 0;
          bodyStart = end + 4;
          const QList<QByteArray> lines = received_.left(end).split('\n');
          const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
          reply.Status = status.value(1).toInt();
          for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon < 0) continue;
            // Names are stored in lower case, so Header must be asked for them in lower case.
            const std::string name = lines[i].left(colon).trimmed().toLower().toStdString();
            reply.Headers.emplace(name, lines[i].mid(colon + 1).trimmed().toStdString());
          }
          // Without a Content-Length the length becomes 0, and the reply counts as whole right
          // after its headers.
          length = QByteArray::fromStdString(reply.Header("content-length")).toLongLong();
        }
        return received_.size() >= bodyStart + length ||
               (!IsOpen() && socket_->bytesAvailable() == 0);
      },
      timeout);
  // A timeout or an early close gives status 0, even if a status line had come; what was received
  // stays in the buffer.
  if (!whole || bodyStart < 0 || received_.size() < bodyStart + length) {
    reply.Status = 0;
    return reply;
  }
  reply.Body = received_.mid(bodyStart, length).toStdString();
  // Only this reply is removed; bytes of a following one stay for the next Read.
  received_.remove(0, bodyStart + length);
  return reply;
}

THttpReply THttpPeer::Exchange(const QByteArray& request) {
  if (!Send(request)) return {};
  return Read();
}

bool THttpPeer::WaitClosed(std::chrono::milliseconds timeout) {
  return loopback::PumpUntil(
      [this] {
        // Bytes that arrive before the close are kept, so a later Read can still return them.
        if (socket_) received_ += socket_->readAll();
        return !IsOpen();
      },
      timeout);
}

namespace {

QByteArray Request(const std::string& method, const std::string& path, const std::string& body,
                   const std::vector<std::string>& headers, bool withBody) {
  std::string text = method + " " + path + " HTTP/1.1\r\n";
  bool host = false;
  for (const std::string& header : headers) {
    text += header + "\r\n";
    // A Host header given by the caller, spelled exactly so, replaces the default one, which names
    // no port.
    host = host || header.rfind("Host:", 0) == 0;
  }
  if (!host) text += "Host: 127.0.0.1\r\n";
  if (withBody) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return QByteArray::fromStdString(text + "\r\n" + body);
}

}  // namespace

QByteArray Get(const std::string& path, const std::vector<std::string>& headers) {
  return Request("GET", path, "", headers, false);
}

QByteArray Post(const std::string& path, const std::string& body,
                const std::vector<std::string>& headers) {
  return Request("POST", path, body, headers, true);
}

std::string Basic(const std::string& password) {
  // The user name is fixed; only the password differs between logins.
  return "Authorization: Basic " +
         QByteArray::fromStdString("skript:" + password).toBase64().toStdString();
}

TWebLimits TWebTest::TestLimits() { return TWebLimits{}; }

void TWebTest::StartWeb(TWebLimits limits, TWebOptions options) {
  WebPort = loopback::FreeServerPort();
  ASSERT_NE(WebPort, 0);
  options.Port = WebPort;
  auto face = std::make_unique<TWebFace>(options, &Server->Events(), limits);
  // The plain pointer is taken before ownership moves to the server, and is valid only while the
  // server keeps the face.
  Face = face.get();
  Server->AddBridge(std::move(face));
  StartServer();
  ASSERT_TRUE(Face->IsRunning()) << LogText();
}

THttpReply TWebTest::Request(const QByteArray& request, bool tls) {
  THttpPeer peer;
  if (!peer.Connect(WebPort, tls)) return {};
  return peer.Exchange(request);
}

std::string TWebTest::LoginCookie(const std::string& password) {
  // Percent-encoding keeps characters such as & or + in a password from being read as form syntax.
  const THttpReply reply = Request(Post(
      "/login", "password=" + QByteArray::fromStdString(password).toPercentEncoding().toStdString(),
      {"Content-Type: application/x-www-form-urlencoded", Host(), "Origin: " + Origin()}));
  const std::string cookie = reply.Header("set-cookie");
  if (reply.Status != 303) return {};
  // Only the name=value part before the first semicolon belongs in a Cookie header; the attributes
  // after it are cut off.
  return cookie.substr(0, cookie.find(';'));
}

std::string TWebTest::Origin() const { return "http://127.0.0.1:" + std::to_string(WebPort); }

std::string TWebTest::Host() const { return "Host: 127.0.0.1:" + std::to_string(WebPort); }

}  // namespace webtest
