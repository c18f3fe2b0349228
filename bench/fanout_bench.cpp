// Fan-out figures: the time from one switch command until the last of N readers has its new
// record, from the real window and from a minimal epoll server, for N = 1 ... 10,000; the
// window's memory from 0 to 10,000 readers and its CPU with 10,000 idle readers.
// Usage: fanout_bench [--max-readers N] [--rounds R] [--gap-ms G]
//
// Three processes, forked before the window exists, since one process may hold 20,000
// descriptors at most and each side of 10,000 connections needs 10,000:
//   harness  the clients (FanoutHarness.h); obeys text commands on a socketpair
//   floor    the minimal server (FanoutFloor.h) on its own port; ends when its pipe closes
//   this     the window and the simulated device, pumping the window's event loop while it
//            waits for the harness, so that the server goes on serving
// Per N the harness first runs the rounds against the window, then against the floor.
#include "app/Main.h"  // first: the WinSock names must come before any system socket header

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <sys/wait.h>
#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>

#include "BenchSupport.h"
#include "FanoutFloor.h"
#include "FanoutHarness.h"
#include "LoopbackClient.h"
#include "TestPorts.h"
#include "platform/vcl/EventSource.h"
#include "sim/DeviceSimulator.h"

namespace {

using namespace std::chrono_literals;

constexpr rlim_t kDescriptorsWanted = 20000;
constexpr int kFloorBacklog = 5;  // as the window's
constexpr auto kIdleMeasure = 5s;
constexpr auto kReplyTimeout = 120s;  // for any one command of the harness

struct TOptions {
  int maxReaders = 10000;
  int rounds = 300;  // for N up to 1,000; a third of it for N = 10,000
  int gapMs = 5;     // between rounds, so that each command meets a server at rest
};

std::optional<TOptions> ParseOptions(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--max-readers") == 0 && hasValue) {
      options.maxReaders = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--rounds") == 0 && hasValue) {
      options.rounds = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--gap-ms") == 0 && hasValue) {
      options.gapMs = std::atoi(argv[++i]);
    } else {
      return std::nullopt;
    }
  }
  if (options.maxReaders < 1 || options.rounds < 1 || options.gapMs < 0) return std::nullopt;
  return options;
}

// The harness and the floor: ended by their pid when the benchmark ends, however it ends.
class TChildren {
 public:
  ~TChildren() {
    for (const pid_t pid : pids_) End(pid);
  }
  void Add(pid_t pid) { pids_.push_back(pid); }

