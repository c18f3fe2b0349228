// The line scheduler's figures, each beside its goal: a Modbus writer toggling coil 0 on the
// paced line with 1, 20 and 100 requests in flight (and 20 writers side by side); a silent
// device's logins and Modbus reads; a stray byte after every reply; a 20 ms poll's input
// pulses and its fan-out to 1,000 readers.
// Touches a server with its writable Modbus bridge on this thread's event loop, the paced
// simulator, and client threads of its own (libmodbus, raw MBAP frames, TCP readers on epoll).
// Usage: line_bench [--flood-seconds N] [--stray-seconds N] [--stray-us N] [--pulses N]
//                   [--readers N] [--changes N] [--samples N] [--parts DIGITS]
// (--parts 14: only parts 1 and 4; all four by default, about 95 s.)
#include "ServerSupport.h"  // first: the WinSock names must come before any system socket header

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QEventLoop>
#include <QTimer>

#include "BenchSupport.h"
#include "FanoutSupport.h"
#include "TestPorts.h"
#include "app/KestrionInterface.h"
#include "app/Texts.h"
#include "bridges/modbus/ModbusServer.h"
#include "sim/DeviceSimulator.h"

#include <modbus.h>  // last: it defines TRUE and FALSE as macros

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;
using fanout::TRecord;

constexpr rlim_t kDescriptorsWanted = 8192;          // 1,000 readers, both ends in this process
constexpr std::uint8_t kWriteOutputsCommand = 0x48;  // the device's output write; its byte follows
// The device's values while only the outputs change.
constexpr std::uint8_t kInputs = 0x11;
constexpr std::uint8_t kAnalogA = 0x64;
constexpr std::uint8_t kAnalogB = 0xC8;
constexpr std::uint8_t kCoil7 = 0x80;
constexpr std::uint8_t kUnit = 0xFF;  // the unit libmodbus's TCP clients name
constexpr std::uint8_t kStrayByte = 0xA5;

struct TOptions {
  int floodSeconds = 10;
  int straySeconds = 30;
  int strayMicros = 1000;
  int pulses = 20;
  int readers = 1000;
  int changes = 50;
  int samples = 200;
  std::string parts = "1234";  // which of the four parts run
  bool Runs(char part) const { return parts.find(part) != std::string::npos; }
};

std::optional<TOptions> ParseOptions(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--parts") == 0 && i + 1 < argc) {
      options.parts = argv[++i];
      continue;
    }
    int* target = nullptr;
    if (std::strcmp(argv[i], "--flood-seconds") == 0) target = &options.floodSeconds;
    if (std::strcmp(argv[i], "--stray-seconds") == 0) target = &options.straySeconds;
    if (std::strcmp(argv[i], "--stray-us") == 0) target = &options.strayMicros;
    if (std::strcmp(argv[i], "--pulses") == 0) target = &options.pulses;
    if (std::strcmp(argv[i], "--readers") == 0) target = &options.readers;
    if (std::strcmp(argv[i], "--changes") == 0) target = &options.changes;
    if (std::strcmp(argv[i], "--samples") == 0) target = &options.samples;
    if (target == nullptr || i + 1 >= argc) return std::nullopt;
    *target = std::atoi(argv[++i]);
    if (*target < 1) return std::nullopt;
  }
  return options;
}

// The goals met and missed, for the summary and the exit code.
struct TGoals {
  int met = 0, missed = 0;
  const char* Note(bool goalMet) {
    ++(goalMet ? met : missed);
    return goalMet ? "met" : "MISSED";
  }
};

double Ms(double seconds) { return seconds * 1e3; }

std::string Hex(const TRecord& record) {
  char text[16];
  std::snprintf(text, sizeof text, "%02x %02x %02x %02x", record[0], record[1], record[2],
                record[3]);
  return text;
}

void RunUntilTime(TClock::time_point when) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - TClock::now());
  if (left.count() > 0) bench::RunLoopFor(left);
}

// The server as the service runs it with --modbus-writable: its TCP server, its Modbus
// bridge, the paced simulator on COM1 of a port namespace of its own. Counts the log lines
// the goals name.
class TRig {
 public:
  TRig() {
    Device.SetPaced(true);
    Device.SetInputs(kInputs);
    Device.SetAnalog(0, kAnalogA);
    Device.SetAnalog(1, kAnalogB);
    Ports.Map(1, Device.DevicePath());
    logWatch_ = Server().Events().Messages.Subscribe([this](const TLogLine& line) {
      if (line.Text == notAnswering_) ++NotAnswering;
      if (line.Text == texts::kDeviceBack) ++OutputsOff;
    });
  }

  TKestrionServer& Server() { return Bench.Server(); }

