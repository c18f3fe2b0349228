// What a server sets on every connection it accepts, so that a peer that vanished without a
// word (cable pulled, power lost) is found by the kernel and ends as an error: keep-alive
// probes while the connection is idle, and a bound on how long sent data may go
// unacknowledged. Touches nothing but the socket options of the descriptor given.
#pragma once

#include <chrono>
#include <optional>

namespace net {

struct TKeepAlive {
  std::chrono::seconds Idle{30};                 // quiet time before the first probe
  std::chrono::seconds Interval{10};             // between unanswered probes
  int Probes = 3;                                // unanswered probes that end the connection
  std::chrono::milliseconds UserTimeout{60000};  // data unacknowledged this long ends it
};

// What an accepted connection carries: keep-alive where asked for (none: the kernel's
// defaults, no probes), and TCP_NODELAY where asked for, so that a small reply that follows
// an unacknowledged one does not wait for the peer's delayed acknowledgement (up to 40 ms).
struct TConnectionOptions {
  std::optional<TKeepAlive> KeepAlive;
  bool NoDelay = false;
};

// 0, or the errno of the option the socket refused.
int ApplyConnectionOptions(int fd, const TConnectionOptions& options);

}  // namespace net
