// The fuzzer's world, set up once for the whole run: the server core on an event loop without
// a window system, connected to the simulated device in a private COM namespace, its TCP
// server started, and the lines it announces during the current input, read as they come.
#pragma once

#include "app/Server.h"  // first: the WinSock names must come before any system socket header

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ClientModel.h"
#include "TestPorts.h"
#include "platform/vcl/Application.h"
#include "sim/DeviceSimulator.h"

namespace fuzz {

// How long the server waits for a reply in the fuzz world: many times what the simulator
// needs, even under the sanitizers (about 50 µs).
inline constexpr std::chrono::milliseconds kReplyTimeout{2};

struct TWorld {
  int argc = 1;
  char* argv[2] = {const_cast<char*>("protocol_fuzz"), nullptr};
  std::unique_ptr<vcl::TApplication> application;
  std::unique_ptr<TTestPorts> ports;
  std::unique_ptr<sim::TDeviceSimulator> device;
  std::unique_ptr<TKestrionServer> server;
  TFanOut<TLogLine>::TSubscription logWatch;
  TPasswords passwords;    // as a client sends them
  std::uint16_t port = 0;  // the TCP server's, of its last start
  int sockets = -1;        // held between inputs (the listening socket), taken after the first one
  std::vector<std::string> lines;         // logged during this input
  std::map<std::uint16_t, int> switches;  // switch lines per client port, this input
  std::set<std::uint16_t> dropped;        // ports the server closed on its own, this input
};

extern TWorld* World;

void SetUpWorld();
// Starts the server again after a stop, on another port if somebody took its own.
void StartServer();
// One start as a face makes it: the port it had, the passwords of the world.
void StartOnce();
inline std::uint16_t ServerPort() { return World->port; }
// Lets go of what the input left in the world, within the input: libFuzzer takes a run that
// ends with more allocations than frees for a leak, and runs it again under the leak check.
void EndInput();

inline void Pump() { vcl::Application->ProcessMessages(); }
// Runs a call into the server as its event would, under the application's guard: a failure
// is logged, not thrown.
void Guarded(const std::function<void()>& handler);

// Reports a finding with the log of the input, and aborts: libFuzzer keeps the input.
[[noreturn]] void Fault(const std::string& what);

template <class Iterator>
std::string Hex(Iterator begin, Iterator end) {
  std::string text;
  for (Iterator at = begin; at != end; ++at) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(*at));
    text += (text.empty() ? "" : " ") + std::string(digits);
  }
  return text;
}

}  // namespace fuzz
