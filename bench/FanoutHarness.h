// The fan-out benchmark's clients: N readers and one read/write client on 127.0.0.1 over one
// epoll set, logged in a few at a time, then timed rounds of one switch command each.
// Runs in a process of its own; touches only its own sockets.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/epoll.h>

#include "BenchSupport.h"
#include "FanoutSupport.h"

namespace fanout {

// What the readers saw in one round. Times in seconds from the command's send.
struct TRoundFigures {
  bool complete = false;   // every reader had its record in time (the times are valid)
  double lastReader = 0;   // until the last reader had its record
  double firstReader = 0;  // until the first one had it
  int missing = 0;         // records that did not arrive within the round's time-out
  int wrong = 0;           // records with other content, or bytes beyond them
};

class TClientHarness {
 public:
  // Connections not yet answered with their rights byte, at most: the floor's listen backlog
  // is 5, so more would have SYNs dropped and connects stall for a second each.
  static constexpr int kLoginWindow = 4;
  static constexpr std::chrono::milliseconds kRoundTimeout{10000};
  static constexpr std::chrono::milliseconds kStallTimeout{15000};
  static constexpr int kRecord = static_cast<int>(protocol::kRecordSize);
  static constexpr int kLoginReply = 1 + kRecord;  // the rights byte and the first record

  TClientHarness() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {}
  ~TClientHarness() {
    CloseAll();
    ::close(epoll_);
  }
  TClientHarness(const TClientHarness&) = delete;
  TClientHarness& operator=(const TClientHarness&) = delete;

  // Connects `readers` readers and then the read/write client, and logs them all in; each
  // must get its rights byte and a first record, all records alike. False with a reason.
  bool Connect(std::uint16_t port, int readers, std::string& error) {
    CloseAll();
    readers_ = readers;
    connections_.assign(static_cast<std::size_t>(readers) + 1, TConnection{});
    int started = 0, unanswered = 0, complete = 0;
    const int total = readers + 1;
    auto lastProgress = TClock::now();
    std::vector<epoll_event> events(1024);
    while (complete < total) {
      while (started < total && unanswered < kLoginWindow) {
        if (!Start(port, started, error)) return false;
        ++started;
        ++unanswered;
      }
      const int count = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 100);
      for (int e = 0; e < count; ++e) {
        const std::uint32_t index = events[e].data.u32;
        const int before = connections_[index].got;
        if (!AdvanceLogin(index, events[e].events, error)) return false;
        const TConnection& c = connections_[index];
        if (before == 0 && c.got > 0) --unanswered;
        if (before < kLoginReply && c.got >= kLoginReply) ++complete;
        if (c.got != before) lastProgress = TClock::now();
      }
      if (TClock::now() - lastProgress > kStallTimeout) {
        error = "logins stalled at " + std::to_string(complete) + " of " + std::to_string(total);
        return false;
      }
    }
    base_ = connections_.back().record;  // the writer came last: the newest state
    for (const TConnection& c : connections_) {
      if (c.record != base_) {
        error = "first records differ between readers";
        return false;
      }
    }
    return true;
  }

  // One round: the writer sends one switch command; every reader and the writer must receive
  // exactly the record with that output switched. Round 0 starts from the login's state.
  TRoundFigures RunRound(int round) {
    TRoundFigures figures;
    if (round == 0) current_ = base_;
    const std::uint8_t command = CommandOfRound(round);
    const TRecord expected = ExpectedRecord(current_, command);
    current_ = expected;
    for (TConnection& c : connections_) c.got = 0;
    int readersDone = 0;
    bool writerDone = false;
    TClock::time_point first{}, last{};
    const auto begin = TClock::now();
    if (::send(connections_.back().fd, &command, 1, MSG_NOSIGNAL) != 1) {
      figures.missing = readers_ + 1;
      return figures;
    }
    const auto deadline = begin + kRoundTimeout;
    while ((readersDone < readers_ || !writerDone) && TClock::now() < deadline) {
      const int count = ::epoll_wait(epoll_, events_.data(), static_cast<int>(events_.size()), 100);
      for (int e = 0; e < count; ++e) {
        const std::uint32_t index = events_[e].data.u32;
        TConnection& c = connections_[index];
        const int before = c.got;
        // An ended connection leaves the set; its records count as missing.
        if (!Receive(c)) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
        if (c.got == before) continue;
        if (before >= kRecord) {
          ++figures.wrong;  // bytes beyond this round's record
          continue;
        }
        if (c.got < kRecord) continue;  // the rest of the record is still under way
        if (c.got > kRecord || c.Record() != expected) ++figures.wrong;
        if (IsWriter(index)) {
          writerDone = true;
          continue;
        }
        const auto now = TClock::now();
        if (readersDone == 0) first = now;
        if (++readersDone == readers_) last = now;
      }
    }
    figures.missing = (readers_ - readersDone) + (writerDone ? 0 : 1);
    figures.complete = readersDone == readers_;
    figures.lastReader = bench::Seconds(last - begin);
    figures.firstReader = bench::Seconds(first - begin);
    return figures;
  }

  // Bytes that arrive after the last round are records nobody asked for; yields how many
  // connections got some within `duration`.
  int DrainExtraBytes(std::chrono::milliseconds duration) {
    int extra = 0;
    const auto deadline = TClock::now() + duration;
    while (TClock::now() < deadline) {
      const int count = ::epoll_wait(epoll_, events_.data(), static_cast<int>(events_.size()), 20);
      for (int e = 0; e < count; ++e) {
        TConnection& c = connections_[events_[e].data.u32];
        c.got = 0;
        if (!Receive(c)) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
        if (c.got > 0) ++extra;
      }
    }
    return extra;
  }

