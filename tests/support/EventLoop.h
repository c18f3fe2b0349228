// The one pump of the window's event loop for tests, benchmarks and the screenshot tool: the
// window runs on the caller's own thread, so every wait for it must deliver its events.
// Every wait ends by its deadline.
#pragma once

#include <chrono>
#include <functional>

namespace loopback {

inline constexpr std::chrono::milliseconds kWaitTimeout{5000};

// Delivers the pending events of this thread, then sleeps for a millisecond.
void Pump();
// Pumps until condition holds; false when timeout passed first.
bool PumpUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = kWaitTimeout);
void PumpFor(std::chrono::milliseconds duration);

}  // namespace loopback
