// Fan-out figures: the time from one switch command until the last of N readers has its new
// record, from the server (the core, without a window) and from a minimal epoll server, for
// N = 1 ... 10,000; the server's memory from 0 to 10,000 readers and its CPU with 10,000 idle
// readers. Then the window's own figures, from a second run of this program with the window
// over a server of its own: what UpdateDisplay costs for each state the server announces, and
// what the window's message log keeps of many lines.
// Usage: fanout_bench [--max-readers N] [--rounds R] [--gap-ms G]
//
// Four processes, forked before the application object exists, since one process may hold
// 20,000 descriptors at most and each side of 10,000 connections needs 10,000:
//   two harnesses  the same clients (FanoutHarness.h), one set for the server, one for the
//                  floor; each obeys text commands on a socketpair
//   floor          the minimal server (FanoutFloor.h) on its own port; ends when its pipe closes
//   this           the server and the simulated device, pumping the server's event loop while
//                  it waits for a harness, so that the server goes on serving
// Per N both sets log in, then the rounds alternate between server and floor.
#include "LoadSupport.h"  // first: it brings the WinSock names before any socket header
#include "WindowSupport.h"

#include <cstdlib>
#include <cstring>
#include <optional>

#include <QEventLoop>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTimer>

#include "BenchSupport.h"
#include "FanoutFloor.h"
#include "FanoutHarness.h"
#include "LoopbackClient.h"
#include "TestPorts.h"
#include "sim/DeviceSimulator.h"

namespace {

using namespace std::chrono_literals;

constexpr rlim_t kDescriptorsWanted = 20000;
constexpr int kFloorBacklog = 5;  // as the floor has always had it (the server's is 4096)
constexpr auto kIdleMeasure = 5s;
constexpr auto kReplyTimeout = 120s;  // for any one command of the harness
constexpr int kWindowLogins = 2000;   // readers that log in and leave, one by one, in the window's
                                      // child: three lines of its log each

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

// What one server did for the harness over the rounds of one N.
struct TSeries {
  std::string error;  // empty while all went well
  double loginSeconds = 0;
  std::vector<double> last, first;  // per complete round, microseconds
  int missing = 0, wrong = 0;
  double harnessCpuBefore = 0, harnessCpuAfter = 0;  // seconds, at the checks
  double serverCpu = 0;  // this process's CPU while the rounds ran against the server, s

