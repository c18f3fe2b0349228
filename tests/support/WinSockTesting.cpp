// The socket layer's test hooks. FailNextStartup works by the linker's --wrap of WSAStartup
// (see tests/CMakeLists.txt): every call of it in a test program comes here first. The others
// read the layer's table and its engine's wake-up count.
#include "WinSockTesting.h"

#include "platform/winsock/AsyncSelect.h"
#include "platform/winsock/SocketTable.h"

#include <poll.h>

#include <chrono>
#include <thread>

#include "EventLoop.h"

// The wrapped WSAStartup and the original, by their linker names.
int WrappedWSAStartup(winsock::WORD versionRequested,
                      winsock::WSADATA* data) asm("__wrap__ZN7winsock10WSAStartupEtPNS_7WSADATAE");
int RealWSAStartup(winsock::WORD versionRequested,
                   winsock::WSADATA* data) asm("__real__ZN7winsock10WSAStartupEtPNS_7WSADATAE");

namespace {

int failNextStartup = 0;  // the code the next WSAStartup returns; 0: none

}  // namespace

int WrappedWSAStartup(winsock::WORD versionRequested, winsock::WSADATA* data) {
  if (failNextStartup != 0) {
    const int code = failNextStartup;
    failNextStartup = 0;
    return code;
  }
  return RealWSAStartup(versionRequested, data);
}

namespace winsock {

void FailNextStartup(int code) { failNextStartup = code; }

int DescriptorOf(SOCKET s) {
  const detail::TSocketEntry* entry = detail::Sockets().Find(s);
  return entry == nullptr ? -1 : entry->Fd;
}

bool ResetArrived(SOCKET s) {
  const int fd = DescriptorOf(s);
  if (fd < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + loopback::kWaitTimeout;
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 0) == 1 && (ready.revents & (POLLHUP | POLLERR)) != 0) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::size_t OpenSocketCount() { return detail::Sockets().Entries().size(); }

std::uint64_t NotificationWakeUps() { return detail::WakeUpCount(); }

}  // namespace winsock
