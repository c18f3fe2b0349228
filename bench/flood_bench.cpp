// The flood: one read/write client sends switch commands as fast as its socket takes them,
// into a line paced as a 19200-baud 8N2 line is (872 commands a second at most). Meanwhile a
// new reader connects each second and times its rights byte, the server is asked to stop a
// second before the end (as the window's Stopp or the service's SIGTERM asks it, through the
// event queue), and the server's process is sampled for its resident memory. Goals: each rights
// byte and the Stop within 100 ms, every poll of the device answered, each command at the
// device within 10 ms of its record, resident memory within 8 MiB of idle.
// Usage: flood_bench [--seconds S] [--release-timeout S]
//
// The clients run in a process of their own (FloodHarness.h). This process holds the server
// (the core, without a window), the simulated device and the paced line between them
// (PacedLine.h), and a conductor thread that runs the flood, asks for the stop and reports, so
// that the figures come out however long the server's own thread stays busy.
#include "LoadSupport.h"  // first: it brings the WinSock names before any socket header

#include <QObject>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "BenchSupport.h"
#include "FloodHarness.h"
#include "PacedLine.h"
#include "TestPorts.h"
#include "sim/DeviceSimulator.h"

namespace {

using namespace std::chrono_literals;
using load::TNanos;

constexpr TNanos kSecond = 1'000'000'000;
constexpr double kRightsGoalMs = 100;
constexpr double kStopGoalMs = 100;
constexpr double kDeviceGoalMs = 10;
constexpr TNanos kReplyTimeout = 100'000'000;  // the device's read time-out
constexpr long kMemoryGoalKiB = 8 * 1024;

struct TOptions {
  int seconds = 10;
  int releaseSeconds = 120;  // for the server to be free again after the flood
};

std::optional<TOptions> ParseOptions(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    int* target = nullptr;
    if (std::strcmp(argv[i], "--seconds") == 0) target = &options.seconds;
    if (std::strcmp(argv[i], "--release-timeout") == 0) target = &options.releaseSeconds;
    if (target == nullptr || i + 1 >= argc) return std::nullopt;
    *target = std::atoi(argv[++i]);
  }
  if (options.seconds < 4 || options.releaseSeconds < 1) return std::nullopt;
  return options;
}

// What the line carried, taken apart: the output commands, and the queries with their replies.
struct TCommand {
  TNanos written, arrived;  // the 0x48 handed to the line; its output byte at the device
  std::uint8_t outputs;
};
struct TQuery {
  TNanos written, answered;  // answered 0: no reply came back
  std::uint8_t command;
};

void TakeApart(const std::vector<load::TLineByte>& toDevice,
               const std::vector<load::TLineByte>& toServer, std::vector<TCommand>& commands,
               std::vector<TQuery>& queries) {
  for (std::size_t i = 0; i < toDevice.size(); ++i) {
    if (toDevice[i].value == 0x48) {
      if (i + 1 < toDevice.size()) {
        commands.push_back({toDevice[i].written, toDevice[i + 1].arrived, toDevice[i + 1].value});
      }
      ++i;
      continue;
    }
    // The device answers every query with one byte, in order.
    const std::size_t reply = queries.size();
    queries.push_back({toDevice[i].written, reply < toServer.size() ? toServer[reply].arrived : 0,
                       toDevice[i].value});
  }
}

