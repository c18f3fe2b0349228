// TDeadlineTimer over a timerfd watched by the event loop. Touches its descriptor and the
// armed moment.
#include "platform/vcl/DeadlineTimer.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/vcl/EventSource.h"
#include "platform/vcl/OSError.h"

namespace vcl {

namespace {

[[noreturn]] void RaiseErrno() {
  win32::SetLastError(win32::ErrorFromErrno(errno));
  RaiseLastOSError();
}

}  // namespace

TDeadlineTimer::TDeadlineTimer(std::function<void()> onDue) : onDue_(std::move(onDue)) {
  fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd_ < 0) RaiseErrno();
  watch_ = std::make_unique<TDescriptorWatch>(fd_, [this] { Expired(); });
}

TDeadlineTimer::~TDeadlineTimer() {
  watch_.reset();  // before its descriptor goes
  ::close(fd_);
}

void TDeadlineTimer::FireAt(TTime when) {
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch());
  // A zero time would disarm the timer: the earliest moment there is stands for "past".
  const std::int64_t ns = std::max<std::int64_t>(since.count(), 1);
  itimerspec spec{};
  spec.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
  spec.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
  if (::timerfd_settime(fd_, TFD_TIMER_ABSTIME, &spec, nullptr) < 0) RaiseErrno();
  armed_ = true;
  when_ = when;
}

void TDeadlineTimer::Cancel() {
  const itimerspec none{};
  ::timerfd_settime(fd_, 0, &none, nullptr);
  std::uint64_t expirations = 0;
  [[maybe_unused]] const ssize_t got = ::read(fd_, &expirations, sizeof expirations);
  armed_ = false;
}

void TDeadlineTimer::Expired() {
  std::uint64_t expirations = 0;
  // Nothing to read: cancelled or armed anew after the watch saw it readable.
  if (::read(fd_, &expirations, sizeof expirations) != sizeof expirations) return;
  armed_ = false;
  onDue_();
}

}  // namespace vcl
