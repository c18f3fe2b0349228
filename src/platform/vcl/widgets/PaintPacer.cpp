// TPaintPacer over a single-shot QTimer. Touches its timer and the time of the last refresh.
#include "platform/vcl/widgets/PaintPacer.h"

#include <algorithm>

#include <QTimer>

#include "platform/vcl/Application.h"

namespace vcl {

TPaintPacer::TPaintPacer(std::function<void()> refresh)
    : refresh_(std::move(refresh)), timer_(std::make_unique<QTimer>()) {
  timer_->setSingleShot(true);
  // A coarse timer may fire up to 5 % early, which would paint twice within one frame.
  timer_->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer_.get(), &QTimer::timeout, [this] {
    if (Application != nullptr) {
      Application->Guard(nullptr, [this] { Refresh(); });
    } else {
      Refresh();
    }
  });
}

TPaintPacer::~TPaintPacer() = default;

void TPaintPacer::Changed() {
  if (timer_->isActive()) return;
  const auto since = std::chrono::steady_clock::now() - lastRefresh_;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(kFrame - since);
  timer_->start(std::max(wait, std::chrono::milliseconds(0)));
}

bool TPaintPacer::Pending() const { return timer_->isActive(); }

void TPaintPacer::Refresh() {
  lastRefresh_ = std::chrono::steady_clock::now();
  refresh_();
}

}  // namespace vcl
