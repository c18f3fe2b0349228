// Every row of the password table's service column: the service as its own process with
// what its files hold. The window's column is PasswordRulesWindowTest's.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ServiceFixture.h"
#include "protocol/WireProtocol.h"

namespace {

using namespace std::chrono_literals;

// Runs the service as a process of its own with password files of chosen content and mode, then
// compares its exit code, its error output and its warnings. One table holds the contents: a
// refused password has to end the start with code 3 and a single error line, an accepted one has
// to lead to a running service with exactly the listed warnings. Two further tests cover files
// that cannot be read at all. The texts are compared whole, so a new wording in the service has to
// be repeated here.
constexpr const char* kWellKnownRead =
    "Warnung: Das Lesekennwort ist eine Voreinstellung des Programms und damit allgemein "
    "bekannt. Jeder, der das Programm kennt, kann damit den Zustand des Kestrion lesen.";
constexpr const char* kWellKnownReadWrite =
    "Warnung: Das Lese-/Schreibkennwort ist eine Voreinstellung des Programms und damit "
    "allgemein bekannt. Jeder, der das Programm kennt, kann damit die Ausgabeleitungen "
    "schalten.";
constexpr const char* kEmptyRead =
    "Warnung: Das Lesekennwort ist leer. Jeder Client, der nur das Nullbyte sendet, darf den "
    "Zustand des Kestrion lesen.";
// Begins with a space because it is appended to the file's path in the refusal.
constexpr const char* kNotWindows1252 =
    " enthält ein Zeichen, das es in Windows-1252 nicht gibt. Mit einem solchen Kennwort "
    "könnte sich nie ein Client anmelden.";

class PasswordTableServiceTest : public servicetest::TServiceTest {};

// One start of the service. A null refusal means that the start has to succeed; only then are the
// warnings compared.
struct TServiceCase {
  const char* name;
  std::string read;  // the files' content
  std::string readWrite;
  int readMode;
  // Refused: the start error after the file's name; accepted: the warnings after the start.
  const char* refusal;
  std::vector<std::string> warnings;
  // Left out in most rows, which makes the read password's file the one that the error has to
  // name.
  bool readWriteAtFault = false;  // the refusal names the read/write file
};

TEST_F(PasswordTableServiceTest, TheStartFollowsTheServicesColumn) {
  const std::string readFile = FilePath("read-password");
  const std::string readWriteFile = FilePath("read-write-password");
  // Put together at run time, since the message contains the path of this test's own file.
  const std::string othersMayRead =
      "Warnung: Die Kennwortdatei " + readFile +
      " darf von jedem Benutzer gelesen werden. Sie sollte nur für ihren Eigentümer und die "
      "Gruppe des Dienstes lesbar sein (chmod 640).";
  // A line end after the password does not belong to it, so "\n" and "\r\n" both count as empty.
  // The zero byte row gives the length 9 because a plain literal would end at the zero: five
  // letters, the zero, "-1" and the line feed. The last row is one byte over the limit.
  const TServiceCase cases[] = {
      {"presets in files",
       "QVK\n",
       "WBN/RX\n",
       0600,
       nullptr,
       {kWellKnownRead, kWellKnownReadWrite}},
      {"outside Windows-1252", "Ωmega-1\n", "Tor-7\n", 0600, kNotWindows1252, {}},
      {"empty read", "\n", "Tor-7\n", 0600, nullptr, {kEmptyRead}},
      {"empty file as read", "", "Tor-7\n", 0600, nullptr, {kEmptyRead}},
      {"empty read/write",
       "Lesen-1\n",
       "\r\n",
       0600,
       " ist leer. Ohne Lese-/Schreibkennwort dürfte jeder Client die Ausgabeleitungen "
       "schalten; im Dienst ist das nicht erlaubt.",
       {},
       true},
      {"others may read", "Lesen-1\n", "Tor-7\n", 0644, nullptr, {othersMayRead}},
      // The units hand the service its files through a group of its own.
      {"group may read", "Lesen-1\n", "Tor-7\n", 0640, nullptr, {}},
      {"zero byte",
       std::string("Lesen\0-1\n", 9),
       "Tor-7\n",
       0600,
       " enthält ein Nullbyte. Mit einem solchen Kennwort könnte sich nie ein Client anmelden.",
       {}},
      {"longer than a client may send",
       std::string(protocol::kPasswordLimit + 1, 'x'),
       "Tor-7",
       0600,
       " ist länger als 1024 Bytes. Mit einem solchen Kennwort könnte sich nie ein Client "
       "anmelden.",
       {}},
  };
  for (const TServiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files are written anew under the same names before each start, so nothing of the
    // previous row is left when the service reads them.
    WriteFile("read-password", c.read, c.readMode);
    WriteFile("read-write-password", c.readWrite);
    auto service = Start();
    // Exit code 3 is among those that RestartPreventExitStatus lists in the units, so systemd does
    // not start the service again and again with the same bad password.
    if (c.refusal != nullptr) {
      // A password against a rule stays so until someone mends it: its own exit code.
      EXPECT_EQ(service->WaitExit(), 3) << service->Output();
      const std::string file = c.readWriteAtFault ? readWriteFile : readFile;
      EXPECT_EQ(service->Errors(),
                "kestrion-server: Das Kennwort in der Datei " + file + c.refusal + "\n");
      EXPECT_TRUE(service->Lines().empty()) << "no window before the start checks passed";
      continue;
    }
    ASSERT_TRUE(service->WaitForLine(servicetest::kStarted)) << service->Output();
    // The warnings follow the start message, so reading goes on for a moment; this also gives an
    // unexpected warning the time to show up.
    service->ReadFor(200ms);
    std::vector<std::string> after;
    bool started = false;
    // A line is stored before the flag is updated, so the start message itself stays out of the
    // list and just what follows it is kept.
    for (const std::string& line : service->Lines()) {
      const std::string message = servicetest::TServiceProcess::Message(line);
      if (started) after.push_back(message);
      started = started || message == servicetest::kStarted;
    }
    // Comparing the whole list checks the order too and fails on a warning too many; for the row
    // with mode 0640 it has to be empty.
    EXPECT_EQ(after, c.warnings);
    service->Signal(SIGTERM);
    EXPECT_EQ(service->WaitExit(), 0);
  }
}

// A missing file and a directory in a file's place are told apart by the system's reason at the
// end of the line, but share the exit code.
TEST_F(PasswordTableServiceTest, AFileThatCannotBeReadIsAStartError) {
  const std::string missing = FilePath("fehlt");
  const std::string directory = Files;
  struct TCase {
    std::string file;
    const char* reason;
  };
  for (const TCase& c :
       {TCase{missing, "No such file or directory"}, TCase{directory, "Is a directory"}}) {
    SCOPED_TRACE(c.file);
    servicetest::TProcessOptions options;
    auto service = Start({"--read-write-password-file", c.file}, options);
    EXPECT_EQ(service->WaitExit(), 3);
    EXPECT_EQ(service->Errors(), "kestrion-server: Die Kennwortdatei " + c.file +
                                     " kann nicht gelesen werden: " + c.reason + "\n");
  }
}

// Root reads a mode-000 file: the service runs as nobody for this one.
TEST_F(PasswordTableServiceTest, AFileItsUserMayNotReadIsAStartError) {
  // The other user has to be able to pass through the directory. Otherwise the service would fail
  // there and the test would not reach the file's own mode.
  ASSERT_EQ(::chmod(Files.c_str(), 0755), 0);
  const std::string locked = WriteFile("read-password", "Lesen-1\n", 0000);
  servicetest::TProcessOptions options;
  // Root is not held back by a file's mode, so the rights are given up through setpriv before the
  // service starts. An ordinary user needs no prefix: mode 0000 denies reading even to the owner.
  if (::geteuid() == 0) {
    options.Prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  auto service = Start({}, options);
  EXPECT_EQ(service->WaitExit(), 3) << service->Output();
  // The reason has to be the denied permission and the path that of the locked file, which shows
  // that the start did not fail earlier for another cause.
  EXPECT_EQ(service->Errors(), "kestrion-server: Die Kennwortdatei " + locked +
                                   " kann nicht gelesen werden: Permission denied\n");
}

}  // namespace