std::vector<load::TObservedRecord> ReadRecords(const std::string& path) {
  std::vector<load::TObservedRecord> records;
  if (FILE* in = std::fopen(path.c_str(), "rb")) {
    load::TObservedRecord record;
    while (std::fread(&record, sizeof record, 1, in) == 1) records.push_back(record);
    std::fclose(in);
  }
  return records;
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

// The conductor's view of the server's process, shared with the server's thread.
struct TShared {
  std::atomic<TNanos> stopHandled{0};  // when the server's Stop had run
  std::atomic<bool> sampling{false};
  std::atomic<long> mostResidentKiB{0};
  std::atomic<bool> finished{false};
};

class TConductor {
 public:
  // stop: the server's Stop, which notes in shared when it is done; it is queued to the thread
  // of serverThread, the server's.
  TConductor(const TOptions& options, fanout::TChannel& clients, load::TPacedLine& line,
             std::function<void()> stop, QObject& serverThread, TShared& shared, long idleKiB,
             std::string directory)
      : options_(options),
        clients_(clients),
        line_(line),
        stop_(std::move(stop)),
        serverThread_(serverThread),
        shared_(shared),
        idleKiB_(idleKiB),
        directory_(std::move(directory)) {}

  // Runs on its own thread; yields the benchmark's exit code.
  int Run() {
    const long commandsBefore = line_.CommandsDelivered();
    const std::string recordsPath = directory_ + "/records";
    clients_.Send("flood " + std::to_string(options_.seconds) + " " + recordsPath);
    std::string line;
    TNanos start = 0;
    if (!clients_.WaitLine(line, 30s) ||
        std::sscanf(line.c_str(), "progress started %ld", &start) != 1) {
      std::printf("the clients did not start the flood: %s\n", line.c_str());
      return 1;
    }
    shared_.sampling = true;
    std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
        std::chrono::nanoseconds(start + (options_.seconds - 1) * kSecond)));
    // The stop waits in the event queue behind whatever came before it, as a click on the
    // window's Stopp or the service's signal does.
    const TNanos asked = load::NowNanos();
    QMetaObject::invokeMethod(&serverThread_, stop_, Qt::QueuedConnection);
    if (!clients_.WaitLine(line, std::chrono::seconds(options_.seconds + 60))) {
      std::printf("the clients did not end the flood\n");
      return 1;
    }
    shared_.sampling = false;
    const TNanos end = load::NowNanos();
    long sent = 0;
    TNanos observerEnded = 0;
    int used = 0;
    std::sscanf(line.c_str(), "flooded %ld %ld%n", &sent, &observerEnded, &used);
    std::vector<double> delays;
    for (const char* at = line.c_str() + used; *at != '\0';) {
      char* next = nullptr;
      const double delay = std::strtod(at, &next);
      if (next == at) break;
      delays.push_back(delay);
      at = next;
    }
    std::printf(
        "flood: one writer sent %ld commands in %d s into a line that carries %.0f a second;"
        " its driver held up to %zu bytes\n",
        sent, options_.seconds, 1e9 / (2.0 * load::TPacedLine::kCharacterNanos),
        line_.MostQueued());
    bool met = ReportReaders(delays);
    met = ReportStop(asked, observerEnded) && met;
    std::vector<TCommand> commands;
    std::vector<TQuery> queries;
    TakeApart(line_.ToDevice(), line_.ToServer(), commands, queries);
    met = ReportPolls(queries, start, end) && met;
    met = ReportCommands(commands, ReadRecords(recordsPath), start) && met;
    met = ReportMemory() && met;
    std::fflush(stdout);
    Release(sent, commandsBefore);
    return met ? 0 : 1;
  }

 private:
  bool ReportReaders(const std::vector<double>& delays) const {
    std::vector<double> got;
    for (const double d : delays) {
      if (d >= 0) got.push_back(d);
    }
    const bool met = !delays.empty() && got.size() == delays.size() &&
                     bench::Percentile(got, 1.0) <= kRightsGoalMs;
    std::printf(
        "  new readers: %zu connected during the flood, %zu got their rights byte: p50 %.1f ms,"
        " max %.1f ms (goal <= %.0f ms each: %s)\n",
        delays.size(), got.size(), bench::Percentile(got, 0.5), bench::Percentile(got, 1.0),
        kRightsGoalMs, Verdict(met));
    return met;
  }

  bool ReportStop(TNanos asked, TNanos observerEnded) const {
    const TNanos handled = shared_.stopHandled;
    if (handled == 0) {
      std::printf(
          "  Stop: not carried out by the end of the flood, %.0f ms after it was asked for"
          " (goal <= %.0f ms: MISSED)\n",
          (load::NowNanos() - asked) / 1e6, kStopGoalMs);
      return false;
    }
    const double ms = (handled - asked) / 1e6;
    std::printf(
        "  Stop: carried out %.1f ms after it was asked for; the observing reader saw the end of"
        " its data %.1f ms after the asking (goal <= %.0f ms: %s)\n",
        ms, observerEnded > 0 ? (observerEnded - asked) / 1e6 : -1.0, kStopGoalMs,
        Verdict(ms <= kStopGoalMs));
    return ms <= kStopGoalMs;
  }

  // Every query the server wrote during the flood must have its reply back within the read
  // time-out; a tick is the input query that starts it.
  bool ReportPolls(const std::vector<TQuery>& queries, TNanos start, TNanos end) const {
    int ticks = 0, asked = 0, late = 0;
    TNanos worst = 0;
    for (const TQuery& q : queries) {
      if (q.written < start || q.written >= end) continue;
      ++asked;
      ticks += q.command == 0x40 ? 1 : 0;
      const TNanos took = q.answered > 0 ? q.answered - q.written : end - q.written;
      worst = std::max(worst, took);
      late += took > kReplyTimeout ? 1 : 0;
    }
    const int seconds = static_cast<int>((end - start) / kSecond);
    const bool met = late == 0 && ticks >= options_.seconds - 1;  // one a second
    std::printf(
        "  polls: %d ticks in %d s, %d queries, %d answered later than the %lld ms read time-out;"
        " slowest answer %.1f ms (goal: every poll answered: %s)\n",
        ticks, seconds, asked, late, static_cast<long long>(kReplyTimeout / 1'000'000), worst / 1e6,
        Verdict(met));
    return met;
  }

  // The k-th command of the flood at the device against the k-th record the observer got.
  bool ReportCommands(const std::vector<TCommand>& all,
                      const std::vector<load::TObservedRecord>& records, TNanos start) const {
    std::vector<TCommand> commands;
    for (const TCommand& c : all) {
      if (c.written >= start) commands.push_back(c);
    }
    const std::size_t count = std::min(commands.size(), records.size());
    std::vector<double> apart;
    int far = 0, differ = 0;
    for (std::size_t k = 0; k < count; ++k) {
      const double ms = (commands[k].arrived - records[k].arrived) / 1e6;
      apart.push_back(std::abs(ms));
      far += std::abs(ms) > kDeviceGoalMs ? 1 : 0;
      differ += records[k].record[protocol::kRecordOutputs] != commands[k].outputs ? 1 : 0;
    }
    const bool met = count > 0 && far == 0 && differ == 0;
    std::printf(
        "  commands: %zu at the device during the flood, %zu records before the stop; device"
        " and record apart p50 %.2f ms, p99 %.2f ms, max %.2f ms; %d more than %.0f ms apart,"
        " %d records with other outputs than their command (goal: %s)\n",
        commands.size(), records.size(), bench::Percentile(apart, 0.5),
        bench::Percentile(apart, 0.99), bench::Percentile(apart, 1.0), far, kDeviceGoalMs, differ,
        Verdict(met));
    return met;
  }

  bool ReportMemory() const {
    const long most = shared_.mostResidentKiB;
    const long growth = most - idleKiB_;
    std::printf(
        "  memory: %ld KiB resident when idle, at most %ld KiB during the flood: %+.2f MiB"
        " (goal <= 8 MiB: %s)\n",
        idleKiB_, most, growth / 1024.0, Verdict(growth <= kMemoryGoalKiB));
    return growth <= kMemoryGoalKiB;
  }

  // The clients leave (what waits in their sockets goes with them), the line goes unpaced,
  // and the server's thread is asked when it is free again: how long the flood held it.
  void Release(long sent, long commandsBefore) const {
    line_.Unpace();
    std::string answer;
    clients_.Send("close");
    clients_.WaitLine(answer, 30s);
    const auto begin = std::chrono::steady_clock::now();
    std::atomic<bool> free{false};
    QMetaObject::invokeMethod(
        &serverThread_, [&] { free = true; }, Qt::QueuedConnection);
    const auto deadline = begin + std::chrono::seconds(options_.releaseSeconds);
    while (!free && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    std::printf(
        "  after the flood: %ld of the %ld commands sent reached the device; the server's thread"
        " was %s %.1f s after the clients left and the line was unpaced\n",
        line_.CommandsDelivered() - commandsBefore, sent, free ? "free again" : "STILL BUSY",
        bench::Seconds(std::chrono::steady_clock::now() - begin));
    std::fflush(stdout);
    if (!free) throw std::runtime_error("the server's thread stays busy");
  }

  const TOptions& options_;
  fanout::TChannel& clients_;
  load::TPacedLine& line_;
  std::function<void()> stop_;
  QObject& serverThread_;  // lives on the server's thread: queued calls run there
  TShared& shared_;
  long idleKiB_;
  std::string directory_;
};

