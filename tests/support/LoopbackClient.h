// TLoopbackClient: one TCP client on 127.0.0.1 for the end-to-end tests, over non-blocking
// POSIX sockets. The server runs on the test's own thread, so every wait here pumps the
// window's event loop, and every wait ends by its deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include "EventLoop.h"

namespace loopback {

using TBytes = std::vector<std::uint8_t>;

// A TCP port of 127.0.0.1 that was free a moment ago (bound to port 0, then closed).
std::uint16_t FreePort();
// True when nobody holds port on any local address right now (a bind without SO_REUSEADDR).
bool PortIsFree(std::uint16_t port);
// A port from first to last that is free right now, picked at random so that test programs
// running side by side seldom meet; 0 when none was found in a few hundred tries.
std::uint16_t FreePortBetween(std::uint16_t first, std::uint16_t last);

// The ports the tests, benchmarks and tools give a server of theirs: inside the window's
// 1024-49151 and below the system's ephemeral range (32768 on), so that they never meet a
// client's own port.
inline constexpr std::uint16_t kFirstServerPort = 20000;
inline constexpr std::uint16_t kLastServerPort = 32767;
// A port of that range that is free right now, and never the program's default port, so that
// a server of the machine's own that starts meanwhile finds its port; 0 when none was found.
std::uint16_t FreeServerPort();

// The number of descriptors this process has open (the entries of /proc/self/fd).
int OpenDescriptorCount();
// The number the next descriptor this process opens will get.
int LowestFreeDescriptor();

// Lowers the soft descriptor limit of this process for a scope; the old limit comes back
// however the scope ends.
class TDescriptorLimit {
 public:
  explicit TDescriptorLimit(unsigned long soft);
  ~TDescriptorLimit();
  TDescriptorLimit(const TDescriptorLimit&) = delete;
  TDescriptorLimit& operator=(const TDescriptorLimit&) = delete;

 private:
  unsigned long savedSoft_ = 0;
  unsigned long savedHard_ = 0;
};

// Holds a port: listens on 127.0.0.1 as another program would. Accepts nobody.
class TLoopbackListener {
 public:
  // On 127.0.0.1 and port (0: a free one the system picks); throws std::system_error.
  explicit TLoopbackListener(std::uint16_t port = 0);
  ~TLoopbackListener();
  TLoopbackListener(const TLoopbackListener&) = delete;
  TLoopbackListener& operator=(const TLoopbackListener&) = delete;
  std::uint16_t Port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

class TLoopbackClient {
 public:
  TLoopbackClient() = default;
  ~TLoopbackClient();  // closes gracefully
  TLoopbackClient(const TLoopbackClient&) = delete;
  TLoopbackClient& operator=(const TLoopbackClient&) = delete;

  // receiveBuffer: SO_RCVBUF in bytes, set before connecting (0 keeps the default).
  // False when the connection was not made within the time-out.
  bool Connect(std::uint16_t port, int receiveBuffer = 0,
               std::chrono::milliseconds timeout = kWaitTimeout);
  // The next Connect comes from this address of 127.0.0.0/8 (host byte order, say
  // 127.0.1.5), so that a server sees peers of distinct addresses; 0: the kernel's choice.
  void SetSourceAddress(std::uint32_t address) { source_ = address; }
  bool IsOpen() const { return fd_ >= 0; }
  std::uint16_t LocalPort() const;

  // Sends every byte, pumping while the socket is full; false on error or time-out.
  bool Send(const TBytes& bytes, std::chrono::milliseconds timeout = kWaitTimeout);
  bool Send(std::string_view bytes, std::chrono::milliseconds timeout = kWaitTimeout);
  // One send call, without pumping the window's events: the server has not seen the bytes
  // when it returns. False unless the socket took all of them.
  bool SendNow(std::string_view bytes);
  // SendNow, then Close at once: the bytes and the end of the data reach the server together.
  bool SendThenClose(std::string_view bytes);
  // Reads until count bytes arrived, the peer ended its data or the time-out passed; bytes
  // beyond count stay unread.
  TBytes Read(std::size_t count, std::chrono::milliseconds timeout = kWaitTimeout);
  // Everything that arrives within duration (to show that nothing does).
  TBytes ReadFor(std::chrono::milliseconds duration);
  // Reads and discards until the peer ends its data (or resets); false on time-out.
  bool WaitForEnd(std::chrono::milliseconds timeout = kWaitTimeout);
  // True once the peer has ended its data; pending bytes are kept for Read.
  bool PeerEnded() const;

  void ShutdownSend();
  void Close();
  // Closes with SO_LINGER 0, so that the server's end is reset instead of ended.
  void CloseWithReset();

  // The server's end of this connection lives in this very process: shrinks its SO_SNDBUF,
  // so that a client that stops reading fills it after a few kilobytes instead of megabytes.
  // False when that socket was not found.
  bool ShrinkServerSendBuffer(int bytes) const;

 private:
  int fd_ = -1;
  std::uint32_t source_ = 0;
};

}  // namespace loopback
