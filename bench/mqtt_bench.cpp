// MQTT figures: the time from a switch until a broker subscriber has the new output message,
// once from the host's side of the bridge alone (a host of the benchmark's own that announces
// each state as the server does) and once from a TCP writer's command through the real server
// (the core, without a window); then N MQTT subscribers through the broker beside N TCP readers
// direct, both fed by the same command; an MQTT command until a TCP reader's record, with the
// broker's set_tcp_nodelay false (its default) and true; and the process's memory while the
// broker is frozen (SIGSTOP) under F TCP commands, and the whole state after SIGCONT. The
// broker is Debian's mosquitto, started here on a free port.
// Usage: mqtt_bench [--rounds R] [--subscribers N] [--frozen-commands F]
#include "ServerSupport.h"  // first: it brings the WinSock names before any socket header

#include <mosquitto.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "BenchSupport.h"
#include "LoopbackClient.h"
#include "MosquittoBroker.h"
#include "MqttPeer.h"
#include "TestPorts.h"
#include "app/KestrionInterface.h"
#include "bridges/mqtt/MqttBridge.h"
#include "bridges/mqtt/MqttMessages.h"
#include "sim/DeviceSimulator.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

constexpr char kReadPassword[] = "LKW";
constexpr char kReadWritePassword[] = "SRX/42";
constexpr auto kRoundTimeout = 10s;
constexpr const char* kWatched = "kestrion/output/0";

struct TOptions {
  int rounds = 500;
  int subscribers = 1000;
  int frozenCommands = 40000;
};

// Runs the server's events without sleeping, so that the wait adds nothing to a figure.
bool SpinUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = TClock::now() + timeout;
  while (!condition()) {
    if (TClock::now() > deadline) return false;
    vcl::Application->ProcessMessages();
  }
  return true;
}

