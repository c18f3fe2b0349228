// What gets installed: both systemd units pass systemd-analyze with the built program in
// ExecStart, the two Debian packages declare their dependencies and put every file in its
// place, and the example configuration is one the service takes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "service/ProgramOptions.h"

namespace {

namespace fs = std::filesystem;

// Checks the packaging with the system's own tools, run as child processes, and by reading the
// files that the packages hold. RunCommand hands back a command's exit code and merged output as a
// TRun, whose code stays -1 when no pipe could be opened or the shell did not exit normally.
// PackagingTest gives each test a directory of its own; DebianPackageTest builds both packages
// into it and unpacks each separately, following the table kPackages. Where systemd-analyze,
// dpkg-deb or lintian is not executable, the tests that need it are skipped rather than failed.
// The example configurations are parsed inside the test process instead.
struct TRun {
  int code = -1;
  std::string output;  // standard output and standard error together
};

// A command line through the shell, its words quoted by the caller.
TRun RunCommand(const std::string& command) {
  TRun result;
  // The redirection stands after the whole command line, so it merges the error output of a single
  // command; in a chain of commands it would reach just the last one.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
  // The loop above has read to the end of the output, so the command could write everything before
  // pclose closes the pipe and waits for the exit status.
  const int status = ::pclose(pipe);
  // WEXITSTATUS means something only after a normal exit. A shell ended by a signal yields -1,
  // which no test expects.
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Within single quotes the shell expands nothing, so spaces and dollar signs in a path are
// harmless. The word must not contain a single quote, which would end the quoting early.
std::string Quoted(const std::string& word) { return "'" + word + "'"; }

// A file that cannot be opened gives an empty string, not an error, so a missing file shows up in
// the caller's search or size check.
std::string ReadAll(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// An empty path counts as a missing tool, which lets the callers skip their test.
bool Executable(const char* path) { return path[0] != '\0' && ::access(path, X_OK) == 0; }

// Holds the directory that units, packages and unpacked files are written to. DebianPackageTest
// builds on it, and its SetUp has to call this one first.
class PackagingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kestrion-packaging-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
  }
  void TearDown() override { fs::remove_all(directory_); }

  fs::path directory_;
};

// The lines the units must hold, beyond what systemd-analyze can judge.
const char* const kRequiredLines[] = {
    "Type=notify",
    "Restart=on-failure",
    "DynamicUser=yes",
    "SupplementaryGroups=dialout",
    "RestartPreventExitStatus=1 3 243",
    "StartLimitIntervalSec=10min",
    "StartLimitBurst=10",
    "NoNewPrivileges=yes",
    "ProtectSystem=strict",
    "ProtectHome=yes",
    "PrivateTmp=yes",
    "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX",
    "DevicePolicy=closed",
    "DeviceAllow=char-ttyS rw",
    "DeviceAllow=char-ttyUSB rw",
    "DeviceAllow=char-ttyACM rw",
    "DeviceAllow=char-ttyAMA rw",
    "LoadCredential=web.key:",
    "SetCredential=web.key:-",
};

TEST_F(PackagingTest, BothUnitsPassSystemdAnalyze) {
  if (!Executable(KESTRION_SYSTEMD_ANALYZE)) GTEST_SKIP() << "systemd-analyze is not installed";
  // systemd takes a unit's name from its file name, so the copy has to carry the final name. For
  // the template that includes an instance, here "halle", between the @ and the suffix.
  struct TUnit {
    const char* source;
    const char* copy;  // a template is checked as one of its instances
  };
  for (const TUnit& unit :
       {TUnit{"kestrion-server.service.in", "kestrion-server.service"},
        TUnit{"kestrion-server@.service.in", "kestrion-server@halle.service"}}) {
    SCOPED_TRACE(unit.source);
    std::string text = ReadAll(fs::path(KESTRION_SOURCE_DIR) / "packaging" / unit.source);
    // This runs on the text before its placeholders are filled in. The line feed in front makes
    // the entry start a line, so a commented-out setting does not count; the end is left open, so
    // that "LoadCredential=web.key:" may go on with a path.
    for (const char* line : kRequiredLines) {
      EXPECT_NE(text.find(std::string("\n") + line), std::string::npos) << line;
    }
    // The placeholders get paths that exist on the build machine, since systemd-analyze verify
    // complains about a program in ExecStart that it cannot find.
    const std::pair<std::string, std::string> values[] = {
        {"@KESTRION_SERVER@", KESTRION_SERVER_PATH},
        {"@KESTRION_SYSCONFDIR@", directory_.string()},
        {"@KESTRION_DOCDIR@", KESTRION_SOURCE_DIR}};
    for (const auto& [name, value] : values) {
      // The search starts from the beginning after each replacement and ends when no placeholder
      // is left. A value must therefore not contain its own placeholder, or the loop would go on
      // for ever.
      for (std::size_t at; (at = text.find(name)) != std::string::npos;) {
        text.replace(at, name.size(), value);
      }
    }
    // Makes sure that the built program really landed in ExecStart, so that the verification below
    // judges the intended command.
    ASSERT_NE(text.find(std::string("ExecStart=") + KESTRION_SERVER_PATH + " --service"),
              std::string::npos);
    const fs::path copy = directory_ / unit.copy;
    // The temporary stream closes the file at the end of this statement, before systemd-analyze
    // opens it.
    std::ofstream(copy) << text;
    // It exits 0 on mere warnings too: silence is what passes.
    const TRun verify =
        RunCommand(Quoted(KESTRION_SYSTEMD_ANALYZE) + " verify --man=no " + Quoted(copy.string()));
    EXPECT_EQ(verify.code, 0) << verify.output;
    EXPECT_EQ(verify.output, "");
    // systemd's own measure of how exposed the service is: 0 best, 10 worst.
    const TRun security = RunCommand(Quoted(KESTRION_SYSTEMD_ANALYZE) +
                                     " security --offline=true " + Quoted(copy.string()));
    // The result line names the unit by its file name, so the marker uses unit.copy and not
    // unit.source.
    const std::string marker = "Overall exposure level for " + std::string(unit.copy) + ": ";
    const std::size_t at = security.output.find(marker);
    // Has to stop the test: with npos the sum in the next statement would wrap round to a small
    // offset and another piece of text would be read as the level.
    ASSERT_NE(at, std::string::npos) << security.output;
    // std::stod reads the number at the start and stops at the first character that does not
    // belong to it, so the words behind the level do no harm: "1.5 OK" would give 1.5.
    EXPECT_LE(std::stod(security.output.substr(at + marker.size())), 2.0) << security.output;
  }
}

// One build makes two packages: the headless one, which knows no window system, and the
// window's, which needs it and the headless one.
struct TPackage {
  // The exact name that the package build has to produce, so the version and the architecture are
  // checked along with it.
  const char* file;
  std::vector<const char*> needed;     // in Depends
  std::vector<const char*> forbidden;  // nowhere in Depends
  std::vector<const char*> fields;     // "Field: value" lines of its control data
  // Paths are relative to the package's root. A leading slash would make the path absolute, and
  // joining it to the staging folder would then drop that folder and test the running system.
  std::vector<const char*> programs;
  // These need only be regular files, while the programs above also have to be executable.
  std::vector<const char*> files;
};

// Has to stay above kPackages, whose first entry copies it while the globals are initialized in
// the order they are written. The names are searched as parts of Depends, so a package name with a
// suffix is found too.
const std::vector<const char*> kWindowSystem = {"libqt6widgets6", "libqt6gui6", "libqt6uitools6",
                                                "libqt6opengl6",  "libx11",     "libxcb",
                                                "libgl1"};

// The order matters: later tests take entry 0 as the headless package and entry 1 as the window's.
// A new version has to be entered in the file names and in the fields that quote it.
const TPackage kPackages[] = {
    {"kestrion-server_1.1.0_amd64.deb",
     {"libqt6core6", "libsystemd0", "libmodbus5", "libmosquitto1", "libc6", "libqt6network6",
      "libqt6httpserver6", "libqt6websockets6"},
     kWindowSystem,
     {"Package: kestrion-server", "Recommends: kestrion-server-window"},
     {"usr/bin/kestrion-server", "usr/bin/kestrion-sim", "usr/bin/kestrion-client"},
     {"usr/lib/systemd/system/kestrion-server.service",
      "usr/lib/systemd/system/kestrion-server@.service", "usr/lib/kestrion-server/kestrion-web.so",
      "usr/share/doc/kestrion-server/examples/kestrion-server.conf",
      "usr/share/doc/kestrion-server/examples/kestrion-server@.conf"}},
    {"kestrion-server-window_1.1.0_amd64.deb",
     {"libqt6widgets6", "libqt6gui6", "libqt6uitools6", "kestrion-server (= 1.1.0)"},
     {},
     {"Package: kestrion-server-window", "Replaces: kestrion-server (<< 1.1.0)",
      "Breaks: kestrion-server (<< 1.1.0)"},
     {"usr/libexec/kestrion-server/kestrion-server-window"},
     {"usr/share/applications/kestrion-server.desktop",
      "usr/share/icons/hicolor/32x32/apps/kestrion-server.png",
      "usr/share/icons/hicolor/128x128/apps/kestrion-server.png"}},
};

// Packs and unpacks anew for each test, so no test sees what another one changed, at the price of
// a full packaging run each time.
class DebianPackageTest : public PackagingTest {
 protected:
  void SetUp() override {
    PackagingTest::SetUp();
    // Skipping within SetUp keeps the test's body from running, so the bodies may rely on the
    // unpacked packages.
    if (!Executable(KESTRION_DPKG_DEB)) GTEST_SKIP() << "dpkg-deb is not installed";
    // The packages are made from the build folder's own configuration, and -B sends the results to
    // the test's directory instead of the build folder.
    const TRun pack = RunCommand(Quoted(KESTRION_CPACK) + " -G DEB --config " +
                                 Quoted(std::string(KESTRION_BINARY_DIR) + "/CPackConfig.cmake") +
                                 " -B " + Quoted(directory_.string()));
    ASSERT_EQ(pack.code, 0) << pack.output;
    for (const TPackage& package : kPackages) {
      const fs::path path = directory_ / package.file;
      ASSERT_TRUE(fs::exists(path)) << pack.output;
      // dpkg-deb creates the target folder itself but not its parents, so the whole path is made
      // beforehand.
      fs::create_directories(Staging(package));
      const TRun unpack = RunCommand(Quoted(KESTRION_DPKG_DEB) + " -x " + Quoted(path.string()) +
                                     " " + Quoted(Staging(package).string()));
      ASSERT_EQ(unpack.code, 0) << unpack.output;
    }
  }