 private:
  // Its channel is closed by now, so it ends by itself; a child that hangs is killed.
  static void End(pid_t pid) {
    const auto deadline = fanout::TClock::now() + 10s;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (fanout::TClock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  std::vector<pid_t> pids_;
};

// The harness's answer to one command, while the window's event loop runs.
std::optional<std::string> Ask(fanout::TChannel& harness, const std::string& command) {
  if (!harness.Send(command)) return std::nullopt;
  std::string line;
  bool answered = false;
  QEventLoop loop;
  vcl::TDescriptorWatch watch(harness.Fd(), [&] {
    const bool open = harness.ReadAvailable();
    answered = harness.TakeLine(line);
    if (answered || !open) loop.quit();
  });
  QTimer::singleShot(kReplyTimeout, &loop, &QEventLoop::quit);
  loop.exec();
  if (!answered) return std::nullopt;
  return line;
}

struct TPhase {
  bool ok = false;
  std::string error;
  double loginSeconds = 0;
  std::size_t rounds = 0;  // completed
  int missing = 0, wrong = 0;
  double lastP50 = 0, lastP99 = 0, firstP50 = 0, firstP99 = 0;  // microseconds
  double harnessCpuPerRound = 0, serverCpuPerRound = 0;         // microseconds
};

// One N against one server: log in, then (afterLogin) the rounds, then close.
TPhase RunPhase(fanout::TChannel& harness, std::uint16_t port, int readers, int rounds, int gapMs,
                const std::function<void()>& afterLogin) {
  TPhase phase;
  auto answer = Ask(harness, "connect " + std::to_string(port) + " " + std::to_string(readers));
  if (!answer || std::sscanf(answer->c_str(), "ready %lf", &phase.loginSeconds) != 1) {
    phase.error = answer ? *answer : "no answer to connect";
    Ask(harness, "close");
    return phase;
  }
  afterLogin();
  const double cpu = bench::ProcessCpuSeconds();
  answer = Ask(harness, "rounds " + std::to_string(rounds) + " " + std::to_string(gapMs));
  phase.serverCpuPerRound = (bench::ProcessCpuSeconds() - cpu) / rounds * 1e6;
  if (!answer || std::sscanf(answer->c_str(), "result %zu %d %d %lf %lf %lf %lf %lf", &phase.rounds,
                             &phase.missing, &phase.wrong, &phase.lastP50, &phase.lastP99,
                             &phase.firstP50, &phase.firstP99, &phase.harnessCpuPerRound) != 8) {
    phase.error = answer ? *answer : "no answer to rounds";
  } else {
    phase.ok = true;
  }
  if (!Ask(harness, "close")) phase.error += " (no answer to close)";
  return phase;
}

bool AllReceived(const TPhase& phase, int rounds) {
  return phase.ok && phase.missing == 0 && phase.wrong == 0 &&
         phase.rounds == static_cast<std::size_t>(rounds);
}

void PrintPhase(int readers, int rounds, const TPhase& server, const TPhase& floor) {
  if (!server.ok || !floor.ok) {
    std::printf("N=%5d  failed: server: %s  floor: %s\n", readers,
                server.ok ? "ok" : server.error.c_str(), floor.ok ? "ok" : floor.error.c_str());
  }
  const double ratio = floor.lastP99 > 0 ? server.lastP99 / floor.lastP99 : 0;
  std::printf(
      "N=%5d  rounds %3d  server p50 %9.3f ms  p99 %9.3f ms | floor p50 %9.3f ms  p99 %9.3f ms"
      " | p99/p99floor %.2f%s | all records received: %s\n",
      readers, rounds, server.lastP50 / 1e3, server.lastP99 / 1e3, floor.lastP50 / 1e3,
      floor.lastP99 / 1e3, ratio,
      readers >= 1000 ? (ratio <= 1.3 ? " (goal <= 1.3: met)" : " (goal <= 1.3: MISSED)") : "",
      AllReceived(server, rounds) && AllReceived(floor, rounds) ? "yes" : "no");
  std::printf(
      "         first reader p50 %.3f / %.3f ms (server / floor); login of all %.2f / %.2f s;"
      " server process CPU per round %.0f us; harness CPU per round %.0f / %.0f us;"
      " missing %d / %d, wrong %d / %d\n",
      server.firstP50 / 1e3, floor.firstP50 / 1e3, server.loginSeconds, floor.loginSeconds,
      server.serverCpuPerRound, server.harnessCpuPerRound, floor.harnessCpuPerRound, server.missing,
      floor.missing, server.wrong, floor.wrong);
  std::fflush(stdout);
}

// The window's share of the process: connected to the simulated device, server started.
bool StartWindow(TMainForm& form) {
  form.show();
  vcl::Application->Guard(&form, [&] { form.ConnectButtonClick(nullptr); });
  if (!form.DeviceObject().IsOpen()) {
    std::fprintf(stderr, "could not connect to the simulated device\n");
    return false;
  }
  // Another program may take the free port between our look and our start: try again.
  for (int attempt = 0; attempt < 5 && !form.IsServerRunning(); ++attempt) {
    form.Control<QLineEdit>("PortEdit")->setText(QString::number(loopback::FreePort()));
    vcl::Application->Guard(&form, [&] { form.StartButtonClick(nullptr); });
  }
  if (!form.IsServerRunning()) {
    std::fprintf(stderr, "the server did not start\n");
    return false;
  }
  return true;
}

// Runs the window's real event loop for a while and yields this process's CPU in % of a core.
double IdleCpuPercent(std::chrono::milliseconds duration, double& mainThreadPercent) {
  const double cpu = bench::ProcessCpuSeconds();
  const double threadCpu = bench::ThreadCpuSeconds();
  const auto begin = fanout::TClock::now();
  QEventLoop loop;
  QTimer::singleShot(duration, &loop, &QEventLoop::quit);
  loop.exec();
  const double elapsed = bench::Seconds(fanout::TClock::now() - begin);
  mainThreadPercent = 100.0 * (bench::ThreadCpuSeconds() - threadCpu) / elapsed;
  return 100.0 * (bench::ProcessCpuSeconds() - cpu) / elapsed;
}

int RunBenchmark(const TOptions& options, fanout::TChannel& harness, std::uint16_t floorPort) {
  TTestPorts ports;
  sim::TDeviceSimulator device;
  ports.Map(1, device.DevicePath());
  TMainForm form;
  if (!StartWindow(form)) return 1;
  const auto serverPort =
      static_cast<std::uint16_t>(form.Control<QLineEdit>("PortEdit")->text().toInt());
  bench::Pump(300ms);
  const long freshKiB = bench::ResidentKiB();
  std::printf(
      "server on port %u, floor on port %u; resident memory of the server process with"
      " no client yet: %ld KiB\n",
      serverPort, floorPort, freshKiB);

  std::vector<int> sizes;
  for (const int n : {1, 100, 1000, 10000}) {
    if (n <= options.maxReaders) sizes.push_back(n);
  }
  if (sizes.empty() || sizes.back() < options.maxReaders) sizes.push_back(options.maxReaders);
  bool allGood = true;
  for (const int readers : sizes) {
    const int rounds = readers > 1000 ? std::max(1, options.rounds / 3) : options.rounds;
    const bool largest = readers == sizes.back();
    long beforeKiB = 0;
    const auto measureIdle = [&] {
      // Delayed layouts and paints of the client list settle first.
      bench::Pump(500ms);
      const long afterKiB = bench::ResidentKiB();
      std::printf(
          "resident memory of the server process: %ld KiB with no client yet, %ld KiB"
          " before this login, %ld KiB with %d logged-in readers (+1 writer): growth"
          " %.2f MiB from no client (%.2f MiB from before this login; goal < 8 MiB)\n",
          freshKiB, beforeKiB, afterKiB, readers, (afterKiB - freshKiB) / 1024.0,
          (afterKiB - beforeKiB) / 1024.0);
      double mainThread = 0;
      const double process = IdleCpuPercent(kIdleMeasure, mainThread);
      std::printf(
          "%d idle readers, device unchanged, for %lld s: server process CPU %.2f %% of"
          " one core (its main thread %.2f %%)\n",
          readers, static_cast<long long>(kIdleMeasure.count()), process, mainThread);
      std::fflush(stdout);
    };
    beforeKiB = bench::ResidentKiB();
    const TPhase server = RunPhase(
        harness, serverPort, readers, rounds, options.gapMs,
        largest ? std::function<void()>(measureIdle) : [] {});
    // The window removes its clients as their close notifications come.
    const auto deadline = fanout::TClock::now() + 60s;
    while (!form.ClientList().empty() && fanout::TClock::now() < deadline) bench::Pump(10ms);
    if (!form.ClientList().empty()) {
      std::printf("the window still lists %zu clients after they closed\n",
                  form.ClientList().size());
    }
    const TPhase floor = RunPhase(harness, floorPort, readers, rounds, options.gapMs, [] {});
    PrintPhase(readers, rounds, server, floor);
    allGood = allGood && AllReceived(server, rounds) && AllReceived(floor, rounds);
  }
  return allGood ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<TOptions> options = ParseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: %s [--max-readers N] [--rounds R] [--gap-ms G]\n", argv[0]);
    return 2;
  }
  TChildren children;
  int harnessPair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, harnessPair) < 0) return 1;
  const pid_t harnessPid = ::fork();
  if (harnessPid < 0) return 1;
  if (harnessPid == 0) {
    ::close(harnessPair[0]);
    fanout::RaiseDescriptorLimit(kDescriptorsWanted);
    ::_exit(fanout::RunHarness(harnessPair[1]));
  }
  children.Add(harnessPid);
  ::close(harnessPair[1]);
  fanout::TChannel harness(harnessPair[0]);

  const int floorListen = fanout::ListenOnLoopback(kFloorBacklog);
  int floorPipe[2];
  if (floorListen < 0 || ::pipe2(floorPipe, O_CLOEXEC) < 0) return 1;
  const std::uint16_t floorPort = fanout::BoundPort(floorListen);
  const pid_t floorPid = ::fork();
  if (floorPid < 0) return 1;
  if (floorPid == 0) {
    ::close(floorPipe[1]);
    harness.Close();
    fanout::RaiseDescriptorLimit(kDescriptorsWanted);
    {
      fanout::TFloorServer floor(floorListen, floorPipe[0], true);
      floor.Run(std::chrono::minutes(30));
    }
    ::_exit(0);
  }
  children.Add(floorPid);
  ::close(floorPipe[0]);
  ::close(floorListen);

  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int result = 1;
  {
    vcl::TApplication application(argc, argv);
    application.Initialize();
    result = RunBenchmark(*options, harness, floorPort);
  }
  harness.Send("quit");
  harness.Close();
  ::close(floorPipe[1]);
  return result;
}
