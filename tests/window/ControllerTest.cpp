// The main window's controller, end to end: start-up, the control rules, connecting to the
// simulated device, the poll, disconnecting and the message log.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "LoopbackClient.h"
#include "WinSockTesting.h"
#include "WindowFixture.h"
#include "platform/vcl/Application.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* kWinSockReady = "WinSock wurde initialisiert.";
constexpr const char* kConnected = "Es wurde eine Verbindung zum Kestrion-Interface aufgebaut.";
constexpr const char* kDisconnected = "Die Verbindung zum Kestrion-Interface wurde getrennt.";
constexpr const char* kNoResponse = "Das Kestrion-Interface antwortet nicht.";

// The order here is the order of TEnabledStates, whose values the tests write by position. {true,
// false, false, true, true, true, false, false} therefore means port selector, port and both
// password fields usable, all four buttons disabled. A control added here needs the array size and
// every such list changed with it.
const char* const kRuledControls[] = {
    "ComPortComboBox",  "ConnectButton",         "DisconnectButton", "PortEdit",
    "ReadPasswordEdit", "ReadWritePasswordEdit", "StartButton",      "StopButton"};

using TEnabledStates = std::array<bool, 8>;

// Drives the window through its named controls and checks what it shows, logs and sends. Simulated
// devices are added before OpenWindow, because the window fills its port list while starting up.
class ControllerTest : public TWindowTest {
 protected:
  // One poll tick as the timer runs it: under the application's guard, which logs failures.
  void Tick() { Poll(); }
  TEnabledStates EnabledStates() const {
    TEnabledStates states{};
    for (std::size_t i = 0; i < states.size(); ++i) {
      // Asked for as QWidget, since the list mixes buttons, edits and a combo box and isEnabled
      // belongs to their common base.
      states[i] = Control<QWidget>(kRuledControls[i])->isEnabled();
    }
    return states;
  }
  QLabel* InputImage(int line) const {
    return Control<QLabel>(("InputLine" + std::to_string(line) + "Image").c_str());
  }
  QString AnalogText(const char* edit) const { return Control<QLineEdit>(edit)->text(); }
  // Gray differs from the colours of a line that is off, so this look cannot be confused with a
  // connected device whose lines are all off.
  void ExpectDisconnectedLook() const {
    for (int line = 0; line < 8; ++line) {
      EXPECT_EQ(LedColour("InputLine", line), kGray) << "input " << line;
      EXPECT_EQ(LedColour("OutputLine", line), kGray) << "output " << line;
    }
    EXPECT_EQ(AnalogText("AnalogInputAEdit"), "unbekannt");
    EXPECT_EQ(AnalogText("AnalogInputBEdit"), "unbekannt");
  }
};

TEST_F(ControllerTest, StartUpWithoutPortsLeavesOnlyTheLogAndEditsUsable) {
  OpenWindow();
  EXPECT_EQ(Control<QComboBox>("ComPortComboBox")->count(), 0);
  EXPECT_EQ(Control<QComboBox>("ComPortComboBox")->currentIndex(), -1);
  EXPECT_EQ(EnabledStates(), (TEnabledStates{true, false, false, true, true, true, false, false}));
  EXPECT_EQ(LogLines(), std::vector<std::string>{kWinSockReady});
  ExpectDisconnectedLook();
}

TEST_F(ControllerTest, StartUpListsPortsInOrderAndChoosesTheFirst) {
  // Added in descending order, so that the sorted list below cannot come from the order of adding.
  // Devices[1] is thus COM3, the chosen port, and the tool tip must show its path.
  AddDevice(5);
  AddDevice(3);
  OpenWindow();
  auto* selector = Control<QComboBox>("ComPortComboBox");
  ASSERT_EQ(selector->count(), 2);
  EXPECT_EQ(selector->itemText(0), "COM3");
  EXPECT_EQ(selector->itemText(1), "COM5");
  EXPECT_EQ(selector->currentIndex(), 0);
  EXPECT_EQ(selector->toolTip().toStdString(), Devices[1]->DevicePath());
  EXPECT_EQ(EnabledStates(), (TEnabledStates{true, true, false, true, true, true, false, false}));
  EXPECT_EQ(LogText(), kWinSockReady);  // no line break before the first line
  ExpectDisconnectedLook();
}

