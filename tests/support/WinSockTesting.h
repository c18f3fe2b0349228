// Hooks for tests of the socket layer and of the window that uses it: a failing start-up,
// and a look at the descriptors behind the handles. Test-only, so they live here and not in
// the socket layer: the start-up failure wraps WSAStartup at link time, the rest reads the
// layer's table. Touches nothing of the layer's state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/winsock/WinSock.h"

namespace winsock {

// The next WSAStartup returns code (say WSAVERNOTSUPPORTED) without initialising anything.
void FailNextStartup(int code);

// The operating-system descriptor behind s; -1 when s is no open socket of ours.
int DescriptorOf(SOCKET s);
// Without pumping the event loop: true once the kernel has settled a peer's reset on s (its
// descriptor reports the hang-up), which the socket layer has not passed on yet; false after
// the tests' usual wait.
bool ResetArrived(SOCKET s);
// How many sockets are open (0 outside a start-up).
std::size_t OpenSocketCount();
// How often the event loop has woken the notification engine in this run; a socket with
// nothing to report must not raise it.
std::uint64_t NotificationWakeUps();

}  // namespace winsock
