// The listening socket and the guard of each connection: the bounds per address and in all,
// keep-alive, TLS, and the size, deadline and idle time of requests. Touches the counts,
// the sockets' own signals and the guards' timers.
#include "bridges/web/WebListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QHostAddress>
#include <QSslSocket>
#include <QTcpSocket>

#include <cerrno>
#include <utility>

#include "bridges/web/WebDirectSocket.h"
#include "bridges/web/WebHttp.h"
#include "platform/net/KeepAlive.h"
#include "platform/net/Listener.h"

namespace {

// A peer over a bound gets this at once instead of a guard: it costs no TLS handshake and
// no parser, and the socket is closed before Qt makes an object of it.
constexpr char kTooMany[] =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n"
    "Retry-After: 5\r\n\r\n";

// The errno that the socket layer's table words for a QTcpServer's listen failure.
int ErrnoOf(QAbstractSocket::SocketError error) {
  switch (error) {
    case QAbstractSocket::AddressInUseError:
      return EADDRINUSE;
    case QAbstractSocket::SocketAccessError:
      return EACCES;
    case QAbstractSocket::SocketAddressNotAvailableError:
      return EADDRNOTAVAIL;
    case QAbstractSocket::SocketResourceError:
      return EMFILE;
    default:
      return EIO;
  }
}

std::optional<std::uint32_t> PeerAddress(int descriptor) {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
      peer.sin_family != AF_INET) {
    return std::nullopt;
  }
  return ntohl(peer.sin_addr.s_addr);
}

}  // namespace

TWebListener::TWebListener(const TWebLimits& limits, std::optional<QSslConfiguration> tls,
                           std::function<void(std::uint32_t, bool)> addressFull,
                           std::function<void(const std::string&)> acceptFailed)
    : tls_(std::move(tls)),
      addressFull_(std::move(addressFull)),
      acceptFailed_(std::move(acceptFailed)),
      counts_(std::make_shared<TCounts>()) {
  counts_->Limits = limits;
  setListenBacklogSize(limits.Backlog);
  setMaxPendingConnections(static_cast<int>(limits.Connections));
  retry_.setSingleShot(true);
  retry_.setInterval(net::TListener::kAcceptRetryMs);
  QObject::connect(&retry_, &QTimer::timeout, this, [this] { resumeAccepting(); });
  // Qt pauses accepting by itself on every failure but a temporary one (descriptors or
  // memory ran out): without the retry it would never accept again.
  QObject::connect(this, &QTcpServer::acceptError, this,
                   [this](QAbstractSocket::SocketError error) {
                     if (!retry_.isActive()) acceptFailed_(net::ErrorReason(ErrnoOf(error)));
                     retry_.start();
                   });
}

TWebListener::~TWebListener() = default;

int TWebListener::Listen(std::uint32_t address, std::uint16_t port) {
  if (listen(QHostAddress(address), port)) return 0;
  return ErrnoOf(serverError());
}