TEST_F(ControllerTest, FailingWinSockStartIsLoggedAndKeepsTheServerOff) {
  AddDevice(1);
  // Has to be set before OpenWindow, since WinSock is started while the window opens.
  winsock::FailNextStartup(winsock::WSAVERNOTSUPPORTED);
  OpenWindow();
  EXPECT_EQ(LogLines().front(),
            "WinSock konnte nicht initialisiert werden und lieferte den Fehler "
            "WSAVERNOTSUPPORTED zurück.");
  Click("ConnectButton");
  ASSERT_TRUE(Server->DeviceObject().IsOpen());
  // An open device alone would enable this button, as ControlRulesFollowConnectionAndServer shows;
  // here the failed WinSock start keeps it disabled.
  EXPECT_FALSE(Control<QPushButton>("StartButton")->isEnabled());
  EXPECT_TRUE(Control<QPushButton>("DisconnectButton")->isEnabled());
  EXPECT_FALSE(Server->IsWinSockReady());
}

TEST_F(ControllerTest, ControlRulesFollowConnectionAndServer) {
  AddDevice(1);
  OpenWindow();
  // The three states the rules know, in the order of kRuledControls. While the server runs, only
  // StopButton is left enabled, so the way back leads through connected to disconnected.
  const TEnabledStates disconnected{true, true, false, true, true, true, false, false};
  const TEnabledStates connected{false, false, true, true, true, true, true, false};
  const TEnabledStates running{false, false, false, false, false, false, false, true};
  EXPECT_EQ(EnabledStates(), disconnected);
  Click("ConnectButton");
  EXPECT_EQ(EnabledStates(), connected);
  Control<QLineEdit>("PortEdit")->setText("0");  // refused: nothing changes
  Click("StartButton");
  EXPECT_EQ(EnabledStates(), connected);
  EXPECT_EQ(LastLogLine(), "Es wurde keine gültige Port-Nummer (1024-49151) angegeben.");
  // A free port: another program may take it between our look and the click, so try again.
  Control<QLineEdit>("ReadPasswordEdit")->setText("LKW");  // the presets start no server
  Control<QLineEdit>("ReadWritePasswordEdit")->setText("SRX/42");
  for (int attempt = 0; attempt < 5 && !Server->IsServerRunning(); ++attempt) {
    Control<QLineEdit>("PortEdit")->setText(QString::number(loopback::FreeServerPort()));
    Click("StartButton");
  }
  ASSERT_TRUE(Server->IsServerRunning()) << LogText();
  EXPECT_EQ(EnabledStates(), running);
  Click("DisconnectButton");  // disabled while the server runs
  EXPECT_TRUE(Server->DeviceObject().IsOpen());
  Click("StopButton");
  EXPECT_EQ(EnabledStates(), connected);
  Click("DisconnectButton");
  EXPECT_EQ(EnabledStates(), disconnected);
}

TEST_F(ControllerTest, ConnectReadsTheDeviceAndShowsIt) {
  auto& device = AddDevice(1);
  device.SetInputs(0xA5);
  device.SetAnalog(0, 0);
  device.SetAnalog(1, 255);
  OpenWindow();
  Click("ConnectButton");
  ASSERT_EQ(LastLogLine(), kConnected);
  // The last three bytes are the ones each poll tick sends as well, see PollReportsOnlyChanges;
  // the first three belong to connecting alone.
  EXPECT_EQ(device.Received(), (std::vector<std::uint8_t>{0x01, 0x48, 0x00, 0x40, 0x3C, 0x3A}));
  for (int line = 0; line < 8; ++line) {
    const bool on = (0xA5 >> line) & 1;
    EXPECT_EQ(LedColour("InputLine", line), on ? kGreenOn : kGreenOff) << line;
    EXPECT_EQ(LedColour("OutputLine", line), kRedOff) << line;
  }
  EXPECT_EQ(AnalogText("AnalogInputAEdit"), "0");
  EXPECT_EQ(AnalogText("AnalogInputBEdit"), "255");
}

TEST_F(ControllerTest, AccessKeyConnects) {
  AddDevice(1);
  OpenWindow();
  Form->show();
  Form->activateWindow();
  // Qt delivers shortcuts only to the active window, so the key must wait for the activation.
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
  QTest::keyClick(Form.get(), Qt::Key_V, Qt::AltModifier);
  EXPECT_TRUE(loopback::PumpUntil([&] { return Server->DeviceObject().IsOpen(); }));
}

TEST_F(ControllerTest, SilentDeviceLeavesThePortClosedAndConnectCanBeRetried) {
  auto& device = AddDevice(1);
  device.SetSilent(true);
  OpenWindow();
  Click("ConnectButton");
  EXPECT_EQ(LastLogLine(), kNoResponse);
  EXPECT_FALSE(Server->DeviceObject().IsOpen());
  EXPECT_TRUE(Control<QPushButton>("ConnectButton")->isEnabled());
  EXPECT_FALSE(Control<QPushButton>("DisconnectButton")->isEnabled());
  ExpectDisconnectedLook();
  // The failed attempt must leave nothing behind: the same window connects with a second click.
  device.SetSilent(false);
  Click("ConnectButton");
  EXPECT_EQ(LastLogLine(), kConnected);
}

