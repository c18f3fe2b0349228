// The web face's lifecycle: its start with the server (the address, TLS, the listener, the
// assets, the subscriptions), its stop, and what it keeps of the events: the log, one sample
// a second, the TCP clients. Touches server_, listener_, the books and the subscriptions.
#include "bridges/web/WebFace.h"

#include <arpa/inet.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHttpServerRequest>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>
#include <QWebSocket>
#include <QtHttpServer/QAbstractHttpServer>

#include <utility>

#include "app/KestrionInterface.h"
#include "bridges/web/WebListener.h"
#include "bridges/web/WebQtWarnings.h"
#include "bridges/web/WebTexts.h"
#include "platform/net/Listener.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/Exception.h"

namespace {

// The trailing slash matters: the .html, .js and other files are looked for directly under this
// resource path.
constexpr const char* kAssetRoot = ":/kestrion-web/";
constexpr int kSampleIntervalMs = 1000;

bool IsLoopback(std::uint32_t networkOrder) { return (ntohl(networkOrder) >> 24) == 127; }

QByteArray TypeOf(const QString& name) {
  if (name.endsWith(".html")) return "text/html; charset=utf-8";
  if (name.endsWith(".js")) return "text/javascript; charset=utf-8";
  if (name.endsWith(".css")) return "text/css; charset=utf-8";
  if (name.endsWith(".png")) return "image/png";
  return "application/octet-stream";
}

// A file that cannot be opened reads as empty. LoadAssets relies on that for assets that have no
// .gz beside them.
QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// Qt HttpServer's request handling, handed to the face under the application's guard: a
// failure is logged instead of leaving through Qt's event loop.
class TWebFace::THttpServer : public QAbstractHttpServer {
 public:
  explicit THttpServer(TWebFace& face) : face_(face) {}

 protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
    // Stays true when Handle throws and the guard swallows it, so Qt takes the request as dealt
    // with and does not pass it on to missingHandler.
    bool handled = true;
    vcl::Application->Guard(nullptr, [&] { handled = face_.Handle(request, *socket); });
    return handled;
  }
  void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override {
    vcl::Application->Guard(nullptr, [&] { face_.Missing(request, *socket); });
  }

 private:
  TWebFace& face_;
};

TWebFace::TWebFace(TWebOptions options, TServerEvents* events, TWebLimits limits)
    : options_(std::move(options)),
      limits_(limits),
      sessions_(limits.SessionIdle, limits.Sessions),
      loginLimit_(limits.LoginFailures, limits.LoginWindow) {
  // With events given, the log is heard from here on, across every later start and stop: Start
  // does not subscribe again, and Release leaves this subscription alone.
  if (events != nullptr) {
    logFromStart_ = true;
    logWatch_ = events->Messages.Subscribe([this](const TLogLine& line) { HearLog(line); });
  }
  sampleTimer_.setInterval(kSampleIntervalMs);
  // The timer is a member, so the connection cannot outlive the captured this. It only ticks
  // between Start and Release.
  QObject::connect(&sampleTimer_, &QTimer::timeout,
                   [this] { vcl::Application->Guard(nullptr, [this] { TakeSample(); }); });
}

TWebFace::~TWebFace() { Release(); }

std::string TWebFace::FaceText() const {
  return texts::kWebPrefix + options_.ListenAddress + texts::kWebAndPort +
         std::to_string(options_.Port);
}

// Does not return, so Start can use it as the last step of a failed check. Before host_ is set the
// exception leaves the face untouched; after that the catch in Start cleans up.
void TWebFace::RaiseStartError(const std::string& reason) const {
  throw vcl::Exception(FaceText() + texts::kWebStartFailed + reason);
}

std::size_t TWebFace::ConnectionCount() const {
  return listener_ != nullptr ? listener_->ConnectionCount() : 0;
}

