// The application object: the Qt application under it, the message loop, and the one
// guard through which every handler of ours runs, so that no exception crosses a Qt frame.
#pragma once

#include <functional>
#include <memory>

#include "platform/vcl/Exception.h"

class QApplication;

namespace vcl {

// Root of everything that can be the sender of an event.
class TObject {
 public:
  virtual ~TObject() = default;
};

using TExceptionEvent = std::function<void(TObject* sender, const Exception& e)>;

class TApplication {
 public:
  // Creates the Qt application; exactly one may exist, reachable as vcl::Application.
  TApplication(int& argc, char** argv);
  ~TApplication();

  void Initialize();
  void SetOnException(TExceptionEvent handler) { onException_ = std::move(handler); }

  // Runs handler; any exception it throws goes to the exception handler and stops there.
  void Guard(TObject* sender, const std::function<void()>& handler);
  // Hands e to the installed handler; without one it is written to standard error.
  void HandleException(TObject* sender, const Exception& e);

  // The message loop: runs until the main window is closed; yields the exit code.
  int Run();
  // Delivers pending events without waiting (tests, and long device exchanges never call it).
  void ProcessMessages();

 private:
  std::unique_ptr<QApplication> qt_;
  TExceptionEvent onException_;
};

extern TApplication* Application;

}  // namespace vcl
