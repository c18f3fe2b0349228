// The churn soak: many connect / login / disconnect cycles against the server (the core,
// without a window), a few at a time (readers, writers that switch a line, refused logins,
// resets in the middle of a password and after a login); the server process's descriptors and
// resident memory before and after.
// Goal: no descriptor left, resident memory growth under 1 MiB.
// Usage: churn_bench [--cycles N] [--in-flight K] [--warm-up W] [--settle SECONDS]
//
// Two processes, the clients forked before the application object exists, so that the server's
// figures are its own: the clients obey text commands on a socketpair; this one runs the server
// and the simulated device and pumps the server's event loop while the clients churn.
#include "LoadSupport.h"  // first: it brings the WinSock names before any socket header

#include <sys/epoll.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "BenchSupport.h"
#include "TestPorts.h"
#include "sim/DeviceSimulator.h"

namespace {

using namespace std::chrono_literals;
using fanout::TClock;

constexpr auto kCycleTimeout = 10s;
constexpr int kProgressEvery = 10000;

struct TOptions {
  int cycles = 100000;
  int inFlight = 4;
  int warmUp = 1000;  // cycles before the "before" figures, so that caches and the log fill
  int settle = 31;    // seconds idle before each measurement
};

std::optional<TOptions> ParseOptions(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    int* target = nullptr;
    if (std::strcmp(argv[i], "--cycles") == 0) target = &options.cycles;
    if (std::strcmp(argv[i], "--in-flight") == 0) target = &options.inFlight;
    if (std::strcmp(argv[i], "--warm-up") == 0) target = &options.warmUp;
    if (std::strcmp(argv[i], "--settle") == 0) target = &options.settle;
    if (target == nullptr || i + 1 >= argc) return std::nullopt;
    *target = std::atoi(argv[++i]);
    if (*target < 0 ||
        ((target == &options.cycles || target == &options.inFlight) && *target < 1)) {
      return std::nullopt;
    }
  }
  return options;
}

// What cycle i does: six in ten read, two write, one is refused, one resets in its password.
// Every fifth reader leaves with a reset instead of a close.
enum class TKind { Reader, ReaderReset, Writer, Refused, ResetInPassword };
TKind KindOf(int i) {
  switch (i % 10) {
    case 5:
    case 6:
      return TKind::Writer;
    case 7:
      return TKind::Refused;
    case 8:
      return TKind::ResetInPassword;
    case 9:
      return TKind::ReaderReset;
    default:
      return TKind::Reader;
  }
}

// The clients' side: cycles run `inFlight` at a time over one epoll set.
class TChurn {
 public:
  TChurn() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {}
  ~TChurn() { ::close(epoll_); }
  TChurn(const TChurn&) = delete;
  TChurn& operator=(const TChurn&) = delete;