  // Started up, connected, polling every pollMs and listening; false with the log on stderr.
  bool Start(std::uint32_t pollMs) {
    Server().SetServiceMode(true);
    TModbusOptions modbus;
    modbus.Port = ModbusPort = loopback::FreeServerPort();
    modbus.Writable = true;
    // Every client here comes from 127.0.0.1: the series of 20 writers needs more than the
    // default per address (--modbus-per-address 64).
    modbus.PerAddressLimit = 64;
    Server().AddBridge(std::make_unique<TModbusServer>(modbus));
    Bench.StartUp();
    if (!Bench.Connect()) return false;
    Server().SetPollInterval(pollMs);
    TcpPort = Bench.Start(fanout::kReadPassword, fanout::kReadWritePassword);
    return TcpPort != 0;
  }

  // The state the server holds, as a record.
  TRecord ServerRecord() {
    const TDeviceState state = Server().DeviceState();
    return protocol::MakeStateRecord(state.Inputs, state.Outputs, state.AnalogA, state.AnalogB);
  }

  // Until the line is free, no tick under way and nobody waiting for it.
  bool Settle() {
    return bench::RunLoopUntil([this] { return Server().LineIdle() && !Server().Polling(); }, 3s);
  }

  // Members in this order: the server goes before the device, the device before its port.
  TTestPorts Ports;
  sim::TDeviceSimulator Device;
  bench::TBenchServer Bench;
  std::uint16_t TcpPort = 0;
  std::uint16_t ModbusPort = 0;
  int NotAnswering = 0;  // "Das Kestrion-Interface antwortet nicht."
  int OutputsOff = 0;    // "... wiederhergestellt. Alle Ausgabeleitungen sind ausgeschaltet."

 private:
  std::string notAnswering_ = ENoResponseFromInterface().Message();
  TFanOut<TLogLine>::TSubscription logWatch_;
};

// TCP readers on 127.0.0.1, logged in with the read password, that take every record with
// the time it arrived: all on one epoll set, on a thread of their own, while the server runs
// on the main thread. A reader the server ends, or a wrong rights byte, fails the set.
class TReaders {
 public:
  struct TArrival {
    TClock::time_point At;
    TRecord Record;
  };
  static constexpr int kLoginWindow = 32;  // connections not yet answered, at most

  TReaders(std::uint16_t port, int count)
      : port_(port), count_(count), arrivals_(static_cast<std::size_t>(count)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~TReaders() { Stop(); }
  TReaders(const TReaders&) = delete;
  TReaders& operator=(const TReaders&) = delete;

  bool LoggedIn() const { return loggedIn_; }
  bool Failed() const { return failed_; }
  // Waits, running the server, until every reader has its first record; false with a reason.
  bool WaitForLogins(std::chrono::seconds timeout) {
    bench::RunLoopUntil([this] { return LoggedIn() || Failed(); }, timeout);
    if (LoggedIn()) return true;
    Stop();
    std::printf("  readers: %s\n", failed_ ? error_.c_str() : "logins timed out");
    return false;
  }
  // Ends the thread and closes the readers; their records stay.
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Each reader's records, the login's first; only after Stop.
  const std::vector<std::vector<TArrival>>& Arrivals() const { return arrivals_; }
  bool Ok() const { return !failed_; }
  const std::string& Error() const { return error_; }

 private:
  struct TReader {
    int Fd = -1;
    bool Connected = false;
    bool Rights = false;
    std::array<std::uint8_t, protocol::kRecordSize> Partial{};
    std::size_t PartialSize = 0;
  };

  void Fail(const std::string& why) {
    if (!failed_) error_ = why;
    failed_ = true;
  }

  bool Open(TReader& reader, std::uint32_t index, int epoll) {
    reader.Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (reader.Fd < 0) {
      Fail(std::string("socket: ") + std::strerror(errno));
      return false;
    }
    fanout::SetNoDelay(reader.Fd);
    epoll_event event{};
    event.events = EPOLLIN | EPOLLOUT;
    event.data.u32 = index;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, reader.Fd, &event);
    const sockaddr_in address = fanout::LoopbackAddress(port_);
    if (::connect(reader.Fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0 &&
        errno != EINPROGRESS) {
      Fail(std::string("connect: ") + std::strerror(errno));
      return false;
    }
    return true;
  }

  // The connection made: the password goes out, and from now on only reading matters.
  void SendPassword(TReader& reader, std::uint32_t index, int epoll) {
    int code = 0;
    socklen_t length = sizeof code;
    ::getsockopt(reader.Fd, SOL_SOCKET, SO_ERROR, &code, &length);
    if (code != 0) return Fail(std::string("connect: ") + std::strerror(code));
    const std::size_t size = std::strlen(fanout::kReadPassword) + 1;  // with its zero byte
    if (::send(reader.Fd, fanout::kReadPassword, size, MSG_NOSIGNAL) !=
        static_cast<ssize_t>(size)) {
      return Fail(std::string("sending the password: ") + std::strerror(errno));
    }
    reader.Connected = true;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u32 = index;
    ::epoll_ctl(epoll, EPOLL_CTL_MOD, reader.Fd, &event);
  }

  // Takes what waits; true when this brought the reader's first record.
  bool Receive(TReader& reader, std::size_t index) {
    std::vector<TArrival>& arrivals = arrivals_[index];
    const bool hadRecord = !arrivals.empty();
    std::uint8_t buffer[4096];
    for (;;) {
      const ssize_t got = ::recv(reader.Fd, buffer, sizeof buffer, 0);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) break;
      if (got <= 0) {
        Fail("the server ended reader " + std::to_string(index));
        break;
      }
      const auto now = TClock::now();
      for (ssize_t i = 0; i < got; ++i) {
        if (!reader.Rights) {
          if (buffer[i] != protocol::kRightsRead) {
            Fail("rights byte " + std::to_string(buffer[i]) + " at reader " +
                 std::to_string(index));
          }
          reader.Rights = true;
          continue;
        }
        reader.Partial[reader.PartialSize++] = buffer[i];
        if (reader.PartialSize < reader.Partial.size()) continue;
        arrivals.push_back({now, reader.Partial});
        reader.PartialSize = 0;
      }
    }
    return !hadRecord && !arrivals.empty();
  }

