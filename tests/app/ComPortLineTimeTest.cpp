// LineFreeAt: when the bytes written have left the line, counted from the line's settings,
// since a pseudo-terminal (like a UART's driver) takes them at once whatever the baud rate.
// (A pseudo-terminal keeps 8 data bits and no parity whatever it is told; those cannot vary.)
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "TestPorts.h"
#include "app/ComPortInterface.h"
#include "sim/DeviceSimulator.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

struct TLineCase {
  std::uint32_t baud;
  std::uint8_t dataBits;
  TParity parity;
  TStopBits stopBits;
  std::chrono::nanoseconds perCharacter;
};

class ComPortLineTime : public ::testing::TestWithParam<TLineCase> {
 protected:
  void SetUp() override {
    ports_.Map(1, device_.DevicePath());
    port_.RefreshPorts();
    port_.Open();
  }
  sim::TDeviceSimulator device_;
  TTestPorts ports_;
  TComPortInterface port_;
};

TEST_P(ComPortLineTime, EachWriteAddsItsCharactersBehindTheOnesBefore) {
  const TLineCase& c = GetParam();
  port_.SetBaudRate(c.baud);
  port_.SetByteSize(c.dataBits);
  port_.SetParity(c.parity);
  port_.SetStopBits(c.stopBits);
  const std::uint8_t bytes[40] = {};
  const auto before = TClock::now();
  port_.Write(bytes, sizeof bytes);
  port_.WriteByte(0);  // behind the 40 still on the line
  const auto after = TClock::now();
  // 41 characters from a moment between before and after.
  const auto line = 41 * c.perCharacter;
  EXPECT_GE(port_.LineFreeAt(), before + line - 41ns);  // rounding per write
  EXPECT_LE(port_.LineFreeAt(), after + line);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ComPortLineTime,
    ::testing::Values(TLineCase{19200, 8, paNone, sbTwo, 572917ns},    // the device's: 11 bits
                      TLineCase{9600, 8, paNone, sbOne, 1041667ns},    // 10 bits
                      TLineCase{115200, 8, paNone, sbTwo, 95486ns}));  // 11 bits

TEST(ComPortLineTimeIdle, AWriteOnAnIdleLineCountsFromNow) {
  sim::TDeviceSimulator device;
  TTestPorts ports;
  ports.Map(1, device.DevicePath());
  TComPortInterface port;
  EXPECT_EQ(port.LineFreeAt(), TClock::time_point{});  // nothing written yet
  port.Open();
  port.SetBaudRate(19200);
  port.SetByteSize(8);
  port.SetParity(paNone);
  port.SetStopBits(sbTwo);
  port.WriteByte(0);
  std::this_thread::sleep_for(20ms);  // the line is idle again long before this
  const auto before = TClock::now();
  port.WriteByte(0);
  EXPECT_GE(port.LineFreeAt(), before + 572900ns);
  EXPECT_LE(port.LineFreeAt(), TClock::now() + 573000ns);
}

}  // namespace
