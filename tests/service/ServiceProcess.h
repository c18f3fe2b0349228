// TServiceProcess: the built kestrion-server as a process of its own, with its standard output
// and standard error read through pipes. Every wait ends by its deadline; the destructor kills
// and reaps a process that is still running.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace servicetest {

using namespace std::chrono_literals;

// Generous: the program may run under the sanitizers.
inline constexpr std::chrono::milliseconds kWait = 10s;

struct TProcessOptions {
  std::vector<std::string> Environment;  // NAME=VALUE, on top of a cleaned copy of the test's
  std::vector<std::string> Prefix;       // runs the program through this (setpriv ...)
  bool JournalStdout = false;            // $JOURNAL_STREAM names the output pipe, as systemd would
};

class TServiceProcess {
 public:
  // arguments: without the program's name. The child gets no display and no
  // QT_QPA_PLATFORM, whatever options say, and no systemd variables and HOME unless options
  // give them.
  explicit TServiceProcess(const std::vector<std::string>& arguments,
                           const TProcessOptions& options = {});
  ~TServiceProcess();
  TServiceProcess(const TServiceProcess&) = delete;
  TServiceProcess& operator=(const TServiceProcess&) = delete;

  pid_t Pid() const { return pid_; }
  void Signal(int signal) const;

  // Waits until a line of standard output contains text; false on time-out or at its end.
  bool WaitForLine(const std::string& text, std::chrono::milliseconds timeout = kWait);
  // The same for count such lines in all.
  bool WaitForLines(const std::string& text, int count, std::chrono::milliseconds timeout = kWait);
  // The lines of standard output read so far, and the count of those containing text.
  const std::vector<std::string>& Lines() const { return lines_; }
  int CountLines(const std::string& text) const;
  std::string Output() const;  // the lines joined, for failure messages
  const std::string& Errors() const { return errors_; }

  // The exit code (128 + n for signal n); nothing when it still runs after timeout.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout = kWait);
  // Reads what arrives for duration.
  void ReadFor(std::chrono::milliseconds duration);

  // The text of a log line behind its time stamp.
  static std::string Message(const std::string& line);

 private:
  // Reads what the pipes hold, waiting at most timeout for the first bytes.
  void Read(std::chrono::milliseconds timeout);
  // True once the process has ended; then its exit code is kept and its last output read.
  bool Reaped();

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string partial_;  // standard output after its last line break
  std::vector<std::string> lines_;
  std::string errors_;
  std::optional<int> exitCode_;
};

// The built program.
const char* ServerPath();

}  // namespace servicetest
