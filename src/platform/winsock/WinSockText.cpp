// Byte order and the dotted-decimal address text. Kept apart from the system socket headers
// on purpose: the C library defines htons and friends as macros that would rewrite these
// definitions. Touches the calling thread's inet_ntoa buffer only.
#include <bit>
#include <cstdio>

#include "platform/winsock/WinSock.h"

namespace winsock {

namespace {

constexpr bool kHostIsNetworkOrder = std::endian::native == std::endian::big;

}  // namespace

u_short htons(u_short host) {
  if constexpr (kHostIsNetworkOrder) return host;
  return __builtin_bswap16(host);
}

u_short ntohs(u_short network) { return htons(network); }

std::uint32_t htonl(std::uint32_t host) {
  if constexpr (kHostIsNetworkOrder) return host;
  return __builtin_bswap32(host);
}

std::uint32_t ntohl(std::uint32_t network) { return htonl(network); }

char* inet_ntoa(in_addr address) {
  thread_local char text[16];  // "255.255.255.255" and its zero
  const auto* bytes = reinterpret_cast<const unsigned char*>(&address.s_addr);
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
  return text;
}

}  // namespace winsock
