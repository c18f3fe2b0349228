// The application object: the Qt application under it, the message loop, and the one
// guard through which every handler of ours runs, so that no exception crosses a Qt frame.
// Qt Core only: the window's library hands in a widget application (vcl::WidgetApplication).
#pragma once

#include <functional>
#include <memory>

#include "platform/vcl/Exception.h"

class QCoreApplication;

namespace vcl {

// Root of everything that can be the sender of an event.
class TObject {
 public:
  virtual ~TObject() = default;
};

using TExceptionEvent = std::function<void(TObject* sender, const Exception& e)>;

class TApplication {
 public:
  // An event loop without a window system; exactly one application object may exist,
  // reachable as vcl::Application.
  TApplication(int& argc, char** argv);
  // Runs on the Qt application given, which must be the only one.
  explicit TApplication(std::unique_ptr<QCoreApplication> qt);
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // The handler every exception from a guarded handler goes to; yields the one it replaced.
  TExceptionEvent SetOnException(TExceptionEvent handler);

  // Runs handler; any exception it throws goes to the exception handler and stops there.
  void Guard(TObject* sender, const std::function<void()>& handler);
  // Hands e to the installed handler; without one it is written to standard error.
  void HandleException(TObject* sender, const Exception& e);

  // The message loop: runs until Quit (or, with a window, until the last window closed);
  // yields the exit code.
  int Run();
  // Ends Run with exitCode, also when it is asked before the loop runs: the loop then ends
  // with its first pass.
  void Quit(int exitCode);
  // Delivers pending events without waiting (tests, and long device exchanges never call it).
  void ProcessMessages();

 private:
  std::unique_ptr<QCoreApplication> qt_;
  TExceptionEvent onException_;
};

extern TApplication* Application;

}  // namespace vcl