double Micros(TClock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void Print(const char* what, const std::vector<double>& micros, int rounds) {
  std::printf("%-58s p50 %8.3f ms  p99 %8.3f ms  max %8.3f ms  (%zu of %d rounds)\n", what,
              bench::Percentile(micros, 0.5) / 1e3, bench::Percentile(micros, 0.99) / 1e3,
              bench::Percentile(micros, 1.0) / 1e3, micros.size(), rounds);
}

// The time the watched topic last arrived at a peer with the value a round expects.
class TArrivals {
 public:
  void Attach(mqtt_test::TMqttPeer& peer) {
    peer.SetOnMessage([this](const mqtt_test::TReceived& message) {
      if (message.Topic == kWatched && message.Payload == expected_.load()) {
        time_.store(message.Time.time_since_epoch().count());
        arrived_.store(true);
      }
    });
  }
  void Expect(const char* payload) {
    arrived_.store(false);
    expected_.store(payload);
  }
  bool Arrived() const { return arrived_.load(); }
  TClock::time_point Time() const { return TClock::time_point(TClock::duration(time_.load())); }

 private:
  std::atomic<const char*> expected_{""};
  std::atomic<bool> arrived_{false};
  std::atomic<TClock::rep> time_{0};
};

// Payloads compare by content: the peer's thread compares with this pointer's text.
const char* PayloadOf(int round) { return round % 2 == 0 ? "1" : "0"; }

TMqttOptions BridgeOptions(const mqtt_test::TMosquittoBroker& broker, const char* clientId,
                           bool writable = false) {
  TMqttOptions options;
  options.BrokerHost = "127.0.0.1";
  options.BrokerPort = broker.Port();
  options.ClientId = clientId;
  options.Writable = writable;
  return options;
}

// The bridge's host where the server is not needed: a device state that it announces on each
// change, as the server does; the log's warnings and errors on standard error.
class TAloneHost : public TBridgeHost {
 public:
  TDeviceState State{
      .Link = TDeviceLink::Connected,
      .Available = true,
      .ValidValues = TKestrionInterface::kInputsValid | TKestrionInterface::kAnalogValid,
      .Inputs = 0x05,
      .Outputs = 0x08,
      .AnalogA = 128,
      .AnalogB = 255};

  TServerEvents& Events() override { return events_; }
  TDeviceState DeviceState() const override { return State; }
  // The benchmark's broker sends no commands.
  void SwitchOutputs(TSwitchRequest) override {}
  TServerCounters& Counters() override { return counters_; }
  void AddMessage(const std::string& text, TSeverity severity) override {
    if (severity <= TSeverity::Warning) std::fprintf(stderr, "log: %s\n", text.c_str());
  }

  // Changes the state as a poll or a switch would and announces it.
  void Change(const TDeviceState& state) {
    State = state;
    events_.States.Announce(State);
  }

 private:
  TServerEvents events_;
  TServerCounters counters_;
};

// 1. The bridge alone: the host announces a switch; the peer has the output message.
void MeasureBridgeAlone(const mqtt_test::TMosquittoBroker& broker, int rounds) {
  mqtt_test::TMqttPeer peer;
  TArrivals arrivals;
  arrivals.Attach(peer);
  if (!peer.Connect(broker.Port()) || !peer.Subscribe(kWatched)) {
    std::printf("bridge alone: no peer\n");
    return;
  }
  TAloneHost host;
  TMqttBridge bridge(BridgeOptions(broker, "kestrion-bench-alone"), 1);
  bridge.Start(host);
  arrivals.Expect("1");
  TDeviceState state = host.State;
  state.Outputs = 0x01;
  host.Change(state);  // the connect's whole state, then this; the first round waits for both
  SpinUntil([&] { return arrivals.Arrived(); }, kRoundTimeout);
  std::vector<double> micros;
  for (int round = 1; round < rounds; ++round) {
    arrivals.Expect(PayloadOf(round));
    state.Outputs = round % 2 == 0 ? 0x01 : 0x00;
    const auto sent = TClock::now();
    host.Change(state);
    if (!SpinUntil([&] { return arrivals.Arrived(); }, kRoundTimeout)) break;
    micros.push_back(Micros(arrivals.Time() - sent));
  }
  Print("host switch -> broker subscriber (bridge alone)", micros, rounds - 1);
  bridge.Stop();
}

// N subscribers of the watched topic on one thread and one epoll set.
class TSubscribers {
 public:
  ~TSubscribers() { Stop(); }

  bool Connect(std::uint16_t port, int count) {
    for (int i = 0; i < count; ++i) {
      const std::string id = "bench-sub-" + std::to_string(::getpid()) + "-" + std::to_string(i);
      mosquitto* m = mosquitto_new(id.c_str(), true, this);
      mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
      mosquitto_int_option(m, MOSQ_OPT_TCP_NODELAY, 1);
      mosquitto_message_callback_set(m, &TSubscribers::OnMessage);
      clients_.push_back(m);
      if (mosquitto_connect(m, "127.0.0.1", port, 600) != MOSQ_ERR_SUCCESS) return false;
      mosquitto_subscribe(m, nullptr, kWatched, 1);
      // The CONNACK, the SUBACK and the retained value: a few loops each.
      for (int loop = 0; loop < 20; ++loop) mosquitto_loop(m, 2, 1);
    }
    thread_ = std::thread([this] { Serve(); });
    return true;
  }
  void Expect(const char* payload) {
    done_.store(0);
    last_.store(0);
    expected_.store(payload);
  }
  int Done() const { return done_.load(); }
  TClock::time_point Last() const { return TClock::time_point(TClock::duration(last_.load())); }
  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    for (mosquitto* m : clients_) mosquitto_destroy(m);
    clients_.clear();
  }

 private:
  void Serve() {
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    for (std::uint32_t i = 0; i < clients_.size(); ++i) {
      epoll_event event{EPOLLIN, {}};
      event.data.u32 = i;
      ::epoll_ctl(epoll, EPOLL_CTL_ADD, mosquitto_socket(clients_[i]), &event);
    }
    std::vector<epoll_event> events(1024);
    while (!stop_.load()) {
      const int count = ::epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 50);
      for (int e = 0; e < count; ++e) {
        mosquitto* m = clients_[events[e].data.u32];
        mosquitto_loop_read(m, 1);
        if (mosquitto_want_write(m)) mosquitto_loop_write(m, 1);  // the PUBACK
      }
    }
    ::close(epoll);
  }
  static void OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto* subscribers = static_cast<TSubscribers*>(self);
    const char* expected = subscribers->expected_.load();
    if (message->payloadlen != 1 || *static_cast<const char*>(message->payload) != expected[0]) {
      return;
    }
    const TClock::rep now = TClock::now().time_since_epoch().count();
    TClock::rep last = subscribers->last_.load();
    while (now > last && !subscribers->last_.compare_exchange_weak(last, now)) {
    }
    subscribers->done_.fetch_add(1);
  }

  std::vector<mosquitto*> clients_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<const char*> expected_{"x"};
  std::atomic<int> done_{0};
  std::atomic<TClock::rep> last_{0};
};

