// Writing a plain web connection's bytes straight to the kernel. Touches the held header and,
// for what the kernel does not take, Qt's write buffer.
#include "bridges/web/WebDirectSocket.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cstring>
#include <utility>

void TDirectSocket::disconnectFromHost() {
  SendHeld();
  QTcpSocket::disconnectFromHost();
}

qint64 TDirectSocket::writeData(const char* data, qint64 size) {
  if (size <= 0 || state() != ConnectedState || bytesToWrite() != 0) {
    SendHeld();
    return QTcpSocket::writeData(data, size);
  }
  const auto length = static_cast<std::size_t>(size);
  if (heldSize_ == 0 && length <= kHeldBytes) {
    std::memcpy(held_, data, length);
    heldSize_ = length;
    QMetaObject::invokeMethod(
        this, [this] { SendHeld(); }, Qt::QueuedConnection);
    return size;
  }
  Send(held_, std::exchange(heldSize_, 0), data, length);
  return size;
}

void TDirectSocket::SendHeld() {
  const std::size_t size = std::exchange(heldSize_, 0);
  if (size == 0 || state() != ConnectedState) return;
  if (bytesToWrite() != 0) {
    QTcpSocket::writeData(held_, static_cast<qint64>(size));
  } else {
    Send(nullptr, 0, held_, size);
  }
}

void TDirectSocket::Send(const char* head, std::size_t headSize, const char* data,
                         std::size_t size) {
  iovec parts[2] = {{const_cast<char*>(head), headSize}, {const_cast<char*>(data), size}};
  msghdr message{};
  message.msg_iov = headSize > 0 ? parts : parts + 1;
  message.msg_iovlen = headSize > 0 ? 2 : 1;
  const ssize_t sent =
      ::sendmsg(static_cast<int>(socketDescriptor()), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
  // A failure other than a full send buffer is Qt's to find and report, as it would have
  // found it writing the bytes itself.
  std::size_t taken = sent > 0 ? static_cast<std::size_t>(sent) : 0;
  if (taken < headSize) {
    QTcpSocket::writeData(head + taken, static_cast<qint64>(headSize - taken));
    taken = 0;
  } else {
    taken -= headSize;
  }
  if (taken < size) QTcpSocket::writeData(data + taken, static_cast<qint64>(size - taken));
}
