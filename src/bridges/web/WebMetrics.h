// /metrics: the Prometheus text format (0.0.4) of the device, the clients, the server's
// counters, the build and the process, with the names Prometheus' naming practice asks for.
// Reads what it is given and /proc/self; keeps nothing.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "app/ServerCounters.h"
#include "app/ServerEvents.h"

namespace web {

struct TMetricsInput {
  TDeviceState State;
  std::map<std::string, std::size_t> ClientsByProtocol;  // every protocol the face knows of
  const TServerCounters* Counters = nullptr;
  std::string Version;
};

// The exposition; the process_* metrics are read from /proc/self at the call.
std::string MetricsText(const TMetricsInput& input);

}  // namespace web