  void Run() {
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    std::vector<TReader> readers(static_cast<std::size_t>(count_));
    std::vector<epoll_event> events(1024);
    int started = 0, unanswered = 0, loggedIn = 0;
    while (!stop_ && !failed_) {
      while (started < count_ && unanswered < kLoginWindow) {
        if (!Open(readers[static_cast<std::size_t>(started)], static_cast<std::uint32_t>(started),
                  epoll)) {
          break;
        }
        ++started;
        ++unanswered;
      }
      const int count = ::epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 10);
      for (int e = 0; e < count && !failed_; ++e) {
        const std::uint32_t index = events[e].data.u32;
        TReader& reader = readers[index];
        if (!reader.Connected) {
          if (events[e].events & (EPOLLOUT | EPOLLERR | EPOLLHUP))
            SendPassword(reader, index, epoll);
          continue;
        }
        if (Receive(reader, index)) {
          --unanswered;
          if (++loggedIn == count_) loggedIn_ = true;
        }
      }
    }
    for (const TReader& reader : readers) {
      if (reader.Fd >= 0) ::close(reader.Fd);
    }
    ::close(epoll);
  }

  std::uint16_t port_;
  int count_;
  std::vector<std::vector<TArrival>> arrivals_;  // the thread's until Stop
  std::string error_;                            // the thread's until Stop
  std::atomic<bool> stop_ = false, loggedIn_ = false, failed_ = false;
  std::thread thread_;
};

// --- 1. a Modbus writer toggling coil 0 back to back

// One writer's answers; its own thread's until it has finished.
struct TWriterRun {
  enum TKind { kAnswered, kGateway, kOther };
  long Answered = 0;          // the write confirmed
  long Gateway = 0;           // exception 0x0B
  long Other = 0;             // another exception, a time-out, a connection lost
  std::vector<double> Waits;  // s, from each request to its answer
  std::string FirstFailure;   // of the Other ones
  TClock::time_point Begin{}, End{};
  void Note(TClock::duration wait, TKind kind) {
    Waits.push_back(bench::Seconds(wait));
    ++(kind == kAnswered ? Answered : kind == kGateway ? Gateway : Other);
  }
};

// A libmodbus client that sends the next write when the last one was answered.
void WaitingWriter(std::uint16_t port, const std::atomic<bool>& stop, TWriterRun& run) {
  modbus_t* client = modbus_new_tcp("127.0.0.1", port);
  modbus_set_response_timeout(client, 5, 0);
  run.Begin = TClock::now();
  if (modbus_connect(client) != 0) {
    ++run.Other;
    run.FirstFailure = std::string("connect: ") + modbus_strerror(errno);
  } else {
    bool on = true;
    while (!stop) {
      const auto begin = TClock::now();
      const int result = modbus_write_bit(client, 0, on ? 1 : 0);
      const int error = errno;
      if (result != 1 && error != EMBXGTAR && run.FirstFailure.empty()) {
        run.FirstFailure = modbus_strerror(error);
      }
      run.Note(TClock::now() - begin, result == 1         ? TWriterRun::kAnswered
                                      : error == EMBXGTAR ? TWriterRun::kGateway
                                                          : TWriterRun::kOther);
      // A lost connection ends the writer; a time-out or an exception does not.
      if (result != 1 && error < MODBUS_ENOBASE && error != ETIMEDOUT) break;
      on = !on;
    }
    modbus_close(client);
  }
  run.End = TClock::now();
  modbus_free(client);
}

