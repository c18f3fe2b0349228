// TWindowTest: the real main window on the offscreen platform in a private COM namespace,
// with simulated devices mapped as COM ports before the window probes them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TestPorts.h"
#include "app/Main.h"
#include "sim/DeviceSimulator.h"

class TWindowTest : public ::testing::Test {
 protected:
  // A simulated device that stands behind COMn; call before OpenWindow.
  sim::TDeviceSimulator& AddDevice(int comNumber);
  TMainForm& OpenWindow();
  void CloseWindow() { Form.reset(); }

  template <class T>
  T* Control(const char* name) const {
    return Form->Control<T>(name);
  }
  // The message log, line by line (CR LF separated).
  std::vector<std::string> LogLines() const;
  std::string LogText() const;
  std::string LastLogLine() const;
  // Clicks a button the way a user does (mouse press and release at its centre).
  void Click(const char* buttonName);
  // Pumps the event loop until condition holds; false after timeout.
  static bool WaitUntil(const std::function<bool()>& condition,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
  // Pumps the event loop for a while.
  static void Pump(std::chrono::milliseconds duration);

  TTestPorts Ports;
  std::vector<std::unique_ptr<sim::TDeviceSimulator>> Devices;
  std::unique_ptr<TMainForm> Form;
};
