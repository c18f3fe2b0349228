// Tests of kestrion-sim's COM port link: created and removed, stale links replaced, and what a
// user put there (a file, a link to a real device) or a running simulator's link left alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "TempDirectory.h"
#include "sim/DeviceSimulator.h"
#include "sim/PortLink.h"

namespace {

namespace fs = std::filesystem;

class DeviceSimulatorPortLinkTest : public ::testing::Test {
 protected:
  DeviceSimulatorPortLinkTest() { std::ofstream(root_ / "device") << "x"; }

  TTempDirectory temporary_{"kestrion-link"};
  const fs::path root_ = temporary_.Path();
  const fs::path ports_ = root_ / "nested" / "ports";       // does not exist yet
  const std::string device_ = (root_ / "device").string();  // stands for the simulator's line
};

TEST_F(DeviceSimulatorPortLinkTest, CreatesTheDirectoryAndTheLinkAndRemovesTheLinkAtTheEnd) {
  {
    sim::TPortLink link(ports_, 3, device_);
    EXPECT_EQ(link.Path(), ports_ / "com3");
    EXPECT_EQ(fs::read_symlink(ports_ / "com3"), fs::path(device_));
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(ports_ / "com3")));
  EXPECT_TRUE(fs::is_directory(ports_));
}

TEST_F(DeviceSimulatorPortLinkTest, ReplacesStaleLinks) {
  fs::create_directories(ports_);
  fs::create_symlink(root_ / "gone", ports_ / "com1");
  fs::create_symlink("/dev/pts/4242", ports_ / "com2");  // a former simulator's
  sim::TPortLink first(ports_, 1, device_);
  sim::TPortLink second(ports_, 2, device_);
  EXPECT_EQ(fs::read_symlink(ports_ / "com1"), fs::path(device_));
  EXPECT_EQ(fs::read_symlink(ports_ / "com2"), fs::path(device_));
}

TEST_F(DeviceSimulatorPortLinkTest, RefusesToReplaceAFileOrALinkToAnotherDevice) {
  fs::create_directories(ports_);
  std::ofstream(ports_ / "com1") << "mine";
  std::ofstream(root_ / "usb-adapter") << "y";
  fs::create_symlink(root_ / "usb-adapter", ports_ / "com2");
  EXPECT_THROW(sim::TPortLink(ports_, 1, device_), std::runtime_error);
  EXPECT_THROW(sim::TPortLink(ports_, 2, device_), std::runtime_error);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(ports_ / "com1")));
  EXPECT_EQ(fs::read_symlink(ports_ / "com2"), root_ / "usb-adapter");
}

// A second simulator must not take the COM number of one that still runs: the first one's
// line would vanish from under the server.
TEST_F(DeviceSimulatorPortLinkTest, RefusesALinkToTheLineOfASimulatorThatStillRuns) {
  sim::TDeviceSimulator running;
  fs::create_directories(ports_);
  fs::create_symlink(running.DevicePath(), ports_ / "com4");
  try {
    sim::TPortLink link(ports_, 4, device_);
    ADD_FAILURE() << "the link was taken";
  } catch (const std::runtime_error& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find(running.DevicePath()), std::string::npos) << message;
    EXPECT_NE(message.find("noch geöffnet"), std::string::npos) << message;
    EXPECT_NE(message.find("--com"), std::string::npos) << message;
  }
  EXPECT_EQ(fs::read_symlink(ports_ / "com4"), fs::path(running.DevicePath()));
}

TEST_F(DeviceSimulatorPortLinkTest, LeavesALinkThatSomeoneElseHasTakenOver) {
  {
    sim::TPortLink link(ports_, 5, device_);
    fs::remove(ports_ / "com5");
    fs::create_symlink("/dev/pts/77", ports_ / "com5");  // a second simulator took COM5
  }
  EXPECT_EQ(fs::read_symlink(ports_ / "com5"), fs::path("/dev/pts/77"));
}

}  // namespace
