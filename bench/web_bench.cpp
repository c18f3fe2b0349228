// The web face's goals, against the real service (kestrion-server --service with its web
// face) and the simulator, from clients in this process: a state change to 100 live views
// after the switch command that caused it, measured as fanout_bench measures (from the
// command's send to the last record), and what the views cost the fan-out to 1,000 TCP
// readers (blocks of rounds with and without the views by turns, the views opened and closed
// again each time); the page's size as gzip -9; the memory 100 views add, and the idle memory with
// --http-port unset (against a build without the web face when KESTRION_REFERENCE_SERVER
// names one) with the web face's libraries it maps then (none: they come with its module);
// First Contentful Paint in headless chromium (tests/bridges/web/page_bench.js).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "FanoutHarness.h"
#include "FanoutSupport.h"
#include "LoopbackClient.h"

namespace {

using TClock = std::chrono::steady_clock;
constexpr int kReaders = 1000;
constexpr int kViewers = 100;
constexpr int kRounds = 200;
constexpr int kBlocks = 4;  // of kRounds / kBlocks rounds (even) each way
// Between rounds, as fanout_bench keeps them: each command meets a server at rest, not one
// still sending the last round's log lines to the views.
constexpr std::chrono::milliseconds kRoundGap{5};
constexpr const char* kReadPassword = fanout::kReadPassword;  // the harness's
constexpr const char* kReadWritePassword = fanout::kReadWritePassword;

std::string Temporary() {
  char folder[] = "/tmp/kestrion-web-bench-XXXXXX";
  if (::mkdtemp(folder) == nullptr) std::exit(2);
  return folder;
}

std::uint16_t FreePort() { return loopback::FreeServerPort(); }

// A child with its output in a file and, where asked, its input on a pipe; ended by its pid.
struct TChild {
  pid_t Pid = -1;
  int Input = -1;

