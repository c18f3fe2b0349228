// The notification engine behind WSAAsyncSelect, as the socket calls drive it: start and
// stop with the socket layer, and the hooks by which calls re-enable notifications.
// Touches the socket entries' notification flags and the engine's epoll set.
#pragma once

#include <cstdint>

#include "platform/winsock/SocketTable.h"

namespace winsock::detail {

// The epoll set and its watch by the event loop; false with errno set.
bool StartNotifications();
// Drops the watch, the set and the accept retry timer. The sockets are the caller's to close.
void StopNotifications();

// Brings what the epoll set watches for s in line with its entry's flags. False with errno
// set when the set refuses (out of memory or watches).
bool UpdateInterest(SOCKET s, TSocketEntry& entry);
// Takes the entry's descriptor out of the epoll set, before it is closed.
void ForgetSocket(TSocketEntry& entry);

// accept ran out of descriptors: FD_ACCEPT stays off until a socket of ours is closed or a
// slow retry timer runs out, so that a full process does not spin on one waiting connection.
void DeferAccept(SOCKET listener, TSocketEntry& entry);
// A socket of ours was closed: deferred accepts may try again.
void DescriptorFreed();

// How often the event loop has woken the engine so far in this run (for the tests that show
// idle sockets cost nothing).
std::uint64_t WakeUpCount();

}  // namespace winsock::detail
