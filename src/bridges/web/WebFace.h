// TWebFace: the device, its clients and its log in a browser, an API for scripts, metrics
// for monitoring and a health check, over HTTP or HTTPS, beside the designed TCP server.
//   WebFace.cpp     start and stop, TLS, the events it keeps (log, samples, clients)
//   WebRoutes.cpp   the requests: page, assets, login and logout, API, metrics, health
//   WebViewers.cpp  the live views over WebSocket: who may open one, what they hear
// Qt HttpServer parses the requests and Qt WebSockets carries the live views, both on the
// server's event loop; the listening socket and every bound on its peers are TWebListener's.
// It never polls the device: it shows what its host announces, and switches through the
// host's one switch path.
#pragma once

#include <QByteArray>
#include <QPointer>
#include <QTimer>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "app/Bridge.h"
#include "app/RepeatedLines.h"
#include "bridges/web/WebHttp.h"
#include "bridges/web/WebLimits.h"
#include "bridges/web/WebOptions.h"
#include "bridges/web/WebRecords.h"
#include "bridges/web/WebSessions.h"

class QAbstractHttpServer;
class QHttpServerRequest;
class QTcpSocket;
class QWebSocket;
class TWebListener;

class TWebFace : public TBridge {
 public:
  static constexpr const char* kProtocol = "web";  // for the counters and the client list
  static constexpr const char* kSessionCookie = "kestrion_session";

  // events: the server's, when the face is made before the server starts, so that the log it
  // shows begins with the lines from then on (else with its start).
  explicit TWebFace(TWebOptions options, TServerEvents* events = nullptr, TWebLimits limits = {});
  ~TWebFace() override;  // releases everything without logging
  TWebFace(const TWebFace&) = delete;
  TWebFace& operator=(const TWebFace&) = delete;

  // Raises vcl::Exception naming the address, the port and the reason when it cannot listen
  // or its certificate or key cannot be used.
  void Start(TBridgeHost& host) override;
  void Stop() override;

  bool IsRunning() const { return host_ != nullptr; }
  std::size_t ViewerCount() const { return viewers_.size(); }
  std::size_t ConnectionCount() const;
  std::size_t SessionCount() const { return sessions_.Count(); }

 private:
  class THttpServer;
  struct TAsset {
    QByteArray Type;
    QByteArray Body;
    QByteArray Gzip;  // the body as gzip -9, where that is smaller
    QByteArray Tag;   // its ETag
  };
  // Who asks: by the session's cookie, by HTTP Basic, or nobody.
  struct TAuth {
    std::uint8_t Rights = web::kRightsNone;  // until shown otherwise
    QByteArray Session;                      // the token, when the session decided
    bool Limited = false;  // an HTTP Basic login from an address over its failures
    bool Offered = false;  // HTTP Basic was offered, right or wrong
  };
  struct TRequest {
    const QHttpServerRequest& Http;
    QTcpSocket& Socket;
    std::uint32_t Address = 0;  // host byte order
    std::string AddressText;
    std::uint16_t Port = 0;
    QByteArray Method;
    QString Path;
  };
  struct TViewer {
    std::unique_ptr<QWebSocket> Socket;
    QByteArray Session;
    std::uint8_t Rights = 0;
    web::TClientEntry Entry;   // as the client list shows it
    std::uint64_t PeerId = 0;  // in the server's list of peers
  };
  struct TPendingViewer {
    QByteArray Session;
    std::uint8_t Rights = 0;
    QPointer<QTcpSocket> Connection;  // the upgrade's socket, which the view takes over
  };

  // --- WebFace.cpp
  std::string FaceText() const;  // "Die Web-Seite mit der IP ... und dem Port ..."
  [[noreturn]] void RaiseStartError(const std::string& reason) const;
  void Release();
  void LoadAssets();
  void HearLog(const TLogLine& line);
  void HearState(const TDeviceState& state);
  void HearClient(const TClientChange& change);
  // The peers of the other faces (Modbus, MQTT); the TCP clients come by HearClient, with
  // their rights.
  void HearPeer(const TPeerChange& change);
  void TakeSample();
  // The peer text of the switch's log line: "Der Web-Client mit der IP ... und dem Port ..."
  static std::string PeerText(const std::string& address, std::uint16_t port);

  // --- WebRoutes.cpp
  bool Handle(const QHttpServerRequest& http, QTcpSocket& socket);
  void Missing(const QHttpServerRequest& http, QTcpSocket& socket);
  // The response, or nothing when it follows later (a switch waits for the line).
  std::optional<web::TResponse> Route(const TRequest& request);
  web::TResponse Asset(const TRequest& request, const QString& name) const;
  web::TResponse Page(const TRequest& request);
  web::TResponse Login(const TRequest& request);
  web::TResponse Logout(const TRequest& request);
  // The request's Origin is this site, or it has none (a script).
  bool FromThisSite(const web::THeaders& headers) const;
  web::TResponse Metrics(const TRequest& request);
  std::optional<web::TResponse> Switch(const TRequest& request, std::optional<int> line);
  TAuth Authenticate(const TRequest& request);
  // A refused login: counted against the address and logged by the rule for repeated lines.
  void LoginFailed(const TRequest& request, bool limited);
  web::TResponse Refusal(const TRequest& request, const TAuth& auth) const;
  void Answer(std::uint64_t key, bool sent);
  std::map<std::string, std::size_t> ClientsByProtocol() const;
  std::vector<web::TClientEntry> AllClients() const;

  // --- WebViewers.cpp
  // An upgrade to /ws: true when it may become a live view.
  bool MayView(const TRequest& request);
  void AcceptViewers();
  void DropViewer(std::uint64_t key);
  void CloseViewersOf(const QByteArray& session);
  // To every live view; message is built only when there is one.
  void Broadcast(const std::function<std::string()>& message);

  TWebOptions options_;
  TWebLimits limits_;
  TBridgeHost* host_ = nullptr;  // set while running, not owned
  std::uint32_t address_ = 0;    // IPv4, network byte order
  bool tls_ = false;
  std::unique_ptr<QAbstractHttpServer> server_;  // a THttpServer
  TWebListener* listener_ = nullptr;             // the server's child
  std::map<QString, TAsset> assets_;
  TFanOut<TLogLine>::TSubscription logWatch_;
  bool logFromStart_ = false;  // the log is heard from construction on, not from Start
  TFanOut<TDeviceState>::TSubscription stateWatch_;
  TFanOut<TClientChange>::TSubscription clientWatch_;
  TFanOut<TPeerChange>::TSubscription peerWatch_;
  web::TLogBook log_;
  web::TSampleBook samples_;
  web::TClientBook clients_;
  std::map<std::tuple<std::string, std::string, std::uint16_t>, web::TClientEntry> peers_;
  QTimer sampleTimer_;
  TWebSessions sessions_;
  TLoginLimit loginLimit_;
  std::unique_ptr<TRepeatedLines> repeated_;  // failed logins and refused connections
  std::optional<web::TResponse> refusal_;     // of the upgrade Handle just turned down
  // Answers that wait for a switch's Done, by key: the socket may go meanwhile.
  std::unordered_map<std::uint64_t, std::pair<QPointer<QTcpSocket>, bool /*close*/>> pending_;
  std::uint64_t nextKey_ = 1;
  std::map<std::uint64_t, TPendingViewer> pendingViewers_;  // by address << 16 | port
  std::map<std::uint64_t, std::unique_ptr<TViewer>> viewers_;
  std::shared_ptr<int> alive_;  // a Done that comes after the stop finds it gone
};
