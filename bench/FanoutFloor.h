// The fan-out floor: the least a server can do for the same clients, one epoll loop that
// logs them in and, on each byte of the read/write client, sends one 4-byte record to every
// reader. Runs in a process of its own; touches only its own sockets.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/epoll.h>

#include "FanoutSupport.h"

namespace fanout {

class TFloorServer {
 public:
  // listenFd: a non-blocking listening socket, owned from here on; controlFd is not owned.
  TFloorServer(int listenFd, int controlFd)
      : epoll_(::epoll_create1(EPOLL_CLOEXEC)), listen_(listenFd), control_(controlFd) {
    Watch(listen_, EPOLLIN, EPOLL_CTL_ADD);
    Watch(control_, EPOLLIN, EPOLL_CTL_ADD);
  }
  ~TFloorServer() {
    for (const int fd : order_) ::close(fd);
    ::close(listen_);
    ::close(epoll_);
  }
  TFloorServer(const TFloorServer&) = delete;
  TFloorServer& operator=(const TFloorServer&) = delete;

  // Serves until the control descriptor is readable or closed, or `limit` has passed.
  void Run(std::chrono::minutes limit) {
    const auto deadline = TClock::now() + limit;
    std::vector<epoll_event> events(1024);
    while (TClock::now() < deadline) {
      const int count = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 1000);
      for (int e = 0; e < count; ++e) {
        const int fd = events[e].data.fd;
        if (fd == control_) return;
        if (fd == listen_) {
          AcceptAll();
        } else if ((events[e].events & EPOLLOUT) != 0 && !Flush(fd)) {
          CloseClient(fd);
        } else if ((events[e].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0 && !Receive(fd)) {
          CloseClient(fd);
        }
      }
    }
  }

 private:
  enum TRights : std::uint8_t { kPending, kNone, kRead, kReadWrite };
  static std::uint8_t RightsByte(TRights rights) {
    return rights == kReadWrite ? protocol::kRightsReadWrite
           : rights == kRead    ? protocol::kRightsRead
                                : protocol::kRightsNone;
  }
  struct TFloorClient {
    TRights rights = kPending;
    std::string password;
    std::string unsent;  // what the socket did not take yet
  };

  void Watch(int fd, std::uint32_t events, int operation) {
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    ::epoll_ctl(epoll_, operation, fd, &event);
  }

  void AcceptAll() {
    for (;;) {
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      SetNoDelay(fd);  // no record waits for the acknowledgement of the one before
      if (static_cast<std::size_t>(fd) >= clients_.size()) clients_.resize(fd + 1024);
      clients_[static_cast<std::size_t>(fd)] = TFloorClient{};
      order_.push_back(fd);
      Watch(fd, EPOLLIN, EPOLL_CTL_ADD);
    }
  }

  bool Receive(int fd) {
    std::uint8_t buffer[4096];
    for (;;) {
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got == 0) return false;
      if (got < 0) return errno == EAGAIN || errno == EINTR;
      for (ssize_t i = 0; i < got; ++i) Take(fd, buffer[i]);
    }
  }

  void Take(int fd, std::uint8_t byte) {
    TFloorClient& client = clients_[static_cast<std::size_t>(fd)];
    if (client.rights == kReadWrite) {
      record_ = ExpectedRecord(record_, byte);
      for (const int reader : order_) {
        if (clients_[static_cast<std::size_t>(reader)].rights >= kRead) {
          Queue(reader, record_.data(), record_.size());
        }
      }
    } else if (client.rights == kPending && byte != 0) {
      client.password += static_cast<char>(byte);
    } else if (client.rights == kPending) {
      client.rights = client.password == kReadWritePassword ? kReadWrite
                      : client.password == kReadPassword    ? kRead
                                                            : kNone;
      std::array<std::uint8_t, 1 + protocol::kRecordSize> answer{RightsByte(client.rights)};
      std::copy(record_.begin(), record_.end(), answer.begin() + 1);
      Queue(fd, answer.data(), client.rights >= kRead ? answer.size() : 1);
    }
  }

  void Queue(int fd, const std::uint8_t* bytes, std::size_t count) {
    TFloorClient& client = clients_[static_cast<std::size_t>(fd)];
    std::size_t sent = 0;
    if (client.unsent.empty()) {
      const ssize_t result = ::send(fd, bytes, count, MSG_NOSIGNAL);
      if (result < 0 && errno != EAGAIN) return;  // its close comes as a read event
      sent = result < 0 ? 0 : static_cast<std::size_t>(result);
      if (sent == count) return;
      Watch(fd, EPOLLIN | EPOLLOUT, EPOLL_CTL_MOD);
    }
    client.unsent.append(reinterpret_cast<const char*>(bytes) + sent, count - sent);
  }

  bool Flush(int fd) {
    std::string& unsent = clients_[static_cast<std::size_t>(fd)].unsent;
    const ssize_t result = ::send(fd, unsent.data(), unsent.size(), MSG_NOSIGNAL);
    if (result < 0) return errno == EAGAIN;
    unsent.erase(0, static_cast<std::size_t>(result));
    if (unsent.empty()) Watch(fd, EPOLLIN, EPOLL_CTL_MOD);
    return true;
  }

  void CloseClient(int fd) {
    ::close(fd);
    std::erase(order_, fd);
  }

  int epoll_;
  int listen_;
  int control_;
  std::vector<TFloorClient> clients_;  // by descriptor
  std::vector<int> order_;             // descriptors in the order of acceptance
  TRecord record_{0x05, 0x00, 0x80, 0xFF};
};

}  // namespace fanout
