// TPaintPacer: brings a widget up to date at most once per frame while changes stream in, so
// that a burst of events (a thousand logins, a flood of commands) is not held up by layout and
// painting after each one. The first change after a quiet frame is shown with the next pass
// of the event loop; the ones that follow within the frame, together at its end. What the
// program's own objects hold is current at once; only the widget lags, by a frame at most.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

class QTimer;

namespace vcl {

class TPaintPacer {
 public:
  static constexpr std::chrono::milliseconds kFrame{40};

  // refresh brings the widget up to date; it runs on the window's thread under the
  // application's guard (when there is an application object).
  explicit TPaintPacer(std::function<void()> refresh);
  ~TPaintPacer();
  TPaintPacer(const TPaintPacer&) = delete;
  TPaintPacer& operator=(const TPaintPacer&) = delete;

  // Something changed: refresh with the next pass, or at the end of the current frame.
  void Changed();
  bool Pending() const;

 private:
  void Refresh();

  std::function<void()> refresh_;
  std::unique_ptr<QTimer> timer_;  // single shot, running while a refresh is due
  std::chrono::steady_clock::time_point lastRefresh_{};
};

}  // namespace vcl
