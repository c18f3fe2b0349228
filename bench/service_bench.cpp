// The headless service's figures: kestrion-server --service against kestrion-sim on a
// pseudo-terminal, linked as COM201 in a ports directory of the benchmark's own, with neither
// QT_QPA_PLATFORM nor DISPLAY in its environment. Which libraries of a window system it maps
// (none may be) and which of the web face's (none without --http-port), its resident memory
// idle and with 1,000 logged-in readers, and the time from exec until its TCP port takes
// connections, each beside its goal. Then the window's figures, for comparison: the window
// over a server of its own in a second run of this program, its memory measured the same way.
// Usage: service_bench [--readers N] [--rounds N (11 or more)] [--server PATH] [--sim PATH]
#include "WindowSupport.h"  // first: it brings the WinSock names before any socket header

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "LoopbackClient.h"
#include "TempDirectory.h"
#include "platform/serial/ComNamespace.h"

namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kCom = 201;  // above COM96: maps to no device of the machine
constexpr const char* kReadPassword = "Lesen-1";
constexpr const char* kReadWritePassword = "Tor-7";
constexpr int kLeastRounds = 11;
constexpr double kIdleGoalMiB = 12;
constexpr double kReadersGoalMiB = 14;
constexpr double kStartGoalMs = 25;
// Libraries of a window system, of which the headless program maps none: a mapped file whose
// name contains one of these is reported.
const std::vector<std::string> kWindowLibraries = {"libQt6Gui", "libQt6Widgets", "libQt6OpenGL",
                                                   "libX11",    "libxcb",        "libGL",
                                                   "libEGL",    "libOpenGL",     "libfontconfig"};

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

long ResidentKiBOf(pid_t pid) { return bench::ResidentKiB(std::to_string(pid)); }

using bench::kWebLibraries;
using bench::MappingsOf;