  void Start(std::vector<std::string> arguments, const std::string& output, bool withInput) {
    int pipeEnds[2] = {-1, -1};
    if (withInput && ::pipe2(pipeEnds, O_CLOEXEC) != 0) std::exit(2);
    Pid = ::fork();
    if (Pid == 0) {
      if (withInput) ::dup2(pipeEnds[0], 0);
      const int log = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(log, 1);
      ::dup2(log, 2);
      ::setsid();
      std::vector<char*> argv;
      for (std::string& argument : arguments) argv.push_back(argument.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    if (withInput) {
      ::close(pipeEnds[0]);
      Input = pipeEnds[1];
    }
  }
  void End() {
    if (Pid <= 0) return;
    ::kill(Pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 1000 && ::waitpid(Pid, &status, WNOHANG) == 0; ++i) ::usleep(10000);
    if (::waitpid(Pid, &status, WNOHANG) == 0) {
      ::kill(Pid, SIGKILL);
      ::waitpid(Pid, &status, 0);
    }
    if (Input >= 0) ::close(Input);
    Pid = -1;
  }
  long ResidentKiB() const { return bench::ResidentKiB(std::to_string(Pid)); }
};

int ConnectTo(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = fanout::LoopbackAddress(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  fanout::SetNoDelay(fd);
  return fd;
}

// Reads until the end of the headers; what came beyond stays in rest.
std::string ReadHeaders(int fd, std::string& rest) {
  std::string data;
  char buffer[4096];
  while (data.find("\r\n\r\n") == std::string::npos) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return {};
    data.append(buffer, static_cast<std::size_t>(got));
  }
  const std::size_t end = data.find("\r\n\r\n") + 4;
  rest = data.substr(end);
  return data.substr(0, end);
}

// The session cookie of a login by the form.
std::string Login(std::uint16_t port, const char* password) {
  const int fd = ConnectTo(port);
  const std::string body = std::string("password=") + password;
  const std::string request = "POST /login HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                              "Content-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string rest;
  const std::string headers = ReadHeaders(fd, rest);
  ::close(fd);
  const std::size_t at = headers.find("Set-Cookie: ");
  if (at == std::string::npos) return {};
  return headers.substr(at + 12, headers.find(';', at) - at - 12);
}

// 100 live views over raw WebSocket; a thread of their own reads them and notes when each
// state message came.
class TViewers {
 public:
  bool Open(std::uint16_t port, const std::string& cookie, int count) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    views_.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      TView& view = views_[static_cast<std::size_t>(i)];
      view.Fd = ConnectTo(port);
      if (view.Fd < 0) return false;
      const std::string request =
          "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: http://127.0.0.1:" +
          std::to_string(port) + "\r\nCookie: " + cookie + "\r\n\r\n";
      ::send(view.Fd, request.data(), request.size(), MSG_NOSIGNAL);
      const std::string headers = ReadHeaders(view.Fd, view.Pending);
      if (headers.rfind("HTTP/1.1 101", 0) != 0) return false;
      ::fcntl(view.Fd, F_SETFL, ::fcntl(view.Fd, F_GETFL) | O_NONBLOCK);
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.u32 = static_cast<std::uint32_t>(i);
      ::epoll_ctl(epoll_, EPOLL_CTL_ADD, view.Fd, &event);
    }
    running_ = true;
    thread_ = std::thread([this] { Run(); });
    return true;
  }
  ~TViewers() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    for (TView& view : views_) ::close(view.Fd);
    if (epoll_ >= 0) ::close(epoll_);
  }
  // The state messages every view has had so far.
  std::size_t Fewest() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t fewest = SIZE_MAX;
    for (const TView& view : views_) fewest = std::min(fewest, view.States.size());
    return fewest;
  }
  // When the last view had its index-th state message.
  TClock::time_point LastAt(std::size_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    TClock::time_point last{};
    for (const TView& view : views_) last = std::max(last, view.States[index]);
    return last;
  }
  bool AllHelloed() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const TView& view : views_) {
      if (!view.Hello) return false;
    }
    return true;
  }

 private:
  struct TView {
    int Fd = -1;
    std::string Pending;
    bool Hello = false;
    std::vector<TClock::time_point> States;
  };

  void Run() {
    std::vector<epoll_event> events(128);
    char buffer[65536];
    while (running_) {
      const int ready = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 50);
      const TClock::time_point now = TClock::now();
      for (int i = 0; i < ready; ++i) {
        TView& view = views_[events[static_cast<std::size_t>(i)].data.u32];
        for (;;) {
          const ssize_t got = ::recv(view.Fd, buffer, sizeof buffer, 0);
          if (got <= 0) break;
          view.Pending.append(buffer, static_cast<std::size_t>(got));
        }
        Frames(view, now);
      }
    }
  }
  void Frames(TView& view, TClock::time_point now) {
    for (;;) {
      const std::string& data = view.Pending;
      if (data.size() < 2) return;
      std::size_t length = static_cast<unsigned char>(data[1]) & 0x7F;
      std::size_t header = 2;
      if (length == 126) {
        if (data.size() < 4) return;
        length = (static_cast<unsigned char>(data[2]) << 8) | static_cast<unsigned char>(data[3]);
        header = 4;
      } else if (length == 127) {
        if (data.size() < 10) return;
        length = 0;
        for (int i = 2; i < 10; ++i) length = (length << 8) | static_cast<unsigned char>(data[i]);
        header = 10;
      }
      if (data.size() < header + length) return;
      const std::string_view payload(data.data() + header, length);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (payload.find("\"type\":\"hello\"") != std::string_view::npos) view.Hello = true;
        if (payload.find("\"type\":\"state\"") != std::string_view::npos)
          view.States.push_back(now);
      }
      view.Pending.erase(0, header + length);
    }
  }

  int epoll_ = -1;
  std::vector<TView> views_;
  std::mutex mutex_;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

struct TService {
  std::string Folder = Temporary();
  TChild Sim;
  TChild Server;
  std::uint16_t TcpPort = 0;
  std::uint16_t WebPort = 0;

  bool Start(const std::string& program, bool web) {
    const std::string ports = Folder + "/ports";
    std::filesystem::create_directory(ports);
    std::ofstream(Folder + "/read") << kReadPassword << "\n";
    std::ofstream(Folder + "/write") << kReadWritePassword << "\n";
    std::filesystem::permissions(Folder + "/read", std::filesystem::perms::owner_read);
    std::filesystem::permissions(Folder + "/write", std::filesystem::perms::owner_read);
    const int com = 100 + static_cast<int>(std::random_device{}() % 150);
    Sim.Start({KESTRION_SIM_PATH, "--com", std::to_string(com), "--ports-dir", ports, "--quiet"},
              Folder + "/sim.log", true);
    for (int i = 0; i < 500 && !std::filesystem::exists(ports + "/com" + std::to_string(com));
         ++i) {
      ::usleep(10000);
    }
    TcpPort = FreePort();
    std::vector<std::string> arguments = {program,
                                          "--service",
                                          "--com",
                                          std::to_string(com),
                                          "--ports-dir",
                                          ports,
                                          "--read-password-file",
                                          Folder + "/read",
                                          "--read-write-password-file",
                                          Folder + "/write",
                                          "--tcp-port",
                                          std::to_string(TcpPort)};
    if (web) {
      WebPort = FreePort();
      arguments.insert(arguments.end(), {"--http-port", std::to_string(WebPort)});
    }
    Server.Start(arguments, Folder + "/server.log", false);
    // Ready once the TCP port takes a connection.
    for (int i = 0; i < 500; ++i) {
      const int fd = ConnectTo(TcpPort);
      if (fd >= 0) {
        ::close(fd);
        return true;
      }
      ::usleep(10000);
    }
    return false;
  }
  ~TService() {
    Server.End();
    Sim.End();
    std::filesystem::remove_all(Folder);
  }
};

