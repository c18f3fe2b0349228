// Binds a socket the way the server's start does (SO_REUSEADDR, so that connections of an
// earlier run in TIME_WAIT do not count) and closes it again. Touches one socket.
#include "service/ListenCheck.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "service/ServiceTexts.h"
#include "service/StartError.h"

namespace service {

void CheckCanListen(std::uint32_t address, const std::string& addressText, int port,
                    const char* portName) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  int error = fd < 0 ? errno : 0;
  if (fd >= 0) {
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    local.sin_addr.s_addr = address;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) error = errno;
    ::close(fd);
  }
  if (error == 0) return;
  if (error == EADDRINUSE) {
    throw EStartError(kExitEnvironment, texts::kPortInUse + std::string(portName) + " " +
                                            std::to_string(port) + texts::kPortInUseEnd);
  }
  throw EStartError(kExitEnvironment,
                    texts::kCannotListen + addressText + texts::kCannotListenPort + portName + " " +
                        std::to_string(port) + texts::kCannotListenEnd + std::strerror(error));
}

}  // namespace service
