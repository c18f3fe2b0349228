// The web face as the programs' module, kestrion-web.so: each program exports every symbol of
// the core the module binds to; the built service loads it for a web port only, from beside
// itself or from its installed folder, and a failure of the face inside it reaches the
// service's own handling; without a module it can load, the service ends with one start line.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "LoopbackClient.h"
#include "TempDirectory.h"

namespace webtest {
namespace {

namespace fs = std::filesystem;

constexpr const char* kReadPassword = "Lesen-1";
constexpr const char* kReadWritePassword = "Tor-7";
constexpr int kCom = 233;  // above COM96: maps to no device of the machine
constexpr const char* kServiceLine = " läuft als Dienst";  // the service's first own line
constexpr const char* kStartError = "kestrion-server: Die Web-Seite ist nicht installiert: ";
// The libraries that come with the module, as /proc/PID/maps names them.
const std::vector<std::string> kWebLibraries = {"libQt6Network", "libQt6HttpServer",
                                                "libQt6WebSockets"};

// The dynamic symbols nm lists for file with these options, by name.
std::set<std::string> Symbols(const std::string& file, const std::string& options,
                              const std::string& types) {
  std::set<std::string> names;
  FILE* pipe = ::popen(
      (std::string(KESTRION_NM) + " -D --format=posix " + options + " '" + file + "' 2>/dev/null")
          .c_str(),
      "r");
  if (pipe == nullptr) return names;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream words(line);
    std::string name, type;
    if (words >> name >> type && types.find(type) != std::string::npos) names.insert(name);
  }
  ::pclose(pipe);
  return names;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// A service of the built program, or of a copy of it, with its files in a folder of the
// test's own; the simulated device only where a test starts it.
class TWebModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(Folder / "ports");
    std::ofstream(Folder / "read") << kReadPassword << "\n";
    std::ofstream(Folder / "write") << kReadWritePassword << "\n";
    fs::permissions(Folder / "read", fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(Folder / "write", fs::perms::owner_read | fs::perms::owner_write);
  }

  std::vector<std::string> ServiceArguments(const std::string& program,
                                            std::vector<std::string> extra) const {
    std::vector<std::string> arguments = {program,
                                          "--service",
                                          "--com",
                                          std::to_string(kCom),
                                          "--ports-dir",
                                          (Folder / "ports").string(),
                                          "--read-password-file",
                                          (Folder / "read").string(),
                                          "--read-write-password-file",
                                          (Folder / "write").string(),
                                          "--tcp-port",
                                          std::to_string(loopback::FreeServerPort())};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
  }
  std::vector<std::string> WebPort() const {
    return {"--http-port", std::to_string(loopback::FreeServerPort())};
  }
  enum class TModule { Real, NotALibrary, None, FolderOnly };
  // kestrion-server copied to Folder/root/programFolder, and the module (or what stands for
  // it) to moduleFolder, relative to the program's; the copy's path.
  fs::path Install(const std::string& root, const std::string& programFolder,
                   const std::string& moduleFolder, TModule module) const {
    const fs::path folder = Folder / root / programFolder;
    fs::create_directories(folder);
    fs::copy_file(KESTRION_SERVER_PATH, folder / "kestrion-server");
    const fs::path modules = (folder / moduleFolder).lexically_normal();
    if (module != TModule::None) fs::create_directories(modules);
    if (module == TModule::Real) {
      fs::copy_file(KESTRION_WEB_MODULE_PATH, modules / "kestrion-web.so");
    } else if (module == TModule::NotALibrary) {
      std::ofstream(modules / "kestrion-web.so") << "kein Modul\n";
    }
    return folder / "kestrion-server";
  }
  static std::string Maps(const process::TChildProcess& child) {
    return ReadAll("/proc/" + std::to_string(child.Pid()) + "/maps");
  }
  // SIGTERM ends the service with Stop and Disconnect; it must end cleanly.
  static void End(process::TChildProcess& child) {
    ::kill(child.Pid(), SIGTERM);
    const process::TResult result = child.Finish();
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  }

