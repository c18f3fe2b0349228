// TChildProcess: one of our programs (kestrion-client, kestrion-sim) run by a test as a child
// with pipes for its standard streams, in a session of its own, so that it has no terminal, as
// in CI. Every wait ends by its deadline; a child still running then is killed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace process {

using TClock = std::chrono::steady_clock;

// Generous: the child may run under the sanitizers.
inline constexpr std::chrono::milliseconds kChildWait{10000};

struct TResult {
  int exitCode = -1;  // -1: it had to be killed, or a signal ended it
  std::string out;
  std::string err;
};

class TChildProcess {
 public:
  // arguments[0] is the program's path. idle runs between looks at the child's streams while
  // a wait goes on (a window in this process pumps its events there); empty: the waits block.
  explicit TChildProcess(std::vector<std::string> arguments, std::function<void()> idle = {});
  ~TChildProcess();  // Finish, unless done
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  void WriteStdin(const std::string& text) const;
  void CloseStdin();
  // Reads the child's output until its standard output holds text; false after timeout or
  // when the child closed its output first. What was read stays for Finish.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout = kChildWait);
  // Waits for the end of the child (killing it after timeout) and collects all its output.
  TResult Finish(std::chrono::milliseconds timeout = kChildWait);

 private:
  // One look at the streams, waiting at most until deadline (or once, with idle).
  void ReadAvailable(TClock::time_point deadline);

  std::function<void()> idle_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int stderr_ = -1;
  TResult collected_;  // output read so far
};

// The arguments as execv takes them; they must outlive the result.
std::vector<char*> Argv(std::vector<std::string>& arguments);
// The exit code of pid once it ends; -1 after killing it at deadline, or for a signal.
int AwaitExit(pid_t pid, TClock::time_point deadline);
// Milliseconds until deadline for poll(), 0 once it has passed.
int Remaining(TClock::time_point deadline);

}  // namespace process
