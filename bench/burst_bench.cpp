// Login figures, in one run against three servers: ours (the core, without a window), mosquitto
// (a broker of the benchmark's own, where a login is CONNECT and SUBSCRIBE answered by CONNACK
// and SUBACK) and the fan-out floor (a bare epoll server). Two series each:
//   burst  1,000 readers connecting at once; all must log in, none reset
//   paced  10,000 readers logged in 4 connections at a time
// Usage: burst_bench [--burst N] [--burst-in-flight K] [--paced N] [--paced-in-flight K]
//                    [--timeout SECONDS]
//
// Processes, forked before the application object exists: the clients (LoginHarness.h),
// obeying text commands on a socketpair; the floor; mosquitto; and this one, with the server and
// the simulated device, pumping the server's event loop while it waits for the clients.
#include "LoadSupport.h"  // first: it brings the WinSock names before any socket header

#include <cstdlib>
#include <cstring>

#include "BenchSupport.h"
#include "FanoutFloor.h"
#include "LoginHarness.h"
#include "TestPorts.h"
#include "sim/DeviceSimulator.h"

namespace {

using namespace std::chrono_literals;

constexpr rlim_t kDescriptorsWanted = 20000;
constexpr int kFloorBacklog = 4096;

struct TOptions {
  int burst = 1000;
  int burstInFlight = 1000;  // all at once
  int paced = 10000;
  int pacedInFlight = 4;
  int timeoutSeconds = 60;  // per series and server
};

std::optional<TOptions> ParseOptions(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    int* target = nullptr;
    if (std::strcmp(argv[i], "--burst") == 0) target = &options.burst;
    if (std::strcmp(argv[i], "--burst-in-flight") == 0) target = &options.burstInFlight;
    if (std::strcmp(argv[i], "--paced") == 0) target = &options.paced;
    if (std::strcmp(argv[i], "--paced-in-flight") == 0) target = &options.pacedInFlight;
    if (std::strcmp(argv[i], "--timeout") == 0) target = &options.timeoutSeconds;
    if (target == nullptr || !hasValue) return std::nullopt;
    *target = std::atoi(argv[++i]);
    if (*target < 1) return std::nullopt;
  }
  return options;
}

// The clients' process: obeys its channel until it closes.
//   logins <kestrion|mqtt> <port> <count> <in flight> <limit s>
//     -> "logged <in> <reset> <refused> <wrong> <pending> <s> <p50 ms> <p99 ms> <max ms>"
//   close -> "closed"
int RunClients(int channelFd) {
  fanout::RaiseDescriptorLimit(kDescriptorsWanted);
  fanout::TChannel channel(channelFd);
  load::TLoginSet set;
  std::string line;
  while (channel.WaitLine(line, std::chrono::minutes(30))) {
    char peer[16] = {};
    unsigned port = 0;
    int count = 0, inFlight = 0, limit = 0;
    if (std::sscanf(line.c_str(), "logins %15s %u %d %d %d", peer, &port, &count, &inFlight,
                    &limit) == 5) {
      const load::TLoginFigures f =
          set.LogIn(std::strcmp(peer, "mqtt") == 0 ? load::TPeer::Mqtt : load::TPeer::Kestrion,
                    static_cast<std::uint16_t>(port), count, inFlight, std::chrono::seconds(limit));
      char text[256];
      std::snprintf(
          text, sizeof text, "logged %d %d %d %d %d %.4f %.3f %.3f %.3f", f.loggedIn, f.reset,
          f.refused, f.wrong, f.pending, f.seconds, bench::Percentile(f.latencies, 0.5) * 1e3,
          bench::Percentile(f.latencies, 0.99) * 1e3, bench::Percentile(f.latencies, 1.0) * 1e3);
      channel.Send(text);
    } else if (line == "close") {
      set.CloseAll();
      channel.Send("closed");
    } else {
      break;
    }
  }
  return 0;
}

struct TServer {
  const char* name;
  const char* peer;  // as the clients' process names it
  std::uint16_t port;
  const TKestrionServer* ours;  // our server, whose clients must be gone before the next series
};

struct TSeries {
  bool ok = false;  // the clients answered at all
  int loggedIn = 0, reset = 0, refused = 0, wrong = 0, pending = 0;
  double seconds = 0, p50 = 0, p99 = 0, max = 0;
  bool AllIn(int count) const { return ok && loggedIn == count; }
};

