// The broker address parser and the names derived from the options.
// Touches nothing but its arguments.
#include "bridges/mqtt/MqttAddress.h"

#include <algorithm>
#include <charconv>

#include <unistd.h>

#include "bridges/mqtt/MqttTexts.h"
#include "platform/vcl/Exception.h"

namespace {

constexpr std::uint16_t kPlainPort = 1883;
constexpr std::uint16_t kTlsPort = 8883;

[[noreturn]] void RaiseBadBroker() { throw vcl::Exception(texts::kMqttBadBroker); }

// Blanks, control characters and brackets have no place in a host name or address.
bool IsHostText(std::string_view host) {
  // Going through unsigned char keeps UTF-8 bytes above 0x7F from counting as negative and so as
  // control characters. A colon passes, because a bare IPv6 address is made of them.
  return !host.empty() && std::none_of(host.begin(), host.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= ' ' || byte == 0x7F || c == '[' || c == ']' || c == '/';
  });
}

std::uint16_t PortOf(std::string_view text) {
  // Five digits at most cannot overflow the unsigned below, so the result of from_chars needs no
  // check. 99999 gets through here and is refused by the range check.
  if (text.empty() || text.size() > 5 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    RaiseBadBroker();
  }
  unsigned value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value < 1 || value > 65535) RaiseBadBroker();
  return static_cast<std::uint16_t>(value);
}

}  // namespace

TMqttBrokerAddress ParseMqttBroker(std::string_view text) {
  TMqttBrokerAddress address;
  std::string_view host = text;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    // "[::1]:8883" has its closing bracket at 4: the host is the three characters from 1, "::1",
    // and the rest ":8883" gives the port "8883".
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) RaiseBadBroker();
    host = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') RaiseBadBroker();
      port = rest.substr(1);
      // An empty port means "none given" further down, so a trailing colon has to be refused here.
      if (port.empty()) RaiseBadBroker();
    }
  } else if (std::count(text.begin(), text.end(), ':') == 1) {
    const std::size_t colon = text.find(':');
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (port.empty()) RaiseBadBroker();
  }
  if (!IsHostText(host)) RaiseBadBroker();
  address.Host = std::string(host);
  // PortOf never returns 0, so a Port of 0 can only mean that none was given.
  if (!port.empty()) address.Port = PortOf(port);
  return address;
}

std::uint16_t MqttBrokerPort(const TMqttOptions& options) {
  if (options.BrokerPort != 0) return options.BrokerPort;
  return options.CaFile.empty() ? kPlainPort : kTlsPort;
}

std::string MqttBrokerText(const std::string& host, std::uint16_t port) {
  const std::string shown = host.find(':') == std::string::npos ? host : "[" + host + "]";
  return shown + ":" + std::to_string(port);
}

std::string DefaultMqttClientId(const std::string& hostName, std::uint16_t tcpPort) {
  return "kestrion-server-" + hostName + "-" + std::to_string(tcpPort);
}

std::string LocalHostName() {
  char name[256] = {};
  // One byte less than the array is offered, so that a name cut short still ends in the zero set
  // above.
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}