  TTempDirectory Folder{"kestrion-web-module"};
};

// The libraries the loader finds for file, by path.
std::vector<std::string> LibrariesOf(const std::string& file) {
  std::vector<std::string> paths;
  FILE* pipe = ::popen(("ldd '" + file + "' 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return paths;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream words(line);
    std::string name, arrow, path;
    if (words >> name >> arrow >> path && arrow == "=>" && path.front() == '/') {
      paths.push_back(path);
    }
  }
  ::pclose(pipe);
  return paths;
}

TEST(WebModule, EachProgramExportsEverySymbolTheModuleTakesFromIt) {
  // What the module's own libraries do not define, only the loading program can give.
  std::set<std::string> fromLibraries;
  const std::vector<std::string> libraries = LibrariesOf(KESTRION_WEB_MODULE_PATH);
  ASSERT_FALSE(libraries.empty());
  for (const std::string& library : libraries) {
    for (const std::string& name : Symbols(library, "--defined-only", "TDBRVWiu")) {
      fromLibraries.insert(name.substr(0, name.find('@')));
    }
  }
  std::set<std::string> fromTheProgram;
  for (const std::string& name : Symbols(KESTRION_WEB_MODULE_PATH, "--undefined-only", "U")) {
    const std::string bare = name.substr(0, name.find('@'));
    if (fromLibraries.count(bare) == 0) fromTheProgram.insert(bare);
  }
  EXPECT_EQ(fromTheProgram.count("_ZN3vcl11ApplicationE"), 1u);
  // The window's program cannot run in a test (it would probe the machine's serial ports):
  // its symbols stand for its load.
  for (const char* program : {KESTRION_SERVER_PATH, KESTRION_WINDOW_PATH}) {
    const std::set<std::string> exported = Symbols(program, "--defined-only", "TDBRVW");
    for (const std::string& name : fromTheProgram) {
      EXPECT_EQ(exported.count(name), 1u) << program << " does not export " << name;
    }
  }
}

TEST_F(TWebModuleTest, WithoutAWebPortTheServiceMapsNoneOfIt) {
  process::TChildProcess service(ServiceArguments(KESTRION_SERVER_PATH, {}));
  ASSERT_TRUE(service.WaitForOutput(kServiceLine));
  const std::string maps = Maps(service);
  EXPECT_EQ(maps.find("kestrion-web"), std::string::npos) << maps;
  for (const std::string& library : kWebLibraries) {
    EXPECT_EQ(maps.find(library), std::string::npos) << library;
  }
  End(service);
}

TEST_F(TWebModuleTest, TheServiceLoadsTheModuleBesideItOrWhereItsPackagePutsIt) {
  struct TLayout {
    const char* Name;
    const char* ProgramFolder;
    const char* ModuleFolder;  // relative to the program's
  };
  const TLayout layouts[] = {
      {"beside", "build/src", "."},
      {"from-bin", "usr/bin", KESTRION_WEB_MODULE_FROM_BIN},
      {"from-window-folder", "usr/libexec/kestrion-server", KESTRION_WEB_MODULE_FROM_WINDOW},
  };
  for (const TLayout& layout : layouts) {
    SCOPED_TRACE(layout.Name);
    const fs::path program =
        Install(layout.Name, layout.ProgramFolder, layout.ModuleFolder, TModule::Real);
    const fs::path module =
        fs::canonical(program.parent_path() / layout.ModuleFolder / "kestrion-web.so");
    process::TChildProcess service(ServiceArguments(program.string(), WebPort()));
    ASSERT_TRUE(service.WaitForOutput(kServiceLine)) << service.Finish().err;
    const std::string maps = Maps(service);
    EXPECT_NE(maps.find(module.string()), std::string::npos) << maps;
    for (const std::string& library : kWebLibraries) {
      EXPECT_NE(maps.find(library), std::string::npos) << library;
    }
    End(service);
  }
}

TEST_F(TWebModuleTest, WithoutAModuleItCanLoadTheServiceEndsWithOneStartLine) {
  struct TCase {
    const char* Name;
    const char* ModuleFolder;  // relative to the program's
    TModule Module;
    const char* Named;  // the file the line names, relative to the program's folder
  };
  const TCase cases[] = {
      {"nowhere", ".", TModule::None, "kestrion-web.so"},
      {"not-in-its-folder", KESTRION_WEB_MODULE_FROM_BIN, TModule::FolderOnly,
       KESTRION_WEB_MODULE_FROM_BIN "/kestrion-web.so"},
      {"not-a-library", ".", TModule::NotALibrary, "kestrion-web.so"},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    const fs::path program = Install(test.Name, "usr/bin", test.ModuleFolder, test.Module);
    process::TChildProcess service(ServiceArguments(program.string(), WebPort()));
    const process::TResult result = service.Finish();
    EXPECT_EQ(result.exitCode, 2) << result.out << result.err;  // as for a port in use
    const std::string named = (program.parent_path() / test.Named).lexically_normal().string();
    EXPECT_EQ(result.err.rfind(kStartError + named + ": ", 0), 0u) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.out.find(kServiceLine), std::string::npos) << result.out;
  }
}

// A face's start failure is raised inside the module and handled by the service, which
// ends as it does for any start that fails once the device is there.
TEST_F(TWebModuleTest, TheFacesStartFailureReachesTheService) {
  process::TChildProcess device({KESTRION_SIM_PATH, "--com", std::to_string(kCom), "--ports-dir",
                                 (Folder / "ports").string(), "--quiet"});
  ASSERT_TRUE(device.WaitForOutput("Bereit."));
  const std::string certificate = (Folder / "fehlt.pem").string();
  std::vector<std::string> options = WebPort();
  options.insert(options.end(), {"--http-cert", certificate, "--http-key", certificate});
  process::TChildProcess service(ServiceArguments(KESTRION_SERVER_PATH, options));
  const process::TResult result = service.Finish();
  EXPECT_EQ(result.exitCode, 2) << result.out << result.err;
  EXPECT_NE(result.out.find("Das Zertifikat für HTTPS kann nicht gelesen werden: " + certificate),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("Der Server konnte nicht gestartet werden. Der Dienst wird beendet."),
            std::string::npos)
      << result.out;
  ::kill(device.Pid(), SIGTERM);
  device.Finish();
}

}  // namespace
}  // namespace webtest
