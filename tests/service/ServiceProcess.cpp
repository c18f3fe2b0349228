// The service under test as a child process: fork and exec with a cleaned environment, pipes
// for its output, signals and reaping. Touches only the child it started.
#include "ServiceProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

// Runs the server in a forked child and collects its output through two non-blocking pipes. No
// thread reads them: output reaches lines_ and errors_ only while a test calls one of the waiting
// methods. WaitForLines and WaitExit alternate between Reaped, which stores the exit code and
// drains the pipes, and Read, which sleeps in poll. Once exitCode_ is set, the pid is neither
// signalled nor waited for again, since the system may have given it to another process.
extern char** environ;

namespace servicetest {

namespace {

using TClock = std::chrono::steady_clock;

// A window system: never handed down, not even by a test's options, so that a service that
// came to need one would fail here.
const char* const kWindowSystem[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM",
                                     "XDG_SESSION_TYPE"};
// What a service manager hands a service, and HOME, which names a default port directory:
// only where a test's options give them.
const char* const kGivenOnly[] = {"NOTIFY_SOCKET", "JOURNAL_STREAM", "CREDENTIALS_DIRECTORY",
                                  "LISTEN_FDS", "HOME"};

template <std::size_t N>
bool Names(const char* const (&names)[N], const std::string& entry) {
  for (const char* name : names) {
    // With the "=" in the prefix, HOME matches "HOME=/x" but not "HOMEDIR=/x".
    const std::string prefix = std::string(name) + "=";
    if (entry.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

// Never negative, because poll would take that as waiting without limit. A rest below one
// millisecond is cut to 0.
int Remaining(TClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

const char* ServerPath() { return KESTRION_SERVER_PATH; }

TServiceProcess::TServiceProcess(const std::vector<std::string>& arguments,
                                 const TProcessOptions& options) {
  int outPipe[2];
  int errPipe[2];
  // Close-on-exec keeps the original pipe ends out of the program; dup2 clears the flag on its
  // copies, so the child's standard output and error survive exec.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return;
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!Names(kWindowSystem, *entry) && !Names(kGivenOnly, *entry)) {
      environment.emplace_back(*entry);
    }
  }
  for (const std::string& extra : options.Environment) {
    if (!Names(kWindowSystem, extra)) environment.push_back(extra);
  }
  if (options.JournalStdout) {
    struct stat status {};
    ::fstat(outPipe[1], &status);
    // Device and inode of the very pipe that becomes the child's standard output, so the program
    // can compare them with its own descriptor.
    environment.push_back("JOURNAL_STREAM=" + std::to_string(status.st_dev) + ":" +
                          std::to_string(status.st_ino));
  }
  std::vector<std::string> command = options.Prefix;
  command.emplace_back(ServerPath());
  command.insert(command.end(), arguments.begin(), arguments.end());

  std::vector<char*> argv;
  // These pointers lead into the strings of command, which must not change from here until exec.
  // Both arrays are built before the fork, so the child allocates nothing.
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_ = ::fork();
  // When exec fails, _exit ends the child without running the test program's exit handlers, and
  // WaitExit reports 127.
  if (pid_ == 0) {
    ::dup2(outPipe[1], STDOUT_FILENO);
    ::dup2(errPipe[1], STDERR_FILENO);
    const int devNull = ::open("/dev/null", O_RDONLY);
    ::dup2(devNull, STDIN_FILENO);
    // A program that aborts, or is killed at the end of a test, leaves no core file behind.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  // Only the read ends stay open here, so end of file can arrive once the child's side is closed.
  // They must not block: Read loops until a pipe yields nothing more.
  out_ = outPipe[0];
  err_ = errPipe[0];
  ::fcntl(out_, F_SETFL, O_NONBLOCK);
  ::fcntl(err_, F_SETFL, O_NONBLOCK);
}

TServiceProcess::~TServiceProcess() {
  if (pid_ > 0 && !exitCode_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
}

void TServiceProcess::Signal(int signal) const {
  if (pid_ > 0 && !exitCode_) ::kill(pid_, signal);
}

void TServiceProcess::Read(std::chrono::milliseconds timeout) {
  pollfd entries[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  // A hang-up also wakes poll, so after the child's side has closed this returns at once instead
  // of using up the timeout.
  const int ready = ::poll(entries, 2, static_cast<int>(timeout.count()));
  if (ready <= 0) return;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(out_, buffer, sizeof buffer);
    if (got <= 0) break;
    partial_.append(buffer, static_cast<std::size_t>(got));
  }
  // From "ab\ncd" the line "ab" is stored and "cd" waits for its line break. An unfinished last
  // line therefore appears neither in Lines nor in Output.
  for (std::size_t end; (end = partial_.find('\n')) != std::string::npos;) {
    lines_.push_back(partial_.substr(0, end));
    partial_.erase(0, end + 1);
  }
  for (;;) {
    const ssize_t got = ::read(err_, buffer, sizeof buffer);
    if (got <= 0) break;
    errors_.append(buffer, static_cast<std::size_t>(got));
  }
}

bool TServiceProcess::WaitForLine(const std::string& text, std::chrono::milliseconds timeout) {
  return WaitForLines(text, 1, timeout);
}

bool TServiceProcess::WaitForLines(const std::string& text, int count,
                                   std::chrono::milliseconds timeout) {
  const auto deadline = TClock::now() + timeout;
  for (;;) {
    // Counted before the deadline is checked, and over everything read so far: a line that came
    // before the call satisfies it at once.
    if (CountLines(text) >= count) return true;
    if (TClock::now() >= deadline || exitCode_) return false;
    // Once it is gone, what it wrote last is still in the pipe: one more read, then stop.
    if (Reaped()) continue;
    Read(std::chrono::milliseconds(std::min(Remaining(deadline), 50)));
  }
}

bool TServiceProcess::Reaped() {
  if (exitCode_) return true;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
  // A process killed by SIGABRT, signal 6, yields 134.
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  Read(0ms);
  Read(0ms);
  return true;
}

int TServiceProcess::CountLines(const std::string& text) const {
  int count = 0;
  // Adds 0 or 1 for a line, however often text occurs in it.
  for (const std::string& line : lines_) count += line.find(text) != std::string::npos;
  return count;
}

std::string TServiceProcess::Output() const {
  std::string all;
  for (const std::string& line : lines_) all += line + "\n";
  return all + "--- standard error:\n" + errors_;
}

std::optional<int> TServiceProcess::WaitExit(std::chrono::milliseconds timeout) {
  const auto deadline = TClock::now() + timeout;
  while (!Reaped()) {
    if (TClock::now() >= deadline) return std::nullopt;
    // Reading while waiting keeps the child from blocking on a full pipe and so never reaching its
    // exit.
    Read(std::chrono::milliseconds(std::min(Remaining(deadline), 10)));
  }
  return exitCode_;
}

void TServiceProcess::ReadFor(std::chrono::milliseconds duration) {
  const auto deadline = TClock::now() + duration;
  while (TClock::now() < deadline) Read(std::chrono::milliseconds(Remaining(deadline)));
}

std::string TServiceProcess::Message(const std::string& line) {
  // Cuts at the first blank and returns a line without one whole. It fits stamped lines only:
  // "<6>WinSock wurde initialisiert." would lose its first word.
  const auto blank = line.find(' ');
  return blank == std::string::npos ? line : line.substr(blank + 1);
}

}  // namespace servicetest