std::string TWebFace::PeerText(const std::string& address, std::uint16_t port) {
  return texts::kWebPeerPrefix + address + texts::kWebAndPort + std::to_string(port);
}

// Everything that can be checked without side effects on the face comes first. Then the server and
// listener are made under a catch that undoes them, and last come the subscriptions, once nothing
// about the address can fail any more. A second call while running does nothing.
void TWebFace::Start(TBridgeHost& host) {
  if (IsRunning()) return;
  web::DropClosedSocketPeekWarnings();
  in_addr address{};
  // Accepts dotted IPv4 only, so a name such as localhost is refused. The result is in network
  // byte order.
  if (::inet_pton(AF_INET, options_.ListenAddress.c_str(), &address) != 1) {
    RaiseStartError(texts::kWebNoIPv4Address);
  }
  // With port 0 the kernel would pick a port, and the log lines and the URL below would not name
  // it.
  if (options_.Port == 0) RaiseStartError(texts::kWebNoPort);

  std::optional<QSslConfiguration> tls;
  // One of the two paths is enough to ask for TLS. A setting that names only one then fails to
  // start instead of being served in the clear.
  if (!options_.CertificateFile.empty() || !options_.KeyFile.empty()) {
    if (!QSslSocket::supportsSsl()) RaiseStartError(texts::kWebNoTls);
    const QString certificatePath = QString::fromStdString(options_.CertificateFile);
    const QString keyPath = QString::fromStdString(options_.KeyFile);
    QFile certificateFile(certificatePath);
    if (!certificateFile.open(QIODevice::ReadOnly)) {
      RaiseStartError(texts::kWebCertificateUnreadable + options_.CertificateFile);
    }
    const QList<QSslCertificate> chain = QSslCertificate::fromData(certificateFile.readAll());
    if (chain.isEmpty()) RaiseStartError(texts::kWebNoCertificate + options_.CertificateFile);
    QFile keyFile(keyPath);
    if (!keyFile.open(QIODevice::ReadOnly)) {
      RaiseStartError(texts::kWebKeyUnreadable + options_.KeyFile);
    }
    const QByteArray keyData = keyFile.readAll();
    QSslKey key;
    // QSslKey has to be told the algorithm and is null when it does not fit the data, so each is
    // tried in turn until one reads the key.
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
      key = QSslKey(keyData, algorithm, QSsl::Pem, QSsl::PrivateKey);
      if (!key.isNull()) break;
    }
    if (key.isNull()) RaiseStartError(texts::kWebNoKey + options_.KeyFile);
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(key);
    // Browsers are not asked for a certificate of their own; who they are is settled by login.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    tls = configuration;
  }

  // From here on IsRunning is true, so a failure has to pass through Release or the face would
  // count as running without a listener.
  host_ = &host;
  try {
    address_ = address.s_addr;
    tls_ = tls.has_value();
    LoadAssets();
    server_ = std::make_unique<THttpServer>(*this);
    auto listener = std::make_unique<TWebListener>(
        limits_, tls,
        [this](std::uint32_t peer, bool allFull) {
          // The peer comes in host byte order, while DottedAddress takes network order.
          const std::string dotted = web::DottedAddress(htonl(peer));
          // The prefix keeps refused connections apart from failed logins, which share repeated_
          // and use other keys. The summary below tells them apart by it.
          if (repeated_->Note("connections " + dotted)) {
            host_->AddMessage(texts::kWebFullPrefix + dotted +
                                  (allFull ? texts::kWebFullAll : texts::kWebFullAddress),
                              TSeverity::Warning);
          }
        },
        [this](const std::string& reason) {
          host_->AddMessage(texts::kWebAcceptFailed + reason, TSeverity::Warning);
        });
    // Listen takes host byte order and returns 0 or an error number. On failure the unique_ptr
    // still owns the listener and frees it.
    if (const int error = listener->Listen(ntohl(address_), options_.Port)) {
      RaiseStartError(net::ErrorReason(error));
    }
    // The unique_ptr must let go before bind makes the server the owner, or the listener would be
    // deleted twice. listener_ only points to it and is valid as long as server_ lives.
    listener_ = listener.release();
    server_->bind(listener_);  // the server's child from now on
    QObject::connect(server_.get(), &QAbstractHttpServer::newWebSocketConnection, server_.get(),
                     [this] { vcl::Application->Guard(nullptr, [this] { AcceptViewers(); }); });
  } catch (...) {
    Release();
    throw;
  }
  alive_ = std::make_shared<int>(0);
  repeated_ = std::make_unique<TRepeatedLines>(
      [this](const std::string& key, int count) {
        const bool connections = key.rfind("connections ", 0) == 0;
        const std::string address = connections ? key.substr(12) : key;
        host_->AddMessage(
            (connections ? texts::kWebFullSummaryPrefix : texts::kWebLoginSummaryPrefix) + address +
                texts::kWebLoginSummaryMiddle + std::to_string(count) +
                (connections ? texts::kWebFullSummarySuffix : texts::kWebLoginSummarySuffix),
            TSeverity::Warning);
      },
      limits_.LoginWindow);
  if (!logFromStart_) {
    logWatch_ = host.Events().Messages.Subscribe([this](const TLogLine& line) { HearLog(line); });
  }
  stateWatch_ =
      host.Events().States.Subscribe([this](const TDeviceState& state) { HearState(state); });
  clientWatch_ =
      host.Events().Clients.Subscribe([this](const TClientChange& change) { HearClient(change); });
  peerWatch_ =
      host.Events().Peers.Subscribe([this](const TPeerChange& change) { HearPeer(change); });
  // The first sample is taken at once, not a second later when the timer first fires.
  TakeSample();
  sampleTimer_.start();
  const std::string url = std::string(tls_ ? "https://" : "http://") + options_.ListenAddress +
                          ":" + std::to_string(options_.Port) + "/";
  host.AddMessage(FaceText() + texts::kWebStarted + url + ".", TSeverity::Notice);
  if (!tls_ && !IsLoopback(address_)) host.AddMessage(texts::kWebInTheClear, TSeverity::Warning);
}

