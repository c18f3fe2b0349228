// TListener: one listening TCP socket on the event loop, the part every network face of ours
// beyond the socket stand-in listens with. It binds, listens with the backlog its user asks
// for, accepts without blocking and hands each connection over (non-blocking, close-on-exec,
// with the options asked for); while descriptors run out it stops accepting and tries again
// a second later, so that a full process does not spin on one waiting connection. It knows
// nothing of the protocol spoken on the connections.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/net/KeepAlive.h"

namespace vcl {
class TDescriptorWatch;
class TTimer;
}  // namespace vcl

namespace net {

struct TListenOptions {
  std::uint32_t Address = 0;  // IPv4, network byte order
  std::uint16_t Port = 0;
  int Backlog = 16;
  TConnectionOptions Connection;  // what every accepted connection carries
};

// A connection just accepted; its user owns Socket from now on.
struct TAccepted {
  int Socket = -1;
  std::uint32_t Address = 0;  // IPv4, network byte order
  std::uint16_t Port = 0;     // host byte order
  std::string AddressText;    // dotted decimal
};

class TListener {
 public:
  static constexpr int kAcceptsPerWake = 16;  // then the other sockets get their turn
  static constexpr std::uint32_t kAcceptRetryMs = 1000;

  // accepted: each connection. outOfRoom: an accept found no descriptor or memory (the
  // errno), once per spell until a connection is accepted again.
  TListener(std::function<void(const TAccepted&)> accepted,
            std::function<void(int error)> outOfRoom);
  ~TListener();  // closes the socket
  TListener(const TListener&) = delete;
  TListener& operator=(const TListener&) = delete;

  // 0 once listening, or the errno of the step that failed (nothing is left open then).
  int Listen(const TListenOptions& options);
  void Close();
  bool IsListening() const { return socket_ >= 0; }

 private:
  void AcceptWaiting();
  void Pause(int error);
  void Resume();

  std::function<void(const TAccepted&)> accepted_;
  std::function<void(int)> outOfRoom_;
  TConnectionOptions connection_;
  int socket_ = -1;                               // owned; -1 while closed
  std::unique_ptr<vcl::TDescriptorWatch> watch_;  // of socket_, while accepting
  std::unique_ptr<vcl::TTimer> retryTimer_;       // while paused
  bool outOfRoomReported_ = false;
};

// Why a socket call failed, as a user reads it: the one errno table of the network faces.
std::string ErrorReason(int error);

}  // namespace net
