// The server's socket side, end to end over 127.0.0.1: start and stop, accepting and closing
// clients, odd notifications, running out of descriptors, and descriptor use. What the
// window's controls do meanwhile is ServerWindowTest's.
// First: the socket stand-in must come before the system's socket headers.
#include "ServerFixture.h"
#include "WinSockTesting.h"

#include <algorithm>

#include "platform/vcl/Exception.h"

using namespace std::chrono_literals;
using loopback::TBytes;
using loopback::TLoopbackClient;

namespace {

constexpr const char* kInvalidPort = "Es wurde keine gültige Port-Nummer (1024-49151) angegeben.";
constexpr const char* kPresetPasswords =
    "Der Server wurde nicht gestartet: Die voreingestellten Kennwörter sind allgemein bekannt. "
    "Bitte für beide Zugriffsrechte eigene Kennwörter eingeben.";

class ServerTest : public TServerTest {
 protected:
  std::string WinSockError(const char* name) const {
    return kWinSockErrorPrefix + std::string(name);
  }
  // Runs a start as a face's Start does with its port text: the check's refusal is logged.
  void StartWithPortText(const std::string& text) {
    Run([&] { Server->Start(StartOn(TKestrionServer::CheckedServerPort(text))); });
  }
  void StartAgain() {
    Run([this] { Server->Start(StartOn(Port)); });
  }
  void Stop() {
    Run([this] { Server->Stop(); });
  }
};

// The preset passwords come with every copy of the program: the server does not start while
// either password is still a face's untouched preset, and nothing is created; a password of
// the user's own starts it.
TEST_F(ServerTest, DoesNotStartWithAnUntouchedPresetPassword) {
  struct TCase {
    const char* read;
    const char* readWrite;
  };
  const TCase refused[] = {
      {"QVK", kReadWritePassword}, {kReadPassword, "WBN/RX"}, {"QVK", "WBN/RX"}};
  const auto startWith = [&](const char* read, const char* readWrite) {
    SetPasswords(read, readWrite);
    TServerStart start = StartOn(loopback::FreeServerPort());
    start.Read.UntouchedPreset = start.Read.Text == TKestrionServer::kPresetReadPassword;
    start.ReadWrite.UntouchedPreset =
        start.ReadWrite.Text == TKestrionServer::kPresetReadWritePassword;
    Run([&] { Server->Start(start); });
  };
  const int descriptors = loopback::OpenDescriptorCount();
  for (const TCase& c : refused) {
    SCOPED_TRACE(std::string(c.read) + " / " + c.readWrite);
    startWith(c.read, c.readWrite);
    EXPECT_FALSE(Server->IsServerRunning());
    EXPECT_EQ(LastLogLine(), kPresetPasswords);
    EXPECT_EQ(loopback::OpenDescriptorCount(), descriptors);
  }
  startWith("QVK2", kReadWritePassword);  // a preset with more to it is the user's own
  EXPECT_TRUE(Server->IsServerRunning()) << LogText();
  EXPECT_EQ(LastLogLine(), kStarted);
}

// The limits 1024 and 49151 pass the check without being bound: a server of this machine may
// own them. A port the check passes starts the server; one it refuses starts nothing.
TEST_F(ServerTest, PortTextIsCheckedAgainstTheAllowedRange) {
  struct TCase {
    std::string text;
    bool starts;
  };
  // 4294968320 is 2^32 + 1024, which must not wrap round to 1024.
  const TCase cases[] = {
      {"1023", false},       {"49152", false},
      {"", false},           {"abc", false},
      {"2000x", false},      {"-2000", false},
      {"4294968320", false}, {"1024", true},
      {"49151", true},       {std::to_string(loopback::FreeServerPort()), true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE("port text \"" + c.text + "\"");
    if (c.starts) {
      EXPECT_EQ(TKestrionServer::CheckedServerPort(c.text), std::stoi(c.text));
    } else {
      EXPECT_THROW(TKestrionServer::CheckedServerPort(c.text), vcl::Exception);
    }
    if (c.text == "1024" || c.text == "49151") continue;
    StartWithPortText(c.text);
    if (!c.starts) {
      EXPECT_FALSE(Server->IsServerRunning());
      EXPECT_EQ(LastLogLine(), kInvalidPort);
      continue;
    }
    ASSERT_TRUE(Server->IsServerRunning()) << LogText();
    EXPECT_EQ(LastLogLine(), kStarted);
    TLoopbackClient client;
    EXPECT_TRUE(client.Connect(static_cast<std::uint16_t>(std::stoi(c.text))));
    EXPECT_TRUE(loopback::PumpUntil([&] { return ServerSide(client) != nullptr; }));
    Stop();
    EXPECT_EQ(LastLogLine(), kStopped);
  }
}

TEST_F(ServerTest, PortHeldByAnotherProgramLeavesTheServerStoppedAndStartUsable) {
  auto other = std::make_unique<loopback::TLoopbackListener>(loopback::FreeServerPort());
  const int descriptorsBefore = loopback::OpenDescriptorCount();
  Port = other->Port();
  StartAgain();
  EXPECT_FALSE(Server->IsServerRunning());
  EXPECT_EQ(LastLogLine(), WinSockError("WSAEADDRINUSE"));
  EXPECT_EQ(loopback::OpenDescriptorCount(), descriptorsBefore) << "listening socket left open";

  other.reset();
  StartAgain();
  EXPECT_TRUE(Server->IsServerRunning()) << LogText();
  EXPECT_EQ(LastLogLine(), kStarted);
}

TEST_F(ServerTest, StartsAgainOnTheSamePortRightAfterAStop) {
  StartServer();
  auto early =
      LoginClient(kReadPassword, protocol::kRightsRead);  // keeps a connection on the port open
  ASSERT_TRUE(early);
  StopServer();
  StartAgain();
  ASSERT_TRUE(Server->IsServerRunning()) << LogText();
  EXPECT_EQ(LastLogLine(), kStarted);
  auto late = LoginClient(kReadWritePassword, protocol::kRightsReadWrite);
  ASSERT_TRUE(late);
  EXPECT_NE(ServerSide(*early), nullptr);
  EXPECT_EQ(Server->ClientList().size(), 2u);
}

TEST_F(ServerTest, StopKeepsEachClientUntilItClosesItsEnd) {
  StartServer();
  auto first = LoginClient(kReadWritePassword, protocol::kRightsReadWrite);
  auto second = ConnectClient();  // not logged in
  ASSERT_TRUE(first && second);
  Stop();
  EXPECT_EQ(LastLogLine(), kStopped);
  EXPECT_EQ(Server->ClientList().size(), 2u);
  EXPECT_TRUE(loopback::PumpUntil([&] { return first->PeerEnded() && second->PeerEnded(); }))
      << "the server's sending direction was not shut down";

  const std::string firstClosed = ConnectionText(*first) + " wurde beendet.";
  const std::string secondClosed = ConnectionText(*second) + " wurde beendet.";
  const std::uint16_t secondPort = second->LocalPort();
  first->Close();
  ASSERT_TRUE(loopback::PumpUntil([&] { return Server->ClientList().size() == 1; })) << LogText();
  EXPECT_EQ(Server->ClientList()[0]->Port, secondPort);
  EXPECT_EQ(LastLogLine(), firstClosed);
  second->Close();
  EXPECT_TRUE(loopback::PumpUntil([&] { return Server->ClientList().empty(); })) << LogText();
  EXPECT_EQ(LastLogLine(), secondClosed);
}

// A client reset while its close notification still waits in the queue: its socket is no
// longer connected, so the stop's shutdown of it fails. The stop logs that and still finishes,
// and the server starts again.
TEST_F(ServerTest, StopWhoseShutdownFailsLogsTheErrorAndStillStops) {
  StartServer();
  auto healthy = LoginClient(kReadPassword, protocol::kRightsRead);
  auto reset = LoginClient(kReadWritePassword, protocol::kRightsReadWrite);
  ASSERT_TRUE(healthy && reset);
  const std::uint16_t resetPort = reset->LocalPort();
  // No pumping from here to the stop: the FD_CLOSE of the reset must not be handled first.
  const TClient& resetSide = *ServerSide(*reset);
  reset->CloseWithReset();
  ASSERT_TRUE(winsock::ResetArrived(resetSide.Socket));
  ASSERT_EQ(Server->ClientList().size(), 2u) << "the close was handled before the stop";
  Stop();

  const auto lines = LogLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], WinSockError("WSAENOTCONN"));
  EXPECT_EQ(lines.back(), kStopped);
  EXPECT_EQ(CountLogStartingWith(kWinSockErrorPrefix), 1) << LogText();
  EXPECT_FALSE(Server->IsServerRunning());
  EXPECT_TRUE(loopback::PumpUntil([&] { return healthy->PeerEnded(); }))
      << "the healthy client's sending direction was not shut down after the failing one";

