// TPacedLine: a serial line at 19200 baud, 8N2, between the server and the simulated device:
// a pseudo-terminal that the server opens as its port, and a thread that carries each byte
// to the device (and each reply back) 572.9 us after the line is free, as eleven bit times
// take. Bytes the server writes faster wait in the line's driver: 4 KiB here, and what the
// pseudo-terminal itself holds (about 20 KiB) before the server's write blocks.
// Records when each byte was written, and when it arrived, for the flood benchmark.
#pragma once

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

namespace load {

using TNanos = std::int64_t;  // steady clock (CLOCK_MONOTONIC), the same in every process

inline TNanos NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One byte on the line: when its writer handed it over, and when it reached the other end.
struct TLineByte {
  std::uint8_t value;
  TNanos written;
  TNanos arrived;
};

class TPacedLine {
 public:
  static constexpr TNanos kCharacterNanos = 572917;  // 11 bits at 19200 baud
  static constexpr std::size_t kDriverBytes = 4096;

  // devicePath: the simulator's end, which the line writes to and reads replies from.
  explicit TPacedLine(const std::string& devicePath) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) < 0 || ::unlockpt(master_) < 0) Fail("posix_openpt");
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) Fail("ptsname_r");
    path_ = name;
    // Held open, so that the master never sees a hang-up when the server closes its port.
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    device_ = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (slave_ < 0 || device_ < 0 || wake_ < 0) Fail("open");
    for (const int fd : {slave_, device_}) {
      termios settings{};
      ::tcgetattr(fd, &settings);
      ::cfmakeraw(&settings);
      ::tcsetattr(fd, TCSANOW, &settings);
    }
    thread_ = std::thread([this] { Carry(); });
  }
  ~TPacedLine() {
    std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
    thread_.join();
    for (const int fd : {master_, slave_, device_, wake_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  TPacedLine(const TPacedLine&) = delete;
  TPacedLine& operator=(const TPacedLine&) = delete;

  // The device file the server opens as its port.
  const std::string& DevicePath() const { return path_; }

  // From now on the line carries bytes at once, to drain what waits; nothing more is recorded.
  void Unpace() { paced_ = false; }
  // Bytes recorded so far: to the device, and back to the server.
  std::vector<TLineByte> ToDevice() const {
    std::lock_guard lock(mutex_);
    return toDeviceLog_;
  }
  std::vector<TLineByte> ToServer() const {
    std::lock_guard lock(mutex_);
    return toServerLog_;
  }
  // Output commands (0x48 and its byte) that reached the device, recorded or not.
  long CommandsDelivered() const { return commands_; }
  // The most bytes the driver held at once.
  std::size_t MostQueued() const { return mostQueued_; }

 private:
  struct TDirection {
    std::deque<TLineByte> queue;
    TNanos lineFree = 0;  // when the byte on the line now has left it
  };

  [[noreturn]] static void Fail(const char* what) {
    throw std::runtime_error(std::string("paced line: ") + what + ": " + std::strerror(errno));
  }

  // When the front byte arrives at the other end; 0 while nothing waits.
  TNanos Due(const TDirection& d) const {
    if (d.queue.empty()) return 0;
    if (!paced_) return d.queue.front().written;
    return std::max(d.lineFree, d.queue.front().written) + kCharacterNanos;
  }

  // Delivers the front byte of d to fd when its time has come.
  void Deliver(TDirection& d, int fd, std::vector<TLineByte>& log, TNanos now, bool toDevice) {
    const TNanos due = Due(d);
    if (due == 0 || due > now) return;
    TLineByte byte = d.queue.front();
    if (::write(fd, &byte.value, 1) != 1) return;  // the reader is full: next time
    d.queue.pop_front();
    d.lineFree = due;
    byte.arrived = now;
    if (toDevice) {
      if (afterCommand_) ++commands_;
      afterCommand_ = !afterCommand_ && byte.value == 0x48;
    }
    if (paced_) {
      std::lock_guard lock(mutex_);
      log.push_back(byte);
    }
  }

  void Take(int fd, TDirection& d, std::size_t room) {
    std::uint8_t buffer[512];
    while (room > 0) {
      const ssize_t got = ::read(fd, buffer, std::min(room, sizeof buffer));
      if (got <= 0) return;
      const TNanos now = NowNanos();
      for (ssize_t i = 0; i < got; ++i) d.queue.push_back({buffer[i], now, 0});
      room -= static_cast<std::size_t>(got);
    }
  }

  void Carry() {
    for (;;) {
      const TNanos now = NowNanos();
      Deliver(toDevice_, device_, toDeviceLog_, now, true);
      Deliver(toServer_, master_, toServerLog_, now, false);
      mostQueued_ = std::max(mostQueued_.load(), toDevice_.queue.size());
      TNanos next = now + 100'000'000;
      for (const TDirection* d : {&toDevice_, &toServer_}) {
        if (const TNanos due = Due(*d); due != 0) next = std::min(next, due);
      }
      const bool room = toDevice_.queue.size() < kDriverBytes;
      pollfd fds[3] = {{master_, static_cast<short>(room ? POLLIN : 0), 0},
                       {device_, POLLIN, 0},
                       {wake_, POLLIN, 0}};
      const TNanos wait = std::max<TNanos>(0, next - now);
      const timespec timeout{static_cast<time_t>(wait / 1'000'000'000),
                             static_cast<long>(wait % 1'000'000'000)};
      if (::ppoll(fds, 3, &timeout, nullptr) < 0 && errno != EINTR) return;
      if (fds[2].revents != 0) return;
      if (fds[0].revents & POLLIN) Take(master_, toDevice_, kDriverBytes - toDevice_.queue.size());
      if (fds[1].revents & POLLIN) Take(device_, toServer_, 4096);
    }
  }

  int master_ = -1, slave_ = -1, device_ = -1, wake_ = -1;
  std::string path_;
  std::thread thread_;
  std::atomic<bool> paced_{true};
  TDirection toDevice_, toServer_;  // the carrying thread's own
  bool afterCommand_ = false;       // the last byte to the device was 0x48
  std::atomic<long> commands_{0};
  std::atomic<std::size_t> mostQueued_{0};
  mutable std::mutex mutex_;  // guards the logs
  std::vector<TLineByte> toDeviceLog_, toServerLog_;
};

}  // namespace load
