// The Qt application a window needs (a QApplication), for vcl::TApplication to run on.
#pragma once

#include <memory>

#include <QCoreApplication>

namespace vcl {

// The application quits when its last window closes.
std::unique_ptr<QCoreApplication> WidgetApplication(int& argc, char** argv);

}  // namespace vcl