  // Runs `count` cycles; yields how many failed (the rest did what they should).
  int Run(std::uint16_t port, int count, int inFlight, fanout::TChannel& channel) {
    cycles_.assign(static_cast<std::size_t>(inFlight), TCycle{});
    int started = 0, done = 0, failed = 0;
    std::vector<epoll_event> events(64);
    while (done < count) {
      for (std::size_t slot = 0; slot < cycles_.size() && started < count; ++slot) {
        if (cycles_[slot].fd < 0) Start(cycles_[slot], slot, port, started++);
      }
      const int ready = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 10);
      for (int e = 0; e < ready; ++e) {
        TCycle& c = cycles_[events[e].data.u32];
        const TStep step = Advance(c, events[e].events);
        if (step == TStep::Going) continue;
        failed += step == TStep::Failed ? 1 : 0;
        Finish(c, step == TStep::DoneWithReset);
        if (++done % kProgressEvery == 0) {
          channel.Send("progress " + std::to_string(done) + " " + std::to_string(failed));
        }
      }
      for (TCycle& c : cycles_) {  // a cycle that hangs counts as failed
        if (c.fd >= 0 && TClock::now() - c.started > kCycleTimeout) {
          Finish(c, true);
          ++failed;
          ++done;
        }
      }
    }
    return failed;
  }

 private:
  enum class TStep { Going, Done, DoneWithReset, Failed };
  struct TCycle {
    int fd = -1;
    TKind kind = TKind::Reader;
    int index = 0;
    bool connected = false;
    bool commanded = false;
    std::string got;
    TClock::time_point started;
  };

  void Start(TCycle& c, std::size_t slot, std::uint16_t port, int index) {
    c = TCycle{};
    c.kind = KindOf(index);
    c.index = index;
    c.started = TClock::now();
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    fanout::SetNoDelay(c.fd);
    const sockaddr_in address = fanout::LoopbackAddress(port);
    ::connect(c.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    epoll_event event{};
    event.events = EPOLLIN | EPOLLOUT;
    event.data.u32 = static_cast<std::uint32_t>(slot);
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &event);
  }

  void Finish(TCycle& c, bool reset) {
    if (reset) {
      const linger abort{1, 0};
      ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    ::close(c.fd);  // also leaves the epoll set
    c.fd = -1;
  }

  static bool SendAll(int fd, const std::string& bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }

  TStep Advance(TCycle& c, std::uint32_t ready) {
    if (!c.connected) {
      int code = 0;
      socklen_t length = sizeof code;
      ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &code, &length);
      if (code != 0) return TStep::Failed;
      if ((ready & EPOLLOUT) == 0) return TStep::Going;
      c.connected = true;
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.u32 = static_cast<std::uint32_t>(&c - cycles_.data());
      ::epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &event);
      const std::string read = fanout::kReadPassword;
      switch (c.kind) {
        case TKind::ResetInPassword:
          return SendAll(c.fd, read.substr(0, read.size() / 2)) ? TStep::DoneWithReset
                                                                : TStep::Failed;
        case TKind::Refused:
          return SendAll(c.fd, std::string("falsch") + '\0') ? TStep::Going : TStep::Failed;
        case TKind::Writer:
          return SendAll(c.fd, std::string(fanout::kReadWritePassword) + '\0') ? TStep::Going
                                                                               : TStep::Failed;
        default:
          return SendAll(c.fd, read + '\0') ? TStep::Going : TStep::Failed;
      }
    }
    char buffer[256];
    for (;;) {
      const ssize_t got = ::recv(c.fd, buffer, sizeof buffer, 0);
      if (got > 0) {
        c.got.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) break;
      return TStep::Failed;  // the server ended or reset the connection
    }
    constexpr std::size_t kLogin = 1 + protocol::kRecordSize;
    switch (c.kind) {
      case TKind::Refused:
        if (c.got.empty()) return TStep::Going;
        return c.got == std::string(1, static_cast<char>(protocol::kRightsNone)) ? TStep::Done
                                                                                 : TStep::Failed;
      case TKind::Writer:
        if (c.got.size() < kLogin) return TStep::Going;
        if (c.got[0] != protocol::kRightsReadWrite) return TStep::Failed;
        if (!c.commanded) {
          c.commanded = true;
          const std::uint8_t command =
              protocol::SwitchCommand(c.index / 10 % 8, c.index / 80 % 2 != 0);
          return ::send(c.fd, &command, 1, MSG_NOSIGNAL) == 1 ? TStep::Going : TStep::Failed;
        }
        // Its own record, or another writer's: the command is carried out either way.
        return c.got.size() >= kLogin + protocol::kRecordSize ? TStep::Done : TStep::Going;
      default:
        if (c.got.size() < kLogin) return TStep::Going;
        if (c.got[0] != protocol::kRightsRead) return TStep::Failed;
        return c.kind == TKind::ReaderReset ? TStep::DoneWithReset : TStep::Done;
    }
  }

  int epoll_;
  std::vector<TCycle> cycles_;
};

// The clients' process: obeys its channel until it closes.
//   churn <port> <cycles> <in flight> -> "progress <done> <failed>" lines, then
//                                        "churned <failed> <seconds>"
int RunClients(int channelFd) {
  fanout::TChannel channel(channelFd);
  TChurn churn;
  std::string line;
  while (channel.WaitLine(line, std::chrono::minutes(60))) {
    unsigned port = 0;
    int cycles = 0, inFlight = 0;
    if (std::sscanf(line.c_str(), "churn %u %d %d", &port, &cycles, &inFlight) != 3) break;
    const auto begin = TClock::now();
    const int failed = churn.Run(static_cast<std::uint16_t>(port), cycles, inFlight, channel);
    char text[64];
    std::snprintf(text, sizeof text, "churned %d %.3f", failed,
                  bench::Seconds(TClock::now() - begin));
    channel.Send(text);
  }
  return 0;
}

// What each open descriptor stands for ("socket:[123]"), by number.
std::map<int, std::string> Descriptors() {
  std::map<int, std::string> open;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    open[std::atoi(entry.path().filename().c_str())] = error ? "?" : target.string();
  }
  return open;
}