// A raw client on one connection that keeps inFlight write-single-coil frames on their way:
// a new one for each answer.
void PipelinedWriter(std::uint16_t port, int inFlight, const std::atomic<bool>& stop,
                     TWriterRun& run) {
  run.Begin = TClock::now();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  fanout::SetNoDelay(fd);
  const timeval timeout{5, 0};  // no answer this long: the rest counts as lost
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  const sockaddr_in address = fanout::LoopbackAddress(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
    ++run.Other;
    run.FirstFailure = std::string("connect: ") + std::strerror(errno);
    ::close(fd);
    run.End = TClock::now();
    return;
  }
  std::vector<TClock::time_point> sentAt(65536);  // by transaction identifier
  std::uint16_t next = 0;
  bool on = true;
  int outstanding = 0;
  auto send = [&](int count) {
    std::vector<std::uint8_t> frames;
    const auto now = TClock::now();
    for (int i = 0; i < count; ++i, ++next, on = !on) {
      // The MBAP header (transaction, protocol 0, length, unit), then function 5 on coil 0.
      const auto high = static_cast<std::uint8_t>(next >> 8);
      const auto low = static_cast<std::uint8_t>(next & 0xFF);
      const std::uint8_t value = on ? 0xFF : 0x00;
      const std::uint8_t frame[] = {high, low, 0,     0, 0, 6, kUnit, MODBUS_FC_WRITE_SINGLE_COIL,
                                    0,    0,   value, 0};
      frames.insert(frames.end(), std::begin(frame), std::end(frame));
      sentAt[next] = now;
    }
    std::size_t done = 0;
    while (done < frames.size()) {
      const ssize_t sent = ::send(fd, frames.data() + done, frames.size() - done, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      done += static_cast<std::size_t>(sent);
    }
    outstanding += count;
    return true;
  };
  std::vector<std::uint8_t> buffer;
  bool open = send(inFlight);
  while (open && outstanding > 0) {
    std::uint8_t chunk[4096];
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    const auto now = TClock::now();
    if (got <= 0) break;
    buffer.insert(buffer.end(), chunk, chunk + got);
    std::size_t offset = 0;
    int answers = 0;
    while (buffer.size() - offset >= 7) {
      const std::uint8_t* frame = buffer.data() + offset;
      const std::size_t length = 6u + static_cast<std::size_t>((frame[4] << 8) | frame[5]);
      if (buffer.size() - offset < length) break;
      const auto id = static_cast<std::uint16_t>((frame[0] << 8) | frame[1]);
      const std::uint8_t function = frame[7];
      run.Note(now - sentAt[id], function == MODBUS_FC_WRITE_SINGLE_COIL ? TWriterRun::kAnswered
                                 : function == (MODBUS_FC_WRITE_SINGLE_COIL | 0x80) && length > 8 &&
                                         frame[8] == MODBUS_EXCEPTION_GATEWAY_TARGET
                                     ? TWriterRun::kGateway
                                     : TWriterRun::kOther);
      offset += length;
      --outstanding;
      ++answers;
    }
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(offset));
    if (!stop && answers > 0) open = send(answers);
  }
  if (outstanding > 0 && run.FirstFailure.empty()) run.FirstFailure = "answers missing";
  run.Other += outstanding;
  run.End = TClock::now();
  ::close(fd);
}

// One write of a coil by a client of its own, on a thread, while the server runs; its result.
int WriteCoilOnce(std::uint16_t port, int coil, bool on) {
  std::atomic<bool> done = false;
  int result = -1;
  std::thread client([&] {
    modbus_t* context = modbus_new_tcp("127.0.0.1", port);
    modbus_set_response_timeout(context, 5, 0);
    if (modbus_connect(context) == 0) {
      result = modbus_write_bit(context, coil, on ? 1 : 0);
      modbus_close(context);
    }
    modbus_free(context);
    done = true;
  });
  bench::RunLoopUntil([&] { return done.load(); }, 10s);
  client.join();
  return result;
}

long DeviceWrites(const std::vector<std::uint8_t>& received) {
  long writes = 0;
  for (std::size_t i = 0; i < received.size(); ++i) {
    if (received[i] == kWriteOutputsCommand) {
      ++writes;
      ++i;  // its output byte
    }
  }
  return writes;
}

struct TFloodSeries {
  const char* Title;
  int InFlight;  // per connection
  int Writers;   // connections
  bool Raw;      // pipelined MBAP frames rather than libmodbus
};

