// TTimer over QTimer: coarse-free periodic ticks whose handler runs under the guard.
// Touches the QTimer and the tick handler.
#include "platform/vcl/Timer.h"

#include <QTimer>

namespace vcl {

TTimer::TTimer() : timer_(std::make_unique<QTimer>()) {
  timer_->setTimerType(Qt::PreciseTimer);
  timer_->setInterval(1000);
  QObject::connect(timer_.get(), &QTimer::timeout, [this] {
    if (onTimer_) Application->Guard(this, [this] { onTimer_(this); });
  });
}

TTimer::~TTimer() = default;

bool TTimer::Enabled() const { return timer_->isActive(); }

void TTimer::SetEnabled(bool enabled) {
  if (enabled == timer_->isActive()) return;
  if (enabled) {
    timer_->start();
  } else {
    timer_->stop();
  }
}

std::uint32_t TTimer::Interval() const { return static_cast<std::uint32_t>(timer_->interval()); }

void TTimer::SetInterval(std::uint32_t milliseconds) {
  timer_->setInterval(static_cast<int>(milliseconds));
}

}  // namespace vcl