  double HarnessCpuPerRound() const {
    return last.empty() ? 0 : (harnessCpuAfter - harnessCpuBefore) / last.size() * 1e6;
  }
  bool AllReceived(int rounds) const {
    return error.empty() && missing == 0 && wrong == 0 &&
           last.size() == static_cast<std::size_t>(rounds);
  }
};

void Fail(TSeries& series, const std::string& what, const std::optional<std::string>& answer) {
  if (series.error.empty()) series.error = what + ": " + (answer ? *answer : "no answer");
}

void Login(fanout::TChannel& harness, std::uint16_t port, int readers, TSeries& series) {
  const auto answer = load::Ask(
      harness, "connect " + std::to_string(port) + " " + std::to_string(readers), kReplyTimeout);
  if (!answer || std::sscanf(answer->c_str(), "ready %lf", &series.loginSeconds) != 1) {
    Fail(series, "login", answer);
  }
}

// The harness looks for bytes nobody sent it, and reports its CPU so far.
void Check(fanout::TChannel& harness, TSeries& series, double& cpu) {
  if (!series.error.empty()) return;
  const auto answer = load::Ask(harness, "check", kReplyTimeout);
  int extra = 0;
  if (!answer || std::sscanf(answer->c_str(), "checked %d %lf", &extra, &cpu) != 2) {
    Fail(series, "check", answer);
  }
  series.wrong += extra;
}

void Round(fanout::TChannel& harness, int round, int gapMs, TSeries& series) {
  if (!series.error.empty()) return;
  const auto answer = load::Ask(
      harness, "round " + std::to_string(round) + " " + std::to_string(gapMs), kReplyTimeout);
  int complete = 0, missing = 0, wrong = 0;
  double last = 0, first = 0;
  if (!answer || std::sscanf(answer->c_str(), "done %d %d %d %lf %lf", &complete, &missing, &wrong,
                             &last, &first) != 5) {
    Fail(series, "round", answer);
    return;
  }
  series.missing += missing;
  series.wrong += wrong;
  if (complete != 0) {
    series.last.push_back(last);
    series.first.push_back(first);
  }
}

void Close(fanout::TChannel& harness, TSeries& series) {
  const auto answer = load::Ask(harness, "close", kReplyTimeout);
  if (!answer || *answer != "closed") Fail(series, "close", answer);
}

double P(const std::vector<double>& values, double p) { return bench::Percentile(values, p); }

void PrintPhase(int readers, int rounds, const TSeries& server, const TSeries& floor) {
  if (!server.error.empty() || !floor.error.empty()) {
    std::printf("N=%5d  failed: server: %s  floor: %s\n", readers,
                server.error.empty() ? "ok" : server.error.c_str(),
                floor.error.empty() ? "ok" : floor.error.c_str());
  }
  const double ratio = P(floor.last, 0.99) > 0 ? P(server.last, 0.99) / P(floor.last, 0.99) : 0;
  const char* verdict = readers < 1000 ? ""
                        : ratio <= 1.3 ? " (goal <= 1.3: met)"
                                       : " (goal <= 1.3: MISSED)";
  std::printf(
      "N=%5d  rounds %3d  server p50 %9.3f ms  p99 %9.3f ms | floor p50 %9.3f ms  p99 %9.3f ms"
      " | p99/p99floor %.2f%s | all records received: %s\n",
      readers, rounds, P(server.last, 0.5) / 1e3, P(server.last, 0.99) / 1e3,
      P(floor.last, 0.5) / 1e3, P(floor.last, 0.99) / 1e3, ratio, verdict,
      server.AllReceived(rounds) && floor.AllReceived(rounds) ? "yes" : "no");
  std::printf(
      "         server / floor: first reader p50 %.3f / %.3f ms; login of all %.2f / %.2f s;"
      " harness CPU per round %.0f / %.0f us; missing %d / %d, wrong %d / %d;"
      " server process CPU per round %.0f us (with the gap)\n",
      P(server.first, 0.5) / 1e3, P(floor.first, 0.5) / 1e3, server.loginSeconds,
      floor.loginSeconds, server.HarnessCpuPerRound(), floor.HarnessCpuPerRound(), server.missing,
      floor.missing, server.wrong, floor.wrong,
      server.last.empty() ? 0.0 : server.serverCpu / server.last.size() * 1e6);
  std::fflush(stdout);
}

// Runs the server's real event loop for a while and yields this process's CPU in % of a core.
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

// With the most readers: memory from none to all of them, then CPU while they all idle.
void MeasureIdle(int readers, long freshKiB, long beforeKiB, load::THeap beforeHeap) {
  loopback::PumpFor(500ms);  // the last logins' notifications are handled first
  const long afterKiB = bench::ResidentKiB();
  const load::THeap afterHeap = load::HeapKiB();
  std::printf(
      "resident memory of the server process: %ld KiB with no client yet, %ld KiB before"
      " this login, %ld KiB with %d logged-in readers (+1 writer): growth %.2f MiB from"
      " no client (%.2f MiB from before this login; goal < 8 MiB: %s)\n",
      freshKiB, beforeKiB, afterKiB, readers, (afterKiB - freshKiB) / 1024.0,
      (afterKiB - beforeKiB) / 1024.0, afterKiB - freshKiB < 8 * 1024 ? "met" : "MISSED");
  std::printf(
      "         of it the heap: in use %+.2f MiB, held by the allocator %+.2f MiB"
      " (%.0f bytes in use per reader)\n",
      (afterHeap.inUse - beforeHeap.inUse) / 1024.0, (afterHeap.held - beforeHeap.held) / 1024.0,
      (afterHeap.inUse - beforeHeap.inUse) * 1024.0 / readers);
  double mainThread = 0;
  const double process = IdleCpuPercent(kIdleMeasure, mainThread);
  std::printf(
      "%d idle readers, device unchanged, for %lld s: server process CPU %.2f %% of one"
      " core (its main thread %.2f %%)\n",
      readers, static_cast<long long>(kIdleMeasure.count()), process, mainThread);
  std::fflush(stdout);
}

struct THarnesses {
  fanout::TChannel& server;  // its clients talk to the server
  fanout::TChannel& floor;   // its clients talk to the floor
  std::uint16_t floorPort;
};

int RunBenchmark(const TOptions& options, THarnesses& harnesses) {
  TTestPorts ports;
  sim::TDeviceSimulator device;
  ports.Map(1, device.DevicePath());
  bench::TBenchServer ours;
  const std::uint16_t serverPort = load::StartServer(ours);
  if (serverPort == 0) return 1;
  loopback::PumpFor(300ms);
  const long freshKiB = bench::ResidentKiB();
  std::printf(
      "server on port %u, floor on port %u; resident memory of the server process with"
      " no client yet: %ld KiB\n",
      serverPort, harnesses.floorPort, freshKiB);

  std::vector<int> sizes;
  for (const int n : {1, 100, 1000, 10000}) {
    if (n <= options.maxReaders) sizes.push_back(n);
  }
  if (sizes.empty() || sizes.back() < options.maxReaders) sizes.push_back(options.maxReaders);
  bool allReceived = true;
  for (const int readers : sizes) {
    const int rounds = readers > 1000 ? std::max(1, options.rounds / 3) : options.rounds;
    TSeries server, floor;
    const long beforeKiB = bench::ResidentKiB();
    const load::THeap beforeHeap = load::HeapKiB();
    Login(harnesses.server, serverPort, readers, server);
    Login(harnesses.floor, harnesses.floorPort, readers, floor);
    if (readers == sizes.back() && server.error.empty()) {
      MeasureIdle(readers, freshKiB, beforeKiB, beforeHeap);
    }
    Check(harnesses.server, server, server.harnessCpuBefore);
    Check(harnesses.floor, floor, floor.harnessCpuBefore);
    // Round by round in turn, so that a busy moment of the machine hits both alike.
    for (int round = 0; round < rounds; ++round) {
      const double cpu = bench::ProcessCpuSeconds();
      Round(harnesses.server, round, options.gapMs, server);
      server.serverCpu += bench::ProcessCpuSeconds() - cpu;
      Round(harnesses.floor, round, options.gapMs, floor);
    }
    Check(harnesses.server, server, server.harnessCpuAfter);
    Check(harnesses.floor, floor, floor.harnessCpuAfter);
    Close(harnesses.server, server);
    Close(harnesses.floor, floor);
    // The server removes its clients as their close notifications come.
    if (!load::WaitUntilNoClients(ours.Server(), 60s)) {
      std::printf("the server still lists %zu clients after they closed\n",
                  ours.Server().ClientList().size());
    }
    PrintPhase(readers, rounds, server, floor);
    allReceived = allReceived && server.AllReceived(rounds) && floor.AllReceived(rounds);
  }
  return allReceived ? 0 : 1;
}

// --- the window's figures, in the window's child

// The window refreshes its LEDs for each state the server announces, after the records went
// out: the time that takes from the server's thread before it serves the next request.
void MeasureDisplay(TMainForm& form) {
  std::vector<double> micros;
  for (int i = 0; i < 200; ++i) {
    const auto begin = fanout::TClock::now();
    vcl::Application->Guard(&form, [&] { form.UpdateDisplay(); });
    micros.push_back(bench::Seconds(fanout::TClock::now() - begin) * 1e6);
  }
  std::printf(
      "  UpdateDisplay, which the window runs for each state the server announces (after the"
      " records have gone out): median %.0f us, p99 %.0f us\n",
      bench::Percentile(micros, 0.5), bench::Percentile(micros, 0.99));
}

// The log shows its last lines only; every line it ever showed would stay in its document's
// undo history, were that on.
bool MeasureLog(TKestrionServer& server, const TMainForm& form, std::uint16_t port) {
  int lines = 0;
  const auto count = server.Events().Messages.Subscribe([&](const TLogLine&) { ++lines; });
  const long beforeKiB = bench::ResidentKiB();
  const std::string password = std::string(fanout::kReadPassword) + '\0';
  for (int i = 0; i < kWindowLogins; ++i) {
    loopback::TLoopbackClient reader;
    if (!reader.Connect(port) || !reader.Send(password) ||
        reader.Read(1 + protocol::kRecordSize).size() != 1 + protocol::kRecordSize) {
      std::printf("  reader %d of the window's server could not log in\n", i);
      return false;
    }
  }
  if (!load::WaitUntilNoClients(server, 60s)) return false;
  loopback::PumpFor(300ms);
  const auto* log = form.Control<QPlainTextEdit>("MessageMemo")->document();
  std::printf(
      "  the message log after %d readers came, logged in and went (%d lines): shows %d lines,"
      " keeps %d undo steps (undo %s); the window's process %+.2f MiB resident\n",
      kWindowLogins, lines, log->blockCount(), log->availableUndoSteps(),
      log->isUndoRedoEnabled() ? "enabled" : "disabled",
      (bench::ResidentKiB() - beforeKiB) / 1024.0);
  return true;
}

int RunWindowFigures() {
  std::printf("the window's figures (a widget application, the window over its server):\n");
  TTestPorts ports;
  sim::TDeviceSimulator device;
  ports.Map(1, device.DevicePath());
  TKestrionServer server;
  TMainForm form(server);
  if (!bench::ConnectWindow(form, server)) return 1;
  const std::uint16_t port =
      bench::StartWindow(form, server, fanout::kReadPassword, fanout::kReadWritePassword);
  if (port == 0) return 1;
  loopback::PumpFor(300ms);
  MeasureDisplay(form);
  return MeasureLog(server, form, port) ? 0 : 1;
}

// A harness process on its own socketpair; this process keeps the returned end.
int ForkHarness(load::TChildren& children, const std::vector<int>& closeInChild) {
  return load::ForkChild(children, [&closeInChild](int channelFd) {
    for (const int fd : closeInChild) ::close(fd);
    fanout::RaiseDescriptorLimit(kDescriptorsWanted);
    return fanout::RunHarness(channelFd);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (bench::IsWindowChild(argc, argv))
    return bench::RunAsWindowChild(argc, argv, RunWindowFigures);
  const std::optional<TOptions> options = ParseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: %s [--max-readers N] [--rounds R] [--gap-ms G]\n", argv[0]);
    return 2;
  }
  // Declared first, so that the children are waited for after their channels are closed.
  load::TChildren children;
  fanout::TChannel serverHarness(ForkHarness(children, {}));
  fanout::TChannel floorHarness(ForkHarness(children, {serverHarness.Fd()}));
  if (serverHarness.Fd() < 0 || floorHarness.Fd() < 0) return 1;

  // A free server port for the floor too; another program may take it before the bind.
  int floorListen = -1;
  for (int attempt = 0; attempt < 5 && floorListen < 0; ++attempt) {
    floorListen = fanout::ListenOnLoopback(loopback::FreeServerPort(), kFloorBacklog);
  }
  if (floorListen < 0) return 1;
  const std::uint16_t floorPort = fanout::BoundPort(floorListen);
  const int floorControl = load::ForkFloor(children, floorListen, kDescriptorsWanted,
                                           {serverHarness.Fd(), floorHarness.Fd()});
  if (floorControl < 0) return 1;

  int result = 1;
  {
    vcl::TApplication application(argc, argv);
    THarnesses harnesses{serverHarness, floorHarness, floorPort};
    result = RunBenchmark(*options, harnesses);
  }
  serverHarness.Send("quit");
  floorHarness.Send("quit");
  serverHarness.Close();
  floorHarness.Close();
  ::close(floorControl);
  const int window = bench::RunWindowChild({}, std::chrono::minutes(3));
  return result != 0 ? result : window;
}