void RunFlood(const TFloodSeries& series, const TOptions& options, TGoals& goals) {
  std::printf("%s, coil 0 toggled back to back for %d s:\n", series.Title, options.floodSeconds);
  TRig rig;
  if (!rig.Start(TKestrionServer::kPollIntervalMs)) return;
  const int coil7 = WriteCoilOnce(rig.ModbusPort, 7, true);
  if (coil7 != 1 ||
      !bench::RunLoopUntil([&] { return (rig.Device.Outputs() & kCoil7) != 0; }, 3s)) {
    std::printf("  coil 7 could not be set before (%d)\n", coil7);
    return;
  }
  // Logged in after coil 7 was set: every record it gets must have it.
  TReaders reader(rig.TcpPort, 1);
  if (!reader.WaitForLogins(10s)) return;
  rig.Settle();
  rig.Device.ClearReceived();
  const int notAnsweringBefore = rig.NotAnswering;
  const auto reconnectsBefore = rig.Server().Counters().Reconnects;

  std::atomic<bool> stop = false;
  std::atomic<int> finished = 0;
  std::vector<std::unique_ptr<TWriterRun>> runs;
  std::vector<std::thread> threads;
  for (int i = 0; i < series.Writers; ++i) {
    runs.push_back(std::make_unique<TWriterRun>());
    TWriterRun& run = *runs.back();
    threads.emplace_back([&, port = rig.ModbusPort] {
      if (series.Raw) {
        PipelinedWriter(port, series.InFlight, stop, run);
      } else {
        WaitingWriter(port, stop, run);
      }
      ++finished;
    });
  }
  bench::RunLoopFor(std::chrono::seconds(options.floodSeconds));
  stop = true;
  const bool ended = bench::RunLoopUntil([&] { return finished == series.Writers; }, 30s);
  for (std::thread& thread : threads) thread.join();
  rig.Settle();
  bench::RunLoopFor(100ms);  // the last record on its way to the reader
  reader.Stop();

  long answered = 0, gateway = 0, other = 0;
  std::string firstFailure;
  std::vector<double> waits;
  TClock::time_point begin = TClock::time_point::max(), end{};
  for (const auto& run : runs) {
    answered += run->Answered;
    gateway += run->Gateway;
    other += run->Other;
    if (firstFailure.empty() && !run->FirstFailure.empty()) {
      firstFailure = " (the first: " + run->FirstFailure + ")";
    }
    waits.insert(waits.end(), run->Waits.begin(), run->Waits.end());
    begin = std::min(begin, run->Begin);
    end = std::max(end, run->End);
  }
  const double seconds = bench::Seconds(end - begin);
  const double longest = bench::Percentile(waits, 1.0);
  const int notAnswering = rig.NotAnswering - notAnsweringBefore;
  const auto reconnects = rig.Server().Counters().Reconnects - reconnectsBefore;
  const bool coil7Kept =
      (rig.Device.Outputs() & kCoil7) != 0 && (rig.Server().DeviceState().Outputs & kCoil7) != 0;

  std::printf("  answered %ld in %.2f s (%.0f/s), 0x0B %ld (goal 0: %s), other failures %ld%s%s\n",
              answered, seconds, static_cast<double>(answered) / seconds, gateway,
              goals.Note(gateway == 0), other, firstFailure.c_str(),
              ended ? "" : ", some writers did not end");
  if (series.InFlight == 1 && series.Writers == 1) {
    const double rate = static_cast<double>(answered) / seconds;
    std::printf(
        "  answered writes per second %.0f (goal >= 780: %s); the line carries one in %.3f ms,"
        " the rest of a median wait is the round trip\n",
        rate, goals.Note(rate >= 780),
        Ms(2 * bench::Seconds(sim::TDeviceSimulator::kCharacterTime)));
  }
  std::printf("  wait per answer median %.2f ms, p99 %.2f ms, longest %.2f ms (goal < 1 s: %s)\n",
              Ms(bench::Percentile(waits, 0.5)), Ms(bench::Percentile(waits, 0.99)), Ms(longest),
              goals.Note(!waits.empty() && longest < 1.0));
  std::printf("  \"%s\" %d times (goal 0: %s); connect sequences run again %llu, \"%s\" %d\n",
              ENoResponseFromInterface().Message().c_str(), notAnswering,
              goals.Note(notAnswering == 0), static_cast<unsigned long long>(reconnects),
              "Alle Ausgabeleitungen sind ausgeschaltet.", rig.OutputsOff);
  std::printf("  coil 7, set by another client before: %s at the end (goal: still set: %s)\n",
              coil7Kept ? "still set" : "OFF", goals.Note(coil7Kept));

  const auto& records = reader.Arrivals()[0];
  long odd = 0;
  for (const TReaders::TArrival& arrival : records) {
    const TRecord& r = arrival.Record;
    if (r[protocol::kRecordInputs] != kInputs || r[protocol::kRecordAnalogA] != kAnalogA ||
        r[protocol::kRecordAnalogB] != kAnalogB ||
        (r[protocol::kRecordOutputs] & ~std::uint8_t{0x01}) != kCoil7) {
      ++odd;
    }
  }
  const TRecord serverRecord = rig.ServerRecord();
  const bool lastMatches = reader.Ok() && !records.empty() &&
                           records.back().Record == serverRecord &&
                           serverRecord[protocol::kRecordOutputs] == rig.Device.Outputs();
  const long writes = DeviceWrites(rig.Device.Received());
  std::printf(
      "  TCP reader: %zu records for %ld device writes (a merged write that changes nothing has"
      " none), %ld with other values than the device's;"
      " last %s, the server's %s, the device's outputs %02x (goal: alike: %s)%s%s\n",
      records.size(), writes, odd, records.empty() ? "none" : Hex(records.back().Record).c_str(),
      Hex(serverRecord).c_str(), rig.Device.Outputs(), goals.Note(lastMatches && odd == 0),
      reader.Ok() ? "" : "; ", reader.Error().c_str());
  std::printf("\n");
  std::fflush(stdout);
}

// --- 2. a silent device

