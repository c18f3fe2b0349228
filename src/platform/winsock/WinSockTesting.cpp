// The test hooks that only read the socket layer's state (FailNextStartup lives with
// WSAStartup). Touches nothing; reads the table and the engine's wake-up count.
#include "platform/winsock/WinSockTesting.h"

#include "platform/winsock/AsyncSelect.h"
#include "platform/winsock/SocketTable.h"

namespace winsock {

int DescriptorOf(SOCKET s) {
  const detail::TSocketEntry* entry = detail::Sockets().Find(s);
  return entry == nullptr ? -1 : entry->Fd;
}

std::size_t OpenSocketCount() { return detail::Sockets().Entries().size(); }

std::uint64_t NotificationWakeUps() { return detail::WakeUpCount(); }

}  // namespace winsock
