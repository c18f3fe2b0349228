// The flood benchmark's clients: one reader that watches every record (the observer), one
// read/write client that sends switch commands as fast as its socket takes them, and new
// readers that connect one a second during the flood and time their rights byte. Runs in a
// process of its own, obeying text commands on a socketpair.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/epoll.h>

#include "FanoutSupport.h"
#include "PacedLine.h"

namespace load {

// What the observer saw of one record.
struct TObservedRecord {
  TNanos arrived;
  protocol::TStateRecord record;
};

class TFloodClients {
 public:
  TFloodClients() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {}
  ~TFloodClients() {
    Close();
    ::close(epoll_);
  }
  TFloodClients(const TFloodClients&) = delete;
  TFloodClients& operator=(const TFloodClients&) = delete;

  // The observer and the writer, logged in; false with a reason.
  bool LogIn(std::uint16_t port, std::string& error) {
    port_ = port;
    observer_ = Connected(std::string(fanout::kReadPassword) + '\0', error);
    writer_ = Connected(std::string(fanout::kReadWritePassword) + '\0', error);
    return observer_.fd >= 0 && writer_.fd >= 0;
  }

  // Floods for `seconds`; a new reader each second from the first to the last but two (the
  // stop comes in the last one). Yields the commands sent.
  long Flood(int seconds, fanout::TChannel& channel) {
    const TNanos start = NowNanos();
    channel.Send("progress started " + std::to_string(start));
    const TNanos end = start + seconds * 1'000'000'000LL;
    int nextReader = 1;
    std::vector<std::uint8_t> commands(4096);
    for (std::size_t i = 0; i < commands.size(); ++i) {
      commands[i] = protocol::SwitchCommand(static_cast<int>(i % 8), (i / 8) % 2 == 0);
    }
    std::size_t at = 0;
    long sent = 0;
    while (NowNanos() < end) {
      const ssize_t taken = ::send(writer_.fd, commands.data() + at, commands.size() - at,
                                   MSG_NOSIGNAL | MSG_DONTWAIT);
      if (taken > 0) {
        sent += taken;
        at = (at + static_cast<std::size_t>(taken)) % commands.size();
      }
      if (nextReader <= seconds - 2 && NowNanos() >= start + nextReader * 1'000'000'000LL) {
        StartReader();
        ++nextReader;
      }
      Serve(1);
    }
    // Readers that connected late still get a second to see their rights byte.
    const TNanos grace = NowNanos() + 1'000'000'000LL;
    while (NowNanos() < grace) Serve(10);
    return sent;
  }

  // The rights byte's delay of each new reader, in ms; negative for one that got none.
  std::vector<double> ReaderDelays() const {
    std::vector<double> delays;
    for (const TReader& r : readers_) {
      delays.push_back(r.rights > 0 ? (r.rights - r.started) / 1e6 : -1);
    }
    return delays;
  }
  const std::vector<TObservedRecord>& Records() const { return records_; }
  TNanos ObserverEnded() const { return observer_.ended; }

  void Close() {
    for (TConnection* c : {&observer_, &writer_}) {
      if (c->fd >= 0) ::close(c->fd);
      c->fd = -1;
    }
    for (TReader& r : readers_) {
      if (r.fd >= 0) ::close(r.fd);
      r.fd = -1;
    }
  }

 private:
  struct TConnection {
    int fd = -1;
    std::vector<std::uint8_t> pending;  // bytes of a record not yet complete
    TNanos ended = 0;                   // when the server ended its data
  };
  struct TReader {
    int fd = -1;
    bool connected = false;
    TNanos started = 0, rights = 0;
  };
  static constexpr std::uint32_t kObserver = 0, kWriter = 1, kFirstReader = 2;

