// The table of sockets and its handle numbers. Touches the table and the start-up count.
#include "platform/winsock/SocketTable.h"

#include "platform/winsock/WinSockErrors.h"

namespace winsock::detail {

SOCKET TSocketTable::Add(int fd, TSocketState state) {
  const SOCKET handle = ++lastHandle_;
  TSocketEntry& entry = entries_[handle];
  entry.Fd = fd;
  entry.State = state;
  return handle;
}

TSocketEntry* TSocketTable::Find(SOCKET s) {
  const auto found = entries_.find(s);
  return found == entries_.end() ? nullptr : &found->second;
}

void TSocketTable::Remove(SOCKET s) { entries_.erase(s); }

TSocketTable& Sockets() {
  static TSocketTable table;
  return table;
}

TSocketEntry* EntryForCall(SOCKET s) {
  if (Sockets().Startups() == 0) {
    Fail(WSANOTINITIALISED);
    return nullptr;
  }
  TSocketEntry* entry = Sockets().Find(s);
  if (entry == nullptr) Fail(WSAENOTSOCK);
  return entry;
}

}  // namespace winsock::detail
