// The TCP connection of kestrion-client to the server, over a non-blocking POSIX socket.
// Every wait in here ends by a deadline; no call raises SIGPIPE.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace client {

using TClock = std::chrono::steady_clock;

// Milliseconds from now until deadline for poll(): 0 once it has passed, -1 for none.
int PollTimeout(TClock::time_point deadline);

class TConnection {
 public:
  // Connects to host (a name or an address) and port, within timeout over all addresses the
  // name has. Throws EConnectionError.
  TConnection(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout);
  ~TConnection();  // closes at once; Finish first for an orderly end
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  int Fd() const { return fd_; }

  // Sends every byte, waiting for room until deadline. Throws EConnectionError.
  void Send(std::string_view bytes, TClock::time_point deadline);
  // Appends what has arrived to buffer without waiting. False once the server has ended its
  // data. Throws EConnectionError on a broken connection.
  bool Receive(std::string& buffer);
  // Waits until data or the end arrives; false when deadline passed first.
  bool WaitReadable(TClock::time_point deadline) const;
  // Ends the sending direction and reads (dropping the bytes) until the server closes or
  // timeout passes, so that the server has read everything sent before the socket closes.
  void Finish(std::chrono::milliseconds timeout);

 private:
  int fd_ = -1;
  std::string where_;  // "host:port" for the messages
};

}  // namespace client
