// Posted messages: one Qt event per message, all through one dispatcher object so that they
// keep their posting order. Touches the table of registered message targets and the count of
// messages posted and not yet delivered or dropped.
#include "platform/vcl/Messages.h"

#include <unordered_map>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include "platform/vcl/Application.h"

namespace vcl {

namespace {

const QEvent::Type kPostedMessageEvent = static_cast<QEvent::Type>(QEvent::User + 1);

std::size_t waitingMessages = 0;

class TPostedMessage : public QEvent {
 public:
  TPostedMessage(HWND window, TMessage message, TDeliveryCheck stillWanted)
      : QEvent(kPostedMessageEvent),
        window_(window),
        message_(message),
        stillWanted_(std::move(stillWanted)) {
    ++waitingMessages;
  }
  // Also when Qt discards the event unsent, at the end of the run.
  ~TPostedMessage() override { --waitingMessages; }

  HWND window_;
  TMessage message_;
  TDeliveryCheck stillWanted_;
};

struct TTargets {
  std::unordered_map<HWND, std::function<void(TMessage&)>> byHandle;
  HWND lastHandle = 0;
};

TTargets& Targets() {
  static TTargets targets;
  return targets;
}

// False when no such window exists; a message no longer wanted counts as delivered.
bool Deliver(HWND window, TMessage& message, const TDeliveryCheck& stillWanted) {
  auto found = Targets().byHandle.find(window);
  if (found == Targets().byHandle.end()) return false;
  if (stillWanted && !stillWanted()) return true;
  // Copy: the target may unregister itself while it runs.
  auto target = found->second;
  Application->Guard(nullptr, [&] { target(message); });
  return true;
}

class TDispatcher : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() != kPostedMessageEvent) return QObject::event(e);
    auto* posted = static_cast<TPostedMessage*>(e);
    Deliver(posted->window_, posted->message_, posted->stillWanted_);
    return true;
  }
};

TDispatcher& Dispatcher() {
  static TDispatcher dispatcher;
  return dispatcher;
}

}  // namespace

HWND RegisterMessageTarget(std::function<void(TMessage&)> target) {
  HWND handle = ++Targets().lastHandle;
  Targets().byHandle.emplace(handle, std::move(target));
  return handle;
}

void UnregisterMessageTarget(HWND window) { Targets().byHandle.erase(window); }

bool PostMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam, TDeliveryCheck stillWanted) {
  if (Targets().byHandle.count(window) == 0) return false;
  QCoreApplication::postEvent(
      &Dispatcher(),
      new TPostedMessage(window, TMessage{msg, wParam, lParam, 0}, std::move(stillWanted)));
  return true;
}

bool DeliverMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam,
                    TDeliveryCheck stillWanted) {
  if (waitingMessages != 0) return PostMessage(window, msg, wParam, lParam, std::move(stillWanted));
  TMessage message{msg, wParam, lParam, 0};
  return Deliver(window, message, stillWanted);
}

}  // namespace vcl
