// The connection options, one setsockopt each. Touches the descriptor's options only.
#include "platform/net/KeepAlive.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

namespace net {

namespace {

int Set(int fd, int level, int name, int value) {
  return ::setsockopt(fd, level, name, &value, sizeof value) < 0 ? errno : 0;
}

}  // namespace

int ApplyConnectionOptions(int fd, const TConnectionOptions& options) {
  if (options.NoDelay) {
    if (const int error = Set(fd, IPPROTO_TCP, TCP_NODELAY, 1)) return error;
  }
  if (!options.KeepAlive) return 0;
  const TKeepAlive& values = *options.KeepAlive;
  const int settings[][3] = {
      {SOL_SOCKET, SO_KEEPALIVE, 1},
      {IPPROTO_TCP, TCP_KEEPIDLE, static_cast<int>(values.Idle.count())},
      {IPPROTO_TCP, TCP_KEEPINTVL, static_cast<int>(values.Interval.count())},
      {IPPROTO_TCP, TCP_KEEPCNT, values.Probes},
      {IPPROTO_TCP, TCP_USER_TIMEOUT, static_cast<int>(values.UserTimeout.count())},
  };
  for (const auto& [level, name, value] : settings) {
    if (const int error = Set(fd, level, name, value)) return error;
  }
  return 0;
}

}  // namespace net
