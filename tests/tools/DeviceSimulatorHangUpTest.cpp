// The simulator's hang-up and return: its old line reads a hang-up, it comes back on a new
// pseudo-terminal with its values and its outputs off, the typed commands for both, and the
// COM link that follows the line.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include "PseudoTerminal.h"
#include "TempDirectory.h"
#include "sim/DeviceSimulator.h"
#include "sim/PortLink.h"
#include "sim/SimCommands.h"

namespace {

using namespace std::chrono_literals;
using Bytes = pty::TBytes;
namespace fs = std::filesystem;

// What the server's side of a line sees of it: poll's events and whether a read reports a
// hang-up (end of file once the line was hung up, EIO from a pseudo-terminal whose master
// closed).
struct TLineView {
  short events = 0;
  bool readsHangUp = false;
};

TLineView Look(const pty::TTerminalEnd& line) {
  TLineView view;
  pollfd entry{line.Fd(), POLLIN, 0};
  if (::poll(&entry, 1, 1000) > 0) view.events = entry.revents;
  std::uint8_t byte = 0;
  const ssize_t got = ::read(line.Fd(), &byte, 1);
  view.readsHangUp = got == 0 || (got < 0 && errno == EIO);
  return view;
}

TEST(DeviceSimulatorHangUpTest, OldLineReadsAHangUpAndTheNewOneAnswersWithOutputsOff) {
  sim::TDeviceSimulator simulator;
  simulator.SetInputs(0x5A);
  const std::string first = simulator.DevicePath();
  pty::TLineEnd old(first);
  old.Send({0x48, 0x81});
  ASSERT_TRUE(simulator.WaitForReceived(2, 2s));
  ASSERT_EQ(simulator.Outputs(), 0x81);

  simulator.HangUp();
  EXPECT_TRUE(simulator.HungUp());
  EXPECT_EQ(simulator.DevicePath(), "");
  const TLineView view = Look(old);
  EXPECT_TRUE(view.readsHangUp);
  EXPECT_NE(view.events & POLLHUP, 0);
  simulator.HangUp();  // once hung up, nothing more happens

  simulator.ComeBack();
  EXPECT_FALSE(simulator.HungUp());
  ASSERT_NE(simulator.DevicePath(), "");
  EXPECT_EQ(simulator.Outputs(), 0);  // a device that lost its power
  pty::TLineEnd line(simulator.DevicePath());
  line.Send({0x40});
  EXPECT_EQ(line.Receive(1, 2s), Bytes{0x5A});
  EXPECT_TRUE(Look(old).readsHangUp);  // the old line stays hung up
  const std::string second = simulator.DevicePath();
  simulator.ComeBack();  // while the line is up, nothing happens
  EXPECT_EQ(simulator.DevicePath(), second);
}

TEST(DeviceSimulatorHangUpTest, CommandsHangUpAndBringBackOnceEach) {
  sim::TDeviceSimulator simulator;
  struct TStep {
    const char* line;
    bool ok;
    bool hungUp;  // afterwards
  };
  const TStep steps[] = {
      {"back", false, false},  {"hangup now", false, false}, {"hangup", true, true},
      {"hangup", false, true}, {"back", true, false},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.line);
    const sim::TCommandResult result = sim::ExecuteCommand(simulator, step.line);
    EXPECT_EQ(result.Ok, step.ok) << result.Message;
    EXPECT_EQ(simulator.HungUp(), step.hungUp);
    if (!step.ok) {
      EXPECT_EQ(result.Message.rfind("Fehler: ", 0), 0u) << result.Message;
    }
  }
  EXPECT_EQ(sim::StatusText(simulator).find("aufgelegt"), std::string::npos);
  sim::ExecuteCommand(simulator, "hangup");
  EXPECT_NE(sim::StatusText(simulator).find("Leitung aufgelegt"), std::string::npos);
}

class PortLinkFollowsTheLineTest : public ::testing::Test {
 protected:
  TTempDirectory temporary_{"kestrion-follow"};
  const fs::path root_ = temporary_.Path();
};

TEST_F(PortLinkFollowsTheLineTest, RemovedWhileAwayAndPointedAtTheNewLineWhenBack) {
  sim::TDeviceSimulator simulator;
  sim::TPortLink link(root_, 4, simulator.DevicePath());
  simulator.HangUp();
  link.Remove();
  EXPECT_FALSE(fs::exists(fs::symlink_status(link.Path())));

  simulator.ComeBack();
  link.PointTo(simulator.DevicePath());
  EXPECT_EQ(fs::read_symlink(link.Path()), fs::path(simulator.DevicePath()));
  // Once more while the link stands: replaced in place, and nothing temporary is left.
  link.PointTo(root_ / "other");
  EXPECT_EQ(fs::read_symlink(link.Path()), root_ / "other");
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
}

TEST_F(PortLinkFollowsTheLineTest, WhatAUserPutThereMeanwhileIsLeftAlone) {
  sim::TPortLink link(root_, 4, (root_ / "first").string());
  link.Remove();
  std::ofstream(link.Path()) << "mine";
  EXPECT_THROW(link.PointTo((root_ / "second").string()), std::runtime_error);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link.Path())));
  fs::remove(link.Path());
  std::ofstream(root_ / "device") << "x";
  fs::create_symlink(root_ / "device", link.Path());  // a user's link to a real device
  EXPECT_THROW(link.PointTo((root_ / "second").string()), std::runtime_error);
  EXPECT_EQ(fs::read_symlink(link.Path()), root_ / "device");
}

}  // namespace
