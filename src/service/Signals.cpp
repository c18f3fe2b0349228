// The self-pipe behind TSignalWatch: written by the signal handler (write is async-signal-
// safe), read on the event loop. Touches the process's signal dispositions and the pipe.
#include "service/Signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <QSocketNotifier>

#include "platform/vcl/Application.h"

namespace service {

namespace {

int gPipe[2] = {-1, -1};  // read end, write end; one watch at a time

void OnSignal(int signal) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  // A full pipe drops the signal: dozens of the same kind are already waiting.
  [[maybe_unused]] const ssize_t ignored = ::write(gPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

TSignalWatch::TSignalWatch(std::vector<int> caught) : signals_(std::move(caught)) {
  if (gPipe[0] >= 0) throw std::logic_error("only one signal watch may exist");
  if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESTART;
  ::sigemptyset(&action.sa_mask);
  for (int signal : signals_) ::sigaction(signal, &action, nullptr);
}

TSignalWatch::~TSignalWatch() {
  notifier_.reset();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  ::sigemptyset(&action.sa_mask);
  for (int signal : signals_) ::sigaction(signal, &action, nullptr);
  ::close(gPipe[0]);
  ::close(gPipe[1]);
  gPipe[0] = gPipe[1] = -1;
}

void TSignalWatch::Listen(std::function<void(int signal)> handler) {
  handler_ = std::move(handler);
  notifier_ = std::make_unique<QSocketNotifier>(gPipe[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Drain(); });
}

void TSignalWatch::Drain() {
  unsigned char byte = 0;
  while (::read(gPipe[0], &byte, 1) == 1) {
    const int signal = byte;
    vcl::Application->Guard(nullptr, [this, signal] { handler_(signal); });
  }
}

const char* TSignalWatch::Name(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "?";
  }
}

}  // namespace service
