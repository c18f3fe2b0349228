// The login benchmarks' clients: many connections on 127.0.0.1 over one epoll set, started a
// given number at a time (all at once for a burst), each logged in to the server (password,
// rights byte, first record) or to an MQTT broker (CONNECT and SUBSCRIBE, CONNACK and SUBACK);
// and the churn of connect, login and disconnect. Runs in a process of its own.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/epoll.h>

#include "BenchSupport.h"
#include "FanoutSupport.h"

namespace load {

using fanout::TClock;

enum class TPeer { Kestrion, Mqtt };

// The bytes a client sends to log in, and those it must get back, in full.
struct TLoginBytes {
  std::string send;
  std::string expect;  // exactly, when checkExact; else only its length counts
  bool checkExact = false;
};

// MQTT 3.1.1: CONNECT with a clean session and client id `id`, then SUBSCRIBE at QoS 0; the
// broker answers CONNACK (accepted) and SUBACK (granted QoS 0). Sent in one piece: a client
// need not wait for CONNACK before its next packet.
inline TLoginBytes MqttLogin(const std::string& id) {
  const std::string topic = "kestrion/state";
  std::string connect = {'\x00', '\x04', 'M', 'Q', 'T', 'T', '\x04', '\x02', '\x00', '\x3c'};
  connect += static_cast<char>(id.size() >> 8);
  connect += static_cast<char>(id.size() & 0xFF);
  connect += id;
  std::string subscribe = {'\x00', '\x01', static_cast<char>(topic.size() >> 8),
                           static_cast<char>(topic.size() & 0xFF)};
  subscribe += topic;
  subscribe += '\x00';
  TLoginBytes login;
  login.send = std::string(1, '\x10') + static_cast<char>(connect.size()) + connect + '\x82' +
               static_cast<char>(subscribe.size()) + subscribe;
  login.expect = std::string("\x20\x02\x00\x00\x90\x03\x00\x01\x00", 9);
  login.checkExact = true;
  return login;
}

// The server: a reader's password; the rights byte 1 and a record of four bytes.
inline TLoginBytes KestrionLogin() {
  TLoginBytes login;
  login.send = std::string(fanout::kReadPassword) + '\0';
  login.expect = std::string(1, static_cast<char>(protocol::kRightsRead)) +
                 std::string(protocol::kRecordSize, '?');
  return login;
}

// What one series of logins came to.
struct TLoginFigures {
  int loggedIn = 0;
  int reset = 0;                  // ended or reset by the server before the login was complete
  int refused = 0;                // connect failed
  int wrong = 0;                  // other bytes than a login's answer
  int pending = 0;                // neither when the deadline came
  double seconds = 0;             // from the first connect until the last login (or the deadline)
  std::vector<double> latencies;  // per client, connect to login complete, seconds
};

class TLoginSet {
 public:
  TLoginSet() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {}
  ~TLoginSet() {
    CloseAll();
    ::close(epoll_);
  }
  TLoginSet(const TLoginSet&) = delete;
  TLoginSet& operator=(const TLoginSet&) = delete;

  // Logs `count` clients in, with at most `inFlight` connected but not yet logged in; the
  // connections stay open until CloseAll.
  TLoginFigures LogIn(TPeer peer, std::uint16_t port, int count, int inFlight,
                      std::chrono::seconds limit) {
    CloseAll();
    TLoginFigures figures;
    clients_.assign(static_cast<std::size_t>(count), TClient{});
    int started = 0, open = 0, finished = 0;
    const auto begin = TClock::now();
    const auto deadline = begin + limit;
    std::vector<epoll_event> events(1024);
    while (finished < count && TClock::now() < deadline) {
      while (started < count && open < inFlight) {
        TClient& c = clients_[static_cast<std::size_t>(started)];
        c.login = peer == TPeer::Mqtt ? MqttLogin("kestrion-bench-" + std::to_string(started))
                                      : KestrionLogin();
        if (!Start(c, port, static_cast<std::uint32_t>(started))) {
          ++figures.refused;
          ++finished;
        } else {
          ++open;
        }
        ++started;
      }
      const int ready = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 10);
      for (int e = 0; e < ready; ++e) {
        TClient& c = clients_[events[e].data.u32];
        const TOutcome outcome = Advance(c, events[e].events);
        if (outcome == TOutcome::Going) continue;
        --open;
        ++finished;
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
        switch (outcome) {
          case TOutcome::LoggedIn:
            ++figures.loggedIn;
            figures.latencies.push_back(bench::Seconds(TClock::now() - c.started));
            figures.seconds = bench::Seconds(TClock::now() - begin);
            break;
          case TOutcome::Reset:
            ++figures.reset;
            break;
          case TOutcome::Refused:
            ++figures.refused;
            break;
          default:
            ++figures.wrong;
            break;
        }
      }
    }
    figures.pending = count - finished;
    if (figures.pending > 0) figures.seconds = bench::Seconds(TClock::now() - begin);
    return figures;
  }

  void CloseAll() {
    for (TClient& c : clients_) {
      if (c.fd >= 0) ::close(c.fd);
    }
    clients_.clear();
  }

 private:
  enum class TOutcome { Going, LoggedIn, Reset, Refused, Wrong };
  struct TClient {
    int fd = -1;
    bool connected = false;
    TLoginBytes login;
    std::string got;
    TClock::time_point started;
  };

  bool Start(TClient& c, std::uint16_t port, std::uint32_t index) {
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.fd < 0) return false;
    fanout::SetNoDelay(c.fd);
    c.started = TClock::now();
    const sockaddr_in address = fanout::LoopbackAddress(port);
    if (::connect(c.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0 &&
        errno != EINPROGRESS) {
      return false;
    }
    epoll_event event{};
    event.events = EPOLLIN | EPOLLOUT;
    event.data.u32 = index;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &event);
    return true;
  }

  TOutcome Advance(TClient& c, std::uint32_t ready) {
    if (!c.connected) {
      int code = 0;
      socklen_t length = sizeof code;
      ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &code, &length);
      if (code == ECONNRESET) return TOutcome::Reset;
      if (code != 0) return TOutcome::Refused;
      if ((ready & EPOLLOUT) == 0) return TOutcome::Going;
      c.connected = true;
      if (::send(c.fd, c.login.send.data(), c.login.send.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(c.login.send.size())) {
        return TOutcome::Reset;
      }
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.u32 = static_cast<std::uint32_t>(&c - clients_.data());
      ::epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &event);
      return TOutcome::Going;
    }
    char buffer[64];
    for (;;) {
      const ssize_t got = ::recv(c.fd, buffer, sizeof buffer, 0);
      if (got > 0) {
        c.got.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno == EAGAIN) break;
      return TOutcome::Reset;  // an end or a reset before the login was complete
    }
    if (c.got.size() < c.login.expect.size()) {
      return c.got.empty() || c.got[0] == c.login.expect[0] ? TOutcome::Going : TOutcome::Wrong;
    }
    const bool right =
        c.got.size() == c.login.expect.size() &&
        (c.login.checkExact ? c.got == c.login.expect : c.got[0] == c.login.expect[0]);
    return right ? TOutcome::LoggedIn : TOutcome::Wrong;
  }

  int epoll_;
  std::vector<TClient> clients_;
};

}  // namespace load
