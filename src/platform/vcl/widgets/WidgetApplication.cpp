// The widget application: QApplication, which brings the window system with it.
#include "platform/vcl/widgets/WidgetApplication.h"

#include <QApplication>

namespace vcl {

std::unique_ptr<QCoreApplication> WidgetApplication(int& argc, char** argv) {
  auto application = std::make_unique<QApplication>(argc, argv);
  QApplication::setQuitOnLastWindowClosed(true);
  return application;
}

}  // namespace vcl