// N TCP readers logged in to the server, on one thread and one epoll set.
class TReaders {
 public:
  ~TReaders() { Stop(); }

  // Logs in on the thread, while the caller keeps the server's events going.
  void Start(std::uint16_t port, int count) {
    thread_ = std::thread([this, port, count] {
      for (int i = 0; i < count && !failed_.load(); ++i) {
        if (!Login(port)) failed_.store(true);
      }
      ready_.store(true);
      if (!failed_.load()) Serve();
    });
  }
  bool Ready() const { return ready_.load(); }
  bool Failed() const { return failed_.load(); }
  void Expect(std::uint8_t outputs) {
    done_.store(0);
    last_.store(0);
    expected_.store(outputs);
  }
  int Done() const { return done_.load(); }
  TClock::time_point Last() const { return TClock::time_point(TClock::duration(last_.load())); }
  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    for (const int fd : fds_) ::close(fd);
    fds_.clear();
  }

 private:
  bool Login(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    fds_.push_back(fd);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    if (::send(fd, kReadPassword, sizeof kReadPassword, MSG_NOSIGNAL) != sizeof kReadPassword) {
      return false;
    }
    std::uint8_t answer[5];
    std::size_t got = 0;
    while (got < sizeof answer) {
      const ssize_t n = ::recv(fd, answer + got, sizeof answer - got, 0);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return answer[0] == 1;
  }
  void Serve() {
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    for (std::uint32_t i = 0; i < fds_.size(); ++i) {
      epoll_event event{EPOLLIN, {}};
      event.data.u32 = i;
      ::epoll_ctl(epoll, EPOLL_CTL_ADD, fds_[i], &event);
    }
    std::vector<epoll_event> events(1024);
    std::uint8_t buffer[256];
    while (!stop_.load()) {
      const int count = ::epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 50);
      for (int e = 0; e < count; ++e) {
        const ssize_t n = ::recv(fds_[events[e].data.u32], buffer, sizeof buffer, MSG_DONTWAIT);
        // One record per round, at rest between rounds: the last four bytes are the newest.
        if (n < 4 || buffer[n - 3] != expected_.load()) continue;
        const TClock::rep now = TClock::now().time_since_epoch().count();
        TClock::rep last = last_.load();
        while (now > last && !last_.compare_exchange_weak(last, now)) {
        }
        done_.fetch_add(1);
      }
    }
    ::close(epoll);
  }

  std::vector<int> fds_;
  std::thread thread_;
  std::atomic<bool> stop_{false}, ready_{false}, failed_{false};
  std::atomic<std::uint8_t> expected_{0xFF};
  std::atomic<int> done_{0};
  std::atomic<TClock::rep> last_{0};
};

