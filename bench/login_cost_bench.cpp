// Login cost: how long N readers, logged in a few at a time by a harness process, take
// against the server (the core, without a window), round after round; the figure to profile
// the login path with.
// Usage: login_cost_bench [--readers N] [--rounds R]
//   perf record -g --call-graph dwarf -p <pid> or valgrind --tool=callgrind on the whole run.
#include "LoadSupport.h"  // first: it brings the WinSock names before any socket header

#include <cstdlib>
#include <cstring>
#include <optional>

#include <sys/wait.h>

#include "BenchSupport.h"
#include "FanoutHarness.h"
#include "LoopbackClient.h"
#include "TestPorts.h"
#include "sim/DeviceSimulator.h"

namespace {

using namespace std::chrono_literals;

struct TOptions {
  int readers = 1000;
  int rounds = 3;
};

std::optional<TOptions> ParseOptions(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--readers") == 0 && hasValue) {
      options.readers = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--rounds") == 0 && hasValue) {
      options.rounds = std::atoi(argv[++i]);
    } else {
      return std::nullopt;
    }
  }
  if (options.readers < 1 || options.rounds < 1) return std::nullopt;
  return options;
}

int Run(const TOptions& options, fanout::TChannel& harness) {
  TTestPorts ports;
  sim::TDeviceSimulator device;
  ports.Map(1, device.DevicePath());
  bench::TBenchServer server;
  const std::uint16_t serverPort = load::StartServer(server);
  if (serverPort == 0) return 1;
  const std::string port = std::to_string(serverPort);
  bench::Pump(300ms);
  std::printf("server process %d on port %s; %d readers (+1 writer), %d at a time\n",
              static_cast<int>(::getpid()), port.c_str(), options.readers,
              fanout::TClientHarness::kLoginWindow);
  for (int round = 0; round < options.rounds; ++round) {
    const double cpuBefore = bench::ThreadCpuSeconds();
    const auto answer =
        load::Ask(harness, "connect " + port + " " + std::to_string(options.readers), 120s);
    double seconds = 0;
    if (!answer || std::sscanf(answer->c_str(), "ready %lf", &seconds) != 1) {
      std::printf("round %d failed: %s\n", round, answer ? answer->c_str() : "no answer");
      return 1;
    }
    const double cpu = bench::ThreadCpuSeconds() - cpuBefore;
    std::printf(
        "round %d: all logged in after %.3f s; server thread CPU %.3f s, %.0f us per login\n",
        round, seconds, cpu, cpu / (options.readers + 1) * 1e6);
    std::fflush(stdout);
    if (!load::Ask(harness, "close", 120s)) return 1;
    load::WaitUntilNoClients(server.Server(), 30s);  // until every close has been handled
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<TOptions> options = ParseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: %s [--readers N] [--rounds R]\n", argv[0]);
    return 2;
  }
  fanout::RaiseDescriptorLimit(4 * static_cast<rlim_t>(options->readers) + 1000);
  int channel[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) < 0) return 1;
  const pid_t pid = ::fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    ::close(channel[0]);
    ::_exit(fanout::RunHarness(channel[1]));
  }
  ::close(channel[1]);
  fanout::TChannel harness(channel[0]);
  int result = 1;
  {
    vcl::TApplication application(argc, argv);
    result = Run(*options, harness);
  }
  harness.Send("quit");
  harness.Close();
  int status = 0;
  ::waitpid(pid, &status, 0);
  return result;
}
