// Signals and systemd: SIGTERM and SIGINT end the service (and the window's program) with
// Stop and Disconnect, SIGHUP rereads the password files, and readiness and status reach the
// test's own notify socket.
#include <signal.h>

#include <filesystem>

#include "NotifySocket.h"
#include "ServerFixture.h"
#include "ServiceFixture.h"
#include "protocol/WireProtocol.h"
#include "service/Ending.h"
#include "service/Signals.h"

namespace servicetest {
namespace {

using TClock = std::chrono::steady_clock;

// Adds no members: the port, the mapped COM port, the temporary files and the login helpers used
// below come from TServiceTest, and the class only gives these tests a suite name of their own.
class ServiceSignalTest : public TServiceTest {};

// Each pass runs a fresh service with one reader, one writer and one client that never sent a
// password, so the end is checked for connections in every one of these states.
TEST_F(ServiceSignalTest, TermAndIntEndWithStopAndDisconnectWithinASecond) {
  for (const int signal : {SIGTERM, SIGINT}) {
    const std::string name = signal == SIGTERM ? "SIGTERM" : "SIGINT";
    SCOPED_TRACE(name);
    auto service = StartRunning();
    auto reader = Login(kReadPassword, protocol::kRightsRead);
    auto writer = Login(kReadWritePassword, protocol::kRightsReadWrite);
    loopback::TLoopbackClient silent;  // connected, no password yet
    ASSERT_TRUE(reader && writer && silent.Connect(Port));
    // Connect returns once the kernel has completed the handshake, which can be before the service
    // has accepted the client. Waiting for the log line with this client's own port makes sure the
    // service knows all three connections when the signal arrives.
    ASSERT_TRUE(service->WaitForLine("und dem Port " + std::to_string(silent.LocalPort()) +
                                     " hat eine Verbindung aufgebaut."));

    // The clock starts before the signal goes out, so the measured time covers its delivery too.
    // WaitExit allows 2 s although 1 s is the limit: an end after 1.5 s then fails on the time
    // alone and still yields its exit code.
    const auto sent = TClock::now();
    service->Signal(signal);
    const std::optional<int> code = service->WaitExit(2s);
    const auto took = TClock::now() - sent;
    // Must be an ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(code) << service->Output();
    EXPECT_EQ(*code, 0) << service->Output();
    EXPECT_LT(took, 1s);
    for (loopback::TLoopbackClient* client : {reader.get(), writer.get(), &silent}) {
      EXPECT_TRUE(client->WaitForEnd(2s)) << "a client did not see the end of its stream";
    }
    const std::vector<std::string>& lines = service->Lines();
    // Guards the indexing from the end: with only two lines, size() - 3 would wrap round to a huge
    // unsigned index. The last three lines must be the signal, the stop and the disconnect, in
    // this order.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(TServiceProcess::Message(lines[lines.size() - 3]),
              "Das Programm wird auf das Signal " + name + " hin beendet.");
    EXPECT_EQ(TServiceProcess::Message(lines[lines.size() - 2]), kStopped);
    EXPECT_EQ(TServiceProcess::Message(lines.back()), kDisconnected);
    // The next pass gets another port, because connections closed by the service can keep the old
    // one in TIME_WAIT for a while.
    Port = loopback::FreePortBetween(20000, 32767);
  }
}

TEST_F(ServiceSignalTest, TermWhileWaitingForTheDeviceEndsAtOnce) {
  // Must come before Start, so that the service finds no device and stays in its waiting state.
  Ports.Unmap(kCom);
  auto service = Start();
  ASSERT_TRUE(service->WaitForLine("noch nicht erreichbar")) << service->Output();
  service->Signal(SIGTERM);
  // Compares the optional itself with 0: an empty result after the time-out is unequal too, so
  // this one line checks both that the service ended and its exit code.
  EXPECT_EQ(service->WaitExit(2s), 0);
  // The signal line is the last one here; no stop or disconnect line follows it, unlike in the
  // test above.
  EXPECT_EQ(TServiceProcess::Message(service->Lines().back()),
            "Das Programm wird auf das Signal SIGTERM hin beendet.");
}

// New logins take the new passwords; a client logged in before keeps its rights. A file that
// breaks a rule, or cannot be read, leaves the old passwords in force.
TEST_F(ServiceSignalTest, HupRereadsThePasswordFiles) {
  auto service = StartRunning();
  auto oldReader = Login(kReadPassword, protocol::kRightsRead);
  auto oldWriter = Login(kReadWritePassword, protocol::kRightsReadWrite);
  ASSERT_TRUE(oldReader && oldWriter);

  WriteFile("read-password", "Neu-Lesen\n");
  WriteFile("read-write-password", "Neu-Tor\n");
  service->Signal(SIGHUP);
  // The signal is handled asynchronously. Without this wait the logins below could still meet the
  // old passwords.
  ASSERT_TRUE(service->WaitForLine("Die Kennwortdateien wurden neu gelesen.")) << service->Output();
  EXPECT_TRUE(Login(kReadPassword, protocol::kRightsNone));
  EXPECT_TRUE(Login(kReadWritePassword, protocol::kRightsNone));
  EXPECT_TRUE(Login("Neu-Lesen", protocol::kRightsRead));
  EXPECT_TRUE(Login("Neu-Tor", protocol::kRightsReadWrite));
  // The old writer still switches, and the old reader still gets the records.
  ASSERT_TRUE(oldWriter->Send(std::string(1, protocol::SwitchCommand(5, true))));
  // Read returns fewer bytes when it times out or the stream ends, and a short result compares
  // unequal, so a missing record fails here instead of hanging the test.
  EXPECT_EQ(oldReader->Read(protocol::kRecordSize), (loopback::TBytes{0x05, 0x20, 0x80, 0xFF}));

  // One unusable content of the read-write password file, with the log line that must give the
  // reason for refusing it.
  struct TBroken {
    const char* name;
    std::string readWrite;
    int mode;
    std::string line;
  };
  const std::string readWriteFile = FilePath("read-write-password");
  // Both files can be read by their owner (0600) and fail by content only: the first holds nothing
  // but a line end, the second starts with a Greek omega, which Windows-1252 lacks.
  const TBroken broken[] = {
      {"empty", "\n", 0600,
       "Das Kennwort in der Datei " + readWriteFile +
           " ist leer. Ohne Lese-/Schreibkennwort dürfte jeder Client die Ausgabeleitungen "
           "schalten; im Dienst ist das nicht erlaubt."},
      {"outside Windows-1252", "Ωmega-1\n", 0600,
       "Das Kennwort in der Datei " + readWriteFile +
           " enthält ein Zeichen, das es in Windows-1252 nicht gibt. Mit einem solchen Kennwort "
           "könnte sich nie ein Client anmelden."},
  };
  for (const TBroken& b : broken) {
    SCOPED_TRACE(b.name);
    WriteFile("read-write-password", b.readWrite, b.mode);
    // This text is the same for every row, so a plain wait could be satisfied by the line of the
    // row before. The count is taken before the signal: a row that finds 1 such line waits for the
    // second.
    const int kept = service->CountLines("die bisherigen Kennwörter bleiben gültig");
    service->Signal(SIGHUP);
    ASSERT_TRUE(service->WaitForLine(b.line)) << service->Output();
    ASSERT_TRUE(service->WaitForLines("die bisherigen Kennwörter bleiben gültig", kept + 1));
    // Both logins are needed: the first shows that the last good password still works, the second
    // that the empty content was not taken over as a password.
    EXPECT_TRUE(Login("Neu-Tor", protocol::kRightsReadWrite));
    EXPECT_TRUE(Login("", protocol::kRightsNone));
  }
  // The file is now missing altogether, so the log line ends with the system's text for ENOENT.
  // Neu-Tor must still be in force after three failed rereads in a row.
  std::filesystem::remove(readWriteFile);
  service->Signal(SIGHUP);
  ASSERT_TRUE(service->WaitForLine("Die Kennwortdatei " + readWriteFile +
                                   " kann nicht gelesen werden: No such file or directory"));
  EXPECT_TRUE(Login("Neu-Tor", protocol::kRightsReadWrite));
}

TEST_F(ServiceSignalTest, TellsSystemdItIsReadyAndHowThingsStand) {
  Ports.Unmap(kCom);
  // The socket has to exist before the service starts, since the first message is sent during the
  // start.
  TNotifySocket notify(Files + "/notify");
  TProcessOptions options;
  options.Environment.push_back("NOTIFY_SOCKET=" + Files + "/notify");
  auto service = Start({}, options);
  // Ready once the start checks have passed, while the device is still waited for.
  EXPECT_EQ(notify.Next(kWait), "READY=1\nSTATUS=Wartet auf das Kestrion-Interface");

  // Only now does the device become reachable, which must move the status from waiting to
  // connected without a restart.
  Ports.Map(kCom, Device->DevicePath());
  EXPECT_EQ(notify.NextWith("STATUS=Mit", kWait),
            "STATUS=Mit dem Kestrion-Interface verbunden, verbundene Clients: TCP 0");
  auto reader = Login(kReadPassword, protocol::kRightsRead);
  EXPECT_EQ(notify.NextWith("Clients: TCP 1", kWait),
            "STATUS=Mit dem Kestrion-Interface verbunden, verbundene Clients: TCP 1");
  // Destroying the client closes its socket; the service must notice this by itself and count down
  // again.
  reader.reset();
  EXPECT_EQ(notify.NextWith("Clients: TCP 0", kWait),
            "STATUS=Mit dem Kestrion-Interface verbunden, verbundene Clients: TCP 0");
  service->Signal(SIGTERM);
  EXPECT_EQ(notify.NextWith("STOPPING", kWait), "STOPPING=1\nSTATUS=Wird beendet");
  EXPECT_EQ(service->WaitExit(), 0);
}

TEST_F(ServiceSignalTest, AStartErrorIsNeverReady) {
  TNotifySocket notify(Files + "/notify");
  // Holds the service's port for the whole test, so that the start fails on it.
  loopback::TLoopbackListener other(Port);
  TProcessOptions options;
  options.Environment.push_back("NOTIFY_SOCKET=" + Files + "/notify");
  auto service = Start({}, options);
  EXPECT_EQ(service->WaitExit(), 2);
  EXPECT_EQ(service->Errors(), "kestrion-server: Der TCP-Port " + std::to_string(Port) +
                                   " ist bereits belegt: Ein anderes Programm lauscht dort schon "
                                   "oder hält ihn für eine eigene Verbindung.\n");
  // The service has already exited, so no further message can be on its way and a short wait is
  // enough.
  EXPECT_EQ(notify.Next(200ms), "");
}

// The window's program ends on SIGTERM the same way, through the same two handlers on its
// server; here the server runs in this process.
class ServerSignalTest : public TServerTest {};

TEST_F(ServerSignalTest, TermRunsStopAndDisconnect) {
  StartServer();
  auto reader = LoginClient(kReadPassword, protocol::kRightsRead);
  ASSERT_TRUE(reader);
  // Declared outside the block because the handler holds a reference to it: it must outlive the
  // watch, which is destroyed at the inner closing brace.
  bool ended = false;
  {
    service::TSignalWatch watch({SIGTERM});
    // The flag is set after EndOnSignal returns, so PumpUntil below succeeds only once the whole
    // ending has run.
    watch.Listen([&](int signal) {
      service::EndOnSignal(*Server, signal);
      ended = true;
    });
    // The watch must already be in place here, since the default action of SIGTERM would end the
    // test program itself.
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_TRUE(loopback::PumpUntil([&] { return ended; }));
  }
  const std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "Das Programm wird auf das Signal SIGTERM hin beendet.");
  EXPECT_EQ(lines[lines.size() - 2], kStopped);
  EXPECT_EQ(lines.back(), "Die Verbindung zum Kestrion-Interface wurde getrennt.");
  EXPECT_FALSE(Server->IsServerRunning());
  EXPECT_FALSE(Server->DeviceObject().IsOpen());
  EXPECT_TRUE(reader->WaitForEnd());
}