// The server with the bridge, connected and started; its port, or 0.
std::uint16_t StartServer(bench::TBenchServer& ours, const mqtt_test::TMosquittoBroker& broker,
                          bool writable = false) {
  ours.StartUp();
  if (!ours.Connect()) return 0;
  ours.Run([&] {
    ours.Server().AddBridge(
        std::make_unique<TMqttBridge>(BridgeOptions(broker, "kestrion-bench-server", writable), 1));
  });
  return ours.Start(kReadPassword, kReadWritePassword,
                    [] { return loopback::FreePortBetween(20000, 32767); });
}

// 2. and 3.: through the server, from a TCP writer's command.
void MeasureServer(const mqtt_test::TMosquittoBroker& broker, const TOptions& options) {
  TTestPorts ports;
  sim::TDeviceSimulator device;
  ports.Map(1, device.DevicePath());
  bench::TBenchServer ours;
  const std::uint16_t port = StartServer(ours, broker);
  if (port == 0) return;

  mqtt_test::TMqttPeer peer;
  TArrivals arrivals;
  arrivals.Attach(peer);
  loopback::TLoopbackClient writer;
  std::string password(kReadWritePassword);
  password += '\0';
  if (!peer.Connect(broker.Port()) || !peer.Subscribe(kWatched) || !writer.Connect(port) ||
      !writer.Send(password) || writer.Read(5).size() != 5) {
    std::printf("server: no peer or no writer\n");
    return;
  }
  SpinUntil([&] { return peer.LatestOf(kWatched).has_value(); }, kRoundTimeout);
  std::vector<double> micros;
  for (int round = 0; round < options.rounds; ++round) {
    arrivals.Expect(PayloadOf(round));
    const auto sent = TClock::now();
    writer.SendNow(std::string(1, round % 2 == 0 ? '\x08' : '\x00'));
    if (!SpinUntil([&] { return arrivals.Arrived(); }, kRoundTimeout)) break;
    micros.push_back(Micros(arrivals.Time() - sent));
    writer.ReadFor(0ms);
  }
  Print("TCP writer's command -> broker subscriber (server)", micros, options.rounds);

  const int n = options.subscribers;
  if (n <= 0) return;
  TSubscribers subscribers;
  TReaders readers;
  readers.Start(port, n);
  SpinUntil([&] { return readers.Ready(); }, 120s);
  if (readers.Failed() || !subscribers.Connect(broker.Port(), n)) {
    std::printf("%d subscribers / readers: could not connect them all\n", n);
    return;
  }
  std::vector<double> mqttLast, tcpLast;
  const int rounds = std::max(1, options.rounds / 5);
  for (int round = 0; round < rounds; ++round) {
    subscribers.Expect(PayloadOf(round));
    readers.Expect(static_cast<std::uint8_t>(round % 2 == 0 ? 0x01 : 0x00));
    const auto sent = TClock::now();
    writer.SendNow(std::string(1, round % 2 == 0 ? '\x08' : '\x00'));
    if (!SpinUntil([&] { return subscribers.Done() >= n && readers.Done() >= n; }, kRoundTimeout)) {
      std::printf("round %d: %d of %d subscribers, %d of %d readers\n", round, subscribers.Done(),
                  n, readers.Done(), n);
      break;
    }
    mqttLast.push_back(Micros(subscribers.Last() - sent));
    tcpLast.push_back(Micros(readers.Last() - sent));
    writer.ReadFor(0ms);
    bench::Pump(5ms);  // a server at rest for each command
  }
  const std::string mqtt = "command -> last of " + std::to_string(n) + " MQTT subscribers";
  const std::string tcp = "command -> last of " + std::to_string(n) + " TCP readers (direct)";
  Print(mqtt.c_str(), mqttLast, rounds);
  Print(tcp.c_str(), tcpLast, rounds);
}

