// A port that another program holds is left out of the window's port selector; the server's
// line about it is HeldPortTest's.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>

#include <QComboBox>

#include "WindowFixture.h"

namespace {

class HeldPortWindowTest : public TWindowTest {};

TEST_F(HeldPortWindowTest, APortAnotherProgramHoldsIsNamedOnceInTheLogAndLeftOutOfTheList) {
  sim::TDeviceSimulator& held = AddDevice(3);
  AddDevice(5);
  // Another program's hold: its own open file description with the lock a port user takes.
  const int fd = ::open(held.DevicePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);

  OpenWindow();
  const std::string expected =
      "Die Schnittstelle COM3 (" + held.DevicePath() +
      ") ist vorhanden, wird aber von einem anderen Programm verwendet oder ist noch für ein "
      "beendetes Programm gesperrt.";
  const std::vector<std::string> lines = LogLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), expected), 1) << LogText();
  auto* ports = Control<QComboBox>("ComPortComboBox");
  ASSERT_EQ(ports->count(), 1);
  EXPECT_EQ(ports->itemText(0), "COM5");
  ::close(fd);
}

}  // namespace
