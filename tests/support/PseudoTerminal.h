// The two ends of a serial line as the tests play them: TPseudoTerminal, a pseudo-terminal
// pair made by the test whose master end it holds (the device's side), and TLineEnd, a
// simulator's slave opened as a server would. Each owns its descriptor; every wait is bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace pty {

using TBytes = std::vector<std::uint8_t>;

// One descriptor of a line, written to and read from as raw bytes.
class TTerminalEnd {
 public:
  TTerminalEnd(const TTerminalEnd&) = delete;
  TTerminalEnd& operator=(const TTerminalEnd&) = delete;

  int Fd() const { return fd_; }
  // Writes every byte at once; a failure fails the test.
  void Send(const TBytes& bytes) const;
  // What arrives within timeout, stopping early once count bytes are there.
  TBytes Receive(std::size_t count, std::chrono::milliseconds timeout) const;

 protected:
  TTerminalEnd() = default;
  ~TTerminalEnd();
  int fd_ = -1;
};

// A new pseudo-terminal pair; this holds its master. SlavePath is what a COM link maps to.
class TPseudoTerminal : public TTerminalEnd {
 public:
  // Throws std::runtime_error when the system has no pseudo-terminal to give.
  TPseudoTerminal();
  // The same, with the slave's device file set to mode (to show a port one may not open).
  explicit TPseudoTerminal(mode_t mode);
  const std::string& SlavePath() const { return slavePath_; }

 private:
  std::string slavePath_;
};

// The slave of a simulator's pseudo-terminal, opened as the server's serial layer would see
// it. Refuses (fails the test) any path outside /dev/pts: never a device of the machine.
class TLineEnd : public TTerminalEnd {
 public:
  explicit TLineEnd(const std::string& slavePath);
};

}  // namespace pty