// A read/write client logged in to the server; false when it was not.
bool LogIn(loopback::TLoopbackClient& client, std::uint16_t port) {
  std::string password(kReadWritePassword);
  password += '\0';
  return client.Connect(port) && client.Send(password) && client.Read(5).size() == 5;
}

// 4. An MQTT command until a TCP reader has its record. Each command follows the bridge's own
// publications of the switch before it, as a user's commands in quick succession do.
void MeasureMqttCommands(bool brokerNoDelay, const TOptions& options) {
  mqtt_test::TBrokerSettings settings;
  settings.TcpNoDelay = brokerNoDelay;
  mqtt_test::TMosquittoBroker broker(settings);
  TTestPorts ports;
  sim::TDeviceSimulator device;
  ports.Map(1, device.DevicePath());
  bench::TBenchServer ours;
  const std::uint16_t port = StartServer(ours, broker, true);
  mqtt_test::TMqttPeer peer;
  TReaders readers;
  if (port == 0 || !broker.Running() || !peer.Connect(broker.Port()) ||
      !peer.Subscribe("kestrion/status")) {
    std::printf("MQTT commands: no broker, server or peer\n");
    return;
  }
  readers.Start(port, 1);
  SpinUntil([&] { return readers.Ready() && peer.LatestOf("kestrion/status") == "online"; },
            kRoundTimeout);
  // Its subscription stands once a command has come through.
  readers.Expect(0x01);
  peer.Publish("kestrion/output/0/set", "1");
  if (readers.Failed() || !SpinUntil([&] { return readers.Done() >= 1; }, kRoundTimeout)) {
    std::printf("MQTT commands: the first command did not arrive\n");
    return;
  }
  std::vector<double> micros;
  for (int round = 1; round <= options.rounds; ++round) {
    const bool on = round % 2 == 0;
    readers.Expect(on ? 0x01 : 0x00);
    const auto sent = TClock::now();
    peer.Publish("kestrion/output/0/set", on ? "1" : "0");
    if (!SpinUntil([&] { return readers.Done() >= 1; }, kRoundTimeout)) break;
    micros.push_back(Micros(readers.Last() - sent));
  }
  Print(brokerNoDelay ? "MQTT command -> TCP reader (broker set_tcp_nodelay true)"
                      : "MQTT command -> TCP reader (broker set_tcp_nodelay false)",
        micros, options.rounds);
}

// count switch commands from a read/write client, line 0 on and off in turn, as fast as the
// line takes them: one chunk waits in the connection while the records of the one before are
// read, so that the line never idles and the server never drops the writer.
bool RunCommands(loopback::TLoopbackClient& writer, int count) {
  constexpr int kChunk = 500;
  std::size_t pending = 0;  // records owed for the chunks sent
  for (int start = 0; start < count; start += kChunk) {
    std::string chunk;
    for (int i = start; i < std::min(start + kChunk, count); ++i) {
      chunk += i % 2 ? '\x08' : '\x00';
    }
    if (!writer.Send(chunk, 30s)) return false;
    pending += chunk.size();
    if (pending > 2 * kChunk) {
      if (writer.Read(4 * kChunk, 30s).size() != 4 * kChunk) return false;
      pending -= kChunk;
    }
  }
  return writer.Read(4 * pending, 60s).size() == 4 * pending;
}

