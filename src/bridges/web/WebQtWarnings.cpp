// The message handler in front of the one before it. Touches nothing but Qt's messages.
#include "bridges/web/WebQtWarnings.h"

#include <QString>
#include <QtGlobal>

namespace web {

namespace {

QtMessageHandler previous = nullptr;

void Filter(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && message.startsWith(QLatin1String("QIODevice::peek (")) &&
      message.endsWith(QLatin1String("): device not open"))) {
    return;
  }
  if (previous != nullptr) previous(type, context, message);
}

}  // namespace

void DropClosedSocketPeekWarnings() {
  static const bool installed = [] {
    previous = qInstallMessageHandler(Filter);
    return true;
  }();
  (void)installed;
}

}  // namespace web
