// TDeviceSimulator's set-up and tear-down of the pseudo-terminal pair and its thread, and the
// thread-safe access to the device's values. Touches the descriptors and the guarded state.
#include "sim/DeviceSimulator.h"

#include <cerrno>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include "sim/DeviceSimulatorState.h"

namespace sim {
namespace {

[[noreturn]] void ThrowErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

void CloseIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int OpenMaster() {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) ThrowErrno("posix_openpt");
  if (::fcntl(master, F_SETFD, FD_CLOEXEC) < 0 || ::grantpt(master) < 0 || ::unlockpt(master) < 0) {
    int error = errno;
    ::close(master);
    errno = error;
    ThrowErrno("pseudo-terminal set-up");
  }
  return master;
}

std::string SlavePath(int master) {
  char path[128];
  if (int error = ::ptsname_r(master, path, sizeof path); error != 0) {
    errno = error;
    ThrowErrno("ptsname_r");
  }
  return path;
}

// Raw at once: until the server sets its own line, nothing may be echoed or translated.
void MakeRaw(int slave) {
  termios settings{};
  if (::tcgetattr(slave, &settings) < 0) ThrowErrno("tcgetattr");
  ::cfmakeraw(&settings);
  if (::tcsetattr(slave, TCSANOW, &settings) < 0) ThrowErrno("tcsetattr");
}

void MakeNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) ThrowErrno("fcntl O_NONBLOCK");
}

// The thread takes no signals: a program's handlers run on its own threads.
std::thread StartWithSignalsBlocked(std::function<void()> body) {
  sigset_t all, previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  std::thread thread;
  try {
    thread = std::thread(std::move(body));
  } catch (...) {
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    throw;
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return thread;
}

void CheckChannel(int channel) {
  if (channel < 0 || channel > 1) throw std::out_of_range("analog channel must be 0 or 1");
}

}  // namespace

TDeviceSimulator::TDeviceSimulator() : state_(new TState) {
  try {
    state_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state_->wake < 0) ThrowErrno("eventfd");
    OpenLine();
  } catch (...) {
    CloseIfOpen(state_->wake);
    delete state_;
    throw;
  }
}

TDeviceSimulator::~TDeviceSimulator() {
  CloseLine();
  CloseIfOpen(state_->wake);
  delete state_;
}

void TDeviceSimulator::OpenLine() {
  int master = -1;
  int slave = -1;
  try {
    master = OpenMaster();
    std::string path = SlavePath(master);
    slave = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) ThrowErrno("open pseudo-terminal slave");
    MakeRaw(slave);
    MakeNonBlocking(master);
    state_->master = master;
    state_->slave = slave;
    state_->thread = StartWithSignalsBlocked([state = state_] { Serve(*state); });
    std::lock_guard lock(state_->mutex);
    state_->devicePath = std::move(path);
  } catch (...) {
    state_->master = state_->slave = -1;
    CloseIfOpen(slave);
    CloseIfOpen(master);
    throw;
  }
}

void TDeviceSimulator::CloseLine() {
  if (!state_->thread.joinable()) return;
  std::uint64_t one = 1;
  // An eventfd counter cannot overflow from a single write; the thread polls it everywhere.
  [[maybe_unused]] ssize_t written = ::write(state_->wake, &one, sizeof one);
  state_->thread.join();
  std::uint64_t count = 0;
  [[maybe_unused]] ssize_t taken = ::read(state_->wake, &count, sizeof count);  // for the next
  CloseIfOpen(state_->slave);
  CloseIfOpen(state_->master);
  std::lock_guard lock(state_->mutex);
  state_->devicePath.clear();
  state_->awaitingOutputByte = false;
}

std::string TDeviceSimulator::DevicePath() const {
  std::lock_guard lock(state_->mutex);
  return state_->devicePath;
}

void TDeviceSimulator::HangUp() { CloseLine(); }

void TDeviceSimulator::ComeBack() {
  if (state_->thread.joinable()) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->outputs = 0;
  }
  OpenLine();
}

bool TDeviceSimulator::HungUp() const { return !state_->thread.joinable(); }

void TDeviceSimulator::SetInputs(std::uint8_t inputs) {
  std::lock_guard lock(state_->mutex);
  state_->inputs = inputs;
}

void TDeviceSimulator::SetAnalog(int channel, std::uint8_t value) {
  CheckChannel(channel);
  std::lock_guard lock(state_->mutex);
  state_->analog[channel] = value;
}

void TDeviceSimulator::SetVersion(std::uint8_t version) {
  std::lock_guard lock(state_->mutex);
  state_->version = version;
}

void TDeviceSimulator::SetSilent(bool silent) {
  std::lock_guard lock(state_->mutex);
  state_->silent = silent;
}

void TDeviceSimulator::SetReplyDelay(std::chrono::milliseconds delay) {
  if (delay.count() < 0) throw std::invalid_argument("reply delay must not be negative");
  std::lock_guard lock(state_->mutex);
  state_->replyDelay = delay;
}

void TDeviceSimulator::DelayNextReplies(int count, std::chrono::milliseconds delay) {
  if (count < 0 || delay.count() < 0) throw std::invalid_argument("count and delay >= 0");
  std::lock_guard lock(state_->mutex);
  state_->lateReplies = count;
  state_->lateDelay = delay;
}

void TDeviceSimulator::SetPaced(bool paced) {
  std::lock_guard lock(state_->mutex);
  state_->paced = paced;
}

bool TDeviceSimulator::Paced() const {
  std::lock_guard lock(state_->mutex);
  return state_->paced;
}

std::uint8_t TDeviceSimulator::Inputs() const {
  std::lock_guard lock(state_->mutex);
  return state_->inputs;
}

std::uint8_t TDeviceSimulator::Analog(int channel) const {
  CheckChannel(channel);
  std::lock_guard lock(state_->mutex);
  return state_->analog[channel];
}

std::uint8_t TDeviceSimulator::Outputs() const {
  std::lock_guard lock(state_->mutex);
  return state_->outputs;
}

std::uint8_t TDeviceSimulator::Version() const {
  std::lock_guard lock(state_->mutex);
  return state_->version;
}

bool TDeviceSimulator::Silent() const {
  std::lock_guard lock(state_->mutex);
  return state_->silent;
}

std::chrono::milliseconds TDeviceSimulator::ReplyDelay() const {
  std::lock_guard lock(state_->mutex);
  return state_->replyDelay;
}

std::vector<std::uint8_t> TDeviceSimulator::Received() const {
  std::lock_guard lock(state_->mutex);
  return state_->received;
}

void TDeviceSimulator::ClearReceived() {
  std::lock_guard lock(state_->mutex);
  state_->received.clear();
}

bool TDeviceSimulator::WaitForReceived(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->received.size() >= count; });
}

std::vector<std::uint8_t> TDeviceSimulator::Sent() const {
  std::lock_guard lock(state_->mutex);
  return state_->sent;
}

bool TDeviceSimulator::WaitForSent(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->sent.size() >= count; });
}

void TDeviceSimulator::SetOnEvent(std::function<void(const std::string&)> onEvent) {
  std::lock_guard lock(state_->mutex);
  state_->onEvent = std::move(onEvent);
}

}  // namespace sim
