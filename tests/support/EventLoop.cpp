// The event-loop pump. Touches nothing but the application's event queue.
#include "EventLoop.h"

#include <thread>

#include "platform/vcl/Application.h"

namespace loopback {

namespace {

using TClock = std::chrono::steady_clock;

}  // namespace

void Pump() {
  vcl::Application->ProcessMessages();
  // Keeps the waiting loops from spinning at full load between two rounds of events.
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = TClock::now() + timeout;
  // The condition is tested before the deadline: one that already holds gives true without
  // pumping, even with a time-out of 0.
  while (!condition()) {
    if (TClock::now() >= deadline) return false;
    Pump();
  }
  return true;
}

void PumpFor(std::chrono::milliseconds duration) {
  const auto deadline = TClock::now() + duration;
  while (TClock::now() < deadline) Pump();
}

}  // namespace loopback