// The variables of pid's environment among names.
std::vector<std::string> EnvironmentHas(pid_t pid, const std::vector<std::string>& names) {
  std::ifstream environ("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::vector<std::string> present;
  std::string entry;
  while (std::getline(environ, entry, '\0')) {
    for (const std::string& name : names) {
      if (entry.rfind(name + "=", 0) == 0) present.push_back(name);
    }
  }
  return present;
}

// One connect attempt to 127.0.0.1:port, bounded by timeout; the socket, or -1.
int ConnectOnce(std::uint16_t port, std::chrono::milliseconds timeout = 5s) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  if (errno == EINPROGRESS) {
    pollfd entry{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    if (::poll(&entry, 1, static_cast<int>(timeout.count())) == 1 &&
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
      return fd;
    }
  }
  ::close(fd);
  return -1;
}

bool ReadExactly(int fd, std::size_t count, TClock::time_point deadline) {
  std::size_t got = 0;
  char buffer[16];
  while (got < count) {
    pollfd entry{fd, POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
    if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
    const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, count - got), 0);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// Readers logged in on port: each sent the read password and got its rights byte and first
// record. Closed at the end of the scope.
class TReaders {
 public:
  TReaders(std::uint16_t port, int count) {
    for (int i = 0; i < count; ++i) {
      const int fd = ConnectOnce(port);
      if (fd < 0) break;
      fds_.push_back(fd);
      const std::string login = std::string(kReadPassword) + '\0';
      if (::send(fd, login.data(), login.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(login.size())) {
        break;
      }
    }
    const auto deadline = TClock::now() + 60s;
    for (int fd : fds_) loggedIn_ += ReadExactly(fd, 5, deadline);
  }
  ~TReaders() {
    for (int fd : fds_) ::close(fd);
  }
  int LoggedIn() const { return loggedIn_; }

 private:
  std::vector<int> fds_;
  int loggedIn_ = 0;
};

// A program of ours run as a child, ended by its pid.
struct TChild {
  pid_t pid = -1;
  int out = -1;      // its standard output, unless it went to /dev/null
  std::string seen;  // of out, read and not yet matched
};

void EndChild(TChild& child) {
  if (child.pid <= 0) return;
  ::kill(child.pid, SIGTERM);
  for (int i = 0; i < 300 && ::waitpid(child.pid, nullptr, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ::kill(child.pid, SIGKILL);
  ::waitpid(child.pid, nullptr, 0);
  if (child.out >= 0) ::close(child.out);
  child = {};
}

// The child's environment is ours with environment added and without any window system's
// variables. quiet: standard output to /dev/null, for a child whose log nobody reads.
TChild Spawn(const std::vector<std::string>& command, const std::vector<std::string>& environment,
             bool quiet) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  TChild child;
  child.pid = ::fork();
  if (child.pid == 0) {
    for (const std::string& entry : environment) ::putenv(const_cast<char*>(entry.c_str()));
    ::unsetenv("QT_QPA_PLATFORM");
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    const int devNull = ::open("/dev/null", O_RDWR);
    ::dup2(quiet ? devNull : out[1], STDOUT_FILENO);
    ::dup2(devNull, STDIN_FILENO);
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  child.out = out[0];
  return child;
}

// Reads the child's output away so that it never blocks on a full pipe; true once a line with
// text came (empty text: just drain).
bool Drain(TChild& child, const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = TClock::now() + timeout;
  do {
    pollfd entry{child.out, POLLIN, 0};
    if (::poll(&entry, 1, 10) > 0) {
      char buffer[65536];
      const ssize_t got = ::read(child.out, buffer, sizeof buffer);
      if (got > 0) child.seen.append(buffer, static_cast<std::size_t>(got));
      if (got == 0) return false;
    }
    if (!text.empty() && child.seen.find(text) != std::string::npos) {
      child.seen.clear();
      return true;
    }
    if (child.seen.size() > (1 << 20)) child.seen.erase(0, child.seen.size() - 4096);
  } while (TClock::now() < deadline);
  return text.empty();
}

// Waits until port takes a connection; the time it took from start, or nothing.
std::optional<double> UntilListening(std::uint16_t port, TClock::time_point start, TChild& child) {
  while (TClock::now() - start < 30s) {
    const int fd = ConnectOnce(port);
    if (fd >= 0) {
      ::close(fd);
      return bench::Seconds(TClock::now() - start);
    }
    if (::waitpid(child.pid, nullptr, WNOHANG) == child.pid) {
      child.pid = -1;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

struct TFiles {
  TTempDirectory directory{"kestrion-bench"};
  std::string read = (directory / "read").string();
  std::string readWrite = (directory / "read-write").string();
  std::string ports = (directory / "ports").string();
};

void WriteFiles(const TFiles& files) {
  std::ofstream(files.read) << kReadPassword << "\n";
  std::ofstream(files.readWrite) << kReadWritePassword << "\n";
  ::chmod(files.read.c_str(), 0600);
  ::chmod(files.readWrite.c_str(), 0600);
  std::filesystem::create_directory(files.ports);
}

TChild StartService(const std::string& server, const TFiles& files, std::uint16_t port) {
  return Spawn({server, "--service", "--com", std::to_string(kCom), "--ports-dir", files.ports,
                "--read-password-file", files.read, "--read-write-password-file", files.readWrite,
                "--tcp-port", std::to_string(port), "--listen", "127.0.0.1"},
               {"HOME=" + files.directory.Path().string()}, true);
}

// kestrion-sim linked as COM201 in the ports directory; its pid is -1 when it did not get
// ready.
TChild StartSimulator(const std::string& sim, const TFiles& files) {
  TChild child = Spawn({sim, "--com", std::to_string(kCom), "--ports-dir", files.ports, "--quiet"},
                       {"HOME=" + files.directory.Path().string()}, false);
  if (!Drain(child, "Bereit.", 10s)) {
    std::printf("kestrion-sim did not get ready: %s\n", child.seen.c_str());
    EndChild(child);
  }
  return child;
}

TChild StartWindow(const std::string& self, const TFiles& files, std::uint16_t port) {
  return Spawn({self, bench::kWindowChildOption, files.ports, std::to_string(port)}, {}, false);
}

struct TMemory {
  long idleKiB = -1;
  long loadedKiB = -1;
  int loggedIn = 0;
};

// Resident memory after a pause, then with readers logged in; at both moments, check runs.
TMemory MeasureMemory(TChild& child, std::uint16_t port, int readers,
                      const std::function<void()>& check = {}) {
  TMemory memory;
  Drain(child, "", 2s);
  memory.idleKiB = ResidentKiBOf(child.pid);
  if (check) check();
  TReaders clients(port, readers);
  memory.loggedIn = clients.LoggedIn();
  Drain(child, "", 2s);
  memory.loadedKiB = ResidentKiBOf(child.pid);
  if (check) check();
  return memory;
}

void PrintMemory(const char* what, const TMemory& m) {
  std::printf(
      "%s resident memory: idle %.1f MiB, with %d logged-in readers %.1f MiB"
      " (+%.1f MiB, %.1f KiB each)\n",
      what, m.idleKiB / 1024.0, m.loggedIn, m.loadedKiB / 1024.0,
      (m.loadedKiB - m.idleKiB) / 1024.0,
      m.loggedIn > 0 ? static_cast<double>(m.loadedKiB - m.idleKiB) / m.loggedIn : 0.0);
}

// --- the window in a process of its own (the window's child, on a widget application):
// connected, started on the port argv[3], until its parent ends it
int RunWindow(char** argv) {
  win32::TComNamespace own;
  own.portDirectory = argv[2];
  own.builtinDevices = false;  // never a serial device of the machine
  win32::SetComNamespace(own);
  TKestrionServer server;
  TMainForm form(server);
  if (!bench::ConnectWindow(form, server)) return 3;
  form.Control<QLineEdit>("PortEdit")->setText(argv[3]);
  form.Control<QLineEdit>("ReadPasswordEdit")->setText(kReadPassword);
  form.Control<QLineEdit>("ReadWritePasswordEdit")->setText(kReadWritePassword);
  vcl::Application->Guard(&form, [&] { form.StartButtonClick(nullptr); });
  if (!server.IsServerRunning()) return 3;
  std::printf("ready\n");
  std::fflush(stdout);
  ::signal(SIGTERM, [](int) { std::_Exit(0); });
  return vcl::Application->Run();
}

// The service's figures; false when it did not run.
bool MeasureService(const std::string& server, const TFiles& files, int rounds, int readers) {
  std::vector<double> startUp;
  for (int round = 0; round < rounds; ++round) {
    const std::uint16_t port = loopback::FreeServerPort();
    const auto start = TClock::now();
    TChild service = StartService(server, files, port);
    const std::optional<double> took = UntilListening(port, start, service);
    EndChild(service);
    if (!took) {
      std::printf("the service did not listen within 30 s (or ended)\n");
      return false;
    }
    startUp.push_back(*took);
  }
  const double median = bench::Percentile(startUp, 0.5) * 1e3;
  std::printf(
      "service start-up from exec until its TCP port takes connections (device there):"
      " median %.1f ms, max %.1f ms (%d starts; goal median <= %.0f ms: %s)\n",
      median, bench::Percentile(startUp, 1.0) * 1e3, rounds, kStartGoalMs,
      Verdict(median <= kStartGoalMs));

  const std::uint16_t port = loopback::FreeServerPort();
  TChild service = StartService(server, files, port);
  if (!UntilListening(port, TClock::now(), service)) {
    std::printf("the service did not listen within 30 s (or ended)\n");
    EndChild(service);
    return false;
  }
  const std::vector<std::string> display =
      EnvironmentHas(service.pid, {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"});
  std::set<std::string> forbidden;
  std::set<std::string> web;
  const TMemory memory = MeasureMemory(service, port, readers, [&] {
    const std::set<std::string> found = MappingsOf(service.pid, kWindowLibraries);
    forbidden.insert(found.begin(), found.end());
    const std::set<std::string> webFound = MappingsOf(service.pid, kWebLibraries);
    web.insert(webFound.begin(), webFound.end());
  });
  EndChild(service);

  std::printf("service environment: %s\n", display.empty()
                                               ? "no QT_QPA_PLATFORM, DISPLAY or WAYLAND_DISPLAY"
                                               : "HAS A WINDOW SYSTEM'S VARIABLE");
  if (forbidden.empty()) {
    std::printf(
        "service maps no library of a window system (none of libQt6Gui, libQt6Widgets,"
        " libQt6OpenGL, libX11, libxcb, libGL, libEGL, libOpenGL, libfontconfig; idle and with"
        " the readers)\n");
  }
  for (const std::string& path : forbidden) std::printf("service MAPS %s\n", path.c_str());
  if (web.empty()) {
    std::printf(
        "service without --http-port maps no library of the web face (none of libQt6Network,"
        " libQt6HttpServer, libQt6WebSockets, kestrion-web.so; idle and with the readers)\n");
  }
  for (const std::string& path : web) {
    std::printf("service without --http-port MAPS %s\n", path.c_str());
  }
  PrintMemory("service", memory);
  std::printf("  goals: idle <= %.0f MiB: %s; with %d readers <= %.0f MiB: %s%s\n", kIdleGoalMiB,
              Verdict(memory.idleKiB <= kIdleGoalMiB * 1024), readers, kReadersGoalMiB,
              Verdict(memory.loadedKiB <= kReadersGoalMiB * 1024 && memory.loggedIn == readers),
              memory.loggedIn == readers ? "" : " (not every reader logged in)");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (bench::IsWindowChild(argc, argv)) {
    if (argc < 4) return 2;
    return bench::RunAsWindowChild(argc, argv, [argv] { return RunWindow(argv); });
  }
  int readers = 1000;
  int rounds = 15;
  std::string server = KESTRION_SERVER_PATH;
  std::string sim = KESTRION_SIM_PATH;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--readers") == 0) readers = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--server") == 0) server = argv[i + 1];
    if (std::strcmp(argv[i], "--sim") == 0) sim = argv[i + 1];
  }
  if (rounds < kLeastRounds || readers < 1) {
    std::fprintf(stderr,
                 "usage: %s [--readers N] [--rounds N (%d or more)] [--server PATH] [--sim PATH]\n",
                 argv[0], kLeastRounds);
    return 2;
  }
  // Room for the readers here and in the server, which inherits the limit.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, static_cast<rlim_t>(readers) * 2 + 256);
  ::setrlimit(RLIMIT_NOFILE, &limit);
  ::signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  const TFiles files;
  WriteFiles(files);
  std::printf("kestrion-server: %s\nkestrion-sim: %s (COM%d in %s)\n", server.c_str(), sim.c_str(),
              kCom, files.ports.c_str());
  TChild simulator = StartSimulator(sim, files);
  if (simulator.pid < 0) return 1;
  const bool ran = MeasureService(server, files, rounds, readers);

  std::printf(
      "the window's figures, for comparison (the window over its server, in a widget"
      " application of its own):\n");
  const std::uint16_t windowPort = loopback::FreeServerPort();
  TChild window =
      StartWindow(std::filesystem::canonical("/proc/self/exe").string(), files, windowPort);
  if (!Drain(window, "ready", 30s)) {
    std::printf("the window did not start\n");
    EndChild(window);
    EndChild(simulator);
    return 1;
  }
  std::set<std::string> mapped;
  const TMemory memory = MeasureMemory(window, windowPort, readers, [&] {
    const std::set<std::string> found = MappingsOf(window.pid, kWindowLibraries);
    mapped.insert(found.begin(), found.end());
  });
  EndChild(window);
  PrintMemory("window", memory);
  // The check above must find what it looks for where it is there.
  std::printf("window maps %zu files of a window system's libraries, as a window must\n",
              mapped.size());
  EndChild(simulator);
  return ran ? 0 : 1;
}
