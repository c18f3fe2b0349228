// The application object: the Qt application, the message loop and the exception guard.
// Touches the installed exception handler only.
#include "platform/vcl/Application.h"

#include <cstdio>
#include <stdexcept>

#include <QCoreApplication>
#include <QTimer>

namespace vcl {

TApplication* Application = nullptr;

TApplication::TApplication(int& argc, char** argv)
    : TApplication(std::make_unique<QCoreApplication>(argc, argv)) {}

TApplication::TApplication(std::unique_ptr<QCoreApplication> qt) : qt_(std::move(qt)) {
  if (Application != nullptr) throw std::logic_error("only one application object may exist");
  Application = this;
}

TApplication::~TApplication() { Application = nullptr; }

TExceptionEvent TApplication::SetOnException(TExceptionEvent handler) {
  std::swap(onException_, handler);
  return handler;
}

void TApplication::Guard(TObject* sender, const std::function<void()>& handler) {
  try {
    handler();
  } catch (const Exception& e) {
    HandleException(sender, e);
  } catch (const std::exception& e) {
    HandleException(sender, Exception(e.what()));
  }
}

void TApplication::HandleException(TObject* sender, const Exception& e) {
  if (onException_) {
    // The handler itself must not let an exception out into Qt either.
    try {
      onException_(sender, e);
      return;
    } catch (const std::exception& inner) {
      std::fprintf(stderr, "%s\n", inner.what());
    }
  }
  std::fprintf(stderr, "%s\n", e.Message().c_str());
}

int TApplication::Run() { return QCoreApplication::exec(); }

void TApplication::Quit(int exitCode) {
  // QCoreApplication::exit does nothing while no loop runs: the request waits in the queue
  // for the loop's first pass instead.
  QTimer::singleShot(0, qt_.get(), [exitCode] { QCoreApplication::exit(exitCode); });
}

void TApplication::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

}  // namespace vcl
