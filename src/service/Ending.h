// How either mode ends on SIGTERM or SIGINT: one line, the server stopped, the device
// disconnected.
#pragma once

#include "app/Server.h"

namespace service {

void EndOnSignal(TKestrionServer& server, int signal);

}  // namespace service