  // Each package unpacked on its own.
  fs::path Staging(const TPackage& package) const { return directory_ / "staging" / package.file; }

  // With a field name dpkg-deb prints that field's value; without one it prints all control data.
  // The name is therefore passed unquoted: a quoted empty word would still arrive as an argument.
  std::string Control(const TPackage& package, const char* field = "") const {
    const TRun info = RunCommand(Quoted(KESTRION_DPKG_DEB) + " --field " +
                                 Quoted((directory_ / package.file).string()) + " " + field);
    // An EXPECT, because GoogleTest's ASSERT macros return without a value and cannot stand in a
    // method that returns a string.
    EXPECT_EQ(info.code, 0) << info.output;
    return info.output;
  }
};

TEST_F(DebianPackageTest, EachPackageDeclaresWhatItNeedsAndNoMore) {
  for (const TPackage& package : kPackages) {
    const std::string depends = Control(package, "Depends");
    // A match anywhere in the value is enough, so an entry may carry its version, as
    // "kestrion-server (= 1.1.0)" does for the window's package.
    for (const char* library : package.needed) {
      EXPECT_NE(depends.find(library), std::string::npos) << package.file << ": " << depends;
    }
    for (const char* library : package.forbidden) {
      EXPECT_EQ(depends.find(library), std::string::npos) << package.file << ": " << depends;
    }
    const std::string control = Control(package);
    for (const char* field : package.fields) {
      // The line feeds on both sides make this a comparison of whole lines: "Package:
      // kestrion-server" must not match "Package: kestrion-server-window".
      EXPECT_NE(control.find(std::string("\n") + field + "\n"), std::string::npos)
          << package.file << ": " << control;
    }
  }
}

// Debian's own checks, its pedantic ones included: no error and no warning for either.
TEST_F(DebianPackageTest, LintianFindsNeitherErrorsNorWarnings) {
  if (!Executable(KESTRION_LINTIAN)) GTEST_SKIP() << "lintian is not installed";
  std::string packages;
  // Both packages go into one run, each name quoted and set off by a space.
  for (const TPackage& package : kPackages) {
    packages += ' ';
    packages += Quoted((directory_ / package.file).string());
  }
  const TRun lintian = RunCommand(Quoted(KESTRION_LINTIAN) + " -EvIL +pedantic" + packages);
  // The verdict comes from the lines, not from the exit code: those starting with "E: " or "W: "
  // fail one by one, while hints of lower rank pass.
  std::istringstream lines(lintian.output);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_FALSE(line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) << line;
  }
}

