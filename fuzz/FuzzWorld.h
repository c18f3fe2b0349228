// The fuzzer's world, set up once for the whole run: the window on the offscreen platform,
// connected to the simulated device in a private COM namespace, its server started, and the
// lines it logs during the current input, read as they are written.
#pragma once

#include "app/Main.h"  // first: the WinSock names must come before any system socket header

#include <cstdint>
#include <cstdio>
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

struct TWorld {
  int argc = 1;
  char* argv[2] = {const_cast<char*>("protocol_fuzz"), nullptr};
  std::unique_ptr<vcl::TApplication> application;
  std::unique_ptr<TTestPorts> ports;
  std::unique_ptr<sim::TDeviceSimulator> device;
  std::unique_ptr<TMainForm> form;
  TPasswords passwords;
  int sockets = -1;  // held between inputs (the listening socket), taken after the first one
  std::vector<std::string> lines;         // logged during this input
  std::map<std::uint16_t, int> switches;  // switch lines per client port, this input
  std::set<std::uint16_t> dropped;        // ports the server closed on its own, this input
};

extern TWorld* World;

void SetUpWorld();
// Starts the server again after a stop, on another port if somebody took its own.
void StartServer();
std::uint16_t ServerPort();

inline void Pump() { vcl::Application->ProcessMessages(); }
// Runs a handler of the window as its event would, under the application's guard.
void Guarded(void (TMainForm::*handler)(vcl::TObject*));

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
