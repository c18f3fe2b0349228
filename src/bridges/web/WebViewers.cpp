// The live views: an upgrade to /ws is taken from a logged-in page of this very site only;
// each view hears the state, the clients, the log lines and the samples as they happen, and
// one that leaves too much unread is closed. Touches viewers_ and pendingViewers_.
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QWebSocket>
#include <QtHttpServer/QAbstractHttpServer>

#include "bridges/web/WebFace.h"
#include "bridges/web/WebListener.h"

namespace {

constexpr qint64 kIncomingLimit = 4096;  // a view sends nothing the face reads

std::uint64_t PeerKey(std::uint32_t address, std::uint16_t port) {
  return (static_cast<std::uint64_t>(address) << 16) | port;
}

web::TResponse Refused(int status, const char* text) {
  web::TResponse response;
  response.Status = status;
  response.ContentType = "text/plain; charset=utf-8";
  response.Body = text;
  return response;
}

}  // namespace

bool TWebFace::MayView(const TRequest& request) {
  const web::THeaders headers = request.Http.headers();
  // A page's view, which always names its origin: one without it is no page of this site.
  if (!FromThisSite(headers) || web::HeaderValue(headers, "Origin").isEmpty()) {
    refusal_ = Refused(403, "Die Anfrage kommt von einer fremden Seite (Origin).\n");
    return false;
  }
  const std::optional<QByteArray> token =
      web::CookieValue(web::HeaderValue(headers, "Cookie"), kSessionCookie);
  const std::optional<std::uint8_t> rights = token ? sessions_.Use(*token) : std::nullopt;
  if (!rights || *rights < web::kRightsRead) {
    refusal_ = Refused(401, "Die Live-Verbindung braucht eine Anmeldung.\n");
    return false;
  }
  pendingViewers_[PeerKey(request.Address, request.Port)] =
      TPendingViewer{*token, *rights, &request.Socket};
  return true;
}

void TWebFace::AcceptViewers() {
  while (server_ && server_->hasPendingWebSocketConnections()) {
    std::unique_ptr<QWebSocket> socket = server_->nextPendingWebSocketConnection();
    if (!socket) break;
    const std::uint32_t address = socket->peerAddress().toIPv4Address();
    const auto pending = pendingViewers_.find(PeerKey(address, socket->peerPort()));
    if (pending == pendingViewers_.end() || !sessions_.Peek(pending->second.Session)) {
      if (pending != pendingViewers_.end()) pendingViewers_.erase(pending);
      socket->abort();
      continue;
    }
    auto viewer = std::make_unique<TViewer>();
    viewer->Session = pending->second.Session;
    viewer->Rights = pending->second.Rights;
    viewer->Entry = {kProtocol, socket->peerAddress().toString().toStdString(), socket->peerPort(),
                     viewer->Rights};
    // The handshake has been read: what the view keeps of its socket is what it sends.
    if (TWebConnection* guard = TWebConnection::Of(pending->second.Connection.data())) {
      guard->ReleaseReadBuffer();
    }
    pendingViewers_.erase(pending);
    socket->setMaxAllowedIncomingFrameSize(kIncomingLimit);
    socket->setMaxAllowedIncomingMessageSize(kIncomingLimit);
    const std::uint64_t key = nextKey_++;
    QObject::connect(socket.get(), &QWebSocket::disconnected, socket.get(),
                     [this, key] { DropViewer(key); });
    viewer->Socket = std::move(socket);
    sessions_.Hold(viewer->Session);
    TPeer peer;
    peer.Protocol = kProtocol;
    peer.Address = viewer->Entry.Address;
    peer.Port = viewer->Entry.Port;
    peer.MaySwitch = viewer->Rights == web::kRightsReadWrite;
    viewer->PeerId = host_->PeerCame(peer);
    const std::string hello =
        web::HelloJson(viewer->Rights, host_->DeviceState(), AllClients(), log_, samples_);
    viewer->Socket->sendTextMessage(QString::fromStdString(hello));
    const web::TClientEntry entry = viewer->Entry;
    viewers_.emplace(key, std::move(viewer));
    Broadcast([&entry] { return web::ClientEventJson("connected", entry); });
  }
}

void TWebFace::DropViewer(std::uint64_t key) {
  const auto found = viewers_.find(key);
  if (found == viewers_.end()) return;
  std::unique_ptr<TViewer> viewer = std::move(found->second);
  viewers_.erase(found);
  sessions_.Release(viewer->Session);
  host_->PeerWent(viewer->PeerId);
  // Its own signal may be on the stack: the socket goes with the next pass of the loop.
  viewer->Socket->disconnect();
  viewer->Socket.release()->deleteLater();
  Broadcast([&viewer] { return web::ClientEventJson("gone", viewer->Entry); });
}

void TWebFace::CloseViewersOf(const QByteArray& session) {
  std::vector<std::uint64_t> keys;
  for (const auto& [key, viewer] : viewers_) {
    if (viewer->Session == session) keys.push_back(key);
  }
  for (const std::uint64_t key : keys) {
    const auto found = viewers_.find(key);
    if (found == viewers_.end()) continue;
    found->second->Socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
    DropViewer(key);
  }
}

void TWebFace::Broadcast(const std::function<std::string()>& message) {
  if (viewers_.empty()) return;
  const QString text = QString::fromStdString(message());
  // A send to a view whose peer has reset ends it at once, and its end is told to the others
  // from within: the views are taken by key, each looked up again.
  std::vector<std::uint64_t> keys;
  keys.reserve(viewers_.size());
  for (const auto& entry : viewers_) keys.push_back(entry.first);
  std::vector<std::uint64_t> behind;
  for (const std::uint64_t key : keys) {
    const auto found = viewers_.find(key);
    if (found == viewers_.end()) continue;
    QWebSocket& socket = *found->second->Socket;
    if (static_cast<std::size_t>(socket.bytesToWrite()) > limits_.ViewerBacklog) {
      behind.push_back(key);
      continue;
    }
    socket.sendTextMessage(text);
    // Out now, not with the next pass of the loop: the state reaches the views as it
    // reaches the TCP readers.
    socket.flush();
  }
  for (const std::uint64_t key : behind) {
    const auto found = viewers_.find(key);
    if (found == viewers_.end()) continue;
    found->second->Socket->abort();
    DropViewer(key);
  }
}