// The rounds' times from the command's send to the last reader (and to the last view).
struct TRounds {
  std::vector<double> Readers;
  std::vector<double> Views;
  std::vector<double> ViewsAfterReaders;  // the last view after the last reader, per round
};

// count even: each block of rounds ends with the outputs as it found them.
TRounds RunRounds(fanout::TClientHarness& harness, TViewers* viewers, int count = kRounds) {
  TRounds rounds;
  std::size_t seen = viewers != nullptr ? viewers->Fewest() : 0;
  for (int round = 0; round < count; ++round) {
    std::this_thread::sleep_for(kRoundGap);
    const TClock::time_point sent = TClock::now();
    const fanout::TRoundFigures figures = harness.RunRound(round);
    if (!figures.complete) {
      std::printf("  round %d incomplete (%d missing, %d wrong)\n", round, figures.missing,
                  figures.wrong);
      continue;
    }
    rounds.Readers.push_back(figures.lastReader);
    if (viewers != nullptr) {
      const auto deadline = TClock::now() + std::chrono::seconds(5);
      while (viewers->Fewest() <= seen && TClock::now() < deadline) std::this_thread::yield();
      if (viewers->Fewest() > seen) {
        const double view = bench::Seconds(viewers->LastAt(seen) - sent);
        rounds.Views.push_back(view);
        rounds.ViewsAfterReaders.push_back(view - figures.lastReader);
      }
      seen = viewers->Fewest();
    }
  }
  return rounds;
}

void Append(TRounds& to, const TRounds& from) {
  to.Readers.insert(to.Readers.end(), from.Readers.begin(), from.Readers.end());
  to.Views.insert(to.Views.end(), from.Views.begin(), from.Views.end());
  to.ViewsAfterReaders.insert(to.ViewsAfterReaders.end(), from.ViewsAfterReaders.begin(),
                              from.ViewsAfterReaders.end());
}

void Report(const char* what, const std::vector<double>& seconds) {
  if (seconds.empty()) return;
  std::printf("  %-52s p50 %7.3f ms   p99 %7.3f ms   (%zu rounds)\n", what,
              1000 * bench::Percentile(seconds, 0.5), 1000 * bench::Percentile(seconds, 0.99),
              seconds.size());
}

long IdleResident(const std::string& program, bool web, std::set<std::string>* mapped = nullptr) {
  TService service;
  if (!service.Start(program, web)) return -1;
  std::this_thread::sleep_for(std::chrono::seconds(3));
  if (mapped != nullptr) *mapped = bench::MappingsOf(service.Server.Pid, bench::kWebLibraries);
  return service.Server.ResidentKiB();
}

}  // namespace