// One new reader: the time from its connect until its rights byte (its record is taken too);
// nothing when that did not come within 2 s or was not the read right.
std::optional<double> TimeLogin(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  fanout::SetNoDelay(fd);
  const timeval timeout{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  const sockaddr_in address = fanout::LoopbackAddress(port);
  const std::size_t size = std::strlen(fanout::kReadPassword) + 1;
  std::optional<double> took;
  const auto begin = TClock::now();
  std::uint8_t rights = 0xFF;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, fanout::kReadPassword, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size) &&
      ::recv(fd, &rights, 1, 0) == 1 && rights == protocol::kRightsRead) {
    took = bench::Seconds(TClock::now() - begin);
    std::uint8_t record[protocol::kRecordSize];
    [[maybe_unused]] const ssize_t got = ::recv(fd, record, sizeof record, MSG_WAITALL);
  }
  ::close(fd);
  return took;
}

// Times samples, each after a pause of 10 to 40 ms, so that they fall on every phase of the
// poll's tries.
void Sample(int samples, unsigned seed, const std::function<std::optional<double>()>& one,
            std::vector<double>& times, int& failed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pause(10, 40);
  for (int i = 0; i < samples; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    if (const auto took = one()) {
      times.push_back(*took);
    } else {
      ++failed;
    }
  }
}

void RunSilent(const TOptions& options, TGoals& goals) {
  std::printf("Device silent, the poll trying every 1 s (100 ms each), %d samples each:\n",
              options.samples);
  TRig rig;
  if (!rig.Start(TKestrionServer::kPollIntervalMs)) return;
  rig.Device.SetSilent(true);
  if (!bench::RunLoopUntil([&] { return !rig.Server().DeviceState().Available; }, 3s)) {
    std::printf("  the server does not take the device for silent\n");
    return;
  }
  const auto ticksBefore = rig.Server().Counters().PollTicks.Count;
  std::vector<double> logins, reads;
  int loginFailed = 0, readFailed = 0, readsNotGateway = 0;
  std::atomic<int> finished = 0;
  std::thread loginClient([&, port = rig.TcpPort] {
    Sample(
        options.samples, 1, [port] { return TimeLogin(port); }, logins, loginFailed);
    ++finished;
  });
  std::thread modbusClient([&, port = rig.ModbusPort] {
    modbus_t* client = modbus_new_tcp("127.0.0.1", port);
    modbus_set_response_timeout(client, 2, 0);
    if (modbus_connect(client) == 0) {
      Sample(
          options.samples, 2,
          [&]() -> std::optional<double> {
            std::uint8_t bits[8];
            const auto begin = TClock::now();
            const int result = modbus_read_input_bits(client, 0, 8, bits);
            const double took = bench::Seconds(TClock::now() - begin);
            if (result == -1 && errno == EMBXGTAR) return took;
            if (result == 8) {
              ++readsNotGateway;
              return took;
            }
            return std::nullopt;
          },
          reads, readFailed);
      modbus_close(client);
    } else {
      readFailed = options.samples;
    }
    modbus_free(client);
    ++finished;
  });
  bench::RunLoopUntil([&] { return finished == 2; }, 120s);
  loginClient.join();
  modbusClient.join();
  const auto ticks = rig.Server().Counters().PollTicks.Count - ticksBefore;

  const double loginP99 = bench::Percentile(logins, 0.99);
  const double readP99 = bench::Percentile(reads, 0.99);
  std::printf("  (%llu unanswered poll tries meanwhile)\n", static_cast<unsigned long long>(ticks));
  std::printf(
      "  new TCP reader's rights byte: median %.2f ms, p99 %.2f ms, max %.2f ms, %d failed"
      " (goal p99 <= 5 ms: %s)\n",
      Ms(bench::Percentile(logins, 0.5)), Ms(loginP99), Ms(bench::Percentile(logins, 1.0)),
      loginFailed, goals.Note(loginFailed == 0 && !logins.empty() && loginP99 <= 0.005));
  std::printf(
      "  Modbus read: median %.2f ms, p99 %.2f ms, max %.2f ms; answered 0x0B %zu, a value %d,"
      " failed %d (goal 0x0B within 5 ms p99: %s)\n",
      Ms(bench::Percentile(reads, 0.5)), Ms(readP99), Ms(bench::Percentile(reads, 1.0)),
      reads.size() - static_cast<std::size_t>(readsNotGateway), readsNotGateway, readFailed,
      goals.Note(readFailed == 0 && readsNotGateway == 0 && !reads.empty() && readP99 <= 0.005));
  std::printf("\n");
  std::fflush(stdout);
}

// --- 3. a stray byte after every reply

// The stray series' states (inputs, A, B). None holds the stray byte, so that a stray byte
// taken as a value shows; the odd factors make each value differ from the one before.
using TInputState = std::array<std::uint8_t, 3>;
std::vector<TInputState> StrayStates(int count) {
  std::vector<TInputState> states;
  for (int k = 0; static_cast<int>(states.size()) < count; ++k) {
    const TInputState state = {static_cast<std::uint8_t>(29 * k + 1),
                               static_cast<std::uint8_t>(53 * k + 7),
                               static_cast<std::uint8_t>(97 * k + 11)};
    if (std::find(state.begin(), state.end(), kStrayByte) == state.end()) states.push_back(state);
  }
  return states;
}