TEST_F(ControllerTest, DeviceSilentAfterTheHandshakeLeavesNoHalfConnection) {
  auto& device = AddDevice(1);
  // Answers the handshake, then nothing: the first read after it times out.
  device.SetOnEvent([&device](const std::string&) {
    // Runs on the device's events. Three received bytes mean that the handshake has come in, and
    // from then on the device stays silent.
    if (device.Outputs() == 0 && device.Received().size() >= 3) device.SetSilent(true);
  });
  OpenWindow();
  Click("ConnectButton");
  // Must go before the retry. The device has still received three bytes or more, so the callback
  // would silence it again during the second connection.
  device.SetOnEvent({});
  EXPECT_EQ(LastLogLine(), kNoResponse);
  EXPECT_FALSE(Server->DeviceObject().IsOpen());
  EXPECT_TRUE(Control<QPushButton>("ConnectButton")->isEnabled());
  device.SetSilent(false);
  Click("ConnectButton");
  EXPECT_EQ(LastLogLine(), kConnected);
}

TEST_F(ControllerTest, PollReportsOnlyChanges) {
  auto& device = AddDevice(1);
  device.SetAnalog(1, 10);
  OpenWindow();
  Click("ConnectButton");
  const auto linesAfterConnect = LogLines();
  // The key stays the same as long as the label holds the same pixmap. It therefore reveals a
  // needless redraw, which a comparison of colours would miss.
  const qint64 shownBefore = InputImage(0)->pixmap().cacheKey();
  // Drops the bytes of connecting, so that the next comparison sees those of one tick only.
  device.ClearReceived();

  Tick();  // unchanged: nothing shown, nothing logged
  EXPECT_EQ(device.Received(), (std::vector<std::uint8_t>{0x40, 0x3C, 0x3A}));
  EXPECT_EQ(InputImage(0)->pixmap().cacheKey(), shownBefore);
  EXPECT_EQ(LogLines(), linesAfterConnect);

  device.SetAnalog(1, 11);  // only channel B changes
  Tick();
  EXPECT_EQ(AnalogText("AnalogInputBEdit"), "11");
  EXPECT_EQ(InputImage(0)->pixmap().cacheKey(), shownBefore);  // an LED redraws on its change
  EXPECT_EQ(LogLines(), linesAfterConnect);
}

TEST_F(ControllerTest, TimerShowsAChangeWithinASecond) {
  auto& device = AddDevice(1);
  OpenWindow();
  Click("ConnectButton");
  // Changes the device only. No Tick follows, so the window can learn of it from its own timer
  // alone.
  device.SetInputs(0x01);
  EXPECT_TRUE(loopback::PumpUntil([&] { return LedColour("InputLine", 0) == kGreenOn; }, 2500ms));
}

TEST_F(ControllerTest, SilentDeviceIsReportedEachTickAndRecovers) {
  auto& device = AddDevice(1);
  device.SetInputs(0x03);
  OpenWindow();
  Click("ConnectButton");
  device.SetSilent(true);
  // Changed while the device is silent: the LED must stay on until an answer comes, and the first
  // tick after the recovery must switch it off.
  device.SetInputs(0x00);
  const std::size_t before = LogLines().size();
  Tick();
  // The ticks a second apart, as the window's timer gives them: a line each.
  loopback::PumpFor(TKestrionServer::kSilentLineInterval);
  Tick();
  ASSERT_EQ(LogLines().size(), before + 2);
  EXPECT_EQ(LastLogLine(), kNoResponse);
  EXPECT_EQ(LedColour("InputLine", 0), kGreenOn);  // last values stay shown
  EXPECT_TRUE(Server->DeviceObject().IsOpen());
  device.SetSilent(false);
  Tick();
  // The recovery itself adds no line to the log.
  EXPECT_EQ(LogLines().size(), before + 2);
  EXPECT_EQ(LedColour("InputLine", 0), kGreenOff);
}

TEST_F(ControllerTest, LateReplyDoesNotShiftLaterValues) {
  auto& device = AddDevice(1);
  // All values differ, so a reply taken for the wrong query shows up: 0x44 read as channel A would
  // appear as 68 instead of 22.
  device.SetInputs(0x11);
  device.SetAnalog(0, 22);
  device.SetAnalog(1, 33);
  OpenWindow();
  Click("ConnectButton");
  device.SetInputs(0x44);
  device.DelayNextReplies(1, 150ms);
  const std::size_t sentBefore = device.Sent().size();
  Tick();
  EXPECT_EQ(LastLogLine(), kNoResponse);
  // The second tick must find the late byte already there, otherwise the test would pass without
  // having tried the case.
  ASSERT_TRUE(device.WaitForSent(sentBefore + 1, 5s));  // the late reply arrives meanwhile
  Tick();
  EXPECT_EQ(Server->DeviceObject().Inputs(), 0x44);
  EXPECT_EQ(AnalogText("AnalogInputAEdit"), "22");
  EXPECT_EQ(AnalogText("AnalogInputBEdit"), "33");
}

