// The window's server controls over a real server, end to end over 127.0.0.1: what Start and
// Stopp do with the typed port and passwords, and the controls after a refused, failed or
// failing start or stop; the LEDs while the server is stopped or a reader fails. The server's
// own side of it is ServerTest's.
// First: the socket stand-in must come before the system's socket headers.
#include "WinSockTesting.h"
#include "WindowServerFixture.h"

#include <algorithm>

#include <QLineEdit>
#include <QPushButton>

using namespace std::chrono_literals;
using loopback::TBytes;
using loopback::TLoopbackClient;

namespace {

constexpr const char* kInvalidPort = "Es wurde keine gültige Port-Nummer (1024-49151) angegeben.";
constexpr const char* kPresetPasswords =
    "Der Server wurde nicht gestartet: Die voreingestellten Kennwörter sind allgemein bekannt. "
    "Bitte für beide Zugriffsrechte eigene Kennwörter eingeben.";

class ServerWindowTest : public TWindowServerTest {
 protected:
  bool StartButtonEnabled() const { return Control<QPushButton>("StartButton")->isEnabled(); }
  std::string WinSockError(const char* name) const {
    return kWinSockErrorPrefix + std::string(name);
  }
};

// The preset passwords come with every copy of the program: the server does not start while
// either field still holds its preset, and nothing is created; typed passwords start it.
TEST_F(ServerWindowTest, DoesNotStartWithAPresetPassword) {
  struct TCase {
    const char* read;
    const char* readWrite;
  };
  const TCase refused[] = {
      {"QVK", kReadWritePassword}, {kReadPassword, "WBN/RX"}, {"QVK", "WBN/RX"}};
  SetText("PortEdit", std::to_string(loopback::FreeServerPort()));
  const int descriptors = loopback::OpenDescriptorCount();
  for (const TCase& c : refused) {
    SCOPED_TRACE(std::string(c.read) + " / " + c.readWrite);
    SetText("ReadPasswordEdit", c.read);
    SetText("ReadWritePasswordEdit", c.readWrite);
    Click("StartButton");
    EXPECT_FALSE(Server->IsServerRunning());
    EXPECT_EQ(LastLogLine(), kPresetPasswords);
    EXPECT_TRUE(StartButtonEnabled());
    EXPECT_EQ(loopback::OpenDescriptorCount(), descriptors);
  }
  SetText("ReadPasswordEdit", "QVK2");  // a preset with more to it is the user's own
  SetText("ReadWritePasswordEdit", kReadWritePassword);
  StartServer();  // fails the test unless it runs
}

// The limits 1024 and 49151 are the check's own (ServerTest); here the texts typed into the
// port field: one the check refuses starts nothing and leaves Start usable.
TEST_F(ServerWindowTest, PortTextIsCheckedAgainstTheAllowedRange) {
  struct TCase {
    std::string text;
    bool starts;
  };
  const TCase cases[] = {
      {"1023", false},       {"49152", false},
      {"", false},           {"abc", false},
      {"2000x", false},      {"-2000", false},
      {"4294968320", false}, {std::to_string(loopback::FreeServerPort()), true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE("port text \"" + c.text + "\"");
    SetText("PortEdit", c.text);
    Click("StartButton");
    if (!c.starts) {
      EXPECT_FALSE(Server->IsServerRunning());
      EXPECT_EQ(LastLogLine(), kInvalidPort);
      EXPECT_TRUE(StartButtonEnabled());
      continue;
    }
    ASSERT_TRUE(Server->IsServerRunning()) << LogText();
    EXPECT_EQ(LastLogLine(), kStarted);
    TLoopbackClient client;
    EXPECT_TRUE(client.Connect(static_cast<std::uint16_t>(std::stoi(c.text))));
    EXPECT_TRUE(loopback::PumpUntil([&] { return ServerSide(client) != nullptr; }));
    Click("StopButton");
    EXPECT_EQ(LastLogLine(), kStopped);
  }
}

TEST_F(ServerWindowTest, PortHeldByAnotherProgramLeavesTheServerStoppedAndStartUsable) {
  auto other = std::make_unique<loopback::TLoopbackListener>(loopback::FreeServerPort());
  const int descriptorsBefore = loopback::OpenDescriptorCount();
  SetText("PortEdit", std::to_string(other->Port()));
  Click("StartButton");
  EXPECT_FALSE(Server->IsServerRunning());
  EXPECT_EQ(LastLogLine(), WinSockError("WSAEADDRINUSE"));
  EXPECT_EQ(loopback::OpenDescriptorCount(), descriptorsBefore) << "listening socket left open";
  EXPECT_TRUE(StartButtonEnabled());
  EXPECT_TRUE(Control<QLineEdit>("PortEdit")->isEnabled());

  other.reset();
  Click("StartButton");
  EXPECT_TRUE(Server->IsServerRunning()) << LogText();
  EXPECT_EQ(LastLogLine(), kStarted);
}

// A client reset while its close notification still waits in the queue: its socket is no
// longer connected, so the stop's shutdown of it fails. The stop logs that and still finishes,
// and the server starts again.
TEST_F(ServerWindowTest, StopWhoseShutdownFailsLogsTheErrorAndStillStops) {
  StartServer();
  auto healthy = LoginClient(kReadPassword, protocol::kRightsRead);
  auto reset = LoginClient(kReadWritePassword, protocol::kRightsReadWrite);
  ASSERT_TRUE(healthy && reset);
  const std::uint16_t resetPort = reset->LocalPort();
  // No pumping from here to the click: the FD_CLOSE of the reset must not be handled first.
  const TClient& resetSide = *ServerSide(*reset);
  reset->CloseWithReset();
  ASSERT_TRUE(winsock::ResetArrived(resetSide.Socket));
  ASSERT_EQ(Server->ClientList().size(), 2u) << "the close was handled before the stop";
  Click("StopButton");

  const auto lines = LogLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], WinSockError("WSAENOTCONN"));
  EXPECT_EQ(lines.back(), kStopped);
  EXPECT_EQ(CountLogStartingWith(kWinSockErrorPrefix), 1) << LogText();
  EXPECT_FALSE(Server->IsServerRunning());
  EXPECT_TRUE(StartButtonEnabled());
  EXPECT_FALSE(Control<QPushButton>("StopButton")->isEnabled());
  for (const char* field : {"PortEdit", "ReadPasswordEdit", "ReadWritePasswordEdit"}) {
    EXPECT_TRUE(Control<QLineEdit>(field)->isEnabled()) << field;
  }
  EXPECT_TRUE(loopback::PumpUntil([&] { return healthy->PeerEnded(); }))
      << "the healthy client's sending direction was not shut down after the failing one";

