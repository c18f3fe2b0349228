// WSAStartup and WSACleanup: the start-up count, the descriptor limit, the notification
// engine's lifetime, and closing whatever sockets a clean-up finds. Touches the socket table.
#include "platform/winsock/SocketTable.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstring>

#include "platform/winsock/AsyncSelect.h"
#include "platform/winsock/WinSockErrors.h"

namespace winsock {

using namespace detail;

namespace {

constexpr WORD kSupportedVersion = MakeWord(1, 1);
constexpr const char* kDescription = "WinSock 1.1 over POSIX sockets and epoll";
constexpr const char* kSystemStatus = "Running";
constexpr unsigned short kMaxSocketsReported = 32767;

// Thousands of clients need thousands of descriptors: the soft limit goes up to the hard one.
// Best effort: a refusal leaves the limit as it was, and accept reports WSAEMFILE in time.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) < 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

void FillData(WSADATA& data) {
  std::memset(&data, 0, sizeof data);
  data.wVersion = kSupportedVersion;
  data.wHighVersion = kSupportedVersion;
  std::strncpy(data.szDescription, kDescription, sizeof data.szDescription - 1);
  std::strncpy(data.szSystemStatus, kSystemStatus, sizeof data.szSystemStatus - 1);
  data.iMaxSockets = kMaxSocketsReported;
  data.iMaxUdpDg = 0;  // no datagram sockets here
  data.lpVendorInfo = nullptr;
}

}  // namespace

int WSAStartup(WORD versionRequested, WSADATA* data) {
  const int major = versionRequested & 0xFF;
  const int minor = versionRequested >> 8;
  if (major < 1 || (major == 1 && minor < 1)) return WSAVERNOTSUPPORTED;
  if (data == nullptr) return WSAEFAULT;
  // Each successful start-up wants its clean-up; the first one sets the layer up.
  if (Sockets().Startups() == 0) {
    RaiseDescriptorLimit();
    if (!StartNotifications()) return WSASYSNOTREADY;
  }
  Sockets().SetStartups(Sockets().Startups() + 1);
  FillData(*data);
  return 0;
}

int WSACleanup() {
  if (Sockets().Startups() == 0) return Fail(WSANOTINITIALISED);
  Sockets().SetStartups(Sockets().Startups() - 1);
  if (Sockets().Startups() > 0) return 0;
  for (auto& [handle, entry] : Sockets().Entries()) {
    ForgetSocket(entry);
    ::close(entry.Fd);
  }
  Sockets().Entries().clear();
  StopNotifications();
  return 0;
}

}  // namespace winsock