TEST_F(ControllerTest, DisconnectSendsNothingAndShowsTheDisconnectedLook) {
  auto& device = AddDevice(1);
  OpenWindow();
  Click("ConnectButton");
  // Whatever the device receives from here on comes from disconnecting or from a timer left
  // running.
  device.ClearReceived();
  Click("DisconnectButton");
  EXPECT_EQ(LastLogLine(), kDisconnected);
  EXPECT_FALSE(Server->DeviceObject().IsOpen());
  ExpectDisconnectedLook();
  loopback::PumpFor(1200ms);  // the timer is off: no query reaches the device
  EXPECT_TRUE(device.Received().empty());
}

TEST_F(ControllerTest, LogKeepsTheNewest101Lines) {
  OpenWindow();
  for (int i = 2; i <= 100; ++i) Form->AddMessage("Zeile " + std::to_string(i));
  ASSERT_EQ(LogLines().size(), 100u);
  Form->AddMessage("Zeile 101");
  ASSERT_EQ(LogLines().size(), 101u);
  EXPECT_EQ(LogLines().front(), kWinSockReady);
  Form->AddMessage("Zeile 102");
  const auto lines = LogLines();
  ASSERT_EQ(lines.size(), 101u);
  EXPECT_EQ(lines.front(), "Zeile 2");
  EXPECT_EQ(lines.back(), "Zeile 102");
  Form->AddMessage(std::string(500, 'x') + "\nmit Umbruch");  // still one line
  EXPECT_EQ(LogLines().size(), 101u);
  EXPECT_EQ(LogLines().back(), std::string(500, 'x') + "\nmit Umbruch");
}

TEST_F(ControllerTest, ExceptionsOfHandlersEndUpInTheLog) {
  OpenWindow();
  // The guard catches what the handler throws and logs its text. A WinSock error gets a sentence
  // with the name of its code, while the text given to RaiseError appears unchanged.
  vcl::Application->Guard(nullptr, [] { TKestrionServer::RaiseWinSockError(10061); });
  EXPECT_EQ(LastLogLine(), "Es ist der folgende WinSock-Fehler aufgetreten: WSAECONNREFUSED");
  vcl::Application->Guard(nullptr, [] { TKestrionServer::RaiseError("Prüfung"); });
  EXPECT_EQ(LastLogLine(), "Prüfung");
}

// The checks pin down the whole table together. The loop from 10035 to 10071 proves 37 codes
// named, and 13 of the listed ones lie outside that block. That makes the 50 counted, so no other
// code in the scanned range can have a name.
TEST(WinSockErrorName, NamesEveryDefinedCodeAndNoOther) {
  const std::pair<int, const char*> named[] = {
      {10004, "WSAEINTR"},           {10009, "WSAEBADF"},          {10013, "WSAEACCES"},
      {10014, "WSAEFAULT"},          {10022, "WSAEINVAL"},         {10024, "WSAEMFILE"},
      {10035, "WSAEWOULDBLOCK"},     {10048, "WSAEADDRINUSE"},     {10058, "WSAESHUTDOWN"},
      {10061, "WSAECONNREFUSED"},    {10071, "WSAEREMOTE"},        {10091, "WSASYSNOTREADY"},
      {10092, "WSAVERNOTSUPPORTED"}, {10093, "WSANOTINITIALISED"}, {11001, "WSAHOST_NOT_FOUND"},
      {11002, "WSATRY_AGAIN"},       {11003, "WSANO_RECOVERY"},    {11004, "WSANO_DATA"}};
  for (const auto& [code, name] : named) EXPECT_EQ(TKestrionServer::WinSockErrorName(code), name);
  int known = 0;
  for (int code = -5; code < 12000; ++code) {
    if (TKestrionServer::WinSockErrorName(code) != "unbekannter Fehler") ++known;
  }
  EXPECT_EQ(known, 50);
  for (int code = 10035; code <= 10071; ++code) {
    EXPECT_NE(TKestrionServer::WinSockErrorName(code), "unbekannter Fehler") << code;
  }
  // Values at the edges: zero, a negative number, and 11005 directly after the last named code,
  // 11004.
  for (int code : {0, -1, 10101, 11005}) {
    EXPECT_EQ(TKestrionServer::WinSockErrorName(code), "unbekannter Fehler") << code;
  }
}

}  // namespace
