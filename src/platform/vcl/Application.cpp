// The application object: the Qt application, the message loop and the exception guard.
// Touches the installed exception handler only.
#include "platform/vcl/Application.h"

#include <cstdio>
#include <stdexcept>

#include <QApplication>

namespace vcl {

TApplication* Application = nullptr;

TApplication::TApplication(int& argc, char** argv)
    : qt_(std::make_unique<QApplication>(argc, argv)) {
  if (Application != nullptr) throw std::logic_error("only one application object may exist");
  Application = this;
}

TApplication::~TApplication() { Application = nullptr; }

void TApplication::Initialize() { QApplication::setQuitOnLastWindowClosed(true); }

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

int TApplication::Run() { return QApplication::exec(); }

void TApplication::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

}  // namespace vcl
