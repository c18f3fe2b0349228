// The web face's bounds: what one peer, one address and all peers together may take of the
// server, and how long a session lives. The defaults serve a page and scripts on a network;
// tests shorten the times.
#pragma once

#include <chrono>
#include <cstddef>

struct TWebLimits {
  int Backlog = 4096;                                // connections the kernel queues before accept
  std::size_t Connections = 2048;                    // open at once, from all addresses
  std::size_t ConnectionsPerAddress = 256;           // open at once from one IPv4 address
  std::size_t HeaderBytes = 8192;                    // request line and headers of one request
  std::size_t BodyBytes = 16384;                     // body of one request
  std::size_t WriteBacklog = 1 << 20;                // bytes unsent to one peer, then it is closed
  std::chrono::milliseconds RequestDeadline{10000};  // first byte to last of a request
  std::chrono::milliseconds IdleTimeout{30000};      // a connection without a request
  std::chrono::milliseconds HandshakeDeadline{10000};       // HTTPS: the TLS handshake
  std::chrono::milliseconds SessionIdle{12 * 3600 * 1000};  // a session unused this long ends
  std::size_t Sessions = 1000;  // at most; the longest unused goes first
  int LoginFailures = 5;        // per address and window, then 429
  std::chrono::milliseconds LoginWindow{60000};
  std::size_t ViewerBacklog = 256 * 1024;  // bytes unsent to one live view, then it is closed
};
