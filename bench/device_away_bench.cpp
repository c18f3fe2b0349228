// The device away and back, against the server (the core, without a window) with its
// one-second poll: the time from a hang-up until the server knows, and from the device coming
// back under its link until the first and the last reader have their record (goal: within two
// ticks). The return falls at a random moment of the tick.
// Usage: device_away_bench [--rounds N] [--readers N]
#include "ServerSupport.h"  // first: it brings the WinSock names before any socket header

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "LoopbackClient.h"
#include "TestPorts.h"
#include "protocol/WireProtocol.h"
#include "sim/DeviceSimulator.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

constexpr const char* kReadPassword = "Bench-L";
constexpr const char* kReadWritePassword = "Bench-S";
constexpr auto kTick = 1000ms;

struct TRound {
  double detectMs = 0;  // hang-up until the server has the device away
  double firstMs = 0;   // back until the first reader has its record
  double lastMs = 0;    // back until every reader has it
};

// Readers logged in, each with its first record read.
std::vector<std::unique_ptr<loopback::TLoopbackClient>> LoginReaders(std::uint16_t port,
                                                                     int count) {
  std::vector<std::unique_ptr<loopback::TLoopbackClient>> readers;
  for (int i = 0; i < count; ++i) {
    auto reader = std::make_unique<loopback::TLoopbackClient>();
    if (!reader->Connect(port) || !reader->Send(std::string(kReadPassword) + '\0') ||
        reader->Read(1 + protocol::kRecordSize).size() != 1 + protocol::kRecordSize) {
      return {};
    }
    readers.push_back(std::move(reader));
  }
  return readers;
}

// Reads every reader's record in turn (the server sends them all in one handler); the
// moments the first and the last reader had theirs.
bool WaitForRecords(std::vector<std::unique_ptr<loopback::TLoopbackClient>>& readers,
                    TClock::time_point since, TRound& round) {
  for (std::size_t i = 0; i < readers.size(); ++i) {
    if (readers[i]->Read(protocol::kRecordSize, 5 * kTick).size() != protocol::kRecordSize) {
      return false;
    }
    const double ms = bench::Seconds(TClock::now() - since) * 1e3;
    if (i == 0) round.firstMs = ms;
    round.lastMs = ms;
  }
  return true;
}

void Print(const char* what, const std::vector<double>& ms) {
  std::printf("%-52s median %7.1f ms  max %7.1f ms  (%.2f / %.2f ticks)\n", what,
              bench::Percentile(ms, 0.5), bench::Percentile(ms, 1.0),
              bench::Percentile(ms, 0.5) / 1000.0, bench::Percentile(ms, 1.0) / 1000.0);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 10;
  int readerCount = 20;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0)
      rounds = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--readers") == 0)
      readerCount = std::atoi(argv[++i]);
  }
  vcl::TApplication application(argc, argv);

  TTestPorts ports;
  sim::TDeviceSimulator device;
  ports.Map(1, device.DevicePath());
  const std::string link = ports.Directory() + "/com1";
  bench::TBenchServer ours;
  const TKestrionServer& server = ours.Server();
  ours.StartUp();
  if (!ours.Connect()) return 1;
  const std::uint16_t port = ours.Start(kReadPassword, kReadWritePassword,
                                        [] { return loopback::FreePortBetween(20000, 32767); });
  if (port == 0) return 1;
  auto readers = LoginReaders(port, readerCount);
  if (readers.empty()) {
    std::fprintf(stderr, "the readers could not log in\n");
    return 1;
  }

  std::mt19937 random(12345);
  std::uniform_int_distribution<int> phase(0, static_cast<int>(kTick.count()) - 1);
  std::vector<double> detect, first, last;
  for (int r = 0; r < rounds; ++r) {
    TRound round;
    bench::Pump(std::chrono::milliseconds(phase(random)));
    const auto pulled = TClock::now();
    device.HangUp();
    std::filesystem::remove(link);
    if (!loopback::PumpUntil([&] { return server.IsDeviceAway(); }, 3 * kTick)) {
      std::fprintf(stderr, "round %d: the server did not notice the hang-up\n", r);
      return 1;
    }
    round.detectMs = bench::Seconds(TClock::now() - pulled) * 1e3;
    bench::Pump(std::chrono::milliseconds(phase(random)));

    device.SetInputs(static_cast<std::uint8_t>(r + 1));
    device.ComeBack();
    std::filesystem::create_symlink(device.DevicePath(), link);
    if (!WaitForRecords(readers, TClock::now(), round)) {
      std::fprintf(stderr, "round %d: not every reader had its record\n", r);
      return 1;
    }
    detect.push_back(round.detectMs);
    first.push_back(round.firstMs);
    last.push_back(round.lastMs);
  }

  std::printf("%d rounds, %d readers, poll interval %lld ms\n", rounds, readerCount,
              static_cast<long long>(kTick.count()));
  Print("hang-up until the server has the device away:", detect);
  Print("device back until the first reader has its record:", first);
  Print("device back until every reader has its record:", last);
  const double worst = bench::Percentile(last, 1.0);
  std::printf("goal within two ticks (%lld ms): %s\n", static_cast<long long>(2 * kTick.count()),
              worst <= 2.0 * 1000 ? "met" : "MISSED");
  return 0;
}