void TWebListener::incomingConnection(qintptr descriptor) {
  const int socket = static_cast<int>(descriptor);
  const std::optional<std::uint32_t> address = PeerAddress(socket);
  const TWebLimits& limits = counts_->Limits;
  const bool allFull = counts_->All >= limits.Connections;
  const auto counted = address ? counts_->ByAddress.find(*address) : counts_->ByAddress.end();
  const bool addressFull =
      counted != counts_->ByAddress.end() && counted->second >= limits.ConnectionsPerAddress;
  net::TConnectionOptions options;
  options.KeepAlive = net::TKeepAlive{};
  options.NoDelay = true;  // a response's last segment must not wait for a delayed ACK
  if (!address || allFull || addressFull || net::ApplyConnectionOptions(socket, options) != 0) {
    if (address && !IsTls() && (allFull || addressFull)) {
      (void)::send(socket, kTooMany, sizeof kTooMany - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    ::close(socket);
    if (address && (allFull || addressFull)) addressFull_(*address, allFull);
    return;
  }

  QTcpSocket* peer =
      tls_ ? static_cast<QTcpSocket*>(new QSslSocket(this)) : new TDirectSocket(this);
  if (!peer->setSocketDescriptor(descriptor)) {
    ::close(socket);
    delete peer;
    return;
  }
  new TWebConnection(*peer, counts_, *address);
  if (!tls_) return Hand(peer);

  auto* tls = static_cast<QSslSocket*>(peer);
  tls->setSslConfiguration(*tls_);
  QObject::connect(tls, &QSslSocket::encrypted, this, [this, tls] { Hand(tls); });
  // A failed handshake ends the connection; its guard's deadline ends a slow one.
  QObject::connect(tls, &QSslSocket::sslErrors, tls, [tls] { tls->abort(); });
  QObject::connect(tls, &QAbstractSocket::errorOccurred, tls, [tls] {
    if (!tls->isEncrypted()) tls->abort();
  });
  tls->startServerEncryption();
}

void TWebListener::Hand(QTcpSocket* socket) {
  // Qt HttpServer takes it with the signal that adding it emits.
  addPendingConnection(socket);
}

TWebConnection::TWebConnection(QTcpSocket& socket, std::shared_ptr<TWebListener::TCounts> counts,
                               std::uint32_t address)
    : QObject(&socket), socket_(socket), counts_(std::move(counts)), address_(address) {
  ++counts_->All;
  ++counts_->ByAddress[address_];
  deadline_.setSingleShot(true);
  QObject::connect(&deadline_, &QTimer::timeout, this, [this] { Expired(); });
  QObject::connect(&socket_, &QIODevice::readyRead, this, [this] { Received(); });
  // Whoever else forgets it (a parser that gave up on a malformed request): an ended
  // connection's socket goes, unless a WebSocket has taken it over.
  QObject::connect(&socket_, &QAbstractSocket::disconnected, this, [this] {
    if (!upgraded_) socket_.deleteLater();
  });
  const bool tls = qobject_cast<QSslSocket*>(&socket_) != nullptr;
  deadline_.start(tls ? counts_->Limits.HandshakeDeadline : counts_->Limits.IdleTimeout);
  if (tls) {
    QObject::connect(static_cast<QSslSocket*>(&socket_), &QSslSocket::encrypted, this, [this] {
      if (phase_ == TPhase::Idle) deadline_.start(counts_->Limits.IdleTimeout);
    });
  }
}

TWebConnection::~TWebConnection() {
  --counts_->All;
  const auto found = counts_->ByAddress.find(address_);
  if (found != counts_->ByAddress.end() && --found->second == 0) counts_->ByAddress.erase(found);
}

TWebConnection* TWebConnection::Of(const QObject* socket) {
  if (socket == nullptr) return nullptr;
  for (QObject* child : socket->children()) {
    if (auto* guard = dynamic_cast<TWebConnection*>(child)) return guard;
  }
  return nullptr;
}

void TWebConnection::Received() {
  if (upgraded_) return;
  if (phase_ == TPhase::Closing) {
    socket_.readAll();  // dropped: the answer is out, the connection ends
    return;
  }
  const TWebLimits& limits = counts_->Limits;
  // Qt HttpServer has read everything before this in its transaction: what can be peeked
  // now is what came since.
  const QByteArray fresh = socket_.peek(socket_.bytesAvailable());
  if (fresh.isEmpty()) return;
  if (phase_ == TPhase::Idle) {
    phase_ = TPhase::Headers;
    headerBytes_ = bodyBytes_ = 0;
    tail_.clear();
    deadline_.start(limits.RequestDeadline);
  }
  if (phase_ == TPhase::Headers) {
    const QByteArray seen = tail_ + fresh;
    const qsizetype end = seen.indexOf("\r\n\r\n");
    if (end < 0) {
      headerBytes_ += static_cast<std::size_t>(fresh.size());
      tail_ = seen.right(3);
    } else {
      const auto headerPart = static_cast<std::size_t>(end + 4 - tail_.size());
      headerBytes_ += headerPart;
      bodyBytes_ = static_cast<std::size_t>(fresh.size()) - headerPart;
      phase_ = TPhase::Body;
    }
    if (headerBytes_ > limits.HeaderBytes) return Refuse(431);
  } else if (phase_ == TPhase::Body) {
    bodyBytes_ += static_cast<std::size_t>(fresh.size());
  }
  if (phase_ == TPhase::Body && bodyBytes_ > limits.BodyBytes) return Refuse(413);
}

void TWebConnection::RequestDone() {
  phase_ = TPhase::Idle;
  waiting_ = true;
  deadline_.start(counts_->Limits.IdleTimeout);
}

void TWebConnection::AnswerSent() {
  waiting_ = false;
  if (phase_ == TPhase::Idle) deadline_.start(counts_->Limits.IdleTimeout);
  CheckBacklog();
  ReleaseReadBuffer();
}

void TWebConnection::Upgraded() {
  upgraded_ = true;
  deadline_.stop();
}

void TWebConnection::Refuse(int status) {
  if (phase_ == TPhase::Closing) return;
  phase_ = TPhase::Closing;
  // Qt HttpServer must not parse what is over the bound: its handler of this very signal
  // is taken off before it runs. From now on this guard reads and drops.
  QObject::disconnect(&socket_, &QIODevice::readyRead, nullptr, nullptr);
  QObject::connect(&socket_, &QIODevice::readyRead, this, [this] { Received(); });
  socket_.readAll();
  web::TResponse response;
  response.Status = status;
  response.Close = true;
  web::WriteResponse(socket_, response);
  // A peer that neither reads nor ends is not waited for long.
  deadline_.start(counts_->Limits.RequestDeadline);
}

void TWebConnection::CheckBacklog() {
  if (static_cast<std::size_t>(socket_.bytesToWrite()) > counts_->Limits.WriteBacklog) {
    socket_.abort();
  }
}

void TWebConnection::ReleaseReadBuffer() {
  if (socket_.state() != QAbstractSocket::ConnectedState || socket_.bytesAvailable() != 0 ||
      socket_.isTransactionStarted()) {
    return;
  }
  // A byte put back and taken again leaves the stream as it was; the chunk that held it
  // goes with it.
  socket_.ungetChar('\0');
  (void)socket_.read(1);
}

void TWebConnection::Expired() {
  if (upgraded_) return;
  switch (phase_) {
    case TPhase::Idle:
      // An idle keep-alive connection ends without a word, as HTTP allows; one whose
      // answer is still to come waits for it.
      if (!waiting_) socket_.disconnectFromHost();
      break;
    case TPhase::Headers:
    case TPhase::Body:
      Refuse(408);
      break;
    case TPhase::Closing:
      socket_.abort();
      break;
  }
}
