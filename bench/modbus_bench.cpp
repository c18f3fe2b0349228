// Modbus/TCP figures: requests per second reading the 8 inputs (function 2) with 1 and with 50
// libmodbus clients, each on a thread of its own, the server on this thread's event loop as in
// the program, with a host of its own in place of the core (a device that always answers); the
// latency the clients see and the Modbus server's CPU per request. The same clients then load
// a minimal libmodbus server on the same register map, on a thread of its own, and the ratio
// of the two says what our framing, limits and event loop cost beside libmodbus alone.
// Usage: modbus_bench [--seconds N]
#include "app/KestrionInterface.h"  // first: libmodbus defines TRUE and FALSE as macros

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QEventLoop>
#include <QTimer>

#include "BenchSupport.h"
#include "LoopbackClient.h"
#include "bridges/modbus/ModbusServer.h"

#include <modbus.h>  // after the project's headers: it defines TRUE and FALSE as macros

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

// libmodbus alone, as its own examples serve many clients: one thread, one select over the
// listening socket and the connections, modbus_receive and modbus_reply for each readable one.
// The map is ours (8 coils, 8 discrete inputs, 1 holding register, 8 input registers) with
// TQuietHost's state. No limits, no deadlines, no log: the floor a server can reach.
class TMinimalServer {
 public:
  TMinimalServer() = default;
  ~TMinimalServer() { Stop(); }
  TMinimalServer(const TMinimalServer&) = delete;
  TMinimalServer& operator=(const TMinimalServer&) = delete;

  // Listens on 127.0.0.1 and a free port and starts serving; false with the reason on
  // standard error.
  bool Start() {
    map_ = modbus_mapping_new_start_address(0, 8, 0, 8, 0, 1, 0, 8);
    if (map_ == nullptr || ::pipe2(stop_, O_CLOEXEC) != 0) {
      std::fprintf(stderr, "minimal server: %s\n", std::strerror(errno));
      return false;
    }
    const TDeviceState& state = TQuietHost::kState;
    modbus_set_bits_from_byte(map_->tab_input_bits, 0, state.Inputs);
    modbus_set_bits_from_byte(map_->tab_bits, 0, state.Outputs);
    map_->tab_input_registers[0] = state.AnalogA;
    map_->tab_input_registers[1] = state.AnalogB;
    map_->tab_input_registers[2] = state.Inputs;
    map_->tab_input_registers[3] = state.Outputs;
    map_->tab_registers[0] = state.Outputs;
    // Another program may take the free port first.
    for (int attempt = 0; attempt < 5 && listen_ < 0; ++attempt) {
      if (context_ != nullptr) modbus_free(context_);
      port_ = loopback::FreeServerPort();
      context_ = modbus_new_tcp("127.0.0.1", port_);
      if (context_ != nullptr) listen_ = modbus_tcp_listen(context_, 64);
    }
    if (listen_ < 0) {
      std::fprintf(stderr, "minimal server: cannot listen: %s\n", modbus_strerror(errno));
      return false;
    }
    thread_ = std::thread([this] { Serve(); });
    pthread_getcpuclockid(thread_.native_handle(), &clock_);
    return true;
  }

  // Ends the thread through its pipe and releases everything; the connections are closed.
  void Stop() {
    if (thread_.joinable()) {
      const char stop = 'q';
      while (::write(stop_[1], &stop, 1) < 0 && errno == EINTR) {
      }
      thread_.join();
    }
    for (int& fd : stop_) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
    if (listen_ >= 0) ::close(listen_);
    listen_ = -1;
    if (context_ != nullptr) modbus_free(context_);  // leaves the sockets alone
    context_ = nullptr;
    if (map_ != nullptr) modbus_mapping_free(map_);
    map_ = nullptr;
  }