void TWebFace::Stop() {
  if (!IsRunning()) return;
  // Release clears host_, and the closing message still needs the host.
  TBridgeHost& host = *host_;
  // Must come before Release: the summaries are written through host_, and Release destroys
  // repeated_.
  if (repeated_) repeated_->Flush();
  Release();
  host.AddMessage(texts::kWebStopped, TSeverity::Notice);
}

// Serves Stop, the destructor and a failed Start, so it has to cope with members that were never
// set and with being run twice. The log and the samples are kept, so a restarted face still has
// its history.
void TWebFace::Release() {
  // The watches and the timer go first, so that nothing calls into a half-released face.
  if (!logFromStart_) logWatch_.Cancel();
  stateWatch_.Cancel();
  clientWatch_.Cancel();
  peerWatch_.Cancel();
  sampleTimer_.stop();
  alive_.reset();
  // Answers still waiting for a switch are dropped, not sent.
  pending_.clear();
  pendingViewers_.clear();
  // The live views before the server: their sockets are theirs now. Their signals go first,
  // so that an end announced while one is destroyed finds no handler.
  for (auto& [key, viewer] : viewers_) {
    viewer->Socket->disconnect();
    viewer->Socket->abort();
    if (host_ != nullptr) host_->PeerWent(viewer->PeerId);
  }
  viewers_.clear();
  // Cleared before the server goes, because the server deletes the listener as its child.
  listener_ = nullptr;
  server_.reset();
  repeated_.reset();
  clients_.Clear();
  peers_.clear();
  // Sessions do not survive a stop; everyone has to log in again after a restart.
  sessions_ = TWebSessions(limits_.SessionIdle, limits_.Sessions);
  loginLimit_.Forget();
  assets_.clear();
  // Last, because the loop above still reports the departed peers through it.
  host_ = nullptr;
}