// 5. The broker frozen with SIGSTOP while TCP commands go through the server: what the process
// holds, and the whole state after SIGCONT.
void MeasureFrozenBroker(const TOptions& options) {
  mqtt_test::TMosquittoBroker broker;
  TTestPorts ports;
  sim::TDeviceSimulator device;
  ports.Map(1, device.DevicePath());
  bench::TBenchServer ours;
  const std::uint16_t port = StartServer(ours, broker);
  mqtt_test::TMqttPeer peer;
  loopback::TLoopbackClient writer;
  // The peer must outlast the freeze: with the default keep-alive it would drop its
  // subscription and reconnect without it.
  if (port == 0 || !peer.Connect(broker.Port(), {}, {}, 3600) || !peer.Subscribe("kestrion/#") ||
      !LogIn(writer, port) || !RunCommands(writer, 2000)) {  // warm: every path has run
    std::printf("frozen broker: no server, peer or writer\n%s\n", ours.LogText().c_str());
    return;
  }
  SpinUntil([&] { return peer.LatestOf("kestrion/status") == "online"; }, kRoundTimeout);
  // The bridge's lines from here on; the server's own, one a command, would bury them.
  std::vector<std::string> bridgeLines;
  const auto bridgeWatch = ours.Server().Events().Messages.Subscribe([&](const TLogLine& line) {
    if (line.Text.find("MQTT") != std::string::npos) bridgeLines.push_back(line.Text);
  });
  bench::Pump(200ms);
  const long before = bench::ResidentKiB();
  broker.Freeze();
  const auto started = TClock::now();
  const bool ran = RunCommands(writer, options.frozenCommands);
  const double took = bench::Seconds(TClock::now() - started);
  const long frozen = bench::ResidentKiB();
  const std::string last = StateJson({.Link = TDeviceLink::Connected,
                                      .Available = true,
                                      .ValidValues = 3,
                                      .Inputs = device.Inputs(),
                                      .Outputs = device.Outputs(),
                                      .AnalogA = device.Analog(0),
                                      .AnalogB = device.Analog(1)});
  // The peer's messages wait in the frozen broker too: all it gets from here on is what the
  // bridge sent while frozen and after. The status comes last of the whole state.
  peer.Clear();
  broker.Thaw();
  const auto thawed = TClock::now();
  const bool whole = SpinUntil(
      [&] {
        return peer.LatestOf("kestrion/status") == "online" &&
               peer.LatestOf("kestrion/state") == last && peer.Latest().size() >= 21;
      },
      60s);  // a bridge that gave the connection up may be in its pause of up to 30 s
  const double tookThawed = bench::Seconds(TClock::now() - thawed);
  bench::Pump(200ms);
  const long after = bench::ResidentKiB();
  std::printf("broker frozen, %d TCP commands %s in %.1f s: RSS %.1f -> %.1f MiB (%+.2f MiB)\n",
              options.frozenCommands, ran ? "done" : "NOT all done", took, before / 1024.0,
              frozen / 1024.0, (frozen - before) / 1024.0);
  std::printf("after SIGCONT: the whole state %s in %.0f ms, %zu messages in all, RSS %.1f MiB\n",
              whole ? "arrived" : "did NOT arrive", tookThawed * 1e3, peer.Count(), after / 1024.0);
  // Frozen beyond one and a half keep-alives (45 s and more), the bridge gives the connection
  // up and makes a new one after SIGCONT, which starts with the whole state as well.
  for (const std::string& line : bridgeLines) std::printf("  log: %s\n", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rounds") == 0) {
      options.rounds = std::atoi(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--subscribers") == 0) {
      options.subscribers = std::atoi(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--frozen-commands") == 0) {
      options.frozenCommands = std::atoi(argv[i + 1]);
    }
  }
  if (options.rounds < 2) {
    std::fprintf(stderr,
                 "usage: mqtt_bench [--rounds R>=2] [--subscribers N] [--frozen-commands F]\n");
    return 2;
  }
  vcl::TApplication application(argc, argv);
  mqtt_test::TMosquittoBroker broker;
  if (!broker.Running()) {
    std::fprintf(stderr, "mosquitto did not start:\n%s\n", broker.Log().c_str());
    return 1;
  }
  std::printf("mosquitto on 127.0.0.1:%u, QoS 1, %d rounds\n", broker.Port(), options.rounds);
  MeasureBridgeAlone(broker, options.rounds);
  MeasureServer(broker, options);
  MeasureMqttCommands(false, options);
  MeasureMqttCommands(true, options);
  if (options.frozenCommands > 0) MeasureFrozenBroker(options);
  return 0;
}