  StartAgain();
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

// A stop shuts down the sending direction only: the readers' sends fail and are reported one
// by one, while a read/write client still switches the device.
TEST_F(ServerTest, AfterAStopReadersGetShutdownErrorsAndCommandsStillSwitch) {
  StartServer();
  auto writer = LoginClient(kReadWritePassword, protocol::kRightsReadWrite);
  auto reader = LoginClient(kReadPassword, protocol::kRightsRead);
  ASSERT_TRUE(writer && reader);
  const std::string writerPort = std::to_string(writer->LocalPort());
  StopServer();
  const int statesSentBefore = CountLog(kStatesSent);

  ASSERT_TRUE(writer->Send(TBytes{protocol::SwitchCommand(3, true)}));
  const std::string switchedOn =
      ClientText(*writer) + " hat das Einschalten der Ausgabeleitung 3 veranlasst.";
  ASSERT_TRUE(loopback::PumpUntil([&] { return CountLog(switchedOn) == 1; })) << LogText();
  EXPECT_TRUE(loopback::PumpUntil([&] { return Device->Outputs() == 0x08; }));
  const auto lines = LogLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], WinSockError("WSAESHUTDOWN"));
  EXPECT_EQ(lines[lines.size() - 2], WinSockError("WSAESHUTDOWN"));
  EXPECT_EQ(CountLog(kStatesSent), statesSentBefore) << "no reader was served";
  EXPECT_EQ(Server->DeviceState().Outputs, 0x08);  // the faces hear of it all the same

  ASSERT_TRUE(writer->Send(TBytes{protocol::SwitchCommand(3, false)}));
  EXPECT_TRUE(loopback::PumpUntil([&] { return Device->Outputs() == 0x00; }));
  EXPECT_TRUE(loopback::PumpUntil([&] { return CountLog(WinSockError("WSAESHUTDOWN")) == 4; }))
      << "one error per reader and record\n"
      << LogText();
  ASSERT_EQ(Server->ClientList().size(), 2u);  // the failing readers keep their places
  EXPECT_EQ(Server->ClientList()[0]->Port, writer->LocalPort());
  EXPECT_EQ(Server->ClientList()[1]->Port, reader->LocalPort());

  // The poll sends nothing while stopped, but still announces what it read.
  const int errorsBefore = CountLogStartingWith(kWinSockErrorPrefix);
  Device->SetInputs(0x81);
  Poll();
  EXPECT_EQ(CountLogStartingWith(kWinSockErrorPrefix), errorsBefore);
  EXPECT_EQ(Server->DeviceState().Inputs, 0x81);
}

