// IPv4 addresses as the options give them: four decimal numbers with dots, nothing else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace service {

// In network byte order; nothing for any other text (inet_pton refuses the octal, hex and
// short forms that inet_aton would take).
std::optional<std::uint32_t> ParseIpv4(const std::string& text);

}  // namespace service
