// Signals as events of the event loop: the handler only writes the signal's number into a
// pipe, and the loop reads it and runs the program's reaction under the application's guard.
// One watch at a time; it does not decide what a signal means.
#pragma once

#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace service {

class TSignalWatch {
 public:
  // Catches these signals from now on; what arrives before Listen waits in the pipe.
  explicit TSignalWatch(std::vector<int> caught);
  // Gives the signals back to their default action.
  ~TSignalWatch();
  TSignalWatch(const TSignalWatch&) = delete;
  TSignalWatch& operator=(const TSignalWatch&) = delete;

  // Delivers each caught signal to handler on the event loop; needs the application object.
  void Listen(std::function<void(int signal)> handler);

  // "SIGTERM" and the like, for the log.
  static const char* Name(int signal);

 private:
  void Drain();

  std::vector<int> signals_;
  std::function<void(int)> handler_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace service
