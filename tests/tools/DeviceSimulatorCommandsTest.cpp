// Tests of kestrion-sim's typed commands: each changes what it names, and a line that does not
// parse gives one error line and changes nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "sim/SimCommands.h"

namespace {

using namespace std::chrono_literals;

// The defaulted comparison covers every field, so a command that changes its own value correctly
// but disturbs another one still fails.
struct TSnapshot {
  int inputs, analogA, analogB, version;
  bool silent;
  long delayMs;
  bool operator==(const TSnapshot&) const = default;
};

// The values must stand in the order of TSnapshot's members: the first four are all int, so a swap
// would compile unnoticed.
TSnapshot Take(const sim::TDeviceSimulator& s) {
  return {s.Inputs(), s.Analog(0), s.Analog(1), s.Version(), s.Silent(), s.ReplyDelay().count()};
}

// GoogleTest finds this operator through the type's namespace and uses it to print readable values
// when a comparison fails.
std::ostream& operator<<(std::ostream& out, const TSnapshot& s) {
  return out << "inputs " << s.inputs << " A " << s.analogA << " B " << s.analogB << " version "
             << s.version << " silent " << s.silent << " delay " << s.delayMs;
}

class DeviceSimulatorCommandsTest : public ::testing::Test {
 protected:
  DeviceSimulatorCommandsTest() { Reset(); }
  // Sets every value a snapshot holds. The two analog channels differ, so mixing them up shows,
  // and 0x0F has lines both on and off, so switching in either direction can be seen.
  void Reset() {
    simulator_.SetInputs(0x0F);
    simulator_.SetAnalog(0, 10);
    simulator_.SetAnalog(1, 20);
    simulator_.SetVersion(1);
    simulator_.SetSilent(false);
    simulator_.SetReplyDelay(0ms);
  }
  sim::TDeviceSimulator simulator_;
};

struct TGoodCase {
  const char* line;
  TSnapshot after;  // starting from inputs 0x0F, A 10, B 20, version 1, not silent, no delay
};

TEST_F(DeviceSimulatorCommandsTest, EachCommandChangesWhatItNames) {
  // Single inputs change one bit of 0x0F: switching 7 on adds 0x80 and gives 0x8F, switching 0 off
  // clears 0x01 and gives 0x0E, and 3 is already on. An empty line counts as a successful command
  // that does nothing.
  const TGoodCase cases[] = {
      {"inputs 0xA5", {0xA5, 10, 20, 1, false, 0}},
      {"inputs 0b10000001", {0x81, 10, 20, 1, false, 0}},
      {"  INPUTS   255 ", {0xFF, 10, 20, 1, false, 0}},
      {"input 7 on", {0x8F, 10, 20, 1, false, 0}},
      {"input 0 off", {0x0E, 10, 20, 1, false, 0}},
      {"input 3 on", {0x0F, 10, 20, 1, false, 0}},
      {"analog a 128", {0x0F, 128, 20, 1, false, 0}},
      {"analog B 0xff", {0x0F, 10, 255, 1, false, 0}},
      {"silent on", {0x0F, 10, 20, 1, true, 0}},
      {"delay 150", {0x0F, 10, 20, 1, false, 150}},
      {"version 7", {0x0F, 10, 20, 7, false, 0}},
      {"status", {0x0F, 10, 20, 1, false, 0}},
      {"", {0x0F, 10, 20, 1, false, 0}},
  };
  for (const TGoodCase& c : cases) {
    // Without this, the changes of earlier rows would add up and the expected snapshots would no
    // longer fit.
    Reset();
    sim::TCommandResult result = sim::ExecuteCommand(simulator_, c.line);
    EXPECT_TRUE(result.Ok) << c.line << ": " << result.Message;
    EXPECT_FALSE(result.Quit) << c.line;
    EXPECT_EQ(Take(simulator_), c.after) << c.line;
  }
}

TEST_F(DeviceSimulatorCommandsTest, BadLinesGiveOneErrorLineAndChangeNothing) {
  // The numbers fail in different ways: 256 does not fit a byte, "0b102" has a digit that is not
  // binary, "12ab" has trailing text, "0x" has no digits, and the last one exceeds even 64 bits,
  // so it must not wrap into range.
  const char* lines[] = {
      "inputs",       "inputs 256",  "inputs 0x1FF",  "inputs -1",
      "inputs 0b102", "inputs 12ab", "inputs 0x",     "inputs 1 2",
      "input 8 on",   "input 3",     "input 3 maybe", "analog c 5",
      "analog a 300", "analog a",    "silent",        "silent yes",
      "delay",        "delay 60001", "delay -5",      "version 256",
      "status now",   "quit now",    "frobnicate",    "inputs 99999999999999999999",
  };
  // One snapshot serves all lines, since none of them may change anything; no reset is needed
  // between them.
  const TSnapshot before = Take(simulator_);
  for (const char* line : lines) {
    sim::TCommandResult result = sim::ExecuteCommand(simulator_, line);
    EXPECT_FALSE(result.Ok) << line;
    EXPECT_FALSE(result.Quit) << line;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(result.Message.rfind("Fehler: ", 0), 0u) << line << ": " << result.Message;
    EXPECT_EQ(result.Message.find('\n'), std::string::npos) << line;
    EXPECT_EQ(Take(simulator_), before) << line;
  }
}

TEST_F(DeviceSimulatorCommandsTest, QuitEndsAndSilentOffAnswersAgain) {
  // Quitting is only reported in the result; the simulator itself goes on taking the commands
  // below.
  EXPECT_TRUE(sim::ExecuteCommand(simulator_, "quit").Quit);
  // The fixture starts not silent, so without this step the final check would pass even if "silent
  // off" did nothing.
  sim::ExecuteCommand(simulator_, "silent on");
  sim::ExecuteCommand(simulator_, "silent off");
  EXPECT_FALSE(simulator_.Silent());
}

TEST_F(DeviceSimulatorCommandsTest, StatusShowsTheValues) {
  sim::ExecuteCommand(simulator_, "inputs 0xA5");
  // 0xA5 is 10100101 in binary, which reads the same from both ends. The analog values are the
  // fixture's 10 and 20.
  std::string status = sim::ExecuteCommand(simulator_, "status").Message;
  EXPECT_NE(status.find("10100101"), std::string::npos) << status;
  EXPECT_NE(status.find("Analog A 10"), std::string::npos) << status;
  EXPECT_NE(status.find("Analog B 20"), std::string::npos) << status;
}

}  // namespace
