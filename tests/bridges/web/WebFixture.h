// TWebTest: the web face inside the real server without a window, with the simulated device,
// and THttpPeer, a loopback HTTP(S) client on Qt Network's sockets. The server runs on the
// test's own thread, so every wait pumps the event loop and ends by its deadline.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QSslSocket>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ServerFixture.h"
#include "bridges/web/WebFace.h"

namespace webtest {

struct THttpReply {
  int Status = 0;                                   // 0: no whole response came
  std::multimap<std::string, std::string> Headers;  // names in lower case
  std::string Body;

  std::string Header(const std::string& name) const;
};

class THttpPeer {
 public:
  THttpPeer() = default;
  ~THttpPeer();
  THttpPeer(const THttpPeer&) = delete;
  THttpPeer& operator=(const THttpPeer&) = delete;

  // Over TLS when tls, trusting any certificate; false when not connected (and encrypted).
  bool Connect(std::uint16_t port, bool tls = false);
  bool Send(const QByteArray& bytes);
  // One response: the status line, the headers and a body of Content-Length bytes.
  THttpReply Read(std::chrono::milliseconds timeout = loopback::kWaitTimeout);
  THttpReply Exchange(const QByteArray& request);
  // True once the server has ended the connection (or reset it); what came first is kept.
  bool WaitClosed(std::chrono::milliseconds timeout = loopback::kWaitTimeout);
  QByteArray Received() const { return received_; }
  bool IsOpen() const;

 private:
  std::unique_ptr<QSslSocket> socket_;
  QByteArray received_;  // not yet taken by Read
};

// GET path with these extra header lines ("Name: value", each without CR LF).
QByteArray Get(const std::string& path, const std::vector<std::string>& headers = {});
QByteArray Post(const std::string& path, const std::string& body,
                const std::vector<std::string>& headers = {});
// "Authorization: Basic ..." for a password (the user name is ignored by the face).
std::string Basic(const std::string& password);

class TWebTest : public TServerTest {
 protected:
  // The times a test can wait for; the bounds as shipped.
  static TWebLimits TestLimits();

  // Adds the face (with limits and options beside the port) and starts the server.
  void StartWeb(TWebLimits limits = TestLimits(), TWebOptions options = {});
  // One request on a connection of its own.
  THttpReply Request(const QByteArray& request, bool tls = false);
  // Logs in by the form; the cookie's "kestrion_session=..." (empty on failure).
  std::string LoginCookie(const std::string& password);
  std::string Origin() const;  // "http://127.0.0.1:<port>"
  std::string Host() const;    // "Host: 127.0.0.1:<port>"

  std::uint16_t WebPort = 0;
  TWebFace* Face = nullptr;  // the server's
};

}  // namespace webtest