void RunStray(const TOptions& options, TGoals& goals) {
  std::printf(
      "A stray byte %d us after every reply for %d s, poll every 20 ms, inputs and analog"
      " values changing every 100 ms:\n",
      options.strayMicros, options.straySeconds);
  const int changes = options.straySeconds * 10;
  const std::vector<TInputState> series = StrayStates(changes + 1);
  const std::set<TInputState> states(series.begin(), series.end());
  TRig rig;
  rig.Device.SetInputs(series[0][0]);
  rig.Device.SetAnalog(0, series[0][1]);
  rig.Device.SetAnalog(1, series[0][2]);
  if (!rig.Start(20)) return;
  rig.Device.SetStrayAfterReply(std::chrono::microseconds(options.strayMicros), kStrayByte);
  TReaders reader(rig.TcpPort, 1);
  if (!reader.WaitForLogins(10s)) return;
  const int notAnsweringBefore = rig.NotAnswering;
  const auto ticksBefore = rig.Server().Counters().PollTicks.Count;
  const std::size_t repliesBefore = rig.Device.Sent().size();

  // A state is set between ticks, never during one, so that a record that mixes two states
  // would be the server's fault, not a tick that read across a change.
  const auto begin = TClock::now();
  for (int change = 1; change <= changes; ++change) {
    RunUntilTime(begin + change * 100ms);
    bench::RunLoopUntil([&] { return !rig.Server().Polling(); }, 1s);
    const TInputState& state = series[static_cast<std::size_t>(change)];
    rig.Device.SetInputs(state[0]);
    rig.Device.SetAnalog(0, state[1]);
    rig.Device.SetAnalog(1, state[2]);
  }
  bench::RunLoopFor(200ms);
  reader.Stop();
  rig.Device.SetStrayAfterReply(0us);
  const auto ticks = rig.Server().Counters().PollTicks.Count - ticksBefore;
  const std::size_t replies = rig.Device.Sent().size() - repliesBefore;

  const auto& records = reader.Arrivals()[0];
  long wrong = 0;
  std::string firstWrong;
  for (const TReaders::TArrival& arrival : records) {
    const TRecord& r = arrival.Record;
    const TInputState state = {r[protocol::kRecordInputs], r[protocol::kRecordAnalogA],
                               r[protocol::kRecordAnalogB]};
    if (states.count(state) == 0 || r[protocol::kRecordOutputs] != 0) {
      if (wrong++ == 0) firstWrong = ", the first " + Hex(r);
    }
  }
  std::printf(
      "  %llu ticks, %zu replies each followed by a stray byte, %d changes;"
      " \"antwortet nicht\" %d times\n",
      static_cast<unsigned long long>(ticks), replies, changes,
      rig.NotAnswering - notAnsweringBefore);
  std::printf(
      "  TCP reader: %zu records (the login's and one a change), %ld not a state the"
      " device was set to%s (goal 0: %s)%s%s\n",
      records.size(), wrong, firstWrong.c_str(),
      goals.Note(reader.Ok() && wrong == 0 && !records.empty()), reader.Ok() ? "" : "; ",
      reader.Error().c_str());
  std::printf("\n");
  std::fflush(stdout);
}

// --- 4. a 20 ms poll: pulses, and a change's fan-out

