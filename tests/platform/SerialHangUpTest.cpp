// The serial stand-in on a line that hung up: every call that uses the line fails with the
// one error of a device that went away, so that the port layer can tell it from a silent
// device (which reads nothing, without an error) and from a failing one.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>

#include "Checks.h"
#include "TestPorts.h"
#include "platform/serial/Serial.h"
#include "sim/DeviceSimulator.h"

namespace {

using namespace win32;
using namespace std::chrono_literals;

struct TLineCall {
  const char* name;
  std::function<BOOL(HANDLE)> call;
};

const TLineCall kLineCalls[] = {
    {"ReadFile",
     [](HANDLE h) {
       std::uint8_t byte = 0;
       DWORD count = 99;
       return ReadFile(h, &byte, 1, &count, nullptr);
     }},
    {"WriteFile",
     [](HANDLE h) {
       const std::uint8_t command = 0x40;
       DWORD count = 99;
       return WriteFile(h, &command, 1, &count, nullptr);
     }},
    {"PurgeComm", [](HANDLE h) { return PurgeComm(h, PURGE_RXCLEAR); }},
};

class SerialHangUpTest : public ::testing::Test {
 protected:
  SerialHangUpTest() { ports_.Map(4, device_.DevicePath()); }
  // COM4 opened, with a 200 ms read, and used once, as a connected port is.
  HANDLE OpenUsed() {
    const HANDLE handle = checks::OpenComPort("COM4");
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    COMMTIMEOUTS timeouts;
    timeouts.ReadTotalTimeoutConstant = 200;
    EXPECT_TRUE(SetCommTimeouts(handle, &timeouts));
    EXPECT_TRUE(PurgeComm(handle, PURGE_RXCLEAR)) << GetLastError();
    return handle;
  }

  TTestPorts ports_;
  sim::TDeviceSimulator device_;
};

TEST_F(SerialHangUpTest, EveryCallOnTheLineReportsTheDeviceRemoved) {
  const HANDLE handle = OpenUsed();
  device_.HangUp();
  for (int round = 0; round < 2; ++round) {  // and again: no call passes for a quiet line
    for (const TLineCall& c : kLineCalls) {
      SCOPED_TRACE(std::string(c.name) + " round " + std::to_string(round));
      SetLastError(ERROR_SUCCESS);
      EXPECT_FALSE(c.call(handle));
      EXPECT_EQ(GetLastError(), ERROR_DEVICE_REMOVED);
    }
  }
  EXPECT_TRUE(CloseHandle(handle)) << GetLastError();
}

TEST_F(SerialHangUpTest, ASilentDeviceIsNoHangUp) {
  const HANDLE handle = OpenUsed();
  device_.SetSilent(true);
  for (const TLineCall& c : kLineCalls) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.call(handle)) << GetLastError();
  }
  EXPECT_TRUE(CloseHandle(handle));
}

}  // namespace
