// What accept sets on every connection it hands out, so that a peer that vanished without a
// word (cable pulled, power lost) is found by the kernel and ends as an error: keep-alive
// probes while the connection is idle, and a bound on how long sent data may go unacknowledged.
// Not part of WinSock 1.1, which has no such settings.
#pragma once

#include "platform/net/KeepAlive.h"

namespace winsock {

using TKeepAlive = net::TKeepAlive;

// The values accept sets from now on; the shipped ones (net::TKeepAlive's) until changed.
// Tests shorten them; the program never does.
void SetAcceptedKeepAlive(const TKeepAlive& values);
TKeepAlive AcceptedKeepAlive();

}  // namespace winsock