// A reader whose connection was reset costs the others nothing: they get the record, the
// switch is carried out and announced, and the reset reader is ended with one line naming it.
// A face's switch, which takes a free line at once: a poll's exchanges let the event loop
// hear of the reset first.
TEST_F(ServerTest, ReaderWhoseSendFailsHoldsUpNeitherOtherReadersNorTheSwitch) {
  StartServer();
  auto broken = LoginClient(kReadPassword, protocol::kRightsRead);
  auto healthy = LoginClient(kReadPassword, protocol::kRightsRead);
  ASSERT_TRUE(broken && healthy);
  const loopback::TBytes before = FirstRecord;
  const int statesSentBefore = CountLog(kStatesSent);

  // No pumping from here to the switch: the server learns of the reset only by its send
  // failing.
  ASSERT_TRUE(loopback::PumpUntil([&] { return Server->LineIdle(); }));
  const TClient& brokenSide = *ServerSide(*broken);
  const std::string severed = ConnectionText(*broken) + " wurde getrennt: WSAECONNRESET.";
  broken->CloseWithReset();
  ASSERT_TRUE(winsock::ResetArrived(brokenSide.Socket));
  const std::string peer = "Der Modbus-Client mit der IP 127.0.0.1 und dem Port 40000";
  Run([&] { Server->SwitchOutputs({0x81, 0x81, peer, "modbus", {}}); });
  EXPECT_EQ(CountLogStartingWith(kWinSockErrorPrefix), 0) << LogText();
  EXPECT_EQ(CountLog(severed), 1) << LogText();
  EXPECT_EQ(CountLog(kStatesSent), statesSentBefore + 1);
  EXPECT_EQ(LastLogLine(),
            peer + " hat das Schalten der Ausgabeleitungen 0 (ein) und 7 (ein) veranlasst.");
  EXPECT_EQ(healthy->Read(protocol::kRecordSize), (TBytes{before[0], 0x81, before[2], before[3]}));
  EXPECT_EQ(Server->DeviceState().Outputs, 0x81);

  EXPECT_TRUE(loopback::PumpUntil([&] { return Server->ClientList().size() == 1; })) << LogText();
  EXPECT_NE(ServerSide(*healthy), nullptr);
  const auto linesAfterChange = LogLines();
  Poll();  // nothing changed since: nothing new to send
  EXPECT_EQ(LogLines(), linesAfterChange);
  EXPECT_EQ(CountLog(severed), 1) << "its close is not logged again";
  EXPECT_EQ(CountLog(kInternalError), 0);
}

