// The wire protocol's numbers as deployed clients speak them: a change to any of them breaks
// every client in the field, so they are pinned here byte for byte, apart from the header.
#include <gtest/gtest.h>

#include <cstdint>

#include "protocol/WireProtocol.h"

namespace {

TEST(WireProtocol, KeepsTheDeployedNumbers) {
  EXPECT_EQ(protocol::kDefaultPort, 24505);
  EXPECT_EQ(protocol::kPasswordEnd, 0x00);
  EXPECT_EQ(protocol::kPasswordLimit, 1024u);
  EXPECT_EQ(protocol::kRightsNone, 0);
  EXPECT_EQ(protocol::kRightsRead, 1);
  EXPECT_EQ(protocol::kRightsReadWrite, 2);
  EXPECT_EQ(protocol::MakeStateRecord(0x11, 0x22, 0x33, 0x44),
            (protocol::TStateRecord{0x11, 0x22, 0x33, 0x44}));
  const protocol::TStateRecord record{0x11, 0x22, 0x33, 0x44};
  EXPECT_EQ(record[protocol::kRecordInputs], 0x11);
  EXPECT_EQ(record[protocol::kRecordOutputs], 0x22);
  EXPECT_EQ(record[protocol::kRecordAnalogA], 0x33);
  EXPECT_EQ(record[protocol::kRecordAnalogB], 0x44);
}

TEST(WireProtocol, SwitchCommandsAreTheDeployedBytes) {
  const struct {
    int line;
    bool on;
    std::uint8_t byte;
  } cases[] = {{0, false, 0x00}, {0, true, 0x08}, {3, true, 0x0B},
               {3, false, 0x03}, {7, true, 0x0F}, {7, false, 0x07}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.line) + (c.on ? " on" : " off"));
    EXPECT_EQ(protocol::SwitchCommand(c.line, c.on), c.byte);
    EXPECT_EQ(protocol::CommandLine(c.byte), c.line);
    EXPECT_EQ(protocol::CommandSwitchesOn(c.byte), c.on);
  }
  // The high bits carry nothing: 0xF9 switches line 1 on.
  EXPECT_EQ(protocol::CommandLine(0xF9), 1);
  EXPECT_TRUE(protocol::CommandSwitchesOn(0xF9));
  EXPECT_FALSE(protocol::CommandSwitchesOn(0xF1));
}

}  // namespace
