// Modbus/TCP figures: requests per second reading the 8 inputs (function 2) with 1 and with 50
// libmodbus clients, each on a thread of its own, the server on this thread's event loop as in
// the program, with a host of its own in place of the core (a device that always answers); the
// latency the clients see and the Modbus server's CPU per request.
// Usage: modbus_bench [--seconds N]
#include "app/KestrionInterface.h"  // first: libmodbus defines TRUE and FALSE as macros

#include <modbus.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <QEventLoop>
#include <QTimer>

#include "BenchSupport.h"
#include "LoopbackClient.h"
#include "bridges/modbus/ModbusServer.h"

namespace {

// A device that always answers and never changes.
class TQuietHost : public TBridgeHost {
 public:
  static constexpr TDeviceState kState{
      .Link = TDeviceLink::Connected,
      .Available = true,
      .ValidValues = TKestrionInterface::kInputsValid | TKestrionInterface::kAnalogValid,
      .Inputs = 0xA5,
      .Outputs = 0x3C,
      .AnalogA = 200,
      .AnalogB = 7};

  TServerEvents& Events() override { return events_; }
  TDeviceState DeviceState() const override { return kState; }
  void SwitchOutputs(TSwitchRequest) override {}
  TServerCounters& Counters() override { return counters_; }
  void AddMessage(const std::string& text, TSeverity) override {
    std::printf("log: %s\n", text.c_str());
  }
  // The state once more, as the server announces each change: the bridge has it either way.
  void Announce() { events_.States.Announce(kState); }

 private:
  TServerEvents events_;
  TServerCounters counters_;
};

// Runs the real event loop, waking on readiness as the program does.
void RunLoop(std::chrono::milliseconds duration) {
  QEventLoop loop;
  QTimer::singleShot(duration, &loop, &QEventLoop::quit);
  loop.exec();
}

struct TClientRun {
  std::atomic<long> Requests = 0;
  std::atomic<long> Failures = 0;
  std::vector<double> Latencies;  // seconds, of the measured requests; this client's own
  std::atomic<bool> Measuring = false;
};

void MeasureClients(std::uint16_t port, int clientCount, std::chrono::milliseconds duration) {
  std::vector<std::unique_ptr<TClientRun>> runs;
  std::vector<std::thread> threads;
  std::atomic<bool> stop = false;
  std::atomic<int> connected = 0;
  std::atomic<int> finished = 0;
  for (int i = 0; i < clientCount; ++i) {
    runs.push_back(std::make_unique<TClientRun>());
    TClientRun& run = *runs.back();
    threads.emplace_back([&, port] {
      modbus_t* client = modbus_new_tcp("127.0.0.1", port);
      modbus_set_response_timeout(client, 5, 0);
      if (modbus_connect(client) != 0) {
        run.Failures++;
        modbus_free(client);
        ++finished;
        return;
      }
      ++connected;
      std::uint8_t bits[8];
      while (!stop) {
        const auto begin = std::chrono::steady_clock::now();
        if (modbus_read_input_bits(client, 0, 8, bits) != 8) {
          run.Failures++;
          continue;
        }
        if (run.Measuring) {
          run.Latencies.push_back(bench::Seconds(std::chrono::steady_clock::now() - begin));
          run.Requests++;
        }
      }
      modbus_close(client);
      modbus_free(client);
      ++finished;
    });
  }
  RunLoop(std::chrono::milliseconds(500));  // connected and warm
  for (auto& run : runs) run->Measuring = true;
  const double cpuBefore = bench::ThreadCpuSeconds();
  const auto begin = std::chrono::steady_clock::now();
  RunLoop(duration);
  for (auto& run : runs) run->Measuring = false;
  const double seconds = bench::Seconds(std::chrono::steady_clock::now() - begin);
  const double cpu = bench::ThreadCpuSeconds() - cpuBefore;
  stop = true;
  // The clients' last requests are answered while they finish.
  loopback::PumpUntil([&] { return finished == clientCount; });
  for (std::thread& thread : threads) thread.join();

  long requests = 0;
  long failures = 0;
  std::vector<double> latencies;
  for (const auto& run : runs) {
    requests += run->Requests;
    failures += run->Failures;
    latencies.insert(latencies.end(), run->Latencies.begin(), run->Latencies.end());
  }
  std::printf(
      "read 8 inputs, %2d client(s): %8.0f requests/s  latency median %6.1f us  p99 %7.1f us  "
      "server CPU %5.2f us/request  (%d connected, %ld failed)\n",
      clientCount, static_cast<double>(requests) / seconds, bench::Percentile(latencies, 0.5) * 1e6,
      bench::Percentile(latencies, 0.99) * 1e6,
      requests > 0 ? cpu / static_cast<double>(requests) * 1e6 : 0.0, connected.load(), failures);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 3;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atoi(argv[i + 1]);
  }
  vcl::TApplication application(argc, argv);

  TQuietHost host;
  TModbusOptions options;
  options.Port = loopback::FreeServerPort();
  TModbusServer server(options);
  server.Start(host);
  host.Announce();
  for (const int clients : {1, 50}) {
    MeasureClients(options.Port, clients, std::chrono::seconds(seconds));
  }
  server.Stop();
  return 0;
}