TEST_F(ServerTest, CommandSentRightBeforeClosingIsCarriedOut) {
  StartServer();
  auto writer = LoginClient(kReadWritePassword, protocol::kRightsReadWrite);
  ASSERT_TRUE(writer);
  const std::string text = ClientText(*writer);
  const std::string closed = ConnectionText(*writer) + " wurde beendet.";
  const std::string severed = ConnectionText(*writer) + " wurde getrennt: WSAECONNRESET.";
  ASSERT_TRUE(writer->SendThenClose(std::string("\x0B\x09", 2)));
  ASSERT_TRUE(loopback::PumpUntil([&] { return Server->ClientList().empty(); })) << LogText();
  EXPECT_TRUE(loopback::PumpUntil([&] { return Device->Outputs() == 0x0A; }));
  const auto lines = LogLines();
  const auto at = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
  };
  const auto line3 = at(text + " hat das Einschalten der Ausgabeleitung 3 veranlasst.");
  const auto line1 = at(text + " hat das Einschalten der Ausgabeleitung 1 veranlasst.");
  // The close arrives as the end of the stream, or as a reset in reply to the first record
  // after it; the commands read before are carried out either way (a reset seen while the
  // last command's record goes out is logged before that command's line).
  const auto end = std::min(at(closed), at(severed));
  EXPECT_LT(line3, line1);
  EXPECT_LT(line1, static_cast<std::ptrdiff_t>(lines.size()));
  EXPECT_LT(line3, end);
  EXPECT_LT(end, static_cast<std::ptrdiff_t>(lines.size())) << LogText();
  EXPECT_EQ(CountLog(kInternalError), 0);
}