// With a Modbus server the status line counts its peers beside the TCP clients.
TEST_F(ServiceSignalTest, TheStatusLineCountsModbusPeersWhereModbusIsServed) {
  TNotifySocket notify(Files + "/notify");
  TProcessOptions options;
  options.Environment.push_back("NOTIFY_SOCKET=" + Files + "/notify");
  const std::uint16_t modbusPort = loopback::FreeServerPort();
  auto service = Start({"--modbus-port", std::to_string(modbusPort)}, options);
  const std::string connected = "STATUS=Mit dem Kestrion-Interface verbunden, verbundene Clients: ";
  EXPECT_EQ(notify.NextWith("Modbus 0", kWait), connected + "TCP 0, Modbus 0");
  {
    // The inner block bounds the connection's life: its closing brace runs the destructor, which
    // closes the socket and must bring the count back to 0. Connecting is enough to be counted; no
    // request is sent.
    loopback::TLoopbackClient poller;
    ASSERT_TRUE(poller.Connect(modbusPort));
    EXPECT_EQ(notify.NextWith("Modbus 1", kWait), connected + "TCP 0, Modbus 1");
  }
  EXPECT_EQ(notify.NextWith("Modbus 0", kWait), connected + "TCP 0, Modbus 0");
  service->Signal(SIGTERM);
  EXPECT_EQ(service->WaitExit(), 0);
}

}  // namespace
}  // namespace servicetest