struct TFigures {
  std::map<int, std::string> open;
  int descriptors = 0;
  long residentKiB = 0;
  load::THeap heap;
};

// Once the server has let every client go and has been idle for `settle`: a thread of Qt's
// global pool holds an eventfd while it lives, and ends 30 s after its last job.
TFigures Measure(const TKestrionServer& server, std::chrono::seconds settle) {
  load::WaitUntilNoClients(server, 60s);
  bench::Pump(settle);
  return {Descriptors(), loopback::OpenDescriptorCount(), bench::ResidentKiB(), load::HeapKiB()};
}

// One run of cycles; false when the clients did not answer or some cycles failed.
bool Churn(fanout::TChannel& clients, const TKestrionServer& server, std::uint16_t port, int cycles,
           int inFlight, const char* what) {
  const auto progress = [&](const std::string& line) {
    int done = 0, failed = 0;
    std::sscanf(line.c_str(), "progress %d %d", &done, &failed);
    std::printf(
        "  %7d cycles, %d failed: server process %ld KiB resident, %d descriptors,"
        " %zu clients listed\n",
        done, failed, bench::ResidentKiB(), loopback::OpenDescriptorCount(),
        server.ClientList().size());
    std::fflush(stdout);
  };
  const std::string command = "churn " + std::to_string(port) + " " + std::to_string(cycles) + " " +
                              std::to_string(inFlight);
  const auto answer = load::Ask(clients, command, std::chrono::hours(2), progress);
  int failed = -1;
  double seconds = 0;
  if (!answer || std::sscanf(answer->c_str(), "churned %d %lf", &failed, &seconds) != 2) {
    std::printf("%s: the clients gave no answer\n", what);
    return false;
  }
  std::printf("%s: %d cycles in %.1f s (%.0f per second), %d failed\n", what, cycles, seconds,
              cycles / seconds, failed);
  std::fflush(stdout);
  return failed == 0;
}

int RunBenchmark(const TOptions& options, fanout::TChannel& clients) {
  TTestPorts ports;
  sim::TDeviceSimulator device;
  ports.Map(1, device.DevicePath());
  bench::TBenchServer ours;
  const TKestrionServer& server = ours.Server();
  const std::uint16_t port = load::StartServer(ours);
  if (port == 0) return 1;
  const TFigures fresh = Measure(server, std::chrono::seconds(options.settle));
  std::printf(
      "server on port %u; %d cycles, %d in flight, after %d cycles of warm-up; each figure"
      " after %d s idle\n",
      port, options.cycles, options.inFlight, options.warmUp, options.settle);
  bool ok = true;
  if (options.warmUp > 0) {
    ok = Churn(clients, server, port, options.warmUp, options.inFlight, "warm-up") && ok;
  }
  const TFigures before = Measure(server, std::chrono::seconds(options.settle));
  ok = Churn(clients, server, port, options.cycles, options.inFlight, "soak") && ok;
  const TFigures after = Measure(server, std::chrono::seconds(options.settle));
  const long growth = after.residentKiB - before.residentKiB;
  std::printf(
      "descriptors: %d before, %d after (%d with no client yet): %s\n"
      "resident memory: %ld KiB before, %ld KiB after (%ld KiB with no client yet):"
      " growth %+.2f MiB (goal < 1 MiB: %s)\n"
      "heap: in use %+.2f MiB, held by the allocator %+.2f MiB\n",
      before.descriptors, after.descriptors, fresh.descriptors,
      after.descriptors == before.descriptors ? "none left (goal met)" : "SOME LEFT (goal missed)",
      before.residentKiB, after.residentKiB, fresh.residentKiB, growth / 1024.0,
      growth < 1024 ? "met" : "MISSED", (after.heap.inUse - before.heap.inUse) / 1024.0,
      (after.heap.held - before.heap.held) / 1024.0);
  for (const auto& [fd, target] : after.open) {
    if (!before.open.count(fd)) std::printf("  left open: %d -> %s\n", fd, target.c_str());
  }
  return ok && after.descriptors == before.descriptors && growth < 1024 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<TOptions> options = ParseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: %s [--cycles N] [--in-flight K] [--warm-up W] [--settle SECONDS]\n",
                 argv[0]);
    return 2;
  }
  load::TChildren children;
  fanout::TChannel clients(load::ForkChild(children, RunClients));
  if (clients.Fd() < 0) return 1;
  int result = 1;
  {
    vcl::TApplication application(argc, argv);
    result = RunBenchmark(*options, clients);
  }
  clients.Send("quit");
  clients.Close();
  return result;
}
