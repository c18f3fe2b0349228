// The TCP server under peers that reset: (a) a writer that sends 2,000 switch commands at once
// and resets before the server has read them, (b) five such writers at once, (c) thousands of
// short connections that log in read/write, send a few commands and reset. During each storm
// fresh readers log in one after the other and time their rights byte.
// Goal: every fresh login answered in under 100 ms, and the log bounded by the clients, not
// by their records or commands.
// Touches a server on this thread's event loop with the paced simulator on COM1 of a port
// namespace of its own, its log (counted by the peer each line names), and client threads.
// Usage: peer_bench [--connections N]   (storm c's connections, 6000 by default)
#include "LoadSupport.h"  // first: it brings the WinSock names before any socket header

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QEventLoop>
#include <QTimer>

#include "BenchSupport.h"
#include "FanoutSupport.h"
#include "TestPorts.h"
#include "sim/DeviceSimulator.h"

namespace {

using namespace std::chrono_literals;
using fanout::TClock;

constexpr rlim_t kDescriptorsWanted = 8192;
constexpr int kWriterCommands = 2000;    // storms a and b: per writer, in one send
constexpr int kShortCommands = 3;        // storm c: per connection
constexpr int kShortThreads = 4;         // storm c: connections made side by side
constexpr int kFreshLoginsAtLeast = 50;  // per storm, however short it is
constexpr double kFreshLoginGoalMs = 100;
constexpr auto kSocketTimeout = 5s;  // of every client's blocking send and receive
constexpr auto kSettleLimit = 30s;   // from a storm's start until the server is done
constexpr std::size_t kLoginAnswer = 1 + protocol::kRecordSize;  // rights byte and record

// The lines that would show a reset peer logged once per record rather than once.
constexpr const char* kWinSockErrorLine = "Es ist der folgende WinSock-Fehler aufgetreten";
constexpr const char* kSeveredLine = " wurde getrennt: WSA";
// The fresh logins come from an address of their own, so that their lines and their entries
// in the server's list stand apart from the storm's, whose ports they may take again.
constexpr std::uint32_t kFreshAddress = 0x7F000002;  // 127.0.0.2, host byte order
constexpr const char* kFreshPeer = "mit der IP 127.0.0.2 ";
constexpr const char* kAnyPeer = "mit der IP ";

std::optional<int> ParseConnections(int argc, char** argv) {
  int connections = 6000;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--connections") != 0 || i + 1 >= argc) return std::nullopt;
    connections = std::atoi(argv[++i]);
    if (connections < 1) return std::nullopt;
  }
  return connections;
}

// --- the clients' side: blocking sockets with time-outs, one connection at a time per thread

