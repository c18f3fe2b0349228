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

namespace detail {

inline constexpr std::uint8_t kCommandVersion = 0x01;
inline constexpr std::uint8_t kCommandInputs = 0x40;
inline constexpr std::uint8_t kCommandAnalogA = 0x3C;
inline constexpr std::uint8_t kCommandAnalogB = 0x3A;
inline constexpr std::uint8_t kCommandOutputs = 0x48;  // followed by the output byte
inline constexpr std::uint8_t kDefaultVersion = 1;

// Outside the class, so that the helpers of both files can name it; TState only derives from
// it.
struct TDeviceSimulatorState {
  int Master = -1;  // non-blocking; the device's end of the line
  int Slave = -1;   // held for the simulator's whole life, so the master never sees a hang-up
  int Wake = -1;    // eventfd, signalled to end the thread (at a hang-up and at the end)
  std::thread Thread;

  mutable std::mutex Mutex;
  mutable std::condition_variable Changed;  // received or sent has grown
  std::string DevicePath;                   // empty while the line is hung up
  std::uint8_t Inputs = 0;
  std::uint8_t Analog[2] = {0, 0};  // [0] channel A, [1] channel B
  std::uint8_t Outputs = 0;
  std::uint8_t Version = kDefaultVersion;
  bool Silent = false;
  std::chrono::milliseconds ReplyDelay{0};
  int LateReplies = 0;  // replies still to be delayed by LateDelay instead of ReplyDelay
  std::chrono::milliseconds LateDelay{0};
  int RepliesBeforeDrop = 0;  // DropReplies: replies still to give before the dropped ones
  int DroppedReplies = 0;     // queries still to leave unanswered after those
  std::chrono::microseconds StrayAfter{0};  // 0: no stray byte after a reply
  std::uint8_t StrayByte = 0;
  bool Paced = false;  // SetPaced
  std::vector<std::uint8_t> Received;
  std::vector<std::uint8_t> Sent;
  std::function<void(const std::string&)> OnEvent;
  bool AwaitingOutputByte = false;  // 0x48 taken, its data byte not yet
};

}  // namespace detail

struct TDeviceSimulator::TState : detail::TDeviceSimulatorState {};

}  // namespace sim
