// TFuzzConnection: one TCP client of the fuzzer on 127.0.0.1, non-blocking, that never waits:
// the fuzzer pumps the server's event loop itself between its steps. POSIX only, so that
// the files that see the WinSock stand-in's names include this header and no socket header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

class TFuzzConnection {
 public:
  TFuzzConnection() = default;
  ~TFuzzConnection();  // closes gracefully when still open
  TFuzzConnection(const TFuzzConnection&) = delete;
  TFuzzConnection& operator=(const TFuzzConnection&) = delete;

  // Connects to port on 127.0.0.1; false when refused (the server is stopped).
  bool Connect(std::uint16_t port);
  bool IsOpen() const { return fd_ >= 0; }
  std::uint16_t LocalPort() const { return localPort_; }

  // One send call; yields the bytes the socket took (0 when it is full or failed).
  std::size_t SendSome(const std::uint8_t* bytes, std::size_t count);
  // Appends what has arrived to Received(); notes the end of the peer's data or a reset.
  void Receive();
  const std::vector<std::uint8_t>& Received() const { return received_; }
  bool PeerEnded() const { return peerEnded_; }

  void ShutdownSend();
  void Close();
  void CloseWithReset();  // SO_LINGER 0: the server's end sees a reset, not an end

 private:
  int fd_ = -1;
  std::uint16_t localPort_ = 0;
  std::vector<std::uint8_t> received_;
  bool peerEnded_ = false;  // the server ended its data or reset the connection
};

// The sockets this process holds (entries of /proc/self/fd). Only sockets: the sanitizers'
// symbolizer opens pipes of its own when it first looks at a stack.
int OpenSockets();
// Each of them with what it stands for ("7 -> socket:[123]"), one per line.
std::string DescriptorList();

}  // namespace fuzz
