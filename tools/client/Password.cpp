// Password sources of kestrion-client and the bytes a password goes out as. Touches the
// terminal (echo off while prompting, restored on every way out), standard input and the file.
#include "client/Password.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

#include "client/ClientErrors.h"
#include "platform/win32/Windows1252.h"
#include "protocol/WireProtocol.h"

namespace client {

namespace {

constexpr const char* kPrompt = "Kennwort: ";
constexpr const char* kNoTerminal =
    "Kein Terminal für die Kennwortabfrage; --password-file oder --password-stdin verwenden.";
constexpr const char* kTerminalFailed = "Das Kennwort kann nicht vom Terminal gelesen werden: ";
constexpr const char* kNothingTyped = "Es wurde kein Kennwort eingegeben.";
constexpr const char* kFileUnreadable = "Die Kennwortdatei kann nicht gelesen werden: ";
constexpr const char* kFileEmpty = "Die Kennwortdatei ist leer: ";
constexpr const char* kStdinUnreadable = "Die Standardeingabe kann nicht gelesen werden: ";
constexpr const char* kStdinEmpty = "Auf der Standardeingabe steht kein Kennwort.";
constexpr const char* kZeroByte = "Das Kennwort enthält ein Nullbyte.";
constexpr const char* kNotEncodable =
    "Das Kennwort enthält ein Zeichen, das es in Windows-1252 nicht gibt (oder ist kein "
    "gültiges UTF-8).";
constexpr const char* kLongerThan = "Das Kennwort ist länger als ";
constexpr const char* kBytes = " Bytes.";

// A line longer than this cannot become protocol::kPasswordLimit bytes: no character of the
// code page takes more than 3 UTF-8 bytes; one more for a CR before the LF.
constexpr std::size_t kMaxLineBytes = 3 * protocol::kPasswordLimit + 1;

EPasswordError TooLong() {
  return EPasswordError(kLongerThan + std::to_string(protocol::kPasswordLimit) + kBytes);
}

enum class TLineEnd { Ok, Empty, TooLong };

// Reads one line from fd byte by byte, so that nothing after it is consumed. Strips the LF
// and a CR before it. Empty when the source ended before its first byte.
TLineEnd ReadLine(int fd, std::string& line, int& error) {
  line.clear();
  bool sawByte = false;
  for (;;) {
    char byte = 0;
    const ssize_t got = ::read(fd, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = errno;
      return TLineEnd::Empty;
    }
    if (got == 0) break;
    sawByte = true;
    if (byte == '\n') break;
    if (line.size() >= kMaxLineBytes) return TLineEnd::TooLong;
    line += byte;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  error = 0;
  return sawByte ? TLineEnd::Ok : TLineEnd::Empty;
}

std::string LineOrThrow(int fd, const std::string& unreadable, const std::string& empty) {
  std::string line;
  int error = 0;
  switch (ReadLine(fd, line, error)) {
    case TLineEnd::TooLong:
      throw TooLong();
    case TLineEnd::Empty:
      throw EPasswordError(error != 0 ? unreadable + std::strerror(error) : empty);
    case TLineEnd::Ok:
      break;
  }
  return line;
}

std::string FromFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EPasswordError(kFileUnreadable + path + ": " + std::strerror(errno));
  try {
    std::string line = LineOrThrow(fd, kFileUnreadable + path + ": ", kFileEmpty + path);
    ::close(fd);
    return line;
  } catch (...) {
    ::close(fd);
    throw;
  }
}

// The terminal's settings while echo is off, so that a signal can put them back before the
// program ends by it.
int gEchoOffFd = -1;
termios gSavedTerminal{};

extern "C" void RestoreTerminalAndRaise(int signalNumber) {
  if (gEchoOffFd >= 0) ::tcsetattr(gEchoOffFd, TCSAFLUSH, &gSavedTerminal);
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

// Echo off on a terminal for the lifetime of the object; the signals that end a prompt put
// the old settings back too.
class TEchoOff {
 public:
  explicit TEchoOff(int fd) {
    if (::tcgetattr(fd, &gSavedTerminal) != 0) {
      throw EPasswordError(kTerminalFailed + std::string(std::strerror(errno)));
    }
    gEchoOffFd = fd;
    struct sigaction action {};
    action.sa_handler = RestoreTerminalAndRaise;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      ::sigaction(kSignals[i], &action, &oldActions_[i]);
    }
    termios quiet = gSavedTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    if (::tcsetattr(fd, TCSAFLUSH, &quiet) != 0) {
      const int error = errno;
      Restore();
      throw EPasswordError(kTerminalFailed + std::string(std::strerror(error)));
    }
  }
  ~TEchoOff() { Restore(); }
  TEchoOff(const TEchoOff&) = delete;
  TEchoOff& operator=(const TEchoOff&) = delete;

 private:
  static constexpr std::array<int, 4> kSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

  void Restore() {
    ::tcsetattr(gEchoOffFd, TCSAFLUSH, &gSavedTerminal);
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      ::sigaction(kSignals[i], &oldActions_[i], nullptr);
    }
    gEchoOffFd = -1;
  }

  std::array<struct sigaction, kSignals.size()> oldActions_{};
};

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // the prompt is a courtesy; reading still tells what happened
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::string FromTerminal() {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw EPasswordError(kNoTerminal);
  try {
    std::string line;
    {
      TEchoOff echoOff(fd);
      WriteAll(fd, kPrompt);
      line = LineOrThrow(fd, kTerminalFailed, kNothingTyped);
    }
    WriteAll(fd, "\n");
    ::close(fd);
    return line;
  } catch (...) {
    WriteAll(fd, "\n");
    ::close(fd);
    throw;
  }
}

}  // namespace

std::string PasswordBytes(std::string_view utf8) {
  if (utf8.find('\0') != std::string_view::npos) throw EPasswordError(kZeroByte);
  const auto bytes = win32::ToWindows1252(utf8);
  if (!bytes) throw EPasswordError(kNotEncodable);
  if (bytes->size() > protocol::kPasswordLimit) throw TooLong();
  return *bytes;
}

std::string ReadPassword(const TClientOptions& options) {
  switch (options.PasswordSource) {
    case TPasswordSource::Argument:
      return PasswordBytes(options.PasswordArgument);
    case TPasswordSource::File:
      return PasswordBytes(FromFile(options.PasswordArgument));
    case TPasswordSource::Stdin:
      return PasswordBytes(LineOrThrow(STDIN_FILENO, kStdinUnreadable, kStdinEmpty));
    case TPasswordSource::Terminal:
      break;
  }
  return PasswordBytes(FromTerminal());
}

}  // namespace client