TEST_F(DebianPackageTest, PutEveryFileInItsPlace) {
  for (const TPackage& package : kPackages) {
    for (const char* file : package.programs) {
      EXPECT_EQ(::access((Staging(package) / file).c_str(), X_OK), 0) << file;
    }
    for (const char* file : package.files) {
      EXPECT_TRUE(fs::is_regular_file(Staging(package) / file)) << file;
    }
  }
  // Relies on the order of kPackages: the headless package first, the window's second.
  const fs::path headless = Staging(kPackages[0]);
  const fs::path window = Staging(kPackages[1]);
  const std::string unit = ReadAll(headless / "usr/lib/systemd/system/kestrion-server.service");
  // Unlike the unit checked from the source folder, this one has its placeholders filled in by the
  // build, so the installed paths are compared, and as a whole line.
  EXPECT_NE(unit.find("\nExecStart=/usr/bin/kestrion-server --service --config "
                      "/etc/kestrion-server/kestrion-server.conf --read-password-file "
                      "/etc/kestrion-server/read-password --read-write-password-file "
                      "/etc/kestrion-server/read-write-password\n"),
            std::string::npos)
      << unit;
  EXPECT_NE(unit.find("\nUser=kestrion-server\nGroup=kestrion-server\n"), std::string::npos);
  const std::string desktop = ReadAll(window / "usr/share/applications/kestrion-server.desktop");
  EXPECT_NE(desktop.find("\nExec=/usr/libexec/kestrion-server/kestrion-server-window\n"),
            std::string::npos)
      << desktop;
  EXPECT_NE(desktop.find("\nIcon=kestrion-server\n"), std::string::npos);
  // PNG: the width and height stand big-endian in the IHDR chunk, from byte 16 on.
  for (const auto& [size, folder] : {std::pair{32, "32x32"}, std::pair{128, "128x128"}}) {
    const std::string png =
        ReadAll(window / "usr/share/icons/hicolor" / folder / "apps/kestrion-server.png");
    // The height ends at byte 23, so 24 bytes are the least that the reads below need; a missing
    // file is empty and stops here.
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    // The cast to unsigned char matters from 0x80 on: the width 128 is stored as 00 00 00 80, and
    // a signed char would turn the last byte into -128.
    const auto number = [&](std::size_t at) {
      return (static_cast<unsigned char>(png[at]) << 24) |
             (static_cast<unsigned char>(png[at + 1]) << 16) |
             (static_cast<unsigned char>(png[at + 2]) << 8) |
             static_cast<unsigned char>(png[at + 3]);
    };
    EXPECT_EQ(number(16), static_cast<unsigned>(size));
    EXPECT_EQ(number(20), static_cast<unsigned>(size));
  }
  // Runs the program from the unpacked package, and the comparison covers its whole output, so an
  // extra warning would fail as well.
  const TRun version =
      RunCommand(Quoted((headless / "usr/bin/kestrion-server").string()) + " --version");
  EXPECT_EQ(version.output, "kestrion-server 1.1.0\n");
}

