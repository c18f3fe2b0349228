// TDeadlineTimer: a one-shot event on the window's thread at a moment given to the
// microsecond, where TTimer counts whole milliseconds: what paces writes to a serial line whose
// characters take 0.57 ms each. Does not repeat; FireAt arms it anew.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace vcl {

class TDescriptorWatch;

class TDeadlineTimer {
 public:
  using TTime = std::chrono::steady_clock::time_point;

  // onDue runs under the application's guard; it may arm the timer again. Raises the
  // operating system's error when no timer can be made.
  explicit TDeadlineTimer(std::function<void()> onDue);
  ~TDeadlineTimer();
  TDeadlineTimer(const TDeadlineTimer&) = delete;
  TDeadlineTimer& operator=(const TDeadlineTimer&) = delete;

  // Fires once at when, replacing any earlier moment; a moment past fires with the next pass
  // of the event loop.
  void FireAt(TTime when);
  void Cancel();
  bool Armed() const { return armed_; }
  TTime When() const { return when_; }  // meaningful while armed

 private:
  void Expired();

  int fd_ = -1;  // a timerfd on the monotonic clock, which steady_clock reads
  std::unique_ptr<TDescriptorWatch> watch_;
  std::function<void()> onDue_;
  bool armed_ = false;
  TTime when_{};
};

}  // namespace vcl