int RunBenchmark(const TOptions& options, fanout::TChannel& clients) {
  TTestPorts ports;
  sim::TDeviceSimulator device;
  load::TPacedLine line(device.DevicePath());
  ports.Map(1, line.DevicePath());
  bench::TBenchServer server;
  const std::uint16_t port = load::StartServer(server);
  if (port == 0) return 1;
  const auto ready = load::Ask(clients, "login " + std::to_string(port), 30s);
  if (!ready || *ready != "ready") {
    std::printf("the observer and the writer did not log in: %s\n", ready ? ready->c_str() : "");
    return 1;
  }
  bench::Pump(1s);
  const long idleKiB = bench::ResidentKiB();

  TShared shared;
  QObject serverThread;
  const auto stop = [&] {
    server.Run([&] { server.Server().Stop(); });
    shared.stopHandled = load::NowNanos();
  };
  std::thread sampler([&] {
    while (!shared.finished) {
      if (shared.sampling) {
        shared.mostResidentKiB = std::max(shared.mostResidentKiB.load(), bench::ResidentKiB());
      }
      std::this_thread::sleep_for(20ms);
    }
  });
  TConductor conductor(options, clients, line, stop, serverThread, shared, idleKiB,
                       ports.Directory());
  int result = 1;
  QEventLoop loop;
  std::thread conducting([&] {
    try {
      result = conductor.Run();
    } catch (const std::exception& e) {
      std::printf("the benchmark ends early: %s\n", e.what());
      std::fflush(stdout);
      std::error_code ignored;
      std::filesystem::remove_all(ports.Directory(), ignored);
      ::_exit(1);
    }
    shared.finished = true;
    QMetaObject::invokeMethod(
        &loop, [&] { loop.quit(); }, Qt::QueuedConnection);
  });
  loop.exec();
  conducting.join();
  sampler.join();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<TOptions> options = ParseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: %s [--seconds S (4 or more)] [--release-timeout S]\n", argv[0]);
    return 2;
  }
  load::TChildren children;
  fanout::TChannel clients(load::ForkChild(children, load::RunFloodClients));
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
