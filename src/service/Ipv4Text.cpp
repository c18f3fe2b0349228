// A file of its own because the system's socket headers may not meet the socket stand-in's.
#include "service/Ipv4Text.h"

#include <arpa/inet.h>

namespace service {

std::optional<std::uint32_t> ParseIpv4(const std::string& text) {
  in_addr address{};
  if (::inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
  return address.s_addr;
}

}  // namespace service