// Connected to the server on 127.0.0.1, from source (host byte order; 0: the kernel's
// choice); -1 on failure.
int Connect(std::uint16_t port, std::uint32_t source = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const timeval timeout{std::chrono::seconds(kSocketTimeout).count(), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  fanout::SetNoDelay(fd);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(source);
  const sockaddr_in address = fanout::LoopbackAddress(port);
  if ((source != 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) < 0) ||
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const void* bytes, std::size_t size) {
  return ::send(fd, bytes, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}

// Sends the password with its zero byte and takes `answer` bytes, of which the first must be
// the rights byte `rights`.
bool LogIn(int fd, const char* password, std::uint8_t rights, std::size_t answer) {
  if (!SendAll(fd, password, std::strlen(password) + 1)) return false;
  std::uint8_t reply[kLoginAnswer];
  std::size_t got = 0;
  while (got < answer) {
    const ssize_t n = ::recv(fd, reply + got, answer - got, 0);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return reply[0] == rights;
}

// Closes with a reset (SO_LINGER 0): whatever the server has not read yet is lost to it.
void Reset(int fd) {
  const linger abort{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(fd);
}

// Switch commands over the eight lines, so that each one changes a line.
std::vector<std::uint8_t> Commands(int count, int first) {
  std::vector<std::uint8_t> commands;
  for (int i = first; i < first + count; ++i) {
    commands.push_back(protocol::SwitchCommand(i % 8, (i / 8) % 2 == 0));
  }
  return commands;
}

// Fresh readers logged in one after the other on a thread of their own until Stop: connect
// from kFreshAddress, read password, rights byte, close. Each login's time runs from the
// connect to the rights byte.
class TFreshLogins {
 public:
  explicit TFreshLogins(std::uint16_t port) : port_(port) {
    thread_ = std::thread([this] { Run(); });
  }
  ~TFreshLogins() { Stop(); }
  TFreshLogins(const TFreshLogins&) = delete;
  TFreshLogins& operator=(const TFreshLogins&) = delete;

  // Asks the thread to end after its login under way; that login needs the event loop.
  void RequestStop() { stop_ = true; }
  bool Stopped() const { return stopped_; }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int Count() const { return count_; }
  // Only after Stop.
  const std::vector<double>& Milliseconds() const { return milliseconds_; }
  int BegunBefore(TClock::time_point when) const {
    return static_cast<int>(std::lower_bound(begun_.begin(), begun_.end(), when) - begun_.begin());
  }
  int Failed() const { return failed_; }

 private:
  void Run() {
    while (!stop_) {
      const auto begin = TClock::now();
      begun_.push_back(begin);
      const int fd = Connect(port_, kFreshAddress);
      if (fd < 0) {
        ++failed_;
        continue;
      }
      if (LogIn(fd, fanout::kReadPassword, protocol::kRightsRead, 1)) {
        milliseconds_.push_back(bench::Seconds(TClock::now() - begin) * 1e3);
      } else {
        ++failed_;
      }
      ::close(fd);
      ++count_;
    }
    stopped_ = true;
  }

  std::uint16_t port_;
  std::atomic<bool> stop_ = false, stopped_ = false;
  std::atomic<int> count_ = 0;
  std::vector<double> milliseconds_;       // the thread's until Stop
  std::vector<TClock::time_point> begun_;  // each login's, in order; the thread's until Stop
  int failed_ = 0;                         // the thread's until Stop
  std::thread thread_;
};

// One storm's client threads, started at once; Done once every one has ended.
class TStorm {
 public:
  TStorm() = default;
  ~TStorm() { Join(); }
  TStorm(const TStorm&) = delete;
  TStorm& operator=(const TStorm&) = delete;

  // Each writer logs in read/write, then all send their commands in one piece and reset.
  void Writers(std::uint16_t port, int writers) {
    for (int w = 0; w < writers; ++w) {
      Add([this, port, w, writers] { Writer(port, w, writers); });
    }
  }

  // `connections` short connections over a few threads: log in read/write, a few commands,
  // a reset.
  void ShortConnections(std::uint16_t port, int connections) {
    for (int t = 0; t < kShortThreads; ++t) {
      Add([this, port, connections] {
        for (int i = next_++; i < connections; i = next_++) ShortConnection(port, i);
      });
    }
  }

  bool Done() const { return running_ == 0; }
  void Join() {
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }
  int Clients() const { return clients_; }
  int Failed() const { return failed_; }
  long CommandsSent() const { return commandsSent_; }

 private:
  void Writer(std::uint16_t port, int index, int writers) {
    const int fd = Connect(port);
    const bool ready =
        fd >= 0 && LogIn(fd, fanout::kReadWritePassword, protocol::kRightsReadWrite, kLoginAnswer);
    ++loggedIn_;
    while (loggedIn_ < writers) std::this_thread::yield();  // the sends go together
    const std::vector<std::uint8_t> commands = Commands(kWriterCommands, index);
    if (ready && SendAll(fd, commands.data(), commands.size())) {
      commandsSent_ += kWriterCommands;
    } else {
      ++failed_;
    }
    if (fd >= 0) Reset(fd);
    ++clients_;
  }

  void ShortConnection(std::uint16_t port, int index) {
    const int fd = Connect(port);
    const std::vector<std::uint8_t> commands = Commands(kShortCommands, index);
    if (fd >= 0 &&
        LogIn(fd, fanout::kReadWritePassword, protocol::kRightsReadWrite, kLoginAnswer) &&
        SendAll(fd, commands.data(), commands.size())) {
      commandsSent_ += kShortCommands;
    } else {
      ++failed_;
    }
    if (fd >= 0) Reset(fd);
    ++clients_;
  }

  void Add(std::function<void()> body) {
    ++running_;
    threads_.emplace_back([this, body = std::move(body)] {
      body();
      --running_;
    });
  }

  std::atomic<int> running_ = 0, clients_ = 0, failed_ = 0, loggedIn_ = 0, next_ = 0;
  std::atomic<long> commandsSent_ = 0;
  std::vector<std::thread> threads_;
};

// --- the server's side

// Every storm on one server: the paced simulator on COM1, the server started as a face starts
// it, its log lines kept while a storm runs (a few per client: the storm's point).
class TRig {
 public:
  TRig() {
    Device.SetPaced(true);
    Ports.Map(1, Device.DevicePath());
    logWatch_ = Bench.Server().Events().Messages.Subscribe([this](const TLogLine& line) {
      if (keeping_) lines_.push_back(line.Text);
    });
  }

  bool Start() {
    Port = load::StartServer(Bench);
    return Port != 0;
  }

  void Run(const char* title, const std::function<void(TStorm&)>& launch) {
    TServerCounters& counters = Bench.Server().Counters();
    const std::uint64_t switchesBefore = counters.Switches["tcp"];
    lines_.clear();
    keeping_ = true;
    const auto begin = TClock::now();
    TFreshLogins fresh(Port);
    TStorm storm;
    launch(storm);
    const int freshBefore = fresh.Count();
    // The storm is over when its clients have ended and the server has let them go, with
    // nothing of theirs left waiting for the line; the fresh logins go on to their least.
    std::optional<TClock::time_point> over;
    const auto stormOver = [&] {
      if (!storm.Done() || !Bench.Server().LineIdle()) return false;
      for (const auto& client : Bench.Server().ClientList()) {
        if (client->Address != htonl(kFreshAddress)) return false;
      }
      return true;
    };
    const bool settled = bench::RunLoopUntil(
        [&] {
          if (!over && stormOver()) over = TClock::now();
          return over && fresh.Count() - freshBefore >= kFreshLoginsAtLeast;
        },
        kSettleLimit);
    const TClock::time_point end = over.value_or(TClock::now());
    fresh.RequestStop();
    bench::RunLoopUntil([&] { return fresh.Stopped(); }, kSocketTimeout * 2);
    fresh.Stop();
    storm.Join();
    load::WaitUntilNoClients(Bench.Server(), 10s);  // the last fresh login's close
    keeping_ = false;
    Report(title, storm, fresh, settled, bench::Seconds(end - begin), fresh.BegunBefore(end),
           counters.Switches["tcp"] - switchesBefore);
  }

  // Members in this order: the server goes before the device, the device before its port.
  TTestPorts Ports;
  sim::TDeviceSimulator Device;
  bench::TBenchServer Bench;
  std::uint16_t Port = 0;

 private:
  void Report(const char* title, const TStorm& storm, const TFreshLogins& fresh, bool settled,
              double seconds, int freshWithin, std::uint64_t switches) const {
    long stormLines = 0, freshLines = 0, otherLines = 0, winSockErrors = 0, severed = 0;
    for (const std::string& line : lines_) {
      const bool ofFresh = line.find(kFreshPeer) != std::string::npos;
      const bool ofStorm = !ofFresh && line.find(kAnyPeer) != std::string::npos;
      ++(ofFresh ? freshLines : ofStorm ? stormLines : otherLines);
      if (line.find(kWinSockErrorLine) != std::string::npos) ++winSockErrors;
      if (ofStorm && line.find(kSeveredLine) != std::string::npos) ++severed;
    }
    const std::vector<double>& ms = fresh.Milliseconds();
    const double max = bench::Percentile(ms, 1.0);
    const int clients = storm.Clients();
    std::printf(
        "%s\n"
        "  storm: %d client(s) (%d failed), %ld commands sent, %llu device writes for them;"
        " %.1f ms until the server was done with them%s\n"
        "  log: %zu lines during the storm: %ld of the storm's clients (%.2f per client), %ld"
        " of the fresh logins (%.2f per login), %ld others; %ld \"wurde getrennt: WSA...\","
        " %ld \"%s\"\n"
        "  fresh logins: %zu (%d begun before the server was done, %d failed),"
        " median %.2f ms, p99 %.2f ms, max %.2f ms (goal < %.0f ms: %s)\n\n",
        title, clients, storm.Failed(), storm.CommandsSent(),
        static_cast<unsigned long long>(switches), seconds * 1e3,
        settled ? "" : " (NOT DONE within the limit)", lines_.size(), stormLines,
        clients > 0 ? static_cast<double>(stormLines) / clients : 0.0, freshLines,
        fresh.Count() > 0 ? static_cast<double>(freshLines) / fresh.Count() : 0.0, otherLines,
        severed, winSockErrors, kWinSockErrorLine, ms.size(), freshWithin, fresh.Failed(),
        bench::Percentile(ms, 0.5), bench::Percentile(ms, 0.99), max, kFreshLoginGoalMs,
        !ms.empty() && fresh.Failed() == 0 && max < kFreshLoginGoalMs ? "met" : "MISSED");
    std::fflush(stdout);
  }

  bool keeping_ = false;
  std::vector<std::string> lines_;  // while a storm runs
  TFanOut<TLogLine>::TSubscription logWatch_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::optional<int> connections = ParseConnections(argc, argv);
  if (!connections) {
    std::fprintf(stderr, "usage: %s [--connections N]\n", argv[0]);
    return 2;
  }
  fanout::RaiseDescriptorLimit(kDescriptorsWanted);
  vcl::TApplication application(argc, argv);
  TRig rig;
  if (!rig.Start()) return 1;
  std::printf(
      "Paced simulator (19200 baud 8N2), the server's event loop on this thread, the clients"
      " on threads of their own; fresh readers log in one after the other throughout.\n\n");
  rig.Run("a) 1 writer: 2000 switch commands at once, then a reset",
          [&](TStorm& storm) { storm.Writers(rig.Port, 1); });
  rig.Run("b) 5 writers at once: 2000 switch commands each, then a reset",
          [&](TStorm& storm) { storm.Writers(rig.Port, 5); });
  const std::string shortTitle = "c) " + std::to_string(*connections) + " short connections, " +
                                 std::to_string(kShortThreads) + " at a time: login read/write, " +
                                 std::to_string(kShortCommands) + " commands, a reset";
  rig.Run(shortTitle.c_str(),
          [&](TStorm& storm) { storm.ShortConnections(rig.Port, *connections); });
  return 0;
}
