// Start-up names every port that another program holds, once, as a warning, instead of
// leaving it out of the ports without a word. What the window's port selector lists is
// HeldPortWindowTest's.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>

#include "ServerFixture.h"

namespace {

class HeldPortTest : public TServerTest {
 protected:
  // The test maps its own devices before the server probes them.
  void SetUp() override {}
};

TEST_F(HeldPortTest, APortAnotherProgramHoldsIsNamedOnceInTheLogAndLeftOutOfThePorts) {
  sim::TDeviceSimulator& held = AddDevice(3);
  AddDevice(5);
  // Another program's hold: its own open file description with the lock a port user takes.
  const int fd = ::open(held.DevicePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);

  MakeServer();
  const std::string expected =
      "Die Schnittstelle COM3 (" + held.DevicePath() +
      ") ist vorhanden, wird aber von einem anderen Programm verwendet oder ist noch für ein "
      "beendetes Programm gesperrt.";
  const std::vector<std::string> lines = LogLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), expected), 1) << LogText();
  const auto line = std::find_if(Log.begin(), Log.end(),
                                 [&](const TLogLine& logged) { return logged.Text == expected; });
  ASSERT_NE(line, Log.end());
  EXPECT_EQ(line->Severity, TSeverity::Warning);
  const TComPorts& ports = Server->DeviceObject().Ports;
  ASSERT_EQ(ports.Count(), 1);
  EXPECT_EQ(ports.Items(0).Name, "COM5");
  ::close(fd);
}

}  // namespace