  // A blocking login on loopback: connect, password, rights byte and record; then
  // non-blocking in the epoll set.
  TConnection Connected(const std::string& password, std::string& error) {
    TConnection c;
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    fanout::SetNoDelay(c.fd);
    const sockaddr_in address = fanout::LoopbackAddress(port_);
    const timeval timeout{10, 0};
    ::setsockopt(c.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::uint8_t reply[1 + protocol::kRecordSize];
    std::size_t got = 0;
    if (::connect(c.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0 ||
        ::send(c.fd, password.data(), password.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(password.size())) {
      error = std::string("connect: ") + std::strerror(errno);
    }
    while (error.empty() && got < sizeof reply) {
      const ssize_t n = ::recv(c.fd, reply + got, sizeof reply - got, 0);
      if (n <= 0) error = "no login answer within 10 s";
      got += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    if (!error.empty()) {
      ::close(c.fd);
      c.fd = -1;
      return c;
    }
    ::fcntl(c.fd, F_SETFL, ::fcntl(c.fd, F_GETFL) | O_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u32 = password.rfind(fanout::kReadWritePassword, 0) == 0 ? kWriter : kObserver;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &event);
    return c;
  }

  void StartReader() {
    TReader r;
    r.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    fanout::SetNoDelay(r.fd);
    r.started = NowNanos();
    const sockaddr_in address = fanout::LoopbackAddress(port_);
    ::connect(r.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    epoll_event event{};
    event.events = EPOLLIN | EPOLLOUT;
    event.data.u32 = kFirstReader + static_cast<std::uint32_t>(readers_.size());
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, r.fd, &event);
    readers_.push_back(r);
  }

  void Serve(int timeoutMs) {
    epoll_event events[16];
    const int ready = ::epoll_wait(epoll_, events, 16, timeoutMs);
    for (int e = 0; e < ready; ++e) {
      const std::uint32_t who = events[e].data.u32;
      if (who == kObserver) {
        Observe();
      } else if (who == kWriter) {
        Drain(writer_);
      } else {
        AdvanceReader(readers_[who - kFirstReader], events[e].events);
      }
    }
  }

  // Takes what waits; false once the server ended the connection.
  static bool Read(TConnection& c, std::vector<std::uint8_t>& into) {
    std::uint8_t buffer[4096];
    for (;;) {
      const ssize_t got = ::recv(c.fd, buffer, sizeof buffer, 0);
      if (got > 0) {
        into.insert(into.end(), buffer, buffer + got);
        continue;
      }
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) return true;
      if (c.ended == 0) c.ended = NowNanos();
      return false;
    }
  }

  void Drain(TConnection& c) {
    std::vector<std::uint8_t> ignored;
    if (!Read(c, ignored)) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
  }

  void Observe() {
    const bool open = Read(observer_, observer_.pending);
    const TNanos now = NowNanos();
    std::size_t used = 0;
    while (observer_.pending.size() - used >= protocol::kRecordSize) {
      TObservedRecord seen{now, {}};
      std::copy_n(observer_.pending.begin() + static_cast<std::ptrdiff_t>(used),
                  protocol::kRecordSize, seen.record.begin());
      records_.push_back(seen);
      used += protocol::kRecordSize;
    }
    observer_.pending.erase(observer_.pending.begin(),
                            observer_.pending.begin() + static_cast<std::ptrdiff_t>(used));
    if (!open) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, observer_.fd, nullptr);
  }

  void AdvanceReader(TReader& r, std::uint32_t ready) {
    if (!r.connected) {
      if ((ready & EPOLLOUT) == 0) return;
      r.connected = true;
      const std::string password = std::string(fanout::kReadPassword) + '\0';
      ::send(r.fd, password.data(), password.size(), MSG_NOSIGNAL);
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.u32 = kFirstReader + static_cast<std::uint32_t>(&r - readers_.data());
      ::epoll_ctl(epoll_, EPOLL_CTL_MOD, r.fd, &event);
      return;
    }
    std::uint8_t buffer[256];
    const ssize_t got = ::recv(r.fd, buffer, sizeof buffer, 0);
    if (got > 0 && r.rights == 0) r.rights = NowNanos();
    if (got == 0 || (got < 0 && errno != EAGAIN)) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, r.fd, nullptr);
  }

  int epoll_;
  std::uint16_t port_ = 0;
  TConnection observer_, writer_;
  std::vector<TReader> readers_;
  std::vector<TObservedRecord> records_;  // what the observer got after its login
};

// The clients' process: obeys its channel until it closes.
//   login <port>             -> "ready" or "error <text>"
//   flood <seconds> <file>   -> "progress started <ns>", then
//                               "flooded <commands sent> <observer ended ns> <delays ms ...>";
//                               the observer's records go to file (TObservedRecord each)
//   close                    -> "closed"
inline int RunFloodClients(int channelFd) {
  fanout::TChannel channel(channelFd);
  TFloodClients clients;
  std::string line;
  while (channel.WaitLine(line, std::chrono::minutes(30))) {
    unsigned port = 0;
    int seconds = 0;
    char file[512] = {};
    if (std::sscanf(line.c_str(), "login %u", &port) == 1) {
      std::string error;
      channel.Send(clients.LogIn(static_cast<std::uint16_t>(port), error) ? "ready"
                                                                          : "error " + error);
    } else if (std::sscanf(line.c_str(), "flood %d %511s", &seconds, file) == 2) {
      const long sent = clients.Flood(seconds, channel);
      if (FILE* out = std::fopen(file, "wb")) {
        std::fwrite(clients.Records().data(), sizeof(TObservedRecord), clients.Records().size(),
                    out);
        std::fclose(out);
      }
      std::string answer =
          "flooded " + std::to_string(sent) + " " + std::to_string(clients.ObserverEnded());
      for (const double delay : clients.ReaderDelays()) {
        answer += ' ';
        answer += std::to_string(delay);
      }
      channel.Send(answer);
    } else if (line == "close") {
      clients.Close();
      channel.Send("closed");
    } else {
      break;
    }
  }
  return 0;
}

}  // namespace load
