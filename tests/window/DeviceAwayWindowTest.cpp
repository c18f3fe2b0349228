// The device away and back in the window: the LEDs and analog fields while the line is hung
// up and once it is back, and the buttons' rules meanwhile. The server's side of it is
// DeviceAwayTest's.
#include <QLineEdit>
#include <QPushButton>

#include <filesystem>
#include <memory>
#include <string>

#include "WindowServerFixture.h"
#include "app/Texts.h"
#include "protocol/WireProtocol.h"

namespace {

constexpr const char* kDisconnected = "Die Verbindung zum Kestrion-Interface wurde getrennt.";

class DeviceAwayWindowTest : public TWindowServerTest {
 protected:
  // One poll tick as the timer runs it, under the guard that logs its failure.
  void Tick() { Poll(); }
  void Ticks(int count) {
    for (int i = 0; i < count; ++i) Tick();
  }
  // The adapter is pulled: the line hangs up and its device file goes. Never mapped to the old
  // pseudo-terminal again: another test process may get its number next.
  void PullDevice() {
    Device->HangUp();
    Ports.Unmap(1);
  }
  // Plugged in again: a new line under the same COM link.
  void PlugDeviceBack() {
    Device->ComeBack();
    std::error_code ignored;
    std::filesystem::remove(Ports.Directory() + "/com1", ignored);
    Ports.Map(1, Device->DevicePath());
  }
  // Running, with a reader and a writer logged in.
  void Serve() {
    StartServer();
    Reader = LoginClient(kReadPassword, protocol::kRightsRead);
    Writer = LoginClient(kReadWritePassword, protocol::kRightsReadWrite);
    ASSERT_TRUE(Reader && Writer);
  }
  bool Enabled(const char* name) const { return Control<QWidget>(name)->isEnabled(); }
  std::string AnalogText(const char* name) const {
    return Control<QLineEdit>(name)->text().toStdString();
  }

  std::unique_ptr<loopback::TLoopbackClient> Reader;
  std::unique_ptr<loopback::TLoopbackClient> Writer;
};

TEST_F(DeviceAwayWindowTest, HangUpShowsTheDeviceAwayAndKeepsTheRulesOfTheConnectedState) {
  Serve();
  PullDevice();
  Ticks(5);
  ASSERT_TRUE(Server->IsDeviceAway()) << LogText();
  // LEDs as disconnected, no analog values; worked as connected: Stopp, not Trennen, not
  // Verbinden.
  for (int line = 0; line < 8; ++line) {
    EXPECT_EQ(LedColour("InputLine", line), 0x808080u) << line;
    EXPECT_EQ(LedColour("OutputLine", line), 0x808080u) << line;
  }
  EXPECT_EQ(AnalogText("AnalogInputAEdit"), "");
  EXPECT_EQ(AnalogText("AnalogInputBEdit"), "");
  EXPECT_TRUE(Enabled("StopButton"));
  EXPECT_FALSE(Enabled("DisconnectButton"));
  EXPECT_FALSE(Enabled("ConnectButton"));
  EXPECT_FALSE(Enabled("ComPortComboBox"));
}

TEST_F(DeviceAwayWindowTest, BackUnderTheSameLinkShowsTheNewStateWithOutputsOff) {
  Serve();
  ASSERT_TRUE(Writer->Send(loopback::TBytes{protocol::SwitchCommand(3, true)}));
  ASSERT_EQ(Reader->Read(4), (loopback::TBytes{0, 0x08, 0, 0})) << LogText();
  EXPECT_EQ(LedColour("OutputLine", 3), kRedOn);
  PullDevice();
  Tick();

  Device->SetInputs(0xA5);
  Device->SetAnalog(0, 17);
  Device->SetAnalog(1, 250);
  PlugDeviceBack();
  Tick();
  ASSERT_EQ(CountLog(texts::kDeviceBack), 1) << LogText();
  EXPECT_EQ(LedColour("InputLine", 0), kGreenOn);
  EXPECT_EQ(LedColour("OutputLine", 3), kRedOff);
  EXPECT_EQ(AnalogText("AnalogInputBEdit"), "250");
}

TEST_F(DeviceAwayWindowTest, TrennenAfterStoppEndsTheAwayStateLikeADisconnect) {
  Serve();
  PullDevice();
  Tick();
  StopServer();
  EXPECT_TRUE(Enabled("DisconnectButton"));
  EXPECT_TRUE(Enabled("StartButton"));
  Click("DisconnectButton");
  EXPECT_EQ(LastLogLine(), kDisconnected);
  EXPECT_FALSE(Server->IsDeviceAway());
  EXPECT_TRUE(Enabled("ConnectButton"));
  EXPECT_FALSE(Enabled("StartButton"));

  PlugDeviceBack();
  Tick();  // the timer is off; a tick that came all the same opens nothing
  EXPECT_FALSE(Server->DeviceObject().IsOpen());
  EXPECT_EQ(CountLog(texts::kDeviceBack), 0);
  Click("ConnectButton");
  EXPECT_TRUE(Server->DeviceObject().IsOpen()) << LogText();
}

}  // namespace