int main() {
  std::printf("web_bench: the web face against the real service and the simulator\n");
  fanout::RaiseDescriptorLimit(8192);

  // --- the page's size as served compressed
  std::uintmax_t packed = 0;
  std::uintmax_t plain = 0;
  for (const auto& entry : std::filesystem::directory_iterator(KESTRION_WEB_ASSET_DIR)) {
    const std::string name = entry.path().filename().string();
    if (name == "login.html") continue;  // not part of the logged-in page
    if (name.ends_with(".gz")) {
      if (name != "login.html.gz") packed += entry.file_size();
    } else {
      plain += entry.file_size();
      if (name.ends_with(".png")) packed += entry.file_size();  // PNG does not shrink
    }
  }
  std::printf("page with all its assets: %.1f KB as gzip -9 (%.1f KB plain); goal <= 100 KB\n",
              packed / 1000.0, plain / 1000.0);

  // --- 100 views and 1,000 readers
  {
    TService service;
    if (!service.Start(KESTRION_SERVER_PATH, true)) {
      std::printf("the service did not start\n");
      return 1;
    }
    fanout::TClientHarness harness;
    std::string error;
    if (!harness.Connect(service.TcpPort, kReaders, error)) {
      std::printf("readers: %s\n", error.c_str());
      return 1;
    }
    std::printf("state change, %d TCP readers:\n", kReaders);
    // Without the views and with them by turns, so that the machine's drift falls on both.
    const std::string cookie = Login(service.WebPort, kReadPassword);
    TRounds alone, both;
    long before = 0, after = 0;
    std::unique_ptr<TViewers> viewers;
    for (int block = 0; block < kBlocks; ++block) {
      viewers.reset();
      std::this_thread::sleep_for(std::chrono::seconds(1));
      Append(alone, RunRounds(harness, nullptr, kRounds / kBlocks));
      std::this_thread::sleep_for(std::chrono::seconds(2));
      if (block == 0) before = service.Server.ResidentKiB();
      viewers = std::make_unique<TViewers>();
      if (cookie.empty() || !viewers->Open(service.WebPort, cookie, kViewers)) {
        std::printf("the views did not open\n");
        return 1;
      }
      const auto deadline = TClock::now() + std::chrono::seconds(10);
      while (!viewers->AllHelloed() && TClock::now() < deadline) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::seconds(2));
      if (block == 0) after = service.Server.ResidentKiB();
      Append(both, RunRounds(harness, viewers.get(), kRounds / kBlocks));
    }
    Report("to the last TCP reader, no views", alone.Readers);
    Report("to the last TCP reader, 100 views open", both.Readers);
    Report("to the last of 100 views beside the readers", both.Views);
    Report("the last view after the last reader, same round", both.ViewsAfterReaders);
    if (!alone.Readers.empty() && !both.Readers.empty()) {
      std::printf(
          "  the views' cost to the readers' p50: %+.1f %% (goal within 5 %%)\n",
          100.0 *
              (bench::Percentile(both.Readers, 0.5) / bench::Percentile(alone.Readers, 0.5) - 1));
    }
    std::printf(
        "service memory with %d readers: %ld KiB; with 100 views too: %ld KiB; the views "
        "add %.2f MiB, %.1f KiB each (goal <= 4 MiB)\n",
        kReaders, before, after, (after - before) / 1024.0,
        static_cast<double>(after - before) / kViewers);

    // The views alone: the writer without the readers, whose 1,000 records come first.
    if (!harness.Connect(service.TcpPort, 0, error)) {
      std::printf("writer: %s\n", error.c_str());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the client list's changes pass
    const TRounds viewsAlone = RunRounds(harness, viewers.get());
    Report("to the last of 100 views, no TCP readers (goal p99 <= 5 ms)", viewsAlone.Views);
  }

  // --- idle memory
  std::set<std::string> mapped;
  const long withoutOption = IdleResident(KESTRION_SERVER_PATH, false, &mapped);
  const long withWeb = IdleResident(KESTRION_SERVER_PATH, true);
  std::printf("idle service memory: --http-port unset %ld KiB, set %ld KiB\n", withoutOption,
              withWeb);
  if (mapped.empty()) {
    std::printf(
        "  --http-port unset maps none of kestrion-web.so, libQt6Network, libQt6HttpServer, "
        "libQt6WebSockets\n");
  }
  for (const std::string& path : mapped) std::printf("  --http-port unset MAPS %s\n", path.c_str());
  if (const char* reference = std::getenv("KESTRION_REFERENCE_SERVER")) {
    const long without = IdleResident(reference, false);
    std::printf(
        "  a build without the web face (%s): %ld KiB; --http-port unset differs by "
        "%+.2f MiB (goal within 0.5 MiB)\n",
        reference, without, (withoutOption - without) / 1024.0);
  }

  // --- First Contentful Paint and the page's input change, in chromium
  const std::string node = "/usr/bin/node";
  if (std::filesystem::exists(node) && std::filesystem::exists(KESTRION_NODE_MODULES)) {
    const std::string command = std::string("KESTRION_SERVER=") + KESTRION_SERVER_PATH +
                                " KESTRION_SIM=" + KESTRION_SIM_PATH +
                                " NODE_PATH=" + KESTRION_NODE_MODULES + " " + node + " " +
                                KESTRION_PAGE_BENCH + " 10";
    std::printf(
        "chromium (median of 10 cold loads; goal FCP <= 300 ms, input change <= 200 ms):\n");
    std::fflush(stdout);
    if (std::system(command.c_str()) != 0) std::printf("  the page's benchmark failed\n");
  }
  return 0;
}
