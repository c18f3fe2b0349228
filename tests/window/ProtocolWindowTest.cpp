// The window's output LEDs as read/write clients switch over 127.0.0.1: each command's state
// is shown once its record went out. The protocol itself is ProtocolTest's.
#include "WindowServerFixture.h"

using loopback::TBytes;

namespace {

class ProtocolWindowTest : public TWindowServerTest {};

TEST_F(ProtocolWindowTest, SwitchCommandsAreShownByTheOutputLeds) {
  struct TStep {
    std::uint8_t command;
    std::uint8_t outputs;  // after the command
  };
  const TStep steps[] = {
      {0xF9, 0x02},                // bits 4 to 7 are ignored
      {0x0B, 0x0A}, {0x0B, 0x0A},  // already on: carried out all the same
      {0x03, 0x02}, {0x00, 0x02},  // already off
      {0x8F, 0x82}, {0x70, 0x82},
  };
  StartServer();
  auto writer = LoginClient(kReadWritePassword, protocol::kRightsReadWrite);
  ASSERT_TRUE(writer);
  for (const TStep& step : steps) {
    SCOPED_TRACE("command " + std::to_string(step.command));
    ASSERT_TRUE(writer->Send(TBytes{step.command}));
    ASSERT_EQ(writer->Read(protocol::kRecordSize).size(), protocol::kRecordSize);
    for (int line = 0; line < 8; ++line) {
      EXPECT_EQ(LedColour("OutputLine", line), (step.outputs >> line) & 1 ? kRedOn : kRedOff)
          << "output LED " << line;
    }
  }
}

}  // namespace
