// Running a program of ours as a child of a test. Touches the child and the pipes to it.
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

namespace process {

namespace {

// Appends what fd holds; closes it (fd -1) at its end.
void AppendAvailable(int& fd, std::string& text) {
  // Reads only once per call: poll has announced data for one read, and a second one could block
  // on the empty pipe. Longer output arrives over several rounds, at most 4096 bytes each.
  char chunk[4096];
  const ssize_t got = ::read(fd, chunk, sizeof chunk);
  if (got > 0) {
    text.append(chunk, static_cast<std::size_t>(got));
  } else if (got == 0 || errno != EINTR) {
    ::close(fd);
    // The -1 makes poll skip this entry from now on and tells the waiting loops that the stream
    // has ended.
    fd = -1;
  }
}

void CloseIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// The pointers refer to the strings' own buffers, so the vector must not be changed while the
// result is in use. execv needs the null pointer at the end.
std::vector<char*> Argv(std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return argv;
}

int AwaitExit(pid_t pid, TClock::time_point deadline) {
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (TClock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      // The child has been killed and reaped at this point, so no zombie remains.
      return -1;
    }
    ::usleep(2000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Remaining(TClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
  // Fractions are cut off: with 0.4 ms left this gives 0, and poll returns at once.
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

TChildProcess::TChildProcess(std::vector<std::string> arguments, std::function<void()> idle)
    : idle_(std::move(idle)) {
  std::vector<char*> argv = Argv(arguments);
  int in[2], out[2], err[2];
  // With O_CLOEXEC the child loses the pipes' original descriptors at execv, while the copies made
  // by dup2 stay open. Otherwise the child would itself hold the write end of its standard input
  // and never see its end.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe";
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setsid();
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The parent keeps only the far ends. Its copies of the child's ends are closed above, since a
  // read reports the end of the output only when no writer is left.
  stdin_ = in[1];
  stdout_ = out[0];
  stderr_ = err[0];
  if (pid_ < 0) ADD_FAILURE() << "fork";
}

TChildProcess::~TChildProcess() {
  if (pid_ > 0) Finish();
}

void TChildProcess::WriteStdin(const std::string& text) const {
  ASSERT_EQ(::write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

void TChildProcess::CloseStdin() { CloseIfOpen(stdin_); }

void TChildProcess::ReadAvailable(TClock::time_point deadline) {
  pollfd entries[2] = {{stdout_, POLLIN, 0}, {stderr_, POLLIN, 0}};
  // With an idle function poll only looks and does not wait, so idle_ sets the pace; without one
  // it sleeps until output or the deadline.
  const int ready = ::poll(entries, 2, idle_ ? 0 : Remaining(deadline));
  if (ready <= 0) {
    if (idle_) idle_();
    return;
  }
  // Tests for any event, not just POLLIN: a closed pipe may report only POLLHUP, and the read must
  // still happen to see the end.
  if (entries[0].revents != 0) AppendAvailable(stdout_, collected_.out);
  if (entries[1].revents != 0) AppendAvailable(stderr_, collected_.err);
}

bool TChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = TClock::now() + timeout;
  // The text is searched before the time is checked, so output collected earlier counts even if
  // the deadline has passed.
  while (collected_.out.find(text) == std::string::npos) {
    if (stdout_ < 0 || TClock::now() >= deadline) return false;
    ReadAvailable(deadline);
  }
  return true;
}

TResult TChildProcess::Finish(std::chrono::milliseconds timeout) {
  const auto deadline = TClock::now() + timeout;
  while ((stdout_ >= 0 || stderr_ >= 0) && TClock::now() < deadline) ReadAvailable(deadline);
  // Reading to the end comes first, because a child blocked on a full pipe could not exit. Both
  // steps share one deadline. A child that reads its input to the end needs CloseStdin before this
  // call.
  collected_.exitCode = AwaitExit(pid_, deadline);
  // Marks the child as done, so the destructor does not wait for it a second time.
  pid_ = -1;
  CloseStdin();
  CloseIfOpen(stdout_);
  CloseIfOpen(stderr_);
  return std::move(collected_);
}

}  // namespace process
