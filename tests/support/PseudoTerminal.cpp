// The line ends of the tests over pseudo-terminals. Touches only the descriptors they own.
#include "PseudoTerminal.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace pty {

namespace {

using TClock = std::chrono::steady_clock;

}  // namespace

// Opens one end of a pseudo-terminal pair and passes bytes through it. The derived constructors
// obtain the descriptor, as a new master or by opening an existing slave, and leave it in the
// base, whose sending, receiving and closing serve both.
TTerminalEnd::~TTerminalEnd() {
  if (fd_ >= 0) ::close(fd_);
}

void TTerminalEnd::Send(const TBytes& bytes) const {
  ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

TBytes TTerminalEnd::Receive(std::size_t count, std::chrono::milliseconds timeout) const {
  TBytes bytes;
  const auto end = TClock::now() + timeout;
  while (bytes.size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - TClock::now());
    if (left.count() <= 0) break;
    pollfd ready{fd_, POLLIN, 0};
    // A poll that times out or is interrupted goes back to the deadline check, which alone ends
    // the wait.
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    std::uint8_t buffer[64];
    // Never takes more than is still wanted: for a count of 100, at most 64 bytes and then the
    // rest. Later bytes stay for the next Receive.
    const ssize_t got = ::read(fd_, buffer, std::min(sizeof buffer, count - bytes.size()));
    if (got > 0) bytes.insert(bytes.end(), buffer, buffer + got);
  }
  return bytes;
}

TPseudoTerminal::TPseudoTerminal() {
  fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0 || ::grantpt(fd_) != 0 || ::unlockpt(fd_) != 0) {
    // The base is already constructed here, so its destructor closes the descriptor.
    throw std::runtime_error("no pseudo-terminal");
  }
  slavePath_ = ::ptsname(fd_);
}

TPseudoTerminal::TPseudoTerminal(mode_t mode) : TPseudoTerminal() {
  if (::chmod(slavePath_.c_str(), mode) != 0) throw std::runtime_error("chmod " + slavePath_);
}

TLineEnd::TLineEnd(const std::string& slavePath) {
  EXPECT_EQ(slavePath.rfind("/dev/pts/", 0), 0u) << slavePath;
  // EXPECT_EQ only records the failure; this return is what prevents the open.
  if (slavePath.rfind("/dev/pts/", 0) != 0) return;
  fd_ = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  EXPECT_GE(fd_, 0) << slavePath;
}

}  // namespace pty
