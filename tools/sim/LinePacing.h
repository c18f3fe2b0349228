// The simulator's paced line: when a byte from the server has fully arrived and when a reply
// has reached the server, one character time (TDeviceSimulator::kCharacterTime) per byte in
// each direction, as on the 19200-baud 8N2 line of the real device.
#pragma once

#include <algorithm>
#include <chrono>

#include "sim/DeviceSimulator.h"

namespace sim::detail {

using TLineTime = std::chrono::steady_clock::time_point;

// Each direction carries one character at a time; a byte waits for the one before it.
struct TLineClock {
  TLineTime ReceivedUntil{};  // the last byte taken from the server has arrived by then
  TLineTime SentUntil{};      // the last reply has reached the server by then

  // A byte that the driver handed over at `read` has arrived by the time returned.
  TLineTime Receive(TLineTime read) {
    ReceivedUntil = std::max(read, ReceivedUntil) + TDeviceSimulator::kCharacterTime;
    return ReceivedUntil;
  }
  // A reply ready to go at `ready` has reached the server by the time returned.
  TLineTime Send(TLineTime ready) {
    SentUntil = std::max(ready, SentUntil) + TDeviceSimulator::kCharacterTime;
    return SentUntil;
  }
};

}  // namespace sim::detail
