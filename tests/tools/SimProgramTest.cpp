// The built kestrion-sim and its COM link: a second simulator that asks for the COM number of
// one that still runs is refused and leaves that one's link alone; once the first has ended,
// the number is free again. Every simulator here uses a port directory of the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "ChildProcess.h"
#include "TempDirectory.h"

namespace {

namespace fs = std::filesystem;

class SimProgramTest : public ::testing::Test {
 protected:
  // kestrion-sim as COM3 of the test's directory; its commands come from the test.
  std::unique_ptr<process::TChildProcess> StartSim() const {
    return std::make_unique<process::TChildProcess>(std::vector<std::string>{
        KESTRION_SIM_PATH, "--com", "3", "--ports-dir", ports_.string(), "--quiet"});
  }
  // The device path the simulator printed ("Gerät: /dev/pts/N").
  static std::string DeviceOf(const std::string& out) {
    const std::string label = "Gerät: ";
    const auto start = out.find(label);
    if (start == std::string::npos) return {};
    return out.substr(start + label.size(), out.find('\n', start) - start - label.size());
  }
  fs::path Link() const { return ports_ / "com3"; }

  TTempDirectory temporary_{"kestrion-sim-program"};
  const fs::path ports_ = temporary_.Path();
};

TEST_F(SimProgramTest, SecondSimulatorOnTheComNumberOfARunningOneIsRefused) {
  auto first = StartSim();
  ASSERT_TRUE(first->WaitForOutput("Bereit."));
  ASSERT_TRUE(fs::is_symlink(Link()));
  const fs::path firstLine = fs::read_symlink(Link());

  const process::TResult second = StartSim()->Finish();
  EXPECT_EQ(second.exitCode, 3) << "the exit code ./run takes for a number in use";
  EXPECT_EQ(second.out.find("Bereit."), std::string::npos) << second.out;
  EXPECT_NE(second.err.find("noch geöffnet"), std::string::npos) << second.err;
  EXPECT_NE(second.err.find("--com"), std::string::npos) << second.err;
  EXPECT_EQ(fs::read_symlink(Link()), firstLine) << "the running simulator lost its link";

  first->WriteStdin("quit\n");
  const process::TResult firstEnd = first->Finish();
  EXPECT_EQ(firstEnd.exitCode, 0) << firstEnd.err;
  EXPECT_EQ(DeviceOf(firstEnd.out), firstLine.string());
  EXPECT_FALSE(fs::exists(fs::symlink_status(Link()))) << "the link outlived its simulator";

  auto third = StartSim();
  ASSERT_TRUE(third->WaitForOutput("Bereit.")) << "the number stayed taken";
  third->WriteStdin("quit\n");
  EXPECT_EQ(third->Finish().exitCode, 0);
}

// A simulator that ended without removing its link (killed) leaves a link to a line that is
// gone: the next one takes the number.
TEST_F(SimProgramTest, LinkOfASimulatorThatWasKilledIsTakenOver) {
  fs::create_directories(ports_);
  fs::create_symlink(ports_ / "pts-of-a-killed-simulator", Link());
  auto sim = StartSim();
  ASSERT_TRUE(sim->WaitForOutput("Bereit."));
  sim->WriteStdin("quit\n");
  const process::TResult end = sim->Finish();
  EXPECT_EQ(end.exitCode, 0) << end.err;
  EXPECT_FALSE(fs::exists(fs::symlink_status(Link())));
}

}  // namespace