TEST_F(ServerTest, BurstOfConnectionsLeavesNoDescriptorBehind) {
  StartServer();
  { auto warmUp = LoginClient(kReadPassword, protocol::kRightsRead); }
  ASSERT_TRUE(loopback::PumpUntil([&] { return Server->ClientList().empty(); }));
  const int descriptorsBefore = loopback::OpenDescriptorCount();

  std::vector<std::unique_ptr<TLoopbackClient>> clients;
  for (int i = 0; i < 50; ++i) {
    auto client = ConnectClient();
    ASSERT_TRUE(client) << "client " << i;
    if (i % 3 == 0) {
      ASSERT_TRUE(client->Send(std::string("LKW", 4)));  // leaves its records unread
    }
    clients.push_back(std::move(client));
  }
  EXPECT_EQ(Server->ClientList().size(), 50u);
  for (std::size_t i = 0; i < clients.size(); ++i) {
    if (i % 2 == 0) {
      clients[i]->Close();
    } else {
      clients[i]->CloseWithReset();
    }
  }
  EXPECT_TRUE(loopback::PumpUntil([&] { return Server->ClientList().empty(); }))
      << Server->ClientList().size() << " clients left";
  EXPECT_TRUE(loopback::PumpUntil([&] {
    return loopback::OpenDescriptorCount() == descriptorsBefore;
  })) << loopback::OpenDescriptorCount()
      << " descriptors open, " << descriptorsBefore << " before";
  EXPECT_EQ(CountLog(kInternalError), 0);
  auto after =
      LoginClient(kReadWritePassword, protocol::kRightsReadWrite);  // the server still serves
  EXPECT_TRUE(after);
}

// A read notification with nothing waiting, whether the loop or a caller delivers it, and one
// whose high word carries an error code, which is not looked at.
TEST_F(ServerTest, ReadNotificationWithNothingWaitingProcessesNothing) {
  StartServer();
  auto client = ConnectClient();
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->Send("LK"));
  ASSERT_TRUE(WaitUntilServerRead(*client));
  const auto linesBefore = LogLines();
  const winsock::SOCKET socket = ServerSide(*client)->Socket;

  PostSocketEvent(socket, winsock::FD_READ);
  PostSocketEvent(0x7FFFFFF0, winsock::FD_WRITE);  // a marker: logs an internal error
  ASSERT_TRUE(loopback::PumpUntil([&] { return LogLines().size() == linesBefore.size() + 1; }));
  EXPECT_EQ(LastLogLine(), kInternalError);
  RunSocketEvent(socket, winsock::FD_READ);
  EXPECT_EQ(LogLines().size(), linesBefore.size() + 1) << LogText();
  ASSERT_NE(ServerSide(*client), nullptr);
  EXPECT_EQ(ServerSide(*client)->Rights, TClient::kRightsPending);

  // The rest of the password, handed over by a notification that carries an error code.
  ASSERT_TRUE(client->SendNow(std::string("W", 2)));
  RunSocketEvent(socket, winsock::FD_READ, winsock::WSAECONNRESET);
  EXPECT_EQ(client->Read(1), TBytes{protocol::kRightsRead}) << LogText();
  EXPECT_EQ(client->Read(protocol::kRecordSize).size(), protocol::kRecordSize);
}