  Click("StartButton");
  ASSERT_TRUE(Server->IsServerRunning()) << LogText();
  EXPECT_EQ(LastLogLine(), kStarted);
  EXPECT_TRUE(loopback::PumpUntil([&] {
    const auto& clients = Server->ClientList();
    return std::none_of(clients.begin(), clients.end(),
                        [&](const auto& client) { return client->Port == resetPort; });
  })) << "the reset client was not taken off the list";
  auto late = LoginClient(kReadWritePassword, protocol::kRightsReadWrite);
  EXPECT_TRUE(late);
}

// After a stop a read/write client still switches, and the poll still reads: the window shows
// both, while the readers' sends fail.
TEST_F(ServerWindowTest, AfterAStopTheSwitchesAndThePollAreShown) {
  StartServer();
  auto writer = LoginClient(kReadWritePassword, protocol::kRightsReadWrite);
  auto reader = LoginClient(kReadPassword, protocol::kRightsRead);
  ASSERT_TRUE(writer && reader);
  StopServer();

  ASSERT_TRUE(writer->Send(TBytes{protocol::SwitchCommand(3, true)}));
  const std::string switchedOn =
      ClientText(*writer) + " hat das Einschalten der Ausgabeleitung 3 veranlasst.";
  ASSERT_TRUE(loopback::PumpUntil([&] { return CountLog(switchedOn) == 1; })) << LogText();
  EXPECT_EQ(LedColour("OutputLine", 3), kRedOn);

  Device->SetInputs(0x81);
  Poll();
  EXPECT_EQ(LedColour("InputLine", 0), kGreenOn);
  EXPECT_EQ(LedColour("InputLine", 1), kGreenOff);
  EXPECT_EQ(LedColour("InputLine", 7), kGreenOn);
}

// A reader whose send fails keeps the poll's values from the display no more than from the
// other readers.
TEST_F(ServerWindowTest, ASwitchWhoseSendToAReaderFailsIsShown) {
  StartServer();
  auto broken = LoginClient(kReadPassword, protocol::kRightsRead);
  auto healthy = LoginClient(kReadPassword, protocol::kRightsRead);
  ASSERT_TRUE(broken && healthy);
  // No pumping from here to the switch: the server learns of the reset only by its send
  // failing.
  ASSERT_TRUE(loopback::PumpUntil([&] { return Server->LineIdle(); }));
  const TClient& brokenSide = *ServerSide(*broken);
  const std::string severed = ConnectionText(*broken) + " wurde getrennt: WSAECONNRESET.";
  broken->CloseWithReset();
  ASSERT_TRUE(winsock::ResetArrived(brokenSide.Socket));
  Run([&] { Server->SwitchOutputs({0x81, 0x81, "Der Test", "modbus", {}}); });
  EXPECT_EQ(CountLog(severed), 1) << LogText();
  EXPECT_EQ(LedColour("OutputLine", 0), kRedOn);
  EXPECT_EQ(LedColour("OutputLine", 7), kRedOn);
}

}  // namespace
