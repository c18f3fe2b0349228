// TNotifySocket: the test's own datagram socket, given to the service as systemd's
// $NOTIFY_SOCKET, so that a test reads what the service tells systemd.
#pragma once

#include <chrono>
#include <string>

namespace servicetest {

class TNotifySocket {
 public:
  explicit TNotifySocket(const std::string& path);  // binds it there
  ~TNotifySocket();
  TNotifySocket(const TNotifySocket&) = delete;
  TNotifySocket& operator=(const TNotifySocket&) = delete;

  // The next datagram; empty when none came within timeout.
  std::string Next(std::chrono::milliseconds timeout);
  // Datagrams until one contains text: that one, or empty after timeout.
  std::string NextWith(const std::string& text, std::chrono::milliseconds timeout);

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace servicetest
