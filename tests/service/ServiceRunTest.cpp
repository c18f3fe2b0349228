// The service end to end, as its own process against the simulator: it comes up without a
// display, connects by itself, serves readers and writers, logs to standard output (under the
// journal with each line's severity), waits for a device that is missing or silent, probes no
// port but its own, and ends, saying why, when Start fails once the device is there. Without
// --service the program hands over to the window's.
// First: the socket stand-in must come before the system's socket headers.
#include "app/Server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <thread>

#include "ServiceFixture.h"
#include "protocol/WireProtocol.h"

namespace servicetest {
namespace {

using TClock = std::chrono::steady_clock;

constexpr const char* kWaiting =
    "Das Kestrion-Interface ist noch nicht erreichbar. Es wird alle 2 Sekunden ein neuer "
    "Verbindungsversuch unternommen.";
constexpr const char* kStartFailedExit =
    "Der Server konnte nicht gestartet werden. Der Dienst wird beendet.";

class ServiceRunTest : public TServiceTest {
 protected:
  // The device is missing at the start checks; once the port is taken by another listener,
  // it comes: Start fails after the checks have passed.
  std::unique_ptr<TServiceProcess> StartWithThePortTakenLater(TProcessOptions options = {}) {
    Ports.Unmap(kCom);
    auto service = Start({}, std::move(options));
    EXPECT_TRUE(service->WaitForLine(kWaiting)) << service->Output();
    loopback::TLoopbackListener other(Port);
    Ports.Map(kCom, Device->DevicePath());
    EXPECT_TRUE(service->WaitForLine(kConnected, 2s + kWait)) << service->Output();
    EXPECT_EQ(service->WaitExit(), 2) << service->Output();
    return service;
  }
};

// The environment of a running process, one NAME=VALUE each.
std::vector<std::string> EnvironmentOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> entries;
  for (std::size_t start = 0, end; start < all.size(); start = end + 1) {
    end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    entries.push_back(all.substr(start, end - start));
  }
  return entries;
}

// Sets a variable in this process for as long as it lives, as a desktop session would.
class TScopedVariable {
 public:
  TScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* before = std::getenv(name)) before_ = before;
    ::setenv(name, value, 1);
  }
  ~TScopedVariable() {
    if (before_) {
      ::setenv(name_, before_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  TScopedVariable(const TScopedVariable&) = delete;
  TScopedVariable& operator=(const TScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> before_;
};

TEST_F(ServiceRunTest, ComesUpWithoutADisplayAndServesAReaderAndAWriter) {
  // A window system in the test's own environment does not reach the service.
  const TScopedVariable display("DISPLAY", ":0");
  const TScopedVariable platform("QT_QPA_PLATFORM", "offscreen");
  auto service = StartRunning();
  for (const std::string& entry : EnvironmentOf(service->Pid())) {
    EXPECT_FALSE(entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") ||
                 entry.starts_with("QT_QPA_PLATFORM="))
        << entry;
  }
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
  EXPECT_EQ(messages[1], "kestrion-server 1.1.0 läuft als Dienst: Schnittstelle COM" +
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

// Under the journal each line starts with its severity, as sd-daemon(3) has it.
TEST_F(ServiceRunTest, LeavesTheTimeStampToTheJournal) {
  TProcessOptions options;
  options.JournalStdout = true;
  auto service = StartRunning({}, options);
  ASSERT_FALSE(service->Lines().empty());
  EXPECT_EQ(service->Lines().front(), "<6>WinSock wurde initialisiert.");
  EXPECT_EQ(service->Lines().back(), std::string("<5>") + kStarted);
}

struct TSeverityCase {
  const char* Text;  // a part of the line
  int Severity;
  bool FromFailedStart;  // else from the day's run
};

TEST_F(ServiceRunTest, UnderTheJournalEveryLineCarriesItsSeverity) {
  const TSeverityCase cases[] = {
      {"Es ist der folgende WinSock-Fehler aufgetreten: WSAEADDRINUSE", 3, true},
      {kStartFailedExit, 3, true},
      {"Das Kestrion-Interface antwortet nicht.", 4, false},
      {"Warnung: Die Kennwortdatei ", 4, false},
      {kStarted, 5, false},
      {kConnected, 5, false},
      {"Das Programm wird auf das Signal SIGTERM hin beendet.", 5, false},
      {" hat eine Verbindung aufgebaut.", 6, false},
  };
  TProcessOptions options;
  options.JournalStdout = true;

  // The day's run: a password file others may read, a client, a silent device, the end.
  WriteFile("read-password", std::string(kReadPassword) + "\n", 0644);
  auto day = StartRunning({}, options);
  ASSERT_TRUE(day->WaitForLine("Warnung: Die Kennwortdatei ")) << day->Output();
  loopback::TLoopbackClient client;
  ASSERT_TRUE(client.Connect(Port));
  ASSERT_TRUE(day->WaitForLine(" hat eine Verbindung aufgebaut.")) << day->Output();
  Device->SetSilent(true);
  ASSERT_TRUE(day->WaitForLine("Das Kestrion-Interface antwortet nicht.")) << day->Output();
  day->Signal(SIGTERM);
  ASSERT_EQ(day->WaitExit(), 0) << day->Output();
  Device->SetSilent(false);

  Port = loopback::FreePortBetween(20000, 32767);
  const auto failed = StartWithThePortTakenLater(options);

  // No line is stamped: the journal stamps them itself.
  const std::regex journalLine(R"(^<[3-6]>(?!\d{4}-\d\d-\d\dT).+$)");
  for (const TServiceProcess* run : {day.get(), failed.get()}) {
    for (const std::string& line : run->Lines()) {
      EXPECT_TRUE(std::regex_match(line, journalLine)) << line;
    }
  }
  for (const TSeverityCase& c : cases) {
    SCOPED_TRACE(c.Text);
    const TServiceProcess& run = c.FromFailedStart ? *failed : *day;
    const auto line = std::find_if(run.Lines().begin(), run.Lines().end(), [&](const auto& l) {
      return l.find(c.Text) != std::string::npos;
    });
    ASSERT_NE(line, run.Lines().end()) << run.Output();
    EXPECT_EQ(line->substr(0, 3), "<" + std::to_string(c.Severity) + ">") << *line;
  }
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
  auto service = StartWithThePortTakenLater();
  EXPECT_EQ(service->CountLines("Es ist der folgende WinSock-Fehler aufgetreten: WSAEADDRINUSE"),
            1);
  EXPECT_EQ(TServiceProcess::Message(service->Lines().back()),
            "Der Server konnte nicht gestartet werden. Der Dienst wird beendet.");
}

// Every port the start will listen on is checked before anything runs: a Modbus port that
// another program holds is a start error, as the TCP port is.
TEST_F(ServiceRunTest, AModbusPortInUseIsAStartError) {
  loopback::TLoopbackListener other;
  const std::string modbusPort = std::to_string(other.Port());
  auto service = Start({"--modbus-port", modbusPort});
  EXPECT_EQ(service->WaitExit(), 2) << service->Output();
  EXPECT_EQ(service->Errors(), "kestrion-server: Der Modbus-Port " + modbusPort +
                                   " ist bereits belegt: Ein anderes Programm lauscht dort schon "
                                   "oder hält ihn für eine eigene Verbindung.\n");
  EXPECT_TRUE(service->Lines().empty()) << service->Output();
}

// The web page's port is checked as well.
TEST_F(ServiceRunTest, AWebPortInUseIsAStartError) {
  loopback::TLoopbackListener other;
  const std::string webPort = std::to_string(other.Port());
  auto service = Start({"--http-port", webPort});
  EXPECT_EQ(service->WaitExit(), 2) << service->Output();
  EXPECT_EQ(service->Errors(), "kestrion-server: Der HTTP-Port " + webPort +
                                   " ist bereits belegt: Ein anderes Programm lauscht dort schon "
                                   "oder hält ihn für eine eigene Verbindung.\n");
}

// The Modbus port was free at the start checks; another program took it before the device
// came: the start fails, names its reason and ends at once.
TEST_F(ServiceRunTest, AFailedStartNamesItsReasonAndEndsAtOnce) {
  const std::uint16_t port = loopback::FreeServerPort();
  const std::string modbusPort = std::to_string(port);
  Ports.Unmap(kCom);
  auto service = Start({"--modbus-port", modbusPort});
  ASSERT_TRUE(service->WaitForLine(kWaiting)) << service->Output();
  loopback::TLoopbackListener other(port);
  Ports.Map(kCom, Device->DevicePath());
  ASSERT_TRUE(service->WaitForLine(kStartFailedExit, 2s + kWait)) << service->Output();
  const auto seen = TClock::now();
  const std::optional<int> code = service->WaitExit();
  EXPECT_LT(TClock::now() - seen, 1s) << "the service did not end with its last line";
  EXPECT_EQ(code, 2) << service->Output();
  // The TCP server had started; the bridge's failure took the start back.
  const std::vector<std::string>& lines = service->Lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(TServiceProcess::Message(lines[lines.size() - 3]), kStopped) << service->Output();
  EXPECT_EQ(TServiceProcess::Message(lines[lines.size() - 2]),
            "Der Modbus/TCP-Server mit der IP 127.0.0.1 und dem Port " + modbusPort +
                " konnte nicht gestartet werden: Der Port wird bereits von einem anderen "
                "Programm verwendet.")
      << service->Output();
  EXPECT_EQ(TServiceProcess::Message(lines.back()), kStartFailedExit);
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

// Another port in the same directory, held by another program: the server's start-up, as the
// window runs it, names it; the service, which probes its one port only, never touches it.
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
    TKestrionServer server;  // in this process, in the same port directory
    const auto watch = server.Events().Messages.Subscribe(
        [&log](const TLogLine& line) { log += line.Text + "\n"; });
    server.StartUp();
    EXPECT_NE(log.find(otherName), std::string::npos)
        << "the start-up should have named the held port:\n"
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
    EXPECT_EQ(version.Lines(), std::vector<std::string>{"kestrion-server 1.1.0"});
  }
}

// Without --service the window's program beside it takes the process over. It needs a window
// system, which the service processes here are not given: Qt finds no platform and aborts.
TEST_F(ServiceRunTest, WithoutServiceTheWindowsProgramTakesOver) {
  TServiceProcess window({});
  EXPECT_EQ(window.WaitExit(), 128 + SIGABRT) << window.Output();
  EXPECT_NE(window.Errors().find("no Qt platform plugin could be initialized"), std::string::npos)
      << window.Errors();
  EXPECT_TRUE(window.Lines().empty()) << window.Output();
}

}  // namespace
}  // namespace servicetest
