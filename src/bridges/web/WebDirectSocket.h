// TDirectSocket: the socket of a plain (not TLS) web connection, which hands what it writes to
// the kernel at once while nothing of it waits in Qt's write buffer, and buffers there only
// what the kernel does not take. A file of its own for the one reason: Qt's buffered socket
// keeps a 32 KiB chunk of write buffer for good after its first write, however small, and a
// live view or a keep-alive connection then costs that much for as long as it is open.
// QAbstractSocket writes this way itself for an unbuffered socket, which a socket made from
// an accepted descriptor cannot be. It does not emit bytesWritten for the bytes that go at
// once; nothing of the web face listens for it.
#pragma once

#include <QTcpSocket>

#include <cstddef>

class TDirectSocket : public QTcpSocket {
 public:
  using QTcpSocket::QTcpSocket;

  // A header still held goes first.
  void disconnectFromHost() override;

 protected:
  qint64 writeData(const char* data, qint64 size) override;

 private:
  // QWebSocket writes a frame's header apart from its payload: a write this short is held
  // until the next one, so that both leave in one segment and with one call, as from Qt's
  // buffer. Where nothing follows in the same pass of the event loop (an empty frame), it
  // goes alone then.
  static constexpr std::size_t kHeldBytes = 14;  // the longest WebSocket frame header

  void SendHeld();
  // head (may be empty), then data, in one call; what the kernel does not take goes to Qt's
  // write buffer, in the same order.
  void Send(const char* head, std::size_t headSize, const char* data, std::size_t size);

  char held_[kHeldBytes] = {};
  std::size_t heldSize_ = 0;
};