  void CloseAll() {
    for (TConnection& c : connections_) {
      if (c.fd >= 0) ::close(c.fd);  // a graceful end; the server sees FD_CLOSE
    }
    connections_.clear();
  }

 private:
  struct TConnection {
    int fd = -1;
    bool connected = false;
    int got = 0;  // bytes received in the current phase (login or round)
    std::array<std::uint8_t, 16> bytes{};
    TRecord record{};  // the first record, from the login
    TRecord Record() const { return RecordAt(0); }
    TRecord RecordAt(std::size_t first) const {
      TRecord record{};
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(first), record.size(),
                  record.begin());
      return record;
    }
  };

  bool IsWriter(std::uint32_t index) const { return index == static_cast<std::uint32_t>(readers_); }

  bool Start(std::uint16_t port, int index, std::string& error) {
    TConnection& c = connections_[static_cast<std::size_t>(index)];
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.fd < 0) {
      error = std::string("socket: ") + std::strerror(errno);
      return false;
    }
    SetNoDelay(c.fd);
    epoll_event event{};
    event.events = EPOLLIN | EPOLLOUT;
    event.data.u32 = static_cast<std::uint32_t>(index);
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &event);
    const sockaddr_in address = LoopbackAddress(port);
    if (::connect(c.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0 &&
        errno != EINPROGRESS) {
      error = std::string("connect: ") + std::strerror(errno);
      return false;
    }
    return true;
  }

  // One readiness event of a connection that is logging in.
  bool AdvanceLogin(std::uint32_t index, std::uint32_t ready, std::string& error) {
    TConnection& c = connections_[index];
    if (!c.connected) {
      int code = 0;
      socklen_t length = sizeof code;
      ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &code, &length);
      if (code != 0) {
        error = std::string("connect: ") + std::strerror(code);
        return false;
      }
      if ((ready & EPOLLOUT) == 0) return true;
      c.connected = true;
      const std::string password = IsWriter(index) ? kReadWritePassword : kReadPassword;
      const std::size_t length0 = password.size() + 1;  // with its zero byte
      if (::send(c.fd, password.c_str(), length0, MSG_NOSIGNAL) != static_cast<ssize_t>(length0)) {
        error = std::string("sending the password: ") + std::strerror(errno);
        return false;
      }
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.u32 = index;
      ::epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &event);
      return true;
    }
    if (!Receive(c)) {
      error = "the server ended connection " + std::to_string(index) + " during the login";
      return false;
    }
    const std::uint8_t rights =
        IsWriter(index) ? protocol::kRightsReadWrite : protocol::kRightsRead;
    if (c.got >= 1 && c.bytes[0] != rights) {
      error = "rights byte " + std::to_string(c.bytes[0]) + ", expected " + std::to_string(rights);
      return false;
    }
    if (c.got > kLoginReply) {
      error = "more than a rights byte and one record at the login";
      return false;
    }
    if (c.got == kLoginReply) c.record = c.RecordAt(1);
    return true;
  }

  // Takes what is waiting; false when the peer ended the connection or it failed.
  static bool Receive(TConnection& c) {
    for (;;) {
      const auto room = c.bytes.size() - static_cast<std::size_t>(c.got);
      if (room == 0) return true;
      const ssize_t got = ::recv(c.fd, c.bytes.data() + c.got, room, 0);
      if (got > 0) {
        c.got += static_cast<int>(got);
        continue;
      }
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) return true;
      return false;
    }
  }

  int epoll_;
  int readers_ = 0;
  std::vector<TConnection> connections_;  // readers first, the writer last
  TRecord base_{};                        // the state all readers got at their login
  TRecord current_{};                     // the state after the last round
  std::vector<epoll_event> events_ = std::vector<epoll_event>(4096);
};

// The harness process's body: obeys the commands on its channel until it closes.
//   connect <port> <readers>  -> "ready <seconds>" or "error <text>"
//   round <i> <gap ms>        -> waits the gap, runs round i:
//                                "done <complete 0/1> <missing> <wrong> <last us> <first us>"
//   check                     -> "checked <connections with extra bytes> <CPU seconds so far>"
//   close                     -> "closed"
inline int RunHarness(int channelFd) {
  TChannel channel(channelFd);
  TClientHarness harness;
  std::string line;
  char text[256];
  while (channel.WaitLine(line, std::chrono::minutes(10))) {
    unsigned port = 0;
    int readers = 0, round = 0, gapMs = 0;
    if (std::sscanf(line.c_str(), "connect %u %d", &port, &readers) == 2) {
      std::string error;
      const auto begin = TClock::now();
      if (harness.Connect(static_cast<std::uint16_t>(port), readers, error)) {
        std::snprintf(text, sizeof text, "ready %.3f", bench::Seconds(TClock::now() - begin));
        channel.Send(text);
      } else {
        harness.CloseAll();
        channel.Send("error " + error);
      }
    } else if (std::sscanf(line.c_str(), "round %d %d", &round, &gapMs) == 2) {
      std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
      const TRoundFigures f = harness.RunRound(round);
      std::snprintf(text, sizeof text, "done %d %d %d %.1f %.1f", f.complete ? 1 : 0, f.missing,
                    f.wrong, f.lastReader * 1e6, f.firstReader * 1e6);
      channel.Send(text);
    } else if (line == "check") {
      const int extra = harness.DrainExtraBytes(std::chrono::milliseconds(200));
      std::snprintf(text, sizeof text, "checked %d %.6f", extra, bench::ProcessCpuSeconds());
      channel.Send(text);
    } else if (line == "close") {
      harness.CloseAll();
      channel.Send("closed");
    } else {
      break;  // "quit", or anything unknown
    }
  }
  return 0;
}

}  // namespace fanout
