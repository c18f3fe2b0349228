// The service end to end, as its own process against the simulator: it comes up without a
// display, connects by itself, serves readers and writers, logs to standard output, waits for
// a device that is missing or silent, probes no port but its own, and ends when Start fails
// once the device is there.
// First: the socket stand-in must come before the system's socket headers.
#include "app/Main.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "ServiceFixture.h"
#include "protocol/WireProtocol.h"

namespace servicetest {
namespace {

constexpr const char* kWaiting =
    "Das Kestrion-Interface ist noch nicht erreichbar. Es wird alle 2 Sekunden ein neuer "
    "Verbindungsversuch unternommen.";

class ServiceRunTest : public TServiceTest {};

TEST_F(ServiceRunTest, ComesUpWithoutADisplayAndServesAReaderAndAWriter) {
  auto service = StartRunning();
  // The log on standard output, behind local ISO 8601 time stamps, in the window's order.
  const std::regex stamped(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d (.*)$)");
  std::vector<std::string> messages;
  for (const std::string& line : service->Lines()) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, stamped)) << line;
    messages.push_back(match[1]);
  }
  ASSERT_GE(messages.size(), 4u) << service->Output();
  EXPECT_EQ(messages[0], "WinSock wurde initialisiert.");
  EXPECT_EQ(messages[1], "kestrion-server 1.0.0 läuft als Dienst: Schnittstelle COM" +
                             std::to_string(kCom) + " (" + Device->DevicePath() + "), TCP-Port " +
                             std::to_string(Port) + ".");
  EXPECT_EQ(messages[2], kConnected);
  EXPECT_EQ(messages[3], kStarted);

  auto reader = Login(kReadPassword, protocol::kRightsRead);
  ASSERT_TRUE(reader);
  EXPECT_EQ(FirstRecord, DeviceRecord());
  auto writer = Login(kReadWritePassword, protocol::kRightsReadWrite);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->Send(std::string(1, protocol::SwitchCommand(3, true))));
  const loopback::TBytes switched = reader->Read(protocol::kRecordSize);
  EXPECT_EQ(switched, (loopback::TBytes{0x05, 0x08, 0x80, 0xFF}));
  // The device takes the write on its own thread, maybe after the record went out.
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (Device->Outputs() != 0x08 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(Device->Outputs(), 0x08);
  EXPECT_TRUE(service->WaitForLine("hat das Einschalten der Ausgabeleitung 3 veranlasst."));

  // An input that changes reaches the reader with the next poll.
  Device->SetInputs(0x81);
  EXPECT_EQ(reader->Read(protocol::kRecordSize, 3s), (loopback::TBytes{0x81, 0x08, 0x80, 0xFF}));
}

// The window's memo keeps 101 lines; standard output keeps every line.
TEST_F(ServiceRunTest, StandardOutputIsNotCutLikeTheWindowsLog) {
  auto service = StartRunning();
  constexpr int kClients = 60;  // two lines each: connected and closed
  for (int i = 0; i < kClients; ++i) {
    loopback::TLoopbackClient client;
    ASSERT_TRUE(client.Connect(Port));
    ASSERT_TRUE(service->WaitForLine("und dem Port " + std::to_string(client.LocalPort()) +
                                     " hat eine Verbindung aufgebaut."));
  }
  ASSERT_TRUE(service->WaitForLine(" wurde beendet.", kWait));
  service->ReadFor(500ms);
  EXPECT_EQ(service->CountLines(" hat eine Verbindung aufgebaut."), kClients);
  EXPECT_GT(service->Lines().size(), 101u);
}

TEST_F(ServiceRunTest, LeavesTheTimeStampToTheJournal) {
  TProcessOptions options;
  options.JournalStdout = true;
  auto service = StartRunning({}, options);
  ASSERT_FALSE(service->Lines().empty());
  EXPECT_EQ(service->Lines().front(), "WinSock wurde initialisiert.");
  EXPECT_EQ(service->Lines().back(), kStarted);
}

// Missing at start: no start error; one waiting line, one line of the failure, and it
// connects by itself once the device is there.
TEST_F(ServiceRunTest, WaitsForAMissingDeviceAndLogsThatOnce) {
  Ports.Unmap(kCom);
  auto service = Start();
  ASSERT_TRUE(service->WaitForLine(kWaiting)) << service->Output();
  service->ReadFor(4500ms);  // two more attempts
  EXPECT_EQ(service->CountLines(kWaiting), 1);
  EXPECT_EQ(service->CountLines("Schnittstelle konnte nicht geöffnet werden."), 1)
      << service->Output();
  EXPECT_EQ(service->CountLines(kConnected), 0);

  Ports.Map(kCom, Device->DevicePath());
  ASSERT_TRUE(service->WaitForLine(kStarted, 2s + kWait)) << service->Output();
  EXPECT_TRUE(Login(kReadPassword, protocol::kRightsRead));
}