TEST_F(DebianPackageTest, WithoutTheWindowsPackageTheHeadlessProgramSaysSoInOneLine) {
  // The program looks for the window beside itself and where its package would put it, seen
  // from its own folder: here, the headless package unpacked alone.
  const TRun run = RunCommand(Quoted((Staging(kPackages[0]) / "usr/bin/kestrion-server").string()));
  EXPECT_EQ(run.code, 1) << run.output;
  // rfind with position 0 finds the text only at the very start, which leaves the rest of the
  // message free to change.
  EXPECT_EQ(run.output.rfind("kestrion-server: Das Fenster ist nicht installiert", 0), 0u)
      << run.output;
  // One line feed in the merged output means one line, so neither a second message nor a library's
  // complaint may appear.
  EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
}

// Needs neither a package nor a tool, so it builds on PackagingTest and runs where dpkg-deb is
// missing.
TEST_F(PackagingTest, TheServiceTakesTheExampleConfigurations) {
  struct TExample {
    const char* file;
    // The two examples have different ports, so reading the wrong file would be noticed.
    std::uint16_t tcpPort;
  };
  for (const TExample& example :
       {TExample{"kestrion-server.conf", 24505}, TExample{"kestrion-server@.conf", 24506}}) {
    const std::string path = std::string(KESTRION_SOURCE_DIR) + "/packaging/" + example.file;
    // The password files are given on the command line, as the unit's ExecStart does, because a
    // service start requires them. The names are placeholders that need not exist.
    const service::TProgramOptions options = service::ParseProgramOptions(
        {"--service", "--config", path, "--read-password-file", "read-password",
         "--read-write-password-file", "read-write-password"});
    EXPECT_EQ(options.ServiceOptions.DevicePath.rfind("/dev/serial/by-id/", 0), 0u) << example.file;
    EXPECT_EQ(options.ServiceOptions.TcpPort, example.tcpPort) << example.file;
  }
}

}  // namespace
