// The device away and back in the service, as its own process against the simulator: a line
// that hangs up while readers and a writer are served and comes back under the same link,
// and a silent device, logged once and reconnected after a long silence.
#include <algorithm>
#include <string>

#include "ServiceFixture.h"
#include "app/Texts.h"
#include "protocol/WireProtocol.h"

namespace servicetest {
namespace {

constexpr const char* kNoResponse = "Das Kestrion-Interface antwortet nicht.";
constexpr const char* kReadError = "Ein Lesezugriff auf die Schnittstelle ist fehlgeschlagen.";

class DeviceAwayServiceTest : public TServiceTest {
 protected:
  // Running, with a reader and a writer, and output line 3 switched on.
  void Serve() {
    Service = StartRunning();
    Reader = Login(kReadPassword, protocol::kRightsRead);
    Writer = Login(kReadWritePassword, protocol::kRightsReadWrite);
    ASSERT_TRUE(Reader && Writer) << Service->Output();
    ASSERT_TRUE(Writer->Send(std::string(1, protocol::SwitchCommand(3, true))));
    const loopback::TBytes switched{0x05, 0x08, 0x80, 0xFF};
    ASSERT_EQ(Reader->Read(protocol::kRecordSize), switched) << Service->Output();
    ASSERT_EQ(Writer->Read(protocol::kRecordSize), switched);
    // The record may overtake the output byte on its way through the simulator's thread.
    ASSERT_TRUE(loopback::PumpUntil([&] { return Device->Outputs() == 0x08; }));
  }
  static std::string ClientText(const loopback::TLoopbackClient& client) {
    return "Der Client mit der IP 127.0.0.1 und dem Port " + std::to_string(client.LocalPort());
  }
  static bool Contains(const loopback::TBytes& bytes, std::uint8_t byte) {
    return std::find(bytes.begin(), bytes.end(), byte) != bytes.end();
  }

  std::unique_ptr<TServiceProcess> Service;
  std::unique_ptr<loopback::TLoopbackClient> Reader;
  std::unique_ptr<loopback::TLoopbackClient> Writer;
};

TEST_F(DeviceAwayServiceTest, HangUpAndBackUnderTheSameLink) {
  Serve();
  Device->HangUp();
  Ports.Unmap(kCom);
  ASSERT_TRUE(Service->WaitForLine(texts::kDeviceAway)) << Service->Output();
  Service->ReadFor(2500ms);
  EXPECT_EQ(Service->CountLines(texts::kDeviceAway), 1) << Service->Output();
  EXPECT_EQ(Service->CountLines(kReadError) + Service->CountLines(kNoResponse), 0);
  EXPECT_FALSE(Reader->PeerEnded());

  // A login while away: the rights byte and its line now, the record once the device is back.
  loopback::TLoopbackClient late;
  ASSERT_TRUE(late.Connect(Port));
  ASSERT_TRUE(late.Send(std::string(kReadPassword) + '\0'));
  EXPECT_EQ(late.Read(1), loopback::TBytes{protocol::kRightsRead});
  EXPECT_TRUE(Service->WaitForLine(ClientText(late) + " hat ein Kennwort gesendet."));
  EXPECT_TRUE(late.ReadFor(200ms).empty());
  ASSERT_TRUE(Writer->Send(std::string(1, protocol::SwitchCommand(1, true))));
  EXPECT_TRUE(Service->WaitForLine(ClientText(*Writer) + texts::kSwitchWhileAway))
      << Service->Output();

  Device->SetInputs(0x3C);
  Device->SetAnalog(1, 0x07);
  Device->ComeBack();
  Ports.Map(kCom, Device->DevicePath());
  ASSERT_TRUE(Service->WaitForLine(texts::kDeviceBack)) << Service->Output();
  const loopback::TBytes back{0x3C, 0x00, 0x80, 0x07};
  EXPECT_EQ(Reader->Read(protocol::kRecordSize), back);
  EXPECT_EQ(Writer->Read(protocol::kRecordSize), back);
  EXPECT_EQ(late.Read(protocol::kRecordSize), back);
  EXPECT_EQ(Device->Outputs(), 0);

  Device->SetInputs(0x3D);  // the poll goes on
  EXPECT_EQ(Reader->Read(protocol::kRecordSize, 3s), (loopback::TBytes{0x3D, 0x00, 0x80, 0x07}));
  EXPECT_EQ(Service->CountLines(texts::kDeviceBack), 1);
}

TEST_F(DeviceAwayServiceTest, ASilenceOfThreeTicksRunsTheHandshakeAgainWhenTheDeviceAnswers) {
  Serve();
  Device->SetSilent(true);
  ASSERT_TRUE(Service->WaitForLine(kNoResponse)) << Service->Output();
  Service->ReadFor(3000ms);
  EXPECT_EQ(Service->CountLines(kNoResponse), 1) << Service->Output();
  Device->ClearReceived();
  Device->SetSilent(false);

  ASSERT_TRUE(Service->WaitForLine(texts::kDeviceBack)) << Service->Output();
  EXPECT_EQ(Service->CountLines(texts::kDeviceAnswersAgain), 1) << Service->Output();
  EXPECT_TRUE(Contains(Device->Received(), 0x01));  // the handshake
  EXPECT_EQ(Device->Outputs(), 0);
  EXPECT_EQ(Reader->Read(protocol::kRecordSize), DeviceRecord());
  EXPECT_EQ(DeviceRecord()[protocol::kRecordOutputs], 0);
}

TEST_F(DeviceAwayServiceTest, AShortSilenceIsLoggedTwiceAndKeepsTheConnection) {
  Serve();
  Device->SetSilent(true);
  ASSERT_TRUE(Service->WaitForLine(kNoResponse)) << Service->Output();
  Device->ClearReceived();
  Device->SetSilent(false);
  ASSERT_TRUE(Service->WaitForLine(texts::kDeviceAnswersAgain)) << Service->Output();
  Service->ReadFor(1500ms);
  EXPECT_EQ(Service->CountLines(texts::kDeviceBack), 0) << Service->Output();
  EXPECT_FALSE(Contains(Device->Received(), 0x01));
  EXPECT_EQ(Device->Outputs(), 0x08);
  EXPECT_EQ(Service->CountLines(kNoResponse), 1);
}

}  // namespace
}  // namespace servicetest