  std::uint16_t Port() const { return port_; }
  // The serving thread's CPU so far; only while it runs.
  double CpuSeconds() const {
    timespec ts{};
    clock_gettime(clock_, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  }

 private:
  void Serve() {
    std::vector<int> connections;
    std::uint8_t request[MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(stop_[0], &readable);
      FD_SET(listen_, &readable);
      int highest = std::max(stop_[0], listen_);
      for (const int fd : connections) {
        FD_SET(fd, &readable);
        highest = std::max(highest, fd);
      }
      if (::select(highest + 1, &readable, nullptr, nullptr, nullptr) < 0) {
        if (errno == EINTR) continue;
        std::fprintf(stderr, "minimal server: select: %s\n", std::strerror(errno));
        break;
      }
      if (FD_ISSET(stop_[0], &readable)) break;
      if (FD_ISSET(listen_, &readable)) {
        const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= FD_SETSIZE) {
          ::close(fd);
        } else if (fd >= 0) {
          connections.push_back(fd);
        }
      }
      for (auto it = connections.begin(); it != connections.end();) {
        if (!FD_ISSET(*it, &readable)) {
          ++it;
          continue;
        }
        modbus_set_socket(context_, *it);
        const int length = modbus_receive(context_, request);
        if (length > 0) modbus_reply(context_, request, length, map_);
        if (length == -1) {
          ::close(*it);
          it = connections.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (const int fd : connections) ::close(fd);
  }

  modbus_t* context_ = nullptr;      // owned; the socket it is given is the connection's
  modbus_mapping_t* map_ = nullptr;  // owned
  std::uint16_t port_ = 0;
  int listen_ = -1;
  int stop_[2] = {-1, -1};  // a byte on it ends the thread
  clockid_t clock_{};       // the serving thread's CPU clock
  std::thread thread_;
};

struct TClientRun {
  std::atomic<long> Requests = 0;
  std::atomic<long> Failures = 0;
  std::vector<double> Latencies;  // seconds, of the measured requests; this client's own
  std::atomic<bool> Measuring = false;
};

// The server under load: its name in the figures' line, its port, and the CPU clock of the
// thread that serves it.
struct TTarget {
  const char* Name;
  std::uint16_t Port;
  std::function<double()> ServerCpuSeconds;
};

// Loads the target with clientCount clients for duration and prints its line; the requests
// per second.
double MeasureClients(const TTarget& target, int clientCount, std::chrono::milliseconds duration) {
  const std::uint16_t port = target.Port;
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
  bench::RunLoopFor(std::chrono::milliseconds(500));  // connected and warm
  for (auto& run : runs) run->Measuring = true;
  const double cpuBefore = target.ServerCpuSeconds();
  const auto begin = std::chrono::steady_clock::now();
  bench::RunLoopFor(duration);
  for (auto& run : runs) run->Measuring = false;
  const double seconds = bench::Seconds(std::chrono::steady_clock::now() - begin);
  const double cpu = target.ServerCpuSeconds() - cpuBefore;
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
  const double perSecond = static_cast<double>(requests) / seconds;
  std::printf(
      "%sread 8 inputs, %2d client(s): %8.0f requests/s  latency median %6.1f us  p99 %7.1f us  "
      "server CPU %5.2f us/request  (%d connected, %ld failed)\n",
      target.Name, clientCount, perSecond, bench::Percentile(latencies, 0.5) * 1e6,
      bench::Percentile(latencies, 0.99) * 1e6,
      requests > 0 ? cpu / static_cast<double>(requests) * 1e6 : 0.0, connected.load(), failures);
  std::fflush(stdout);
  return perSecond;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 3;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atoi(argv[i + 1]);
  }
  vcl::TApplication application(argc, argv);

  constexpr int kMostClients = 50;
  TQuietHost host;
  TModbusOptions options;
  options.Port = loopback::FreeServerPort();
  // All the clients come from 127.0.0.1; the limit per address would refuse all but eight.
  options.PerAddressLimit = kMostClients;
  TModbusServer server(options);
  server.Start(host);
  host.Announce();
  TMinimalServer minimal;
  if (!minimal.Start()) {
    server.Stop();
    return 1;
  }
  const TTarget ours{"", options.Port, bench::ThreadCpuSeconds};
  const TTarget floor{"minimal libmodbus server: ", minimal.Port(),
                      [&minimal] { return minimal.CpuSeconds(); }};
  for (const int clients : {1, kMostClients}) {
    const double oursPerSecond = MeasureClients(ours, clients, std::chrono::seconds(seconds));
    const double floorPerSecond = MeasureClients(floor, clients, std::chrono::seconds(seconds));
    std::printf("%d client%s: %.0f requests/s, minimal libmodbus server %.0f, ratio %.2f\n",
                clients, clients == 1 ? "" : "s", oursPerSecond, floorPerSecond,
                floorPerSecond > 0 ? oursPerSecond / floorPerSecond : 0.0);
    std::fflush(stdout);
  }
  minimal.Stop();
  server.Stop();
  return 0;
}