void RunFastPoll(const TOptions& options, TGoals& goals) {
  constexpr std::uint32_t kPollMs = 20;
  std::printf("Poll every %u ms:\n", kPollMs);
  TRig rig;
  rig.Device.SetInputs(0);
  if (!rig.Start(kPollMs)) return;
  {
    TReaders reader(rig.TcpPort, 1);
    if (!reader.WaitForLogins(10s)) return;
    const auto begin = TClock::now() + 50ms;
    for (int pulse = 0; pulse < options.pulses; ++pulse) {
      RunUntilTime(begin + pulse * 200ms);
      rig.Device.SetInputs(0x01);
      RunUntilTime(begin + pulse * 200ms + 100ms);
      rig.Device.SetInputs(0x00);
    }
    bench::RunLoopFor(200ms);
    reader.Stop();
    int seen = 0;
    bool on = false;
    for (const TReaders::TArrival& arrival : reader.Arrivals()[0]) {
      const bool now = (arrival.Record[protocol::kRecordInputs] & 0x01) != 0;
      if (now && !on) ++seen;
      on = now;
    }
    std::printf(
        "  %d input pulses of 100 ms (100 ms apart): %d reached a TCP reader"
        " (goal %d of %d: %s)\n",
        options.pulses, seen, options.pulses, options.pulses,
        goals.Note(reader.Ok() && seen == options.pulses));
  }

  TReaders readers(rig.TcpPort, options.readers);
  // When the server has sent a state's records to every reader: it announces the state after.
  std::vector<std::pair<TClock::time_point, std::uint8_t>> announced;
  const auto stateWatch = rig.Server().Events().States.Subscribe(
      [&](const TDeviceState& state) { announced.emplace_back(TClock::now(), state.Inputs); });
  const auto loginBegin = TClock::now();
  if (!readers.WaitForLogins(180s)) return;
  const double loginSeconds = bench::Seconds(TClock::now() - loginBegin);
  // Changes 190 to 229 ms apart, so that they meet the poll's ticks at every phase.
  std::mt19937 random(3);
  std::uniform_int_distribution<int> gap(190, 229);
  std::vector<TClock::time_point> changedAt;
  std::vector<std::uint8_t> values;
  const auto ticksBefore = rig.Server().Counters().PollTicks;
  for (int change = 0; change < options.changes; ++change) {
    bench::RunLoopFor(std::chrono::milliseconds(gap(random)));
    const auto value = static_cast<std::uint8_t>(1 + change % 254);
    changedAt.push_back(TClock::now());
    rig.Device.SetInputs(value);
    values.push_back(value);
  }
  bench::RunLoopFor(300ms);
  readers.Stop();
  const THistogram& ticksAfter = rig.Server().Counters().PollTicks;
  const double tickMean =
      (ticksAfter.Sum - ticksBefore.Sum) /
      static_cast<double>(std::max<std::uint64_t>(1, ticksAfter.Count - ticksBefore.Count));

  // For each change: the first and the last reader's record, and the server's announcement,
  // which follows its records to every reader; the spread between the first reader and the
  // announcement is the fan-out's own time.
  std::vector<double> last, first, fanOut;
  int incomplete = 0;
  for (std::size_t c = 0; c < changedAt.size(); ++c) {
    const auto after = [&](TClock::time_point at) { return at >= changedAt[c]; };
    double latest = 0, earliest = 1e9;
    bool complete = true;
    for (const auto& arrivals : readers.Arrivals()) {
      const auto found = std::find_if(arrivals.begin(), arrivals.end(), [&](const auto& a) {
        return after(a.At) && a.Record[protocol::kRecordInputs] == values[c];
      });
      if (found == arrivals.end()) {
        complete = false;
        continue;
      }
      const double took = bench::Seconds(found->At - changedAt[c]);
      latest = std::max(latest, took);
      earliest = std::min(earliest, took);
    }
    if (!complete) {
      ++incomplete;
      continue;
    }
    last.push_back(latest);
    first.push_back(earliest);
    const auto announcement = std::find_if(announced.begin(), announced.end(), [&](const auto& a) {
      return after(a.first) && a.second == values[c];
    });
    if (announcement != announced.end()) {
      fanOut.push_back(bench::Seconds(announcement->first - changedAt[c]) - earliest);
    }
  }
  const double p99 = bench::Percentile(last, 0.99);
  std::printf(
      "  %d readers logged in in %.2f s; %d input changes: the last reader had each after median"
      " %.1f ms, p99 %.1f ms, max %.1f ms; %d changes missed by some reader"
      " (goal p99 <= %u ms: %s)%s%s\n"
      "  of that: the first reader after median %.1f ms, max %.1f ms (the poll's wait and a tick"
      " of %.2f ms on average); the records from the first to the last reader median %.1f ms,"
      " max %.1f ms\n",
      options.readers, loginSeconds, options.changes, Ms(bench::Percentile(last, 0.5)), Ms(p99),
      Ms(bench::Percentile(last, 1.0)), incomplete, kPollMs + 20,
      goals.Note(readers.Ok() && incomplete == 0 && !last.empty() && p99 <= (kPollMs + 20) / 1e3),
      readers.Ok() ? "" : "; ", readers.Error().c_str(), Ms(bench::Percentile(first, 0.5)),
      Ms(bench::Percentile(first, 1.0)), Ms(tickMean), Ms(bench::Percentile(fanOut, 0.5)),
      Ms(bench::Percentile(fanOut, 1.0)));
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<TOptions> options = ParseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: %s [--flood-seconds N] [--stray-seconds N] [--stray-us N] [--pulses N]"
                 " [--readers N] [--changes N] [--samples N] [--parts DIGITS]\n",
                 argv[0]);
    return 2;
  }
  fanout::RaiseDescriptorLimit(kDescriptorsWanted);
  vcl::TApplication application(argc, argv);
  TGoals goals;
  std::printf(
      "Paced simulator (19200 baud 8N2), the server in service mode with its Modbus bridge"
      " writable, its event loop on this thread, every client on a thread of its own.\n\n");
  const TFloodSeries floods[] = {
      {"Modbus writer, 1 in flight (libmodbus, waits for each answer)", 1, 1, false},
      {"Modbus writer, 20 in flight (raw MBAP frames pipelined on one connection)", 20, 1, true},
      {"Modbus writer, 100 in flight (raw MBAP frames pipelined on one connection)", 100, 1, true},
      {"20 Modbus writers, 1 in flight each (libmodbus, 20 connections)", 1, 20, false}};
  if (options->Runs('1')) {
    for (const TFloodSeries& series : floods) RunFlood(series, *options, goals);
  }
  if (options->Runs('2')) RunSilent(*options, goals);
  if (options->Runs('3')) RunStray(*options, goals);
  if (options->Runs('4')) RunFastPoll(*options, goals);
  std::printf("goals: %d met, %d missed\n", goals.met, goals.missed);
  return goals.missed == 0 ? 0 : 1;
}