TEST_F(ServerTest, UnknownEventCodesChangeNothing) {
  StartServer();
  auto writer = LoginClient(kReadWritePassword, protocol::kRightsReadWrite);
  auto pending = ConnectClient();
  ASSERT_TRUE(writer && pending);
  ASSERT_TRUE(pending->Send("LK"));
  ASSERT_TRUE(writer->SendNow(std::string(1, '\x0B')));  // waits unread at the server
  const auto linesBefore = LogLines();
  const winsock::SOCKET writerSocket = ServerSide(*writer)->Socket;
  const winsock::SOCKET pendingSocket = ServerSide(*pending)->Socket;
  // 3 is FD_READ | FD_WRITE: one notification carries one code, so it is no read either.
  const std::uint16_t codes[] = {0, 3, winsock::FD_OOB, winsock::FD_CONNECT, 0x40, 0xFFFF};
  for (const std::uint16_t code : codes) {
    SCOPED_TRACE("event code " + std::to_string(code));
    RunSocketEvent(writerSocket, code);
    RunSocketEvent(pendingSocket, code);
    EXPECT_EQ(LogLines(), linesBefore);
    EXPECT_EQ(Server->ClientList().size(), 2u);
    EXPECT_EQ(Device->Outputs(), 0x00);
  }
  // Both still work: the command waiting is carried out, the password completes.
  EXPECT_TRUE(loopback::PumpUntil([&] { return Device->Outputs() == 0x08; })) << LogText();
  ASSERT_TRUE(pending->Send(std::string("W", 2)));
  EXPECT_EQ(pending->Read(1), TBytes{protocol::kRightsRead});
}

TEST_F(ServerTest, NotificationForAnUnknownSocketIsReported) {
  StartServer();
  auto client = LoginClient(kReadPassword, protocol::kRightsRead);
  ASSERT_TRUE(client);
  struct TCase {
    std::uint16_t event;
    std::string message;
  };
  const TCase cases[] = {
      {winsock::FD_READ, kInternalError},
      {winsock::FD_WRITE, kInternalError},
      // The close branch closes the socket first, which the socket layer refuses.
      {winsock::FD_CLOSE, kWinSockErrorPrefix + std::string("WSAENOTSOCK")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE("event " + std::to_string(c.event));
    const std::size_t linesBefore = LogLines().size();
    RunSocketEvent(0x7FFFFFF0, c.event);
    EXPECT_EQ(LogLines().size(), linesBefore + 1);
    EXPECT_EQ(LastLogLine(), c.message);
    EXPECT_EQ(Server->ClientList().size(), 1u);
  }
  auto another = LoginClient(kReadWritePassword, protocol::kRightsReadWrite);  // accepting goes on
  EXPECT_TRUE(another);
}

// With no descriptor left, accept fails; the server must neither spin on the waiting
// connection nor fill the log, and it takes the connection once descriptors are free again.
TEST_F(ServerTest, AcceptWithoutDescriptorsDoesNotFloodAndRecovers) {
  StartServer();
  {
    // Runs every path once with descriptors to spare: the sanitizers' first look at a type
    // needs a descriptor of their own.
    auto warmUp = LoginClient(kReadPassword, protocol::kRightsRead);
    RunSocketEvent(0x7FFFFFF0, winsock::FD_READ);  // and a failure that is logged
  }
  ASSERT_TRUE(loopback::PumpUntil([&] { return Server->ClientList().empty(); }));
  const std::string emfile = WinSockError("WSAEMFILE");
  TLoopbackClient client;
  {
    // Room for the client's own socket, none for the server's end of it.
    loopback::TDescriptorLimit limit(static_cast<unsigned long>(loopback::LowestFreeDescriptor()) +
                                     1);
    ASSERT_TRUE(client.Connect(Port));
    ASSERT_TRUE(loopback::PumpUntil([&] { return CountLog(emfile) >= 1; })) << LogText();
    loopback::PumpFor(2500ms);
    EXPECT_TRUE(Server->ClientList().empty());
    EXPECT_EQ(CountLog(emfile), 1) << "reported with every retry\n" << LogText();
  }
  EXPECT_TRUE(loopback::PumpUntil([&] { return ServerSide(client) != nullptr; })) << LogText();
  EXPECT_EQ(CountLog(ClientText(client) + " hat eine Verbindung aufgebaut."), 1);
  ASSERT_TRUE(client.Send(std::string("LKW", 4)));
  EXPECT_EQ(client.Read(1), TBytes{protocol::kRightsRead});
}

}  // namespace
