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

using namespace detail;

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
    state_->Wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state_->Wake < 0) ThrowErrno("eventfd");
    OpenLine();
  } catch (...) {
    CloseIfOpen(state_->Wake);
    delete state_;
    throw;
  }
}

TDeviceSimulator::~TDeviceSimulator() {
  CloseLine();
  CloseIfOpen(state_->Wake);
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
    state_->Master = master;
    state_->Slave = slave;
    state_->Thread = StartWithSignalsBlocked([state = state_] { Serve(*state); });
    std::lock_guard lock(state_->Mutex);
    state_->DevicePath = std::move(path);
  } catch (...) {
    state_->Master = state_->Slave = -1;
    CloseIfOpen(slave);
    CloseIfOpen(master);
    throw;
  }
}

void TDeviceSimulator::CloseLine() {
  if (!state_->Thread.joinable()) return;
  std::uint64_t one = 1;
  // An eventfd counter cannot overflow from a single write; the thread polls it everywhere.
  [[maybe_unused]] ssize_t written = ::write(state_->Wake, &one, sizeof one);
  state_->Thread.join();
  std::uint64_t count = 0;
  [[maybe_unused]] ssize_t taken = ::read(state_->Wake, &count, sizeof count);  // for the next
  CloseIfOpen(state_->Slave);
  CloseIfOpen(state_->Master);
  std::lock_guard lock(state_->Mutex);
  state_->DevicePath.clear();
  state_->AwaitingOutputByte = false;
}

std::string TDeviceSimulator::DevicePath() const {
  std::lock_guard lock(state_->Mutex);
  return state_->DevicePath;
}

void TDeviceSimulator::HangUp() { CloseLine(); }

void TDeviceSimulator::ComeBack() {
  if (state_->Thread.joinable()) return;
  {
    std::lock_guard lock(state_->Mutex);
    state_->Outputs = 0;
  }
  OpenLine();
}

bool TDeviceSimulator::HungUp() const { return !state_->Thread.joinable(); }

void TDeviceSimulator::SetInputs(std::uint8_t inputs) {
  std::lock_guard lock(state_->Mutex);
  state_->Inputs = inputs;
}

void TDeviceSimulator::SetAnalog(int channel, std::uint8_t value) {
  CheckChannel(channel);
  std::lock_guard lock(state_->Mutex);
  state_->Analog[channel] = value;
}

void TDeviceSimulator::SetVersion(std::uint8_t version) {
  std::lock_guard lock(state_->Mutex);
  state_->Version = version;
}

void TDeviceSimulator::SetSilent(bool silent) {
  std::lock_guard lock(state_->Mutex);
  state_->Silent = silent;
}

void TDeviceSimulator::SetReplyDelay(std::chrono::milliseconds delay) {
  if (delay.count() < 0) throw std::invalid_argument("reply delay must not be negative");
  std::lock_guard lock(state_->Mutex);
  state_->ReplyDelay = delay;
}

void TDeviceSimulator::DropReplies(int answered, int dropped) {
  std::lock_guard lock(state_->Mutex);
  state_->RepliesBeforeDrop = answered;
  state_->DroppedReplies = dropped;
}

void TDeviceSimulator::SetStrayAfterReply(std::chrono::microseconds after, std::uint8_t byte) {
  std::lock_guard lock(state_->Mutex);
  state_->StrayAfter = after;
  state_->StrayByte = byte;
}

void TDeviceSimulator::DelayNextReplies(int count, std::chrono::milliseconds delay) {
  if (count < 0 || delay.count() < 0) throw std::invalid_argument("count and delay >= 0");
  std::lock_guard lock(state_->Mutex);
  state_->LateReplies = count;
  state_->LateDelay = delay;
}

void TDeviceSimulator::SetPaced(bool paced) {
  std::lock_guard lock(state_->Mutex);
  state_->Paced = paced;
}

bool TDeviceSimulator::Paced() const {
  std::lock_guard lock(state_->Mutex);
  return state_->Paced;
}

std::uint8_t TDeviceSimulator::Inputs() const {
  std::lock_guard lock(state_->Mutex);
  return state_->Inputs;
}

std::uint8_t TDeviceSimulator::Analog(int channel) const {
  CheckChannel(channel);
  std::lock_guard lock(state_->Mutex);
  return state_->Analog[channel];
}

std::uint8_t TDeviceSimulator::Outputs() const {
  std::lock_guard lock(state_->Mutex);
  return state_->Outputs;
}

std::uint8_t TDeviceSimulator::Version() const {
  std::lock_guard lock(state_->Mutex);
  return state_->Version;
}

bool TDeviceSimulator::Silent() const {
  std::lock_guard lock(state_->Mutex);
  return state_->Silent;
}

std::chrono::milliseconds TDeviceSimulator::ReplyDelay() const {
  std::lock_guard lock(state_->Mutex);
  return state_->ReplyDelay;
}

std::vector<std::uint8_t> TDeviceSimulator::Received() const {
  std::lock_guard lock(state_->Mutex);
  return state_->Received;
}

void TDeviceSimulator::ClearReceived() {
  std::lock_guard lock(state_->Mutex);
  state_->Received.clear();
}

bool TDeviceSimulator::WaitForReceived(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->Mutex);
  return state_->Changed.wait_for(lock, timeout, [&] { return state_->Received.size() >= count; });
}

std::vector<std::uint8_t> TDeviceSimulator::Sent() const {
  std::lock_guard lock(state_->Mutex);
  return state_->Sent;
}

bool TDeviceSimulator::WaitForSent(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->Mutex);
  return state_->Changed.wait_for(lock, timeout, [&] { return state_->Sent.size() >= count; });
}

void TDeviceSimulator::SetOnEvent(std::function<void(const std::string&)> onEvent) {
  std::lock_guard lock(state_->Mutex);
  state_->OnEvent = std::move(onEvent);
}

}  // namespace sim
