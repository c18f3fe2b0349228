// TWebListener: the web face's listening socket, and TWebConnection, the guard of each of its
// connections. Qt HttpServer and Qt WebSockets speak HTTP and WebSocket on Qt Network's
// sockets, so the web face listens with a QTcpServer: the one deliberate exception to the
// network faces' own listening part (platform/net/Listener.h). It keeps that part's standard
// itself: the backlog, keep-alive and user time-out on every connection, a pause while
// descriptors run out, and the bounds that Qt HttpServer 6.4 lacks: connections per address
// and in all, the size of a request, its deadline, the idle time-out, the TLS handshake's
// deadline and the bytes a peer leaves unread. It parses no HTTP beyond finding where a
// request's headers end.
#pragma once

#include <QObject>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTimer>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "bridges/web/WebLimits.h"

class QTcpSocket;

class TWebListener : public QTcpServer {
 public:
  // What the listener shares with its guards, which may outlive it.
  struct TCounts {
    TWebLimits Limits;
    std::size_t All = 0;
    std::unordered_map<std::uint32_t, std::size_t> ByAddress;  // IPv4, host byte order
  };

  // addressFull: a connection from that address (host byte order) was refused for the
  // address's bound (false) or the bound of all connections (true). acceptFailed: accepting
  // failed (the reason); accepting pauses for a second.
  TWebListener(const TWebLimits& limits, std::optional<QSslConfiguration> tls,
               std::function<void(std::uint32_t address, bool allFull)> addressFull,
               std::function<void(const std::string& reason)> acceptFailed);
  ~TWebListener() override;

  // 0 once listening, or the errno that stands for the failure.
  int Listen(std::uint32_t address, std::uint16_t port);
  bool IsTls() const { return tls_.has_value(); }
  std::size_t ConnectionCount() const { return counts_->All; }

 protected:
  void incomingConnection(qintptr descriptor) override;

 private:
  void Hand(QTcpSocket* socket);

  std::optional<QSslConfiguration> tls_;
  std::function<void(std::uint32_t, bool)> addressFull_;
  std::function<void(const std::string&)> acceptFailed_;
  std::shared_ptr<TCounts> counts_;
  QTimer retry_;  // resumes accepting after a failure
};

// The guard of one connection, a child of its socket: it goes with the socket. Its handler
// of readyRead runs before Qt HttpServer's, so that a request over its bounds or its time is
// answered and closed before the parser buffers it.
class TWebConnection : public QObject {
 public:
  TWebConnection(QTcpSocket& socket, std::shared_ptr<TWebListener::TCounts> counts,
                 std::uint32_t address);
  ~TWebConnection() override;

  static TWebConnection* Of(const QObject* socket);

  // The request that came in whole is taken; its answer follows, and the connection waits for
  // it, not idle. The next one starts from nothing.
  void RequestDone();
  // An answer that followed later went out: the idle time starts.
  void AnswerSent();
  // The connection is a WebSocket now: no HTTP bound holds for it any more.
  void Upgraded();
  // Answers with status and closes; what the peer still sends is read and dropped.
  void Refuse(int status);
  // After a response was written: a peer that leaves too much unread is closed.
  void CheckBacklog();
  // Gives back the socket's read buffer once it has been read empty: Qt keeps its 16 KiB
  // chunk for as long as the socket is open, and an idle connection or a live view, which
  // reads next to nothing, needs none. Does nothing while bytes wait in it.
  void ReleaseReadBuffer();

  std::uint32_t Address() const { return address_; }  // host byte order

 private:
  enum class TPhase { Idle, Headers, Body, Closing };
  void Received();
  void Expired();

  QTcpSocket& socket_;
  std::shared_ptr<TWebListener::TCounts> counts_;
  std::uint32_t address_;
  TPhase phase_ = TPhase::Idle;
  std::size_t headerBytes_ = 0;
  std::size_t bodyBytes_ = 0;
  QByteArray tail_;       // the last bytes of the headers so far, for an end split across reads
  bool waiting_ = false;  // a request is answered later
  bool upgraded_ = false;
  QTimer deadline_;  // idle, request or handshake, whichever applies now
};
