// The inner state of TDeviceSimulator, shared by its set-up file and its serving thread.
// Everything below the mutex is guarded by it; the descriptors change only while no thread
// serves them (set-up, hang-up, coming back).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/DeviceSimulator.h"

namespace sim {

inline constexpr std::uint8_t kCommandVersion = 0x01;
inline constexpr std::uint8_t kCommandInputs = 0x40;
inline constexpr std::uint8_t kCommandAnalogA = 0x3C;
inline constexpr std::uint8_t kCommandAnalogB = 0x3A;
inline constexpr std::uint8_t kCommandOutputs = 0x48;  // followed by the output byte
inline constexpr std::uint8_t kDefaultVersion = 1;

// Namespace-level so that the helpers of both files can name it; TState only derives from it.
struct TDeviceSimulatorState {
  int master = -1;  // non-blocking; the device's end of the line
  int slave = -1;   // held for the simulator's whole life, so the master never sees a hang-up
  int wake = -1;    // eventfd, signalled to end the thread (at a hang-up and at the end)
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;  // received or sent has grown
  std::string devicePath;                   // empty while the line is hung up
  std::uint8_t inputs = 0;
  std::uint8_t analog[2] = {0, 0};  // [0] channel A, [1] channel B
  std::uint8_t outputs = 0;
  std::uint8_t version = kDefaultVersion;
  bool silent = false;
  std::chrono::milliseconds replyDelay{0};
  int lateReplies = 0;  // replies still to be delayed by lateDelay instead of replyDelay
  std::chrono::milliseconds lateDelay{0};
  bool paced = false;  // SetPaced
  std::vector<std::uint8_t> received;
  std::vector<std::uint8_t> sent;
  std::function<void(const std::string&)> onEvent;
  bool awaitingOutputByte = false;  // 0x48 taken, its data byte not yet
};

struct TDeviceSimulator::TState : TDeviceSimulatorState {};

}  // namespace sim
