// TWindowTest: the real main window on the offscreen platform, as the face of a server
// object of its own, in a private COM namespace, with simulated devices mapped as COM ports
// before the server probes them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "EventLoop.h"
#include "TestPorts.h"
#include "sim/DeviceSimulator.h"
#include "window/Main.h"

class TWindowTest : public ::testing::Test {
 protected:
  // A simulated device that stands behind COMn; call before OpenWindow.
  sim::TDeviceSimulator& AddDevice(int comNumber);
  // The server object, then the window on it (whose FormCreate starts the server up).
  TMainForm& OpenWindow();
  void CloseWindow() {
    Form.reset();
    Server.reset();
  }

  template <class T>
  T* Control(const char* name) const {
    return Form->Control<T>(name);
  }
  // The message log, line by line (CR LF separated).
  std::vector<std::string> LogLines() const;
  std::string LogText() const;
  std::string LastLogLine() const;
  // One poll tick of the server, as its timer gives it, until its exchanges are done.
  void Poll();
  // Clicks a button the way a user does (mouse press and release at its centre).
  void Click(const char* buttonName);

  // The colour in the middle of an LED image ("InputLine" or "OutputLine", 0 to 7), as RGB.
  std::uint32_t LedColour(const char* kind, int line) const;
  static constexpr std::uint32_t kGreenOn = 0x00FF00, kGreenOff = 0x008000, kRedOn = 0xFF0000,
                                 kRedOff = 0x800000, kGray = 0x808080;

  TTestPorts Ports;
  std::vector<std::unique_ptr<sim::TDeviceSimulator>> Devices;
  std::unique_ptr<TKestrionServer> Server;
  std::unique_ptr<TMainForm> Form;
};