TEST_F(ServiceRunTest, WaitsForASilentDevice) {
  Device->SetSilent(true);
  auto service = Start();
  ASSERT_TRUE(service->WaitForLine(kWaiting)) << service->Output();
  service->ReadFor(2500ms);
  EXPECT_EQ(service->CountLines("Das Kestrion-Interface antwortet nicht."), 1) << service->Output();
  Device->SetSilent(false);
  ASSERT_TRUE(service->WaitForLine(kStarted, 2s + kWait)) << service->Output();
}

// The port was free at the start checks; another program took it before the device came.
TEST_F(ServiceRunTest, EndsWithCodeTwoWhenStartFailsOnceTheDeviceIsThere) {
  Ports.Unmap(kCom);
  auto service = Start();
  ASSERT_TRUE(service->WaitForLine(kWaiting)) << service->Output();
  loopback::TLoopbackListener other(Port);
  Ports.Map(kCom, Device->DevicePath());
  ASSERT_TRUE(service->WaitForLine(kConnected, 2s + kWait)) << service->Output();
  EXPECT_EQ(service->WaitExit(), 2) << service->Output();
  EXPECT_EQ(service->CountLines("Es ist der folgende WinSock-Fehler aufgetreten: WSAEADDRINUSE"),
            1);
  EXPECT_EQ(TServiceProcess::Message(service->Lines().back()),
            "Der Server konnte nicht gestartet werden. Der Dienst wird beendet.");
}

// A device given by its path, the passwords by their systemd credential names.
TEST_F(ServiceRunTest, TakesTheDevicePathAndCredentials) {
  const std::string credentials = Files + "/credentials";
  ASSERT_EQ(::mkdir(credentials.c_str(), 0700), 0);
  WriteFile("credentials/read", "Kred-L\n", 0400);
  WriteFile("credentials/read-write", "Kred-S\n", 0400);
  TProcessOptions options;
  options.Environment.push_back("CREDENTIALS_DIRECTORY=" + credentials);
  options.Environment.push_back("HOME=" + Files);
  TServiceProcess service({"--service", "--device", Device->DevicePath(), "--read-password-file",
                           "read", "--read-write-password-file", "read-write", "--tcp-port",
                           std::to_string(Port), "--listen", "127.0.0.1"},
                          options);
  ASSERT_TRUE(service.WaitForLine(kStarted)) << service.Output();
  EXPECT_EQ(service.CountLines("Schnittstelle " + Device->DevicePath() + ", TCP-Port " +
                               std::to_string(Port) + " auf der Adresse 127.0.0.1."),
            1)
      << service.Output();
  EXPECT_TRUE(Login("Kred-L", protocol::kRightsRead));
  EXPECT_TRUE(Login("Kred-S", protocol::kRightsReadWrite));
  EXPECT_EQ(service.CountLines("Warnung"), 0) << service.Output();
}

// Another port in the same directory, held by another program: the window names it at
// start-up; the service, which probes its one port only, never touches it.
TEST_F(ServiceRunTest, ProbesNoOtherPort) {
  constexpr int kOtherCom = kCom + 1;
  sim::TDeviceSimulator other;
  Ports.Map(kOtherCom, other.DevicePath());
  const int held = ::open(other.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(::ioctl(held, TIOCEXCL), 0);
  const std::string otherName = "COM" + std::to_string(kOtherCom);
  {
    std::string log;
    TMainForm::SetMessageSink([&log](const std::string& line) { log += line + "\n"; });
    TMainForm window;  // in this process, in the same port directory
    TMainForm::SetMessageSink({});
    EXPECT_NE(log.find(otherName), std::string::npos)
        << "the window should have named the held port:\n"
        << log;
  }
  auto service = StartRunning();
  service->ReadFor(200ms);
  EXPECT_EQ(service->CountLines(otherName), 0) << service->Output();
  ::close(held);
}

TEST_F(ServiceRunTest, HelpAndVersionInBothModes) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--help"}, {"--service", "--help"}}) {
    TServiceProcess help(arguments);
    EXPECT_EQ(help.WaitExit(), 0);
    EXPECT_EQ(help.Lines().front(), "Aufruf: kestrion-server [OPTIONEN]");
    EXPECT_GE(help.CountLines("--read-write-password-file"), 1);
    EXPECT_EQ(help.Errors(), "");
  }
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--version"}, {"--service", "--version"}}) {
    TServiceProcess version(arguments);
    EXPECT_EQ(version.WaitExit(), 0);
    EXPECT_EQ(version.Lines(), std::vector<std::string>{"kestrion-server 1.0.0"});
  }
}

}  // namespace
}  // namespace servicetest
