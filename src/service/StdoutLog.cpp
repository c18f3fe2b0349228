// Writes the log lines to descriptor 1 directly, one write per line, so that nothing waits in
// a buffer and a service manager sees each line when it happens. Touches standard output.
#include "service/StdoutLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace service {

namespace {

bool IsJournal(int descriptor) {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) return false;
  return status.st_dev == device && status.st_ino == inode;
}

std::string SeverityPrefix(TSeverity severity) {
  std::string prefix = "<";
  prefix += std::to_string(static_cast<int>(severity));
  prefix += '>';
  return prefix;
}

// One line, whole: a message with a line break inside would become two journal entries.
void WriteLine(int descriptor, const std::string& prefix, const std::string& text) {
  std::string out = prefix;
  for (char c : text) out += (c == '\r' || c == '\n') ? ' ' : c;
  out += '\n';
  std::size_t written = 0;
  while (written < out.size()) {
    const ssize_t got = ::write(descriptor, out.data() + written, out.size() - written);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;  // nobody reads the stream any more: the log goes on without it
    written += static_cast<std::size_t>(got);
  }
}

}  // namespace

TStdoutLog::TStdoutLog() : toJournal_(IsJournal(STDOUT_FILENO)) {}

std::string TStdoutLog::TimeStamp(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  const auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  char offset[8];
  std::strftime(offset, sizeof offset, "%z", &local);  // +0100
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "%s.%03lld%.3s:%.2s", date,
                static_cast<long long>(milliseconds < 0 ? milliseconds + 1000 : milliseconds),
                offset, offset + 3);
  return stamp;
}

void TStdoutLog::Write(const TLogLine& line) const {
  WriteLine(STDOUT_FILENO,
            toJournal_ ? SeverityPrefix(line.Severity)
                       : TimeStamp(std::chrono::system_clock::now()) + " ",
            line.Text);
}

void WriteStartError(const std::string& line) {
  WriteLine(STDERR_FILENO, IsJournal(STDERR_FILENO) ? SeverityPrefix(TSeverity::Error) : "", line);
}

}  // namespace service