TSeries RunSeries(fanout::TChannel& clients, const TServer& server, int count, int inFlight,
                  int timeoutSeconds) {
  TSeries s;
  const std::string command = "logins " + std::string(server.peer) + " " +
                              std::to_string(server.port) + " " + std::to_string(count) + " " +
                              std::to_string(inFlight) + " " + std::to_string(timeoutSeconds);
  const auto answer = load::Ask(clients, command, std::chrono::seconds(timeoutSeconds + 60));
  s.ok = answer && std::sscanf(answer->c_str(), "logged %d %d %d %d %d %lf %lf %lf %lf",
                               &s.loggedIn, &s.reset, &s.refused, &s.wrong, &s.pending, &s.seconds,
                               &s.p50, &s.p99, &s.max) == 9;
  load::Ask(clients, "close", 60s);
  if (server.ours != nullptr && !load::WaitUntilNoClients(*server.ours, 120s)) {
    std::printf("  the server still lists %zu clients after they closed\n",
                server.ours->ClientList().size());
  }
  std::printf(
      "  %-9s %s in %8.3f s  (per client p50 %8.2f ms, p99 %8.2f ms, max %8.2f ms)"
      "  logged in %d, reset %d, refused %d, wrong %d, pending %d\n",
      server.name, s.AllIn(count) ? "all logged" : "NOT all   ", s.seconds, s.p50, s.p99, s.max,
      s.loggedIn, s.reset, s.refused, s.wrong, s.pending);
  if (!s.ok) std::printf("  %-9s the clients gave no answer\n", server.name);
  std::fflush(stdout);
  return s;
}

// One series against every server, then the verdict against mosquitto's time.
bool Compare(const char* what, fanout::TChannel& clients, const std::vector<TServer>& servers,
             int count, int inFlight, int timeoutSeconds, double goalFactor) {
  std::printf("%s: %d readers, %d connections in flight at most, time-out %d s\n", what, count,
              inFlight, timeoutSeconds);
  std::vector<TSeries> series;
  for (const TServer& server : servers) {
    series.push_back(RunSeries(clients, server, count, inFlight, timeoutSeconds));
  }
  const TSeries& ours = series[0];
  const TSeries& broker = series[1];
  const double ratio = broker.seconds > 0 ? ours.seconds / broker.seconds : 0;
  const bool met = ours.AllIn(count) && ours.reset == 0 && broker.AllIn(count) &&
                   ours.seconds <= goalFactor * broker.seconds;
  std::printf(
      "  goal: all logged in, none reset, within %.1fx mosquitto's time: %s"
      " (server/mosquitto %.2f)\n\n",
      goalFactor, met ? "met" : "MISSED", ratio);
  std::fflush(stdout);
  return met;
}

int RunBenchmark(const TOptions& options, fanout::TChannel& clients, std::uint16_t floorPort,
                 load::TChildren& children) {
  TTestPorts ports;
  sim::TDeviceSimulator device;
  ports.Map(1, device.DevicePath());
  bench::TBenchServer server;
  const std::uint16_t serverPort = load::StartServer(server);
  if (serverPort == 0) return 1;
  load::TMosquitto mosquitto(children);
  std::string error;
  if (!mosquitto.Start(error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  bench::Pump(300ms);
  std::printf(
      "kernel: net.core.somaxconn %ld, net.ipv4.tcp_max_syn_backlog %ld; listen backlogs"
      " (ss): server %ld on port %u, mosquitto %ld on port %u, floor %ld on port %u\n\n",
      load::KernelSetting("net/core/somaxconn"),
      load::KernelSetting("net/ipv4/tcp_max_syn_backlog"), load::ListenBacklog(serverPort),
      serverPort, load::ListenBacklog(mosquitto.Port()), mosquitto.Port(),
      load::ListenBacklog(floorPort), floorPort);
  const std::vector<TServer> servers = {{"server", "kestrion", serverPort, &server.Server()},
                                        {"mosquitto", "mqtt", mosquitto.Port(), nullptr},
                                        {"floor", "kestrion", floorPort, nullptr}};
  const bool burst = Compare("burst", clients, servers, options.burst, options.burstInFlight,
                             options.timeoutSeconds, 2.0);
  const bool paced = Compare("paced", clients, servers, options.paced, options.pacedInFlight,
                             options.timeoutSeconds, 1.5);
  return burst && paced ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<TOptions> options = ParseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: %s [--burst N] [--burst-in-flight K] [--paced N] [--paced-in-flight K]"
                 " [--timeout SECONDS]\n",
                 argv[0]);
    return 2;
  }
  fanout::RaiseDescriptorLimit(kDescriptorsWanted);
  load::TChildren children;
  fanout::TChannel clients(load::ForkChild(children, RunClients));
  const int floorListen = fanout::ListenOnLoopback(0, kFloorBacklog);
  if (clients.Fd() < 0 || floorListen < 0) return 1;
  const std::uint16_t floorPort = fanout::BoundPort(floorListen);
  const int floorControl =
      load::ForkFloor(children, floorListen, kDescriptorsWanted, {clients.Fd()});
  if (floorControl < 0) return 1;

  int result = 1;
  {
    vcl::TApplication application(argc, argv);
    result = RunBenchmark(*options, clients, floorPort, children);
  }
  clients.Send("quit");
  clients.Close();
  ::close(floorControl);
  return result;
}