void TWebFace::LoadAssets() {
  assets_.clear();
  QDirIterator files(kAssetRoot, QDir::Files);
  while (files.hasNext()) {
    const QString path = files.next();
    const QString name = QFileInfo(path).fileName();
    // A compressed file is no asset of its own; it is read along with the file it belongs to.
    if (name.endsWith(".gz")) continue;
    TAsset asset;
    asset.Type = TypeOf(name);
    asset.Body = ReadAll(path);
    asset.Gzip = ReadAll(path + ".gz");
    // An empty Gzip stands for "no compressed form", whether the .gz is missing or saves nothing:
    // 100 bytes against a body of 100 are dropped.
    if (asset.Gzip.size() >= asset.Body.size()) asset.Gzip.clear();
    // Sixteen hex digits, the first 8 bytes of the hash, in the quotes an ETag requires. The tag
    // follows the content, so a changed file gets a new one.
    asset.Tag = '"' +
                QCryptographicHash::hash(asset.Body, QCryptographicHash::Sha256).toHex().left(16) +
                '"';
    assets_.emplace(name, std::move(asset));
  }
}

void TWebFace::HearLog(const TLogLine& line) {
  const web::TLogEntry& entry = log_.Add(QDateTime::currentMSecsSinceEpoch(), line);
  // The message is built from the entry in the book by reference, so it has to be built within
  // this call.
  Broadcast([&entry] { return web::LogEventJson(entry); });
}

void TWebFace::HearState(const TDeviceState& state) {
  Broadcast([&state] { return web::StateEventJson(state); });
}

void TWebFace::HearClient(const TClientChange& change) {
  // The book is kept up to date even when no live view is open to hear of the change.
  clients_.Hear(change);
  const char* kind = change.Kind == TClientChange::TKind::Connected ? "connected"
                     : change.Kind == TClientChange::TKind::Judged  ? "judged"
                                                                    : "gone";
  Broadcast([&] { return web::ClientEventJson(kind, web::TClientBook::EntryOf(change)); });
}

void TWebFace::HearPeer(const TPeerChange& change) {
  const TPeer& peer = change.Peer;
  // TCP clients arrive through HearClient and would otherwise be listed twice; this face's own
  // viewers are kept in viewers_.
  if (peer.Protocol == "tcp" || peer.Protocol == kProtocol) return;
  // The rights are not part of the key, so a peer whose rights change replaces its entry instead
  // of gaining a second one.
  const auto key = std::make_tuple(peer.Protocol, peer.Address, peer.Port);
  const web::TClientEntry entry{peer.Protocol, peer.Address, peer.Port,
                                peer.MaySwitch ? web::kRightsReadWrite : web::kRightsRead};
  if (change.Kind == TPeerChange::TKind::Went) {
    peers_.erase(key);
    Broadcast([&entry] { return web::ClientEventJson("gone", entry); });
  } else {
    peers_[key] = entry;
    const char* kind = change.Kind == TPeerChange::TKind::Came ? "connected" : "judged";
    Broadcast([&] { return web::ClientEventJson(kind, entry); });
  }
}

void TWebFace::TakeSample() {
  if (!IsRunning()) return;
  const TDeviceState state = host_->DeviceState();
  web::TSample sample;
  sample.Second = QDateTime::currentSecsSinceEpoch();
  // Without valid analog values the second is still recorded, with A and B left at their defaults.
  if (web::AnalogValid(state)) {
    sample.A = state.AnalogA;
    sample.B = state.AnalogB;
  }
  // The book's own record is broadcast, not the local sample, so live views hear what was kept.
  const web::TSample& kept = samples_.Add(sample);
  Broadcast([&kept] { return web::SampleEventJson(kept); });
}
