// The service's figures: the time from exec until its TCP port takes connections, and its
// resident memory idle and with 1,000 logged-in readers, beside the window's in a process of
// its own measured the same way. Both run against the simulated device.
// Usage: service_bench [--readers N] [--rounds N] [--server PATH]
#include "BenchSupport.h"
#include "TestPorts.h"
#include "app/Main.h"
#include "sim/DeviceSimulator.h"

#include <QLineEdit>
#include <QPushButton>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kCom = 201;  // above COM96: maps to no device of the machine
constexpr const char* kReadPassword = "Lesen-1";
constexpr const char* kReadWritePassword = "Tor-7";

long ResidentKiBOf(pid_t pid, const char* key = "VmRSS:") {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string word;
  while (status >> word) {
    if (word == key) {
      long kib = 0;
      status >> kib;
      return kib;
    }
    status.ignore(4096, '\n');
  }
  return -1;
}

std::uint16_t FreePort() {
  // The range the tests give their servers: inside 1024-49151, below the ephemeral ports.
  for (int attempt = 0; attempt < 200; ++attempt) {
    const auto port = static_cast<std::uint16_t>(20000 + std::rand() % 12768);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (free) return port;
  }
  return 0;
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

struct TChild {
  pid_t pid = -1;
  int out = -1;  // its standard output, for the window child's "ready"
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

// quiet: standard output to /dev/null, for a child whose log nobody reads meanwhile.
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
  static std::string seen;
  const auto deadline = TClock::now() + timeout;
  do {
    pollfd entry{child.out, POLLIN, 0};
    if (::poll(&entry, 1, 10) > 0) {
      char buffer[65536];
      const ssize_t got = ::read(child.out, buffer, sizeof buffer);
      if (got > 0) seen.append(buffer, static_cast<std::size_t>(got));
      if (got == 0) return false;
    }
    if (!text.empty() && seen.find(text) != std::string::npos) {
      seen.clear();
      return true;
    }
    if (seen.size() > (1 << 20)) seen.erase(0, seen.size() - 4096);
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
    Drain(child, "", 1ms);
  }
  return std::nullopt;
}

struct TFiles {
  std::string directory;
  std::string read;
  std::string readWrite;
};

TFiles PasswordFiles() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kestrion-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::exit(1);
  TFiles files{pattern, pattern + "/read", pattern + "/read-write"};
  std::ofstream(files.read) << kReadPassword << "\n";
  std::ofstream(files.readWrite) << kReadWritePassword << "\n";
  ::chmod(files.read.c_str(), 0600);
  ::chmod(files.readWrite.c_str(), 0600);
  return files;
}

TChild StartService(const std::string& server, const TTestPorts& ports, const TFiles& files,
                    std::uint16_t port) {
  return Spawn({server, "--service", "--com", std::to_string(kCom), "--ports-dir",
                ports.Directory(), "--read-password-file", files.read, "--read-write-password-file",
                files.readWrite, "--tcp-port", std::to_string(port)},
               {"HOME=" + files.directory}, true);
}

TChild StartWindow(const std::string& self, const TTestPorts& ports, std::uint16_t port) {
  return Spawn({self, "--window-child", ports.Directory(), std::to_string(port)}, {}, false);
}

// Resident memory after a pause, then with readers logged in; prints one line each.
void MeasureMemory(const char* what, TChild& child, std::uint16_t port, int readers) {
  Drain(child, "", 2s);
  const long idle = ResidentKiBOf(child.pid);
  long loaded = -1;
  int loggedIn = 0;
  {
    TReaders clients(port, readers);
    loggedIn = clients.LoggedIn();
    Drain(child, "", 2s);
    loaded = ResidentKiBOf(child.pid);
  }
  std::printf(
      "%-8s resident memory: idle %6.1f MiB, with %d logged-in readers %6.1f MiB"
      " (+%.1f MiB, %.1f KiB each)\n",
      what, idle / 1024.0, loggedIn, loaded / 1024.0, (loaded - idle) / 1024.0,
      loggedIn > 0 ? static_cast<double>(loaded - idle) / loggedIn : 0.0);
}

// --- the window in a process of its own: connected, started, until its parent ends it
int RunWindowChild(int argc, char** argv) {
  if (argc < 4) return 2;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  vcl::TApplication application(argc, argv);
  application.Initialize();
  win32::TComNamespace own;
  own.portDirectory = argv[2];
  own.builtinDevices = false;  // never a serial device of the machine
  win32::SetComNamespace(own);
  TMainForm form;
  form.show();
  form.Control<QPushButton>("ConnectButton")->click();
  form.Control<QLineEdit>("PortEdit")->setText(argv[3]);
  form.Control<QLineEdit>("ReadPasswordEdit")->setText(kReadPassword);
  form.Control<QLineEdit>("ReadWritePasswordEdit")->setText(kReadWritePassword);
  form.Control<QPushButton>("StartButton")->click();
  if (!form.IsServerRunning()) return 3;
  std::printf("ready\n");
  std::fflush(stdout);
  ::signal(SIGTERM, [](int) { std::_Exit(0); });
  return application.Run();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--window-child") == 0) return RunWindowChild(argc, argv);
  int readers = 1000;
  int rounds = 10;
  std::string server = (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() /
                        "src" / "kestrion-server")
                           .string();
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--readers") == 0) readers = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--server") == 0) server = argv[i + 1];
  }
  // Room for the readers here and in the server, which inherits the limit.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, static_cast<rlim_t>(readers) * 2 + 256);
  ::setrlimit(RLIMIT_NOFILE, &limit);
  ::signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::srand(static_cast<unsigned>(::getpid()));

  TTestPorts ports;
  sim::TDeviceSimulator device;
  ports.Map(kCom, device.DevicePath());
  const TFiles files = PasswordFiles();
  std::printf("kestrion-server: %s\n", server.c_str());

  std::vector<double> startUp;
  for (int round = 0; round < rounds; ++round) {
    const std::uint16_t port = FreePort();
    const auto start = TClock::now();
    TChild service = StartService(server, ports, files, port);
    const std::optional<double> took = UntilListening(port, start, service);
    EndChild(service);
    if (!took) {
      std::printf("the service did not listen within 30 s\n");
      return 1;
    }
    startUp.push_back(*took);
  }
  std::printf(
      "service start-up from exec until its TCP port takes connections (device there):"
      " median %.1f ms, max %.1f ms (%d rounds)\n",
      bench::Percentile(startUp, 0.5) * 1e3, bench::Percentile(startUp, 1.0) * 1e3, rounds);

  const std::uint16_t servicePort = FreePort();
  TChild service = StartService(server, ports, files, servicePort);
  if (!UntilListening(servicePort, TClock::now(), service)) return 1;
  MeasureMemory("service", service, servicePort, readers);
  EndChild(service);

  const std::uint16_t windowPort = FreePort();
  TChild window =
      StartWindow(std::filesystem::canonical("/proc/self/exe").string(), ports, windowPort);
  if (!Drain(window, "ready", 30s)) {
    std::printf("the window did not start\n");
    EndChild(window);
    return 1;
  }
  MeasureMemory("window", window, windowPort, readers);
  EndChild(window);
  std::filesystem::remove_all(files.directory);
  return 0;
}
